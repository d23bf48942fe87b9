#include "vm/machine_state.h"

#include <cstring>

machine_state machine;

void reset_machine_state() {
    std::memset(&machine, 0, sizeof machine);
    machine.screen_rows = 25;
    machine.screen_columns = 80;
    machine.more_counter = 2;
    machine.screen_enabled = true;
    machine.buffering_enabled = 1;
    machine.stream3_depth = -1;
    machine.undo_enabled = true;
}
