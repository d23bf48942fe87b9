// What the story's state says, read without changing it: score and moves,
// the object tree, the dictionary, and the calls of nurlo::machine that
// give them.
#include <cstdlib>
#include <string>

#include "api/api.h"
#include "console/console.h"
#include "objects/objects.h"
#include "text/text.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace nurlo::detail {

namespace {

// The text of the Z-string at address as the console prints it on an
// unwrapped screen line, through a sink of its own: the console's fields
// are not touched. A new line is the screen line's byte 13 and newline,
// code 16 shows nothing.
std::string story_text(machine_state& m, uint32_t address) {
    struct captured {
        machine_state& m;
        std::string text;
    } c{m, {}};
    print_zstring_to(m, address, {[](void* context, uint8_t code) {
                         auto& to = *static_cast<captured*>(context);
                         if (code >= 128) {
                             uint8_t bytes[4];
                             int count = extra_character_text(to.m, code, bytes);
                             to.text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
                         } else if (code == 13) {
                             to.text += "\r\n";
                         } else if (code != 16) {
                             to.text += static_cast<char>(code);
                         }
                     },
                     &c});
    return std::move(c.text);
}

uint32_t entry_size(machine_state& m) { return m.version <= 3 ? 9 : 14; }
int object_limit(machine_state& m) { return m.version <= 3 ? 255 : 65535; }

}  // namespace

std::optional<int> status_global(machine_state& m, int which) {
    int location = 0;  // the global that names the room; score and moves follow it
    if (m.version <= 3) {
        if (m.story_memory[1] & 0x02) return std::nullopt;  // the status line shows the time
    } else if (!inform_story(m)) {
        return std::nullopt;
    } else if (read_global(m, 16) <= 1) {
        // Inform's library from 6.12 on defines clr_on (0 or 1) before
        // location; no room is object 0 or 1 (the first classes).
        location = 1;
    }
    return static_cast<int16_t>(read_global(m, 16 + location + which));
}

// Entries run from object 1 up to the lowest property table any of them
// names: the tables follow the entries.
int count_objects(machine_state& m) {
    uint32_t first = object_entry_address(m, 1);
    uint32_t size = entry_size(m);
    uint32_t lowest = memory_size;
    int count = 0;
    while (count < object_limit(m)) {
        uint32_t next = first + size * static_cast<uint32_t>(count);
        if (next + size > lowest || next + size > memory_size) break;
        count++;
        uint32_t table = property_table_address(m, static_cast<uint16_t>(count));
        if (table < lowest) lowest = table;
    }
    return count;
}

object_info read_object(machine_state& m, int number) {
    object_info o;
    o.number = number;
    auto n = static_cast<uint16_t>(number);
    o.parent = object_parent(m, n);
    o.sibling = object_sibling(m, n);
    o.child = object_child(m, n);
    int attributes = m.version <= 3 ? 32 : 48;
    for (int a = 0; a < attributes; a++) {
        if (object_has_attribute(m, n, static_cast<uint16_t>(a))) o.attributes.push_back(a);
    }
    uint32_t table = property_table_address(m, n);
    uint32_t name_words = read_memory_byte(m, table);
    if (name_words > 0) o.name = story_text(m, table + 1);
    // Each property: a size byte (two in versions 4 and later when bit 7
    // is set), then its data; a zero size byte ends the list.
    uint32_t at = table + 1 + 2 * name_words;
    for (int k = 0; k < 256 && at < memory_size; k++) {
        uint8_t b = read_memory_byte(m, at);
        if (b == 0) break;
        int number_of = 0;
        uint32_t length = 0;
        if (m.version <= 3) {
            number_of = b & 31;
            length = (b >> 5) + 1u;
            at += 1;
        } else if (b & 0x80) {
            number_of = b & 63;
            length = read_memory_byte(m, at + 1) & 63u;
            if (length == 0) length = 64;
            at += 2;
        } else {
            number_of = b & 63;
            length = (b & 0x40) ? 2 : 1;
            at += 1;
        }
        object_info::property p{number_of, {}};
        for (uint32_t i = 0; i < length; i++) p.bytes.push_back(read_memory_byte(m, at + i));
        o.properties.push_back(std::move(p));
        at += length;
    }
    return o;
}

std::vector<std::string> read_dictionary(machine_state& m) {
    uint32_t at = m.dictionary_address;
    uint32_t separators = read_memory_byte(m, at);
    at += 1 + separators;
    uint32_t length = read_memory_byte(m, at);
    int count = std::abs(static_cast<int16_t>(read_memory_word(m, at + 1)));
    at += 3;
    std::vector<std::string> words;
    // A count past the story's bytes would decode the zeros after them,
    // which end no word.
    uint32_t end = m.story_size > m.ram_size ? m.story_size : m.ram_size;
    if (end > memory_size) end = memory_size;
    // An entry's text is two words (three from version 4), the last with
    // its end bit; one without it is damaged and would decode past it.
    uint32_t text = m.version <= 3 ? 4 : 6;
    for (int i = 0; i < count && length > 0 && at + length <= end; i++, at += length) {
        words.push_back(length >= text && (read_memory_byte(m, at + text - 2) & 0x80) ? story_text(m, at) : "");
    }
    return words;
}

// --- The short name alone, for facts.cpp ---
std::string object_short_name(machine_state& m, int number) {
    uint32_t table = property_table_address(m, static_cast<uint16_t>(number));
    if (read_memory_byte(m, table) == 0) return {};
    return story_text(m, table + 1);
}

}  // namespace nurlo::detail

namespace nurlo {

using detail::machine_guard;

std::optional<int> machine::score() const {
    machine_guard held(data_.get());
    return detail::status_value(*data_, 1);
}

std::optional<int> machine::moves() const {
    machine_guard held(data_.get());
    return detail::status_value(*data_, 2);
}

int machine::object_count() const {
    machine_guard held(data_.get());
    return detail::count_objects(*data_->m);
}

object_info machine::object(int number) const {
    machine_guard held(data_.get());
    if (number < 1 || number > detail::count_objects(*data_->m)) {
        throw error("object: " + std::to_string(number) + " is not an object of the story");
    }
    return detail::read_object(*data_->m, number);
}

uint64_t machine::memory_hash() const {
    machine_guard held(data_.get());
    machine_state& m = *data_->m;
    uint32_t end = m.ram_size < memory_size ? m.ram_size : memory_size;
    return detail::hash_bytes(m.story_memory, end);
}

std::vector<std::string> machine::dictionary_words() const {
    machine_guard held(data_.get());
    return detail::read_dictionary(*data_->m);
}

std::vector<changed_byte> machine::changes_since(const std::vector<uint8_t>& snapshot) const {
    machine_guard held(data_.get());
    std::vector<uint8_t> before = detail::snapshot_memory(*data_, snapshot.data(), snapshot.size());
    machine_state& m = *data_->m;
    uint32_t end = m.ram_size < before.size() ? m.ram_size : static_cast<uint32_t>(before.size());
    std::vector<changed_byte> changes;
    for (uint32_t a = 0; a < end; a++) {
        if (before[a] != m.story_memory[a]) changes.push_back({a, before[a], m.story_memory[a]});
    }
    return changes;
}

}  // namespace nurlo
