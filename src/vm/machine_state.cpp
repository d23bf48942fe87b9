#include "vm/machine_state.h"

#include <cstring>

machine_state machine;

void reset_machine_state() {
    // Static storage starts zeroed, so the process's first reset need not
    // touch all of the record: clearing it would fault in every page of
    // story memory and the undo image before the story has loaded a byte.
    static bool used = false;
    if (used) std::memset(&machine, 0, sizeof machine);
    used = true;
    machine.screen_rows = 25;
    machine.screen_columns = 80;
    machine.story_rows = 25;
    machine.pushed_back_byte = -1;
    machine.unread_character = -1;
    machine.more_counter = 2;
    machine.screen_enabled = true;
    machine.buffering_enabled = 1;
    machine.stream3_depth = -1;
    machine.undo_enabled = true;
    machine.code_changed = true;  // whatever the loop decoded was another story's
}
