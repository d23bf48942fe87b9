// The object tree: entries, attributes, moves and the tree instructions.
//
// Entries follow the property defaults, object 1 first:
//
//   versions 1-3   9 bytes: attributes 0-31 (4), parent, sibling, child
//                  (1 byte each), property table (word)
//   versions 4+   14 bytes: attributes 0-47 (6), parent, sibling, child
//                  (1 word each), property table (word)
//
// Object numbers are never range-tested: every address goes through the
// checked accessors, so a wild number reads 0 and writes nothing outside
// story memory.
#include <cstdio>

#include "objects/objects.h"
#include "text/text.h"
#include "vm/vm.h"

namespace nurlo::core {

// A well-formed sibling chain holds each object at most once, so no walk
// needs more steps than there are object numbers. A damaged, cyclic chain
// ends the walk here instead of hanging.
static constexpr uint32_t sibling_walk_limit = 65536;

uint32_t property_table_address(machine_state& m, uint16_t object) {
    return m.version <= 3 ? property_table_address_in<false>(m, object) : property_table_address_in<true>(m, object);
}

// A move tests the version once and then works in one layout, with the
// table's address in a register: every write to story memory could
// otherwise be a write to the record's copy of it, read again after each.
// The fields are written without a bounds test, as they are read.
template <bool wide>
[[gnu::always_inline]] inline void set_field(machine_state& m, uint32_t entries, uint16_t object, tree_field field,
                                             uint16_t value) {
    uint32_t at = field_address<wide>(entries, object, field);
    if (wide) {
        note_code_write(m, at, at + 1);
        put_big_endian_word(m.story_memory + at, value);
    } else {
        note_code_write(m, at, at);
        m.story_memory[at] = static_cast<uint8_t>(value);
    }
}

// Unlinks the object from its parent's child chain. An object that the
// parent does not list is left linked where it is.
template <bool wide>
static void detach(machine_state& m, uint32_t entries, uint16_t object, uint16_t parent) {
    uint16_t next = field_of<wide>(m, entries, object, sibling_field);
    uint16_t x = field_of<wide>(m, entries, parent, child_field);
    if (x == object) {
        set_field<wide>(m, entries, parent, child_field, next);
        return;
    }
    for (uint32_t steps = 0; steps < sibling_walk_limit; steps++) {
        spend_work(m, 1);
        uint16_t s = field_of<wide>(m, entries, x, sibling_field);
        if (s == 0) return;
        if (s == object) {
            set_field<wide>(m, entries, x, sibling_field, next);
            return;
        }
        x = s;
    }
}

// Out of line, so that a move without -d saves no registers for it.
[[gnu::noinline, gnu::cold, gnu::format(printf, 2, 0)]] static void trace_move(machine_state& m, const char* format,
                                                                              uint16_t object, uint16_t other) {
    std::fprintf(m.err, format, unsigned{object}, unsigned{other});
}

template <bool wide>
static void move_in_tree(machine_state& m, uint16_t object, uint16_t new_parent) {
    const uint32_t entries = m.object_entries;
    bool trace = m.settings.trace;
    if (trace) [[unlikely]] flush_output(m);
    uint16_t parent = field_of<wide>(m, entries, object, parent_field);
    if (parent != 0) {
        if (trace) [[unlikely]] trace_move(m, "\n** Detaching %u from %u.\n", object, parent);
        detach<wide>(m, entries, object, parent);
    }
    if (new_parent != 0) {
        if (trace) [[unlikely]] trace_move(m, "\n** Attaching %u to %u.\n", object, new_parent);
        set_field<wide>(m, entries, object, sibling_field, field_of<wide>(m, entries, new_parent, child_field));
        set_field<wide>(m, entries, new_parent, child_field, object);
    } else {
        set_field<wide>(m, entries, object, sibling_field, 0);
    }
    set_field<wide>(m, entries, object, parent_field, new_parent);
}

void move_object(machine_state& m, uint16_t object, uint16_t new_parent) {
    if (m.version <= 3) {
        move_in_tree<false>(m, object, new_parent);
    } else {
        move_in_tree<true>(m, object, new_parent);
    }
}

void op_get_sibling(machine_state& m) {
    uint16_t s = object_sibling(m, m.operands[0]);
    store_result(m, s);
    do_branch(m, s != 0);
}

void op_get_child(machine_state& m) {
    uint16_t c = object_child(m, m.operands[0]);
    store_result(m, c);
    do_branch(m, c != 0);
}

void op_get_parent(machine_state& m) { store_result(m, object_parent(m, m.operands[0])); }

void op_jin(machine_state& m) { do_branch(m, object_parent(m, m.operands[0]) == m.operands[1]); }

void op_test_attr(machine_state& m) { do_branch(m, object_has_attribute(m, m.operands[0], m.operands[1])); }

void op_set_attr(machine_state& m) { set_attribute(m, m.operands[0], m.operands[1], true); }

void op_clear_attr(machine_state& m) { set_attribute(m, m.operands[0], m.operands[1], false); }

void op_insert_obj(machine_state& m) { move_object(m, m.operands[0], m.operands[1]); }

void op_remove_obj(machine_state& m) { move_object(m, m.operands[0], 0); }

// The short name follows the table's length byte.
void op_print_obj(machine_state& m) { print_zstring(m, property_table_address(m, m.operands[0]) + 1); }

}  // namespace nurlo::core
