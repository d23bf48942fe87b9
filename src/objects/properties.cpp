// Properties: the size headers, lookup and the property instructions.
//
// A property table is a length byte L, a short name of L words, then the
// property list: size header, data, ..., ending at a size byte of 0.
//
//   versions 1-3   one byte   lll nnnnn        length lll+1, number nnnnn
//   versions 4+    one byte   0 l nnnnnn       length l+1 (1 or 2)
//                  two bytes  1 x nnnnnn  1 x llllll   length 1-63, 0 = 64
//
// In versions 9 and 10 the two-byte form takes bit 6 into the number too
// (1-127). A property's address is that of its first data byte.
#include <cstdio>

#include "objects/objects.h"
#include "vm/vm.h"

namespace nurlo::core {

// No object can hold more distinct properties than there are numbers, so
// a walk that meets this many entries is in a damaged list with no
// terminator; it ends as "not found" rather than reading on.
static constexpr int property_walk_limit = 1024;

// Address of the object's first size byte. The table (a header word,
// scaled) lies inside memory, so its length byte is read without a test.
template <bool wide>
[[gnu::always_inline]] inline uint32_t property_list_address_in(machine_state& m, uint16_t object) {
    uint32_t table = property_table_address_in<wide>(m, object);
    return table + 1 + 2u * m.story_memory[table];
}
static uint32_t property_list_address(machine_state& m, uint16_t object) {
    return m.version <= 3 ? property_list_address_in<false>(m, object) : property_list_address_in<true>(m, object);
}

// Out of line, so that the walk itself saves no registers.
[[gnu::noinline, gnu::cold]] static void trace_lookup(machine_state& m, uint16_t object, uint8_t property) {
    flush_output(m);
    std::fprintf(m.err, "\n** Finding property %u of object %u.\n", unsigned{property}, unsigned{object});
}

// Versions 1-8 keep each list in descending order of number, and their
// stories are tested on that: the walk ends at the first smaller number,
// and never strays into data past the end of a list that is out of
// order (sorted). Versions 9 and 10 walk the whole list.
//
// The walk of one layout, the version tested once before it. It reads the
// story's bytes directly: at is inside story memory at each read of its
// first byte, and the byte after it may be the zeroed guard, which reads as
// the checked accessors read it.
template <bool wide, bool sorted>
static found_property walk_property_list(machine_state& m, uint16_t object, uint8_t property) {
    const uint8_t* memory = m.story_memory;
    uint32_t at = property_list_address_in<wide>(m, object);
    unsigned long_number = sorted ? 0x3F : 0x7F;
    for (int entries = 0; entries < property_walk_limit; entries++) {
        if (at >= memory_size) return {};
        unsigned first = memory[at];
        if (first == 0) return {};
        unsigned number, length;
        uint32_t data = at + 1;
        if (!wide) {
            number = first & 0x1F;
            length = (first >> 5) + 1;
        } else if ((first & 0x80) == 0) {
            number = first & 0x3F;
            length = ((first >> 6) & 1) + 1;
        } else {
            number = first & long_number;
            length = memory[at + 1] & 0x3F;
            if (length == 0) length = 64;
            data = at + 2;
        }
        if (number == property) return {data, length};
        if (sorted && number < property) return {};
        at = data + length;
    }
    return {};
}

// Inline into the instructions that read and write a property, which
// then make one call fewer.
[[gnu::always_inline]] static inline found_property lookup(machine_state& m, uint16_t object, uint8_t property) {
    if (m.settings.trace) [[unlikely]] trace_lookup(m, object, property);
    if (m.version <= 3) return walk_property_list<false, true>(m, object, property);
    if (m.version <= 8) return walk_property_list<true, true>(m, object, property);
    return walk_property_list<true, false>(m, object, property);
}

found_property find_property(machine_state& m, uint16_t object, uint8_t property) { return lookup(m, object, property); }

uint16_t property_value(machine_state& m, uint16_t object, uint16_t property) {
    found_property p = lookup(m, object, static_cast<uint8_t>(property));
    if (p.address == 0) {
        // The defaults table is indexed by the whole operand, untested.
        return read_memory_word(m, m.objects_address + 2u * (static_cast<uint32_t>(property) - 1u));
    }
    return p.length == 1 ? read_memory_byte(m, p.address) : read_memory_word(m, p.address);
}

void op_get_prop(machine_state& m) { store_result(m, property_value(m, m.operands[0], m.operands[1])); }

void op_get_prop_addr(machine_state& m) {
    store_result(m, static_cast<uint16_t>(find_property(m, m.operands[0], static_cast<uint8_t>(m.operands[1])).address));
}

// A property the object lacks has no successor: it gives 0.
uint16_t next_property(machine_state& m, uint16_t object, uint16_t property) {
    uint8_t size_byte;
    if (property == 0) {
        size_byte = read_memory_byte(m, property_list_address(m, object));
    } else {
        found_property p = find_property(m, object, static_cast<uint8_t>(property));
        size_byte = p.address == 0 ? 0 : read_memory_byte(m, p.address + p.length);
    }
    uint8_t mask = m.version <= 3 ? 0x1F : (m.version >= 9 && (size_byte & 0x80)) ? 0x7F : 0x3F;
    return size_byte & mask;
}

void op_get_next_prop(machine_state& m) { store_result(m, next_property(m, m.operands[0], m.operands[1])); }

// The byte before the data is the last byte of the size header. Address 0
// is no property's data and gives 0.
uint16_t property_length_at(machine_state& m, uint16_t address) {
    if (address == 0) return 0;
    uint8_t b = read_memory_byte(m, address - 1u);
    if (m.version <= 3) return static_cast<uint16_t>((b >> 5) + 1);
    if (b & 0x80) return (b & 0x3F) == 0 ? 64 : (b & 0x3F);
    return static_cast<uint16_t>((b >> 6) + 1);
}

void op_get_prop_len(machine_state& m) { store_result(m, property_length_at(m, m.operands[0])); }

// A property the object lacks is left alone: nothing is written.
void put_property(machine_state& m, uint16_t object, uint16_t property, uint16_t value) {
    found_property p = lookup(m, object, static_cast<uint8_t>(property));
    if (p.address == 0) return;
    if (p.length == 1) {
        write_memory_byte(m, p.address, static_cast<uint8_t>(value));
    } else {
        write_memory_word(m, p.address, value);
    }
}

void op_put_prop(machine_state& m) { put_property(m, m.operands[0], m.operands[1], m.operands[2]); }

// No default here: a missing property reads address 0.
void op_get_prop_byte(machine_state& m) {
    store_result(m, read_memory_byte(m, find_property(m, m.operands[0], static_cast<uint8_t>(m.operands[1])).address));
}

void op_get_prop_word(machine_state& m) {
    store_result(m, read_memory_word(m, find_property(m, m.operands[0], static_cast<uint8_t>(m.operands[1])).address));
}

}  // namespace nurlo::core
