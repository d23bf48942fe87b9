// The cases of run(): included once, inside it (run.h), after the
// primitives, where the registers pc, sp, base and the operands a-d are
// locals.
//
// At each dispatch pc is at the first byte of the instruction. A first
// byte's case fetches its operands (variable 0 pops, in operand order,
// with pc just past the variable's byte), marks the usage table and goes
// to the instruction's body, which finishes like its handler does: the
// same reads and writes, in the same order, with the same story faults.

// --- Dispatch -------------------------------------------------------------
RELOAD();
#ifdef NURLO_THREADED
DISPATCH;
#else
dispatch:
switch (cases[memory[pc]]) {
#endif

// After a handler: a cleared usage table (the meta-command that clears
// it runs inside an input handler) needs its marks made again.
#define AFTER_TABLE_STEP()                                                      \
    do {                                                                        \
        RELOAD();                                                               \
        if constexpr (one_only) return;                                         \
        if (marked_byte >= 0 && m.usage_table[marked_byte] == 0) [[unlikely]] { \
            MARK_ALL_LATER();                                                   \
            marked_byte = -1;                                                   \
        }                                                                       \
        DISPATCH;                                                               \
    } while (0)
CASE(slow_case)
    m.pc = static_cast<uint32_t>(pc);
    m.stack_pointer = sp;
    step_through_table(true);
    AFTER_TABLE_STEP();
CASE(cold_case)
through_table:
    m.pc = static_cast<uint32_t>(pc);
    m.stack_pointer = sp;
    step_through_table(false);
    AFTER_TABLE_STEP();
#undef AFTER_TABLE_STEP
// The first run of a byte with fixed marks: the marks, then its own case.
CASE(marking_case) {
    unsigned first = memory[pc];
    m.usage_table[first] |= 1;
    m.usage_table[decode.dispatch_code[first]] |= decode.usage_mark[decode.operand_count[first]];
    marked_byte = static_cast<int>(first);
    MARKED(first);
    DISPATCH;
}

// --- Operand fetch by first byte ------------------------------------------
// Every case sets all four operands and the count, though most bodies
// read only some: the compiler then sees them dead at each dispatch and
// keeps none of them across it.
//
// The marks of a first byte and its code: 1 for the byte, 2 or 4 for the
// code run without or with operands. The whole loop makes them in the
// marking case instead.
#define MARK(first, code, with_operands)                \
    if constexpr (one_only) {                           \
        m.usage_table[first] |= 1;                      \
        m.usage_table[code] |= (with_operands) ? 4 : 2; \
    }
// The variable form, whose first byte is the code: 2OP or VAR.
#define VAR_FETCH(code, handler, name)                      \
    CASE(name##_var)                                        \
        pc++;                                               \
        FETCH_TYPED(1);                                     \
        m.usage_table[code] |= decode.variable_mark[types]; \
        goto name##_case;
// The variable form with a second type byte for operands 5-8, which are
// arguments 4-7 of a call.
#define VAR2_FETCH(code, handler, name)                                     \
    CASE(name##_var) {                                                      \
        uint8_t more_types = memory[pc + 2];                                \
        pc++;                                                               \
        FETCH_TYPED(2);                                                     \
        TYPED_OPERAND(more_types >> 6, more_arguments[0]);                  \
        TYPED_OPERAND((more_types >> 4) & 3, more_arguments[1]);            \
        TYPED_OPERAND((more_types >> 2) & 3, more_arguments[2]);            \
        TYPED_OPERAND(more_types & 3, more_arguments[3]);                   \
        if (count == 4) count += decode.types_before_omitted[more_types];   \
        m.usage_table[code] |= static_cast<uint8_t>(1 | decode.usage_mark[count]); \
        goto name##_case;                                                   \
    }
// The extended form: 0xBE, the code, one type byte. 0xBE has its mark.
#define EXT_FETCH(code, handler, name)                               \
    case name##_ext:                                                 \
        pc += 2;                                                     \
        FETCH_TYPED(1);                                              \
        m.usage_table[0xBE] |= 1;                                    \
        m.usage_table[code] |= decode.usage_mark[count];             \
        goto name##_case;
#define NO_FETCH(code, handler, name)
#define TWO_FETCH(code, handler, name)                 \
    CASE(name##_ss)                                    \
        MARK((code) & 0x1F, code, true);               \
        a = memory[pc + 1];                            \
        b = memory[pc + 2];                            \
        pc += 3;                                       \
        count = 2;                                     \
        c = d = 0;                                     \
        goto name##_case;                              \
    CASE(name##_sv)                                    \
        MARK(0x20 | ((code) & 0x1F), code, true);      \
        a = memory[pc + 1];                            \
        pc += 3;                                       \
        READ_VAR(memory[pc - 1], b);                   \
        count = 2;                                     \
        c = d = 0;                                     \
        goto name##_case;                              \
    CASE(name##_vs)                                    \
        MARK(0x40 | ((code) & 0x1F), code, true);      \
        pc += 2;                                       \
        READ_VAR(memory[pc - 1], a);                   \
        b = memory[pc++];                              \
        count = 2;                                     \
        c = d = 0;                                     \
        goto name##_case;                              \
    CASE(name##_vv)                                    \
        MARK(0x60 | ((code) & 0x1F), code, true);      \
        pc += 2;                                       \
        READ_VAR(memory[pc - 1], a);                   \
        pc++;                                          \
        READ_VAR(memory[pc - 1], b);                   \
        count = 2;                                     \
        c = d = 0;                                     \
        goto name##_case;                              \
    VAR_FETCH(code, handler, name)
#define ONE_FETCH(code, handler, name)       \
    CASE(name##_large)                       \
        MARK(code, code, true);              \
        a = WORD_AT(pc + 1);                 \
        pc += 3;                             \
        count = 1;                           \
        b = c = d = 0;                       \
        goto name##_case;                    \
    CASE(name##_small)                       \
        MARK(0x10 | (code), code, true);     \
        a = memory[pc + 1];                  \
        pc += 2;                             \
        count = 1;                           \
        b = c = d = 0;                       \
        goto name##_case;                    \
    CASE(name##_variable)                    \
        MARK(0x20 | (code), code, true);     \
        pc += 2;                             \
        READ_VAR(memory[pc - 1], a);         \
        count = 1;                           \
        b = c = d = 0;                       \
        goto name##_case;
#define ZERO_FETCH(code, handler, name) \
    CASE(name##_none)                   \
        MARK(code, code, false);        \
        pc++;                           \
        count = 0;                      \
        goto name##_case;
NURLO_INLINE_INSTRUCTIONS(TWO_FETCH, ONE_FETCH, ZERO_FETCH, VAR_FETCH, VAR2_FETCH, NO_FETCH)
// Only the extended codes that have cases leave the table's way.
CASE(extended_case)
    switch (extended_cases[memory[pc + 1]]) {
        NURLO_INLINE_INSTRUCTIONS(NO_FETCH, NO_FETCH, NO_FETCH, NO_FETCH, NO_FETCH, EXT_FETCH)
        default:
            goto through_table;
    }
#undef MARK
#undef TWO_FETCH
#undef ONE_FETCH
#undef ZERO_FETCH
#undef VAR_FETCH
#undef VAR2_FETCH
#undef EXT_FETCH
#undef NO_FETCH

// --- The bodies -----------------------------------------------------------
// Comparisons and jumps.
je_case:
    BRANCH(count >= 2 && (a == b || (count >= 3 && (a == c || (count >= 4 && a == d)))));
    NEXT;
jl_case:
    BRANCH(static_cast<int16_t>(a) < static_cast<int16_t>(b));
    NEXT;
jg_case:
    BRANCH(static_cast<int16_t>(a) > static_cast<int16_t>(b));
    NEXT;
jz_case:
    BRANCH(a == 0);
    NEXT;
test_case:
    BRANCH((a & b) == b);
    NEXT;
jump_case:
    pc = parked(pc + static_cast<size_t>(static_cast<int16_t>(a)) - 2);
    NEXT;

// Arithmetic and logic. Division by zero goes through its handler, which
// reports it.
add_case:
    STORE(static_cast<uint16_t>(a + b));
    NEXT;
sub_case:
    STORE(static_cast<uint16_t>(a - b));
    NEXT;
mul_case:
    STORE(static_cast<uint16_t>(static_cast<uint32_t>(a) * b));
    NEXT;
div_case:
    if (b == 0) [[unlikely]] {
        THROUGH_HANDLER(op_div, 0xD7);
    } else {
        STORE(static_cast<uint16_t>(static_cast<int16_t>(a) / static_cast<int16_t>(b)));
    }
    NEXT;
mod_case:
    if (b == 0) [[unlikely]] {
        THROUGH_HANDLER(op_mod, 0xD8);
    } else {
        STORE(static_cast<uint16_t>(static_cast<int16_t>(a) % static_cast<int16_t>(b)));
    }
    NEXT;
or_case:
    STORE(a | b);
    NEXT;
and_case:
    STORE(a & b);
    NEXT;
not_value_case:
    STORE(static_cast<uint16_t>(~a));
    NEXT;
log_shift_case:
    STORE(shifted_word(a, b, false));
    NEXT;
art_shift_case:
    STORE(shifted_word(a, b, true));
    NEXT;

// Variables and the stack. The variable operand is a's low byte.
inc_case:
    READ_VAR(a & 0xFF, value);
    WRITE_VAR(a & 0xFF, static_cast<uint16_t>(value + 1));
    NEXT;
dec_case:
    READ_VAR(a & 0xFF, value);
    WRITE_VAR(a & 0xFF, static_cast<uint16_t>(value - 1));
    NEXT;
inc_chk_case:
    READ_VAR(a & 0xFF, value);
    value = static_cast<uint16_t>(value + 1);
    WRITE_VAR(a & 0xFF, value);
    BRANCH(static_cast<int16_t>(value) > static_cast<int16_t>(b));
    NEXT;
dec_chk_case:
    READ_VAR(a & 0xFF, value);
    value = static_cast<uint16_t>(value - 1);
    WRITE_VAR(a & 0xFF, value);
    BRANCH(static_cast<int16_t>(value) < static_cast<int16_t>(b));
    NEXT;
// For variable 0 the top of the stack is copied, not removed.
load_case:
    READ_VAR(a & 0xFF, value);
    WRITE_VAR(a & 0xFF, value);
    STORE(value);
    NEXT;
// For variable 0 the top of the stack is replaced: popped, then pushed.
store_case:
    if ((a & 0xFF) == 0) POP(value);
    WRITE_VAR(a & 0xFF, b);
    NEXT;
push_case:
    PUSH(a);
    NEXT;
// pull 0 writes the popped word over the one below it.
pull_case:
    POP(value);
    if ((a & 0xFF) == 0) {
        if (sp <= 0) [[unlikely]] stop_in_case("Stack underflow", pc, sp);
        stack[sp - 1] = value;
    } else {
        WRITE_VAR(a & 0xFF, value);
    }
    NEXT;

// Memory.
loadw_case:
    STORE(read_memory_word(ARRAY_ADDRESS(2)));
    NEXT;
loadb_case:
    STORE(read_memory_byte(ARRAY_ADDRESS(1)));
    NEXT;
storew_case:
    write_memory_word(ARRAY_ADDRESS(2), c);
    NEXT;
storeb_case:
    write_memory_byte(ARRAY_ADDRESS(1), static_cast<uint8_t>(c));
    NEXT;

// Calls: a packed address of 0 calls nothing, and a storing call stores 0.
call_1s_case:
call_2s_case:
call_vs_case:
call_vs2_case:
    if (a == 0) {
        STORE(0);
        NEXT;
    }
    pc++;  // past the store byte, which the return reads back
    keep_result = 1;
    goto enter_case;
call_1n_case:
call_2n_case:
call_vn_case:
call_vn2_case:
    if (a == 0) NEXT;
    keep_result = 0;
    goto enter_case;
// pc is just past the call's operands (and its store byte, for a storing
// call); the arguments are b, c, d and more_arguments, count - 1 of them.
enter_case: {
    uint32_t address = unpack_routine(a);
    int f = m.frame_index;
    if (f >= frame_limit - 1) [[unlikely]] stop_in_case("Call stack overflow", pc, sp);
    unsigned locals = read_memory_byte(address);
    if (sp + static_cast<int>(locals) > stack_words) [[unlikely]] stop_in_case("Stack overflow", pc, sp);
    m.frames[f].resume_pc = static_cast<uint32_t>(pc);
    call_frame& frame = m.frames[f + 1];
    m.frame_index = f + 1;
    unsigned arguments = count - 1;
    frame.argument_count = static_cast<uint8_t>(arguments);
    frame.stack_base = static_cast<uint16_t>(sp);
    frame.store_flag = keep_result;
    base = static_cast<unsigned>(sp);
    uint16_t* local = stack + sp;
    sp += static_cast<int>(locals);
    // The arguments go into the first locals; the rest keep their initial
    // values (versions 1-4) or start at 0.
    const uint16_t passed_values[3] = {b, c, d};
#define ARGUMENT(i) ((i) < 3 ? passed_values[i] : more_arguments[(i) - 3])
    if (old_calls) {
        for (unsigned i = 0; i < locals; i++) {
            local[i] = i < arguments ? ARGUMENT(i) : read_memory_word(address + 1 + 2 * i);
        }
        pc = parked(address + 1 + 2 * locals);
    } else {
        for (unsigned i = 0; i < locals; i++) local[i] = i < arguments ? ARGUMENT(i) : 0;
        pc = parked(address + 1);
    }
#undef ARGUMENT
    NEXT;
}

// Returns, with the value in a.
rtrue_case:
    a = 1;
    goto ret_case;
rfalse_case:
    a = 0;
    goto ret_case;
// The return discards the top word with the rest of the routine's stack.
ret_popped_case:
    POP(a);
    goto ret_case;
check_arg_count_case:
    BRANCH(m.frames[m.frame_index].argument_count >= a);
    NEXT;
ret_case: {
    int f = m.frame_index;
    if (f <= 0) [[unlikely]] stop_in_case("Return from the outermost routine", pc, sp);
    const call_frame& done = m.frames[f];
    const call_frame& caller = m.frames[f - 1];
    sp = done.stack_base;
    m.frame_index = f - 1;
    pc = caller.resume_pc;
    base = caller.stack_base;
    if (done.store_flag) WRITE_VAR(read_memory_byte(pc - 1), a);
    pc = parked(pc);
    NEXT;
}

// Objects.
jin_case:
    BRANCH(object_parent(a) == b);
    NEXT;
test_attr_case:
    BRANCH(object_has_attribute(a, b));
    NEXT;
get_parent_case:
    STORE(object_parent(a));
    NEXT;
get_sibling_case:
    value = object_sibling(a);
    STORE(value);
    BRANCH(value != 0);
    NEXT;
get_child_case:
    value = object_child(a);
    STORE(value);
    BRANCH(value != 0);
    NEXT;
get_prop_case:
    STORE(property_value(a, b));
    NEXT;
get_prop_addr_case:
    STORE(static_cast<uint16_t>(find_property(a, static_cast<uint8_t>(b))));
    NEXT;
get_next_prop_case:
    STORE(next_property(a, b));
    NEXT;
get_prop_len_case:
    STORE(property_length_at(a));
    NEXT;
put_prop_case:
    put_property(a, b, c);
    NEXT;
set_attr_case:
    set_attribute(a, b, true);
    NEXT;
clear_attr_case:
    set_attribute(a, b, false);
    NEXT;
insert_obj_case:
    move_object(a, b);
    NEXT;
remove_obj_case:
    move_object(a, 0);
    NEXT;

#ifndef NURLO_THREADED
}
#endif
