#include "vm/machine_state.h"

#include <cstddef>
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

// The arrays renew_machine_state leaves, in the record's order: story
// memory (put back below the floor, unwritten above it), the save slot
// (read as far as its length), the undo image's memory (cleared as far as
// a machine of the story saves it) and the restore image (written in full
// before it is read).
struct kept_range {
    size_t at, size;
};
constexpr kept_range kept_ranges[] = {
    {offsetof(machine_state, story_memory), sizeof(machine_state::story_memory)},
    {offsetof(machine_state, save_slot), sizeof(machine_state::save_slot)},
    {offsetof(machine_state, undo_image) + offsetof(undo_record, memory), sizeof(undo_record::memory)},
    {offsetof(machine_state, restore_image), sizeof(machine_state::restore_image)},
};
static_assert(kept_ranges[0].at + kept_ranges[0].size <= kept_ranges[1].at &&
                  kept_ranges[1].at + kept_ranges[1].size <= kept_ranges[2].at &&
                  kept_ranges[2].at + kept_ranges[2].size <= kept_ranges[3].at,
              "kept_ranges lists the arrays in the record's order");

bool renew_machine_state(machine_state& m) {
    if (m.wrote_above_floor || m.decode_floor < 64 || !m.story_bytes) return false;
    uint32_t floor = m.decode_floor;
    uint32_t image_part = floor < m.story_size ? floor : m.story_size;
    std::memcpy(m.story_memory, m.story_bytes, image_part);
    std::memset(m.story_memory + image_part, 0, floor - image_part);
    uint32_t undo_saved = m.ram_size <= 64 ? 0 : m.ram_size - 64;
    std::memset(m.undo_image.memory, 0, undo_saved < undo_memory_size ? undo_saved : undo_memory_size);

    decoded_code* cache = m.decoded;
    auto* record = reinterpret_cast<unsigned char*>(&m);
    size_t from = 0;
    for (const kept_range& r : kept_ranges) {
        std::memset(record + from, 0, r.at - from);
        from = r.at + r.size;
    }
    std::memset(record + from, 0, sizeof m - from);
    m.decoded = cache;
    set_initial_fields(m);
    m.memory_holds_image = true;
    return true;
}

}  // namespace nurlo::core
