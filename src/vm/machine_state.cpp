#include "vm/machine_state.h"

#include <cstring>

machine_state machine;

void reset_machine_state(machine_state& m) {
    // Static storage starts zeroed, so the process's first reset need not
    // touch all of the record: clearing it would fault in every page of
    // story memory and the undo image before the story has loaded a byte.
    static bool used = false;
    if (used) std::memset(&m, 0, sizeof m);
    used = true;
    m.screen_rows = 25;
    m.screen_columns = 80;
    m.story_rows = 25;
    m.pushed_back_byte = -1;
    m.unread_character = -1;
    m.more_counter = 2;
    m.screen_enabled = true;
    m.buffering_enabled = 1;
    m.stream3_depth = -1;
    m.undo_enabled = true;
    m.code_changed = true;  // whatever the loop decoded was another story's
}
