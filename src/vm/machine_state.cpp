#include "vm/machine_state.h"

#include <cstring>
#include <initializer_list>

namespace nurlo::core {

void set_initial_fields(machine_state& m) {
    m.in = stdin;
    m.out = stdout;
    m.err = stderr;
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
    m.settings.rows = -1;
    m.settings.columns = -1;
    m.settings.seed = -1;
}

void release_subsystems(machine_state& m) {
    for (auto release : {m.hooks.release_console, m.hooks.release_debugging}) {
        if (release) release(m);
    }
}

void reset_machine_state(machine_state& m) {
    release_subsystems(m);
    free_story(m.owned_story);
    if (m.letters) freelocale(m.letters);
    decoded_code* cache = m.decoded;
    std::memset(&m, 0, sizeof m);
    m.decoded = cache;
    set_initial_fields(m);
}

}  // namespace nurlo::core
