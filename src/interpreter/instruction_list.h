// The instruction list: dispatch code, name, handler and the versions it
// serves. It is the one source of the handler table; a grep for an
// instruction's name finds its line here and its handler.
//
// A code may appear twice, with disjoint version sets, where a version
// group gives it another meaning (0x8F, 0xB5, 0xB6, 0xB9, 0xE0, 0xF9).
// Every code not listed runs the invalid-instruction handler.
//
// Each subsystem header declares the handlers it owns; this file is
// included only where all of them are visible.
#pragma once

namespace nurlo::core {

// Ties each instruction code to a handler and a set of story versions, held as a bit mask with bit
// v standing for version v. build_handler_table first fills the table with op_invalid, then
// expands NURLO_INSTRUCTIONS into one test per row and installs the handler where the row's mask
// holds the bit of m.version. Rows are applied in list order, so two matching rows for one code
// would leave the later handler in place without any error. NURLO_INLINE_INSTRUCTIONS pairs codes
// with those same handler names, so a handler changed in one list must be checked in the other.
constexpr unsigned version_bit(int v) { return 1u << v; }
// Bits 1 to 5 and 7 to 10 are set, which makes 0x7BE; bit 6 is left out. For a version without a
// bit here no row matches, so build_handler_table leaves op_invalid in each of the 256 entries and
// the first instruction sent through the table records a fault. The masks built from this one by
// subtraction take up a new version as soon as its bit is added, so check every split below when
// extending it. A row with this mask must be the sole row for its code, or one of the two would
// overwrite the other.
constexpr unsigned all_versions = version_bit(1) | version_bit(2) | version_bit(3) | version_bit(4) |
                                  version_bit(5) | version_bit(7) | version_bit(8) | version_bit(9) |
                                  version_bit(10);
// Bits 1, 2 and 3, which make 0x0E. The rows for 0xB5 and 0xB6 use it to pick the branching forms
// of save and restore, while versions_4_up picks the storing forms. The two masks must stay exact
// complements within all_versions: for version 3 the bit is 0x08, and 0x0E & 0x08 is nonzero while
// 0x7B0 & 0x08 is zero, so one row alone installs. A version in both masks would get the later
// row, and one in neither would keep op_invalid for both codes.
constexpr unsigned versions_1_to_3 = version_bit(1) | version_bit(2) | version_bit(3);
// Extends the set above by bit 4, giving 0x1E, for the codes whose meaning changes between
// versions 4 and 5. With it 0x8F is op_not and 0xB9 is op_pop. The inline list names
// op_call_discard for 0x8F, so in these versions that code has another handler and goes through
// the table instead. Its partner is versions_5_up; pairing it with versions_4_up would put version
// 4 in both rows, and the later row would win there.
constexpr unsigned versions_1_to_4 = versions_1_to_3 | version_bit(4);
// What is left of all_versions once 1 to 3 are removed: 0x7BE & ~0x0E is 0x7B0, that is versions
// 4, 5, 7, 8, 9 and 10. The complement alone would also have bit 0, bit 6 and every bit above 10
// set, so the mask with all_versions is what keeps unlisted versions out. It selects op_save_store
// and op_restore_store for 0xB5 and 0xB6. Being derived rather than spelled out, it cannot overlap
// versions_1_to_3 or leave a gap beside it, whichever versions are added later.
constexpr unsigned versions_4_up = all_versions & ~versions_1_to_3;
// The counterpart of versions_1_to_4: 0x7BE & ~0x1E is 0x7A0, versions 5, 7, 8, 9 and 10. Here
// 0x8F becomes op_call_discard and 0xB9 becomes op_catch. For version 5 the bit is 0x20, which is
// in 0x7A0 and not in 0x1E, so the "not" row for 0x8F is skipped and the call_1n row installs.
// Negation stays reachable in these versions because 0xF8 maps to op_not for all of them. Versions
// 9 and 10 belong to this set as well as to their own below, which is harmless since the two are
// used for different codes.
constexpr unsigned versions_5_up = all_versions & ~versions_1_to_4;
// Bits 9 and 10, or 0x600, for the versions in which 0xE0 and 0xF9 are the scaled word load and
// store instead of calls. The inline list still names op_call_store and op_call_discard for these
// two codes, so under this mask the handlers differ and both codes run through the table. Calls
// through 0xEC and 0xFA keep their handlers here, since their rows use all_versions. This set is
// spelled out by hand and versions_1_to_8 is derived from it, so it must be defined first.
constexpr unsigned versions_9_10 = version_bit(9) | version_bit(10);
// Defined as whatever is in all_versions and not in versions_9_10: 0x7BE & ~0x600 is 0x1BE,
// versions 1 to 5, 7 and 8. Despite the range in its name, version 6 is absent, because
// all_versions lacks it. The upper end is not fixed either: if bit 11 were added to all_versions
// alone, version 11 would fall into this set, and 0xE0 and 0xF9 would be calls there. A new
// version that wants the scaled forms must therefore be added to versions_9_10 too. Version 8, bit
// 0x100, is the last that gets op_call_store for 0xE0.
constexpr unsigned versions_1_to_8 = all_versions & ~versions_9_10;

// INSTRUCTION(code, name, handler, versions)
#define NURLO_INSTRUCTIONS(INSTRUCTION)                                            \
    /* extended instructions */                                                  \
    INSTRUCTION(0x00, "save", op_save_ext, all_versions)                         \
    INSTRUCTION(0x01, "restore", op_restore_ext, all_versions)                   \
    INSTRUCTION(0x02, "log_shift", op_log_shift, all_versions)                   \
    INSTRUCTION(0x03, "art_shift", op_art_shift, all_versions)                   \
    INSTRUCTION(0x04, "set_font", op_set_font, all_versions)                     \
    INSTRUCTION(0x08, "set_margins", op_set_margins, all_versions)               \
    INSTRUCTION(0x09, "save_undo", op_save_undo, all_versions)                   \
    INSTRUCTION(0x0A, "restore_undo", op_restore_undo, all_versions)             \
    INSTRUCTION(0x0B, "call_at_address", op_call_at_address, all_versions)       \
    INSTRUCTION(0x0C, "get_stack_index", op_get_stack_index, all_versions)       \
    INSTRUCTION(0x0D, "read_stack_slot", op_read_stack_slot, all_versions)       \
    INSTRUCTION(0x0E, "write_stack_slot", op_write_stack_slot, all_versions)     \
    INSTRUCTION(0x0F, "get_prop_byte", op_get_prop_byte, all_versions)           \
    INSTRUCTION(0x1D, "get_prop_word", op_get_prop_word, all_versions)           \
    /* one operand */                                                            \
    INSTRUCTION(0x80, "jz", op_jz, all_versions)                                 \
    INSTRUCTION(0x81, "get_sibling", op_get_sibling, all_versions)               \
    INSTRUCTION(0x82, "get_child", op_get_child, all_versions)                   \
    INSTRUCTION(0x83, "get_parent", op_get_parent, all_versions)                 \
    INSTRUCTION(0x84, "get_prop_len", op_get_prop_len, all_versions)             \
    INSTRUCTION(0x85, "inc", op_inc, all_versions)                               \
    INSTRUCTION(0x86, "dec", op_dec, all_versions)                               \
    INSTRUCTION(0x87, "print_addr", op_print_addr, all_versions)                 \
    INSTRUCTION(0x88, "call_1s", op_call_store, all_versions)                    \
    INSTRUCTION(0x89, "remove_obj", op_remove_obj, all_versions)                 \
    INSTRUCTION(0x8A, "print_obj", op_print_obj, all_versions)                   \
    INSTRUCTION(0x8B, "ret", op_ret, all_versions)                               \
    INSTRUCTION(0x8C, "jump", op_jump, all_versions)                             \
    INSTRUCTION(0x8D, "print_paddr", op_print_paddr, all_versions)               \
    INSTRUCTION(0x8E, "load", op_load, all_versions)                             \
    INSTRUCTION(0x8F, "not", op_not, versions_1_to_4)                            \
    INSTRUCTION(0x8F, "call_1n", op_call_discard, versions_5_up)                 \
    /* no operands */                                                            \
    INSTRUCTION(0xB0, "rtrue", op_rtrue, all_versions)                           \
    INSTRUCTION(0xB1, "rfalse", op_rfalse, all_versions)                         \
    INSTRUCTION(0xB2, "print", op_print, all_versions)                           \
    INSTRUCTION(0xB3, "print_ret", op_print_ret, all_versions)                   \
    INSTRUCTION(0xB4, "nop", op_nop, all_versions)                               \
    INSTRUCTION(0xB5, "save", op_save_branch, versions_1_to_3)                   \
    INSTRUCTION(0xB5, "save", op_save_store, versions_4_up)                      \
    INSTRUCTION(0xB6, "restore", op_restore_branch, versions_1_to_3)             \
    INSTRUCTION(0xB6, "restore", op_restore_store, versions_4_up)                \
    INSTRUCTION(0xB7, "restart", op_restart, all_versions)                       \
    INSTRUCTION(0xB8, "ret_popped", op_ret_popped, all_versions)                 \
    INSTRUCTION(0xB9, "pop", op_pop, versions_1_to_4)                            \
    INSTRUCTION(0xB9, "catch", op_catch, versions_5_up)                          \
    INSTRUCTION(0xBA, "quit", op_quit, all_versions)                             \
    INSTRUCTION(0xBB, "new_line", op_new_line, all_versions)                     \
    INSTRUCTION(0xBC, "show_status", op_ignored, all_versions)                   \
    INSTRUCTION(0xBD, "verify", op_verify, all_versions)                         \
    INSTRUCTION(0xBF, "branch_always", op_always_branch, all_versions)           \
    /* two operands */                                                           \
    INSTRUCTION(0xC1, "je", op_je, all_versions)                                 \
    INSTRUCTION(0xC2, "jl", op_jl, all_versions)                                 \
    INSTRUCTION(0xC3, "jg", op_jg, all_versions)                                 \
    INSTRUCTION(0xC4, "dec_chk", op_dec_chk, all_versions)                       \
    INSTRUCTION(0xC5, "inc_chk", op_inc_chk, all_versions)                       \
    INSTRUCTION(0xC6, "jin", op_jin, all_versions)                               \
    INSTRUCTION(0xC7, "test", op_test, all_versions)                             \
    INSTRUCTION(0xC8, "or", op_or, all_versions)                                 \
    INSTRUCTION(0xC9, "and", op_and, all_versions)                               \
    INSTRUCTION(0xCA, "test_attr", op_test_attr, all_versions)                   \
    INSTRUCTION(0xCB, "set_attr", op_set_attr, all_versions)                     \
    INSTRUCTION(0xCC, "clear_attr", op_clear_attr, all_versions)                 \
    INSTRUCTION(0xCD, "store", op_store, all_versions)                           \
    INSTRUCTION(0xCE, "insert_obj", op_insert_obj, all_versions)                 \
    INSTRUCTION(0xCF, "loadw", op_loadw, all_versions)                           \
    INSTRUCTION(0xD0, "loadb", op_loadb, all_versions)                           \
    INSTRUCTION(0xD1, "get_prop", op_get_prop, all_versions)                     \
    INSTRUCTION(0xD2, "get_prop_addr", op_get_prop_addr, all_versions)           \
    INSTRUCTION(0xD3, "get_next_prop", op_get_next_prop, all_versions)           \
    INSTRUCTION(0xD4, "add", op_add, all_versions)                               \
    INSTRUCTION(0xD5, "sub", op_sub, all_versions)                               \
    INSTRUCTION(0xD6, "mul", op_mul, all_versions)                               \
    INSTRUCTION(0xD7, "div", op_div, all_versions)                               \
    INSTRUCTION(0xD8, "mod", op_mod, all_versions)                               \
    INSTRUCTION(0xD9, "call_2s", op_call_store, all_versions)                    \
    INSTRUCTION(0xDA, "call_2n", op_call_discard, all_versions)                  \
    INSTRUCTION(0xDB, "set_colour", op_ignored, all_versions)                    \
    INSTRUCTION(0xDC, "throw", op_throw, all_versions)                           \
    INSTRUCTION(0xDD, "xor", op_xor, all_versions)                               \
    /* variable operands */                                                      \
    INSTRUCTION(0xE0, "call_vs", op_call_store, versions_1_to_8)                 \
    INSTRUCTION(0xE0, "loadw_scaled", op_loadw_scaled, versions_9_10)            \
    INSTRUCTION(0xE1, "storew", op_storew, all_versions)                         \
    INSTRUCTION(0xE2, "storeb", op_storeb, all_versions)                         \
    INSTRUCTION(0xE3, "put_prop", op_put_prop, all_versions)                     \
    INSTRUCTION(0xE4, "read", op_read, all_versions)                             \
    INSTRUCTION(0xE5, "print_char", op_print_char, all_versions)                 \
    INSTRUCTION(0xE6, "print_num", op_print_num, all_versions)                   \
    INSTRUCTION(0xE7, "random", op_random, all_versions)                         \
    INSTRUCTION(0xE8, "push", op_push, all_versions)                             \
    INSTRUCTION(0xE9, "pull", op_pull, all_versions)                             \
    INSTRUCTION(0xEA, "split_window", op_ignored, all_versions)                  \
    INSTRUCTION(0xEB, "set_window", op_set_window, all_versions)                 \
    INSTRUCTION(0xEC, "call_vs2", op_call_store, all_versions)                   \
    INSTRUCTION(0xED, "erase_window", op_erase_window, all_versions)             \
    INSTRUCTION(0xEE, "erase_line", op_ignored, all_versions)                    \
    INSTRUCTION(0xEF, "set_cursor", op_ignored, all_versions)                    \
    INSTRUCTION(0xF0, "get_cursor", op_get_cursor, all_versions)                 \
    INSTRUCTION(0xF1, "set_text_style", op_ignored, all_versions)                \
    INSTRUCTION(0xF2, "buffer_mode", op_buffer_mode, all_versions)               \
    INSTRUCTION(0xF3, "output_stream", op_output_stream, all_versions)           \
    INSTRUCTION(0xF4, "input_stream", op_input_stream, all_versions)             \
    INSTRUCTION(0xF5, "sound_effect", op_sound_effect, all_versions)             \
    INSTRUCTION(0xF6, "read_char", op_read_char, all_versions)                   \
    INSTRUCTION(0xF7, "scan_table", op_scan_table, all_versions)                 \
    INSTRUCTION(0xF8, "not", op_not, all_versions)                               \
    INSTRUCTION(0xF9, "call_vn", op_call_discard, versions_1_to_8)               \
    INSTRUCTION(0xF9, "storew_scaled", op_storew_scaled, versions_9_10)          \
    INSTRUCTION(0xFA, "call_vn2", op_call_discard, all_versions)                 \
    INSTRUCTION(0xFB, "tokenise", op_tokenise, all_versions)                     \
    INSTRUCTION(0xFC, "encode_text", op_encode_text, all_versions)               \
    INSTRUCTION(0xFD, "copy_table", op_copy_table, all_versions)                 \
    INSTRUCTION(0xFE, "print_table", op_print_table, all_versions)               \
    INSTRUCTION(0xFF, "check_arg_count", op_check_arg_count, all_versions)

// The instructions that the main loop runs as bodies of its own, from
// their decoded entries, chosen by how often real stories run them. Each
// names the handler it stands for: in a version whose handler for the
// code is another, the code goes through the handler table. The group
// names the code's kind: TWO two operands (0xC0-0xDF), ONE one (0x80-0x8F),
// ZERO none (0xB0-0xBF), VAR the variable form with one type byte, VAR2
// with two, EXT an extended code (the byte after 0xBE). What it gives is
// read by the decoder: a store byte, branch data, both, or nothing.
//
// TWO/ONE/ZERO/VAR/VAR2/EXT(code, name, handler, what it gives): the order
// of INSTRUCTION's arguments, the name here being the word its cases are
// named by (not_value for not).
#define NURLO_INLINE_INSTRUCTIONS(TWO, ONE, ZERO, VAR, VAR2, EXT)  \
    TWO(0xC1, je, op_je, gives_branch)                             \
    TWO(0xC2, jl, op_jl, gives_branch)                             \
    TWO(0xC3, jg, op_jg, gives_branch)                             \
    TWO(0xC4, dec_chk, op_dec_chk, gives_branch)                   \
    TWO(0xC5, inc_chk, op_inc_chk, gives_branch)                   \
    TWO(0xC6, jin, op_jin, gives_branch)                           \
    TWO(0xC7, test, op_test, gives_branch)                         \
    TWO(0xC8, or, op_or, gives_store)                              \
    TWO(0xC9, and, op_and, gives_store)                            \
    TWO(0xCA, test_attr, op_test_attr, gives_branch)               \
    TWO(0xCB, set_attr, op_set_attr, gives_nothing)                \
    TWO(0xCC, clear_attr, op_clear_attr, gives_nothing)            \
    TWO(0xCD, store, op_store, gives_nothing)                      \
    TWO(0xCE, insert_obj, op_insert_obj, gives_nothing)            \
    TWO(0xCF, loadw, op_loadw, gives_store)                        \
    TWO(0xD0, loadb, op_loadb, gives_store)                        \
    TWO(0xD1, get_prop, op_get_prop, gives_store)                  \
    TWO(0xD2, get_prop_addr, op_get_prop_addr, gives_store)        \
    TWO(0xD3, get_next_prop, op_get_next_prop, gives_store)        \
    TWO(0xD4, add, op_add, gives_store)                            \
    TWO(0xD5, sub, op_sub, gives_store)                            \
    TWO(0xD6, mul, op_mul, gives_store)                            \
    TWO(0xD7, div, op_div, gives_store)                            \
    TWO(0xD8, mod, op_mod, gives_store)                            \
    TWO(0xD9, call_2s, op_call_store, gives_store)                 \
    TWO(0xDA, call_2n, op_call_discard, gives_nothing)             \
    ONE(0x80, jz, op_jz, gives_branch)                             \
    ONE(0x81, get_sibling, op_get_sibling, gives_store_and_branch) \
    ONE(0x82, get_child, op_get_child, gives_store_and_branch)     \
    ONE(0x83, get_parent, op_get_parent, gives_store)              \
    ONE(0x84, get_prop_len, op_get_prop_len, gives_store)          \
    ONE(0x85, inc, op_inc, gives_nothing)                          \
    ONE(0x86, dec, op_dec, gives_nothing)                          \
    ONE(0x88, call_1s, op_call_store, gives_store)                 \
    ONE(0x89, remove_obj, op_remove_obj, gives_nothing)            \
    ONE(0x8B, ret, op_ret, gives_nothing)                          \
    ONE(0x8C, jump, op_jump, gives_nothing)                        \
    ONE(0x8E, load, op_load, gives_store)                          \
    ONE(0x8F, call_1n, op_call_discard, gives_nothing)             \
    ZERO(0xB0, rtrue, op_rtrue, gives_nothing)                     \
    ZERO(0xB1, rfalse, op_rfalse, gives_nothing)                   \
    ZERO(0xB8, ret_popped, op_ret_popped, gives_nothing)           \
    VAR(0xE0, call_vs, op_call_store, gives_store)                 \
    VAR(0xE1, storew, op_storew, gives_nothing)                    \
    VAR(0xE2, storeb, op_storeb, gives_nothing)                    \
    VAR(0xE3, put_prop, op_put_prop, gives_nothing)                \
    VAR(0xE8, push, op_push, gives_nothing)                        \
    VAR(0xE9, pull, op_pull, gives_nothing)                        \
    VAR(0xF8, not_value, op_not, gives_store)                      \
    VAR(0xF9, call_vn, op_call_discard, gives_nothing)             \
    VAR(0xFF, check_arg_count, op_check_arg_count, gives_branch)   \
    VAR2(0xEC, call_vs2, op_call_store, gives_store)               \
    VAR2(0xFA, call_vn2, op_call_discard, gives_nothing)           \
    EXT(0x02, log_shift, op_log_shift, gives_store)                \
    EXT(0x03, art_shift, op_art_shift, gives_store)

}  // namespace nurlo::core
