#include <cstring>

#include "vm/vm.h"

namespace nurlo::core {

bool version_supported(int version) {
    return version >= 1 && version <= 10 && version != 6;
}

void set_version_parameters(machine_state& m) {
    int v = m.story_memory[0];
    m.version = v;
    m.packed_shift = v <= 3 ? 1 : v <= 7 ? 2 : v <= 9 ? 3 : 4;
    m.address_shift = v == 9 ? 1 : v == 10 ? 2 : 0;
    m.array_address_mask = v >= 9 ? 0xFFFFFFFF : 0xFFFF;
    auto header_word = [&](uint32_t offset) { return static_cast<uint32_t>(read_memory_word(m, offset)); };
    if (v == 7 || v == 9 || v == 10) {
        uint32_t scale = v == 10 ? 16 : 8;
        m.routine_offset = header_word(0x28) * scale;
        m.string_offset = header_word(0x2A) * scale;
    } else {
        m.routine_offset = m.string_offset = 0;
    }
    int shift = m.address_shift;
    m.alphabet_address = v >= 5 ? header_word(0x34) << shift : 0;
    m.abbreviations_address = v >= 2 ? header_word(0x18) << shift : 0;
    m.initial_pc = header_word(0x06) << shift;
    m.dictionary_address = header_word(0x08) << shift;
    m.objects_address = header_word(0x0A) << shift;
    // After the property defaults: 31 words in versions 1-3, 63 later.
    m.object_entry_size = v <= 3 ? 9 : 14;
    m.object_entries = m.objects_address + (v <= 3 ? 62 : 126) - m.object_entry_size;
    m.globals_address = header_word(0x0C) << shift;
    m.ram_size = header_word(0x0E) << shift;
    // Code is decoded only where no write bypasses note_code_write: above
    // dynamic memory, the header and the globals (the loop's own stores).
    uint32_t floor = m.ram_size > 64 ? m.ram_size : 64;
    if (floor < m.globals_address + 480) floor = m.globals_address + 480;
    m.decode_floor = floor < memory_size ? floor : memory_size;
}

void attach_story(machine_state& m, const story& s) {
    m.story_bytes = s.bytes;
    m.story_size = s.size;
}

void restart_story(machine_state& m) {
    m.frame_index = 0;
    m.stack_pointer = 0;
    m.pc = m.initial_pc;
    m.code_changed = true;  // the image below replaces any changed code
    // Start-up refuses images larger than story memory, so this fits.
    // Memory past the image's end keeps what the story wrote there.
    if (m.memory_holds_image) {
        m.memory_holds_image = false;
    } else if (m.story_size > 64) {
        std::memcpy(m.story_memory + 64, m.story_bytes + 64, m.story_size - 64);
    }
}

}  // namespace nurlo::core
