// The cases of run(): included once, inside it (run.h), after the
// primitives, where the registers pc, sp, frame, the entries e and n and
// the operands a-d are locals.
//
// A fetch case makes its entry the running one, fetches the operands in
// order (a stack operand pops; the stack's depth is tested before the
// first pop) and goes to the body, which finishes like the handler does:
// the same reads and writes, in the same order.

// --- Start ------------------------------------------------------------------
RELOAD();
CHECK_CACHE();
if (m.breakpoints_enabled) goto slow_step;
LOOKUP(pc);

#ifndef NURLO_THREADED
dispatch:
switch (id) {
#endif

// --- The loop's own cases -----------------------------------------------------
// pc is the address without an entry.
CASE(decode_case)
    n = decode_at(m, pc, whole_labels);
    FETCH_NEXT;
// e ran; the entry of one of its links is looked up once and linked,
// unless the lookup dropped the cache. A link back to e or before it is
// looked up every time, so that every loop passes the signal test, unless
// the entry keeps it (keeps_back_link).
#define RESOLVE_CASE(i)                                                               \
    CASE(resolve_link##i##_case) {                                                    \
        unsigned forgotten = cache.forgotten;                                         \
        pc = e->link_address[i];                                                      \
        STOP_IF_SIGNALLED(pc);                                                        \
        n = &cache.entries[cache.index[pc]];                                          \
        if (n == cache.entries) n = decode_at(m, pc, whole_labels);                      \
        if (forgotten == cache.forgotten && (pc > e->address || e->keeps_back_link))  \
            e->link[i] = n;                                                           \
        FETCH_NEXT;                                                                   \
    }
RESOLVE_CASE(0)
RESOLVE_CASE(1)
#undef RESOLVE_CASE
CASE(return_false_case)
return_false:
    a = 0;
    goto ret_case;
CASE(return_true_case)
return_true:
    a = 1;
    goto ret_case;

// Through the handler table, with the record brought up to date.
CASE(table_case)
    SPEND_STEP(n->address);
    STOP_IF_SIGNALLED(n->address);
    m.pc = n->address;
    m.stack_pointer = sp;
    step_through_table(m, false);
after_table_step:
    RELOAD();
    if constexpr (one_only) return;
    CHECK_CACHE();
    if (m.breakpoints_enabled) goto slow_step;
    LOOKUP(pc);
// Every instruction while breakpoints are on. They are switched only
// inside handlers and at start-up, so the test after each handler is all
// the loop needs.
slow_step:
    SPEND_STEP(pc);
    STOP_IF_SIGNALLED(pc);
    m.pc = pc;
    m.stack_pointer = sp;
    step_through_table(m, true);
    goto after_table_step;
// A fault, or a division by zero: the instruction again, from its start,
// through the table. sp gets back what the fetch popped.
replay:
    sp += e->pops;
replay_unpopped:
    if constexpr (count_instructions) m.executed_instructions--;
    m.pc = e->address;
    m.stack_pointer = sp;
    step_through_table(m, false);
    goto after_table_step;
// A write changed decoded code: the cache goes, e with it.
code_changed: {
    uint32_t next_address = e->link_address[0];
    forget_decoded_code(m, whole_labels);
    GO_TO(next_address);
}

// --- Operand fetch by kinds -----------------------------------------------------
// fetch2 cases leave c and d as they were: no body of an entry with two
// operands or fewer reads them (storew, storeb and put_prop, which read c
// whatever the count, are given fetch4 cases). fetch4 cases take them by
// the kinds the entry holds.
#define STACK_KINDS(x, y) (((x) == stack_operand) + ((y) == stack_operand))
#define FETCH_CASES(x, y)                                                          \
    CASE(fetch2_##x##y)                                                            \
        SPEND_STEP(n->address);                                                    \
        e = n;                                                                     \
        if constexpr (count_instructions) m.executed_instructions++;              \
        if (STACK_KINDS(x, y) > 0 && sp < STACK_KINDS(x, y)) goto replay_unpopped; \
        OPERAND(x, 0, a);                                                          \
        OPERAND(y, 1, b);                                                          \
        FETCH_BODY;                                                                \
    CASE(fetch4_##x##y)                                                            \
        SPEND_STEP(n->address);                                                    \
        e = n;                                                                     \
        if constexpr (count_instructions) m.executed_instructions++;              \
        if (sp < e->pops) goto replay_unpopped;                                    \
        OPERAND(x, 0, a);                                                          \
        OPERAND(y, 1, b);                                                          \
        OPERAND((e->kinds >> 10) & 3, 2, c);                                       \
        OPERAND((e->kinds >> 8) & 3, 3, d);                                        \
        FETCH_BODY;
#define FETCH_ROW(x) FETCH_CASES(x, 0) FETCH_CASES(x, 1) FETCH_CASES(x, 2) FETCH_CASES(x, 3)
FETCH_ROW(0)
FETCH_ROW(1)
FETCH_ROW(2)
FETCH_ROW(3)
#undef FETCH_ROW
#undef FETCH_CASES
#undef STACK_KINDS
CASE(fetch8_case)
    SPEND_STEP(n->address);
    e = n;
    if constexpr (count_instructions) m.executed_instructions++;
    if (sp < e->pops) goto replay_unpopped;
    OPERAND(e->kinds >> 14, 0, a);
    OPERAND((e->kinds >> 12) & 3, 1, b);
    OPERAND((e->kinds >> 10) & 3, 2, c);
    OPERAND((e->kinds >> 8) & 3, 3, d);
    for (unsigned i = 0; i < 4; i++) OPERAND((e->kinds >> (6 - 2 * i)) & 3, 4 + i, more_arguments[i]);
    FETCH_BODY;

// --- The bodies -----------------------------------------------------------
// The three bodies of an instruction that stores, by where: the value is
// worked out after the stack's room is known, so a full stack replays the
// instruction before anything (a -d trace line) is done twice.
#define STORE_BODIES(name, value)                                       \
    CASE(name##_body)                                                   \
        if (sp >= stack_words) [[unlikely]] goto replay;                \
        stack[sp++] = (value);                                          \
        NEXT;                                                           \
    CASE(name##_body_local) {                                           \
        uint16_t* slot_ = frame + e->store_slot;                        \
        uint16_t stored_ = (value);                                     \
        if (slot_ < stack_end) *slot_ = stored_;                        \
        NEXT;                                                           \
    }                                                                   \
    CASE(name##_body_global)                                            \
        put_big_endian_word(memory + (globals + 2u * e->store), (value)); \
        NEXT;
// An instruction whose one body stores wherever e->store says.
#define ANY_STORE(name) CASE(name##_body) CASE(name##_body_local) CASE(name##_body_global)
// Comparisons and jumps.
CASE(je_two_case)
    BRANCH(a == b);
CASE(je_body)
    BRANCH(e->count >= 2 && (a == b || (e->count >= 3 && (a == c || (e->count >= 4 && a == d)))));
CASE(jl_body)
    BRANCH(static_cast<int16_t>(a) < static_cast<int16_t>(b));
CASE(jg_body)
    BRANCH(static_cast<int16_t>(a) > static_cast<int16_t>(b));
CASE(jz_body)
    BRANCH(a == 0);
CASE(test_body)
    BRANCH((a & b) == b);
CASE(jump_direct_case)
    FOLLOW_LINK(1);
CASE(jump_back_case)
    STOP_IF_SIGNALLED(e->link_address[1]);
    FOLLOW_LINK(1);
CASE(jump_body) {
    uint32_t to = parked(e->link_address[0] + static_cast<uint32_t>(static_cast<int16_t>(a)) - 2);
    STOP_IF_SIGNALLED(to);
    GO_TO(to);
}

// Arithmetic and logic.
STORE_BODIES(add, static_cast<uint16_t>(a + b))
STORE_BODIES(sub, static_cast<uint16_t>(a - b))
STORE_BODIES(mul, static_cast<uint16_t>(static_cast<uint32_t>(a) * b))
ANY_STORE(div)
    if (b == 0) [[unlikely]] goto replay;  // the handler reports it
    STORE(static_cast<uint16_t>(static_cast<int16_t>(a) / static_cast<int16_t>(b)));
    NEXT;
ANY_STORE(mod)
    if (b == 0) [[unlikely]] goto replay;
    STORE(static_cast<uint16_t>(static_cast<int16_t>(a) % static_cast<int16_t>(b)));
    NEXT;
STORE_BODIES(or, a | b)
STORE_BODIES(and, a & b)
STORE_BODIES(not_value, static_cast<uint16_t>(~a))
STORE_BODIES(log_shift, shifted_word(a, b, false))
STORE_BODIES(art_shift, shifted_word(a, b, true))

// Variables and the stack. The variable operand is a's low byte.
CASE(inc_body)
    READ_VAR(a & 0xFF, value);
    WRITE_VAR(a & 0xFF, static_cast<uint16_t>(value + 1));
    NEXT;
CASE(dec_body)
    READ_VAR(a & 0xFF, value);
    WRITE_VAR(a & 0xFF, static_cast<uint16_t>(value - 1));
    NEXT;
CASE(inc_chk_body)
    READ_VAR(a & 0xFF, value);
    value = static_cast<uint16_t>(value + 1);
    WRITE_VAR(a & 0xFF, value);
    BRANCH(static_cast<int16_t>(value) > static_cast<int16_t>(b));
CASE(dec_chk_body)
    READ_VAR(a & 0xFF, value);
    value = static_cast<uint16_t>(value - 1);
    WRITE_VAR(a & 0xFF, value);
    BRANCH(static_cast<int16_t>(value) < static_cast<int16_t>(b));
// For variable 0 the top of the stack is copied, not removed.
ANY_STORE(load)
    READ_VAR(a & 0xFF, value);
    WRITE_VAR(a & 0xFF, value);
    STORE(value);
    NEXT;
// For variable 0 the top of the stack is replaced: popped, then pushed.
CASE(store_body)
    if ((a & 0xFF) == 0) POP(value);
    WRITE_VAR(a & 0xFF, b);
    NEXT;
CASE(push_body)
    PUSH(a);
    NEXT;
// pull 0 writes the popped word over the one below it: both must be there
// before anything moves.
CASE(pull_body)
    if (sp < ((a & 0xFF) == 0 ? 2 : 1)) [[unlikely]] goto replay;
    value = stack[--sp];
    if ((a & 0xFF) == 0) {
        stack[sp - 1] = value;
    } else {
        WRITE_VAR(a & 0xFF, value);
    }
    NEXT;

// Memory.
STORE_BODIES(loadw, read_memory_word(m, ARRAY_ADDRESS(2)))
STORE_BODIES(loadb, read_memory_byte(m, ARRAY_ADDRESS(1)))
CASE(storew_body)
    write_memory_word(m, ARRAY_ADDRESS(2), c);
    AFTER_WRITE;
CASE(storeb_body)
    write_memory_byte(m, ARRAY_ADDRESS(1), static_cast<uint8_t>(c));
    AFTER_WRITE;

// Calls: a packed address of 0 calls nothing, and a storing call stores 0.
ANY_STORE(call_1s)
ANY_STORE(call_2s)
ANY_STORE(call_vs)
ANY_STORE(call_vs2)
    if (a == 0) {
        STORE(0);
        NEXT;
    }
    keep_result = 1;  // the return reads the store byte before the resume address
    goto enter_case;
CASE(call_1n_body)
CASE(call_2n_body)
CASE(call_vn_body)
CASE(call_vn2_body)
    if (a == 0) NEXT;
    keep_result = 0;
    goto enter_case;
// The arguments are b, c, d and more_arguments, count - 1 of them.
enter_case: {
    uint32_t address;
    unsigned locals;
    if (e->direct_call) {
        address = e->routine;
        locals = e->routine_locals;
    } else {
        address = unpack_routine(m, a);
        locals = read_memory_byte(m, address);
    }
    int f = m.frame_index;
    if (f >= frame_limit - 1 || sp + static_cast<int>(locals) > stack_words) [[unlikely]] goto replay;
    m.frames[f].resume_pc = e->link_address[0];
    call_frame& callee = m.frames[f + 1];
    m.frame_index = f + 1;
    unsigned arguments = e->count - 1u;
    callee.argument_count = static_cast<uint8_t>(arguments);
    callee.stack_base = static_cast<uint16_t>(sp);
    callee.store_flag = keep_result;
    frame = stack + sp;
    uint16_t* local = frame;
    sp += static_cast<int>(locals);
    // The arguments go into the first locals, nested so that a call with
    // few arguments tests little; the rest keep their initial values
    // (versions 1-4) or start at 0.
    unsigned given = arguments < locals ? arguments : locals;
    if (given > 0) {
        local[0] = b;
        if (given > 1) {
            local[1] = c;
            if (given > 2) {
                local[2] = d;
                for (unsigned i = 3; i < given; i++) local[i] = more_arguments[i - 3];
            }
        }
    }
    uint32_t first = address + 1;
    if (old_calls) {
        for (unsigned i = given; i < locals; i++) local[i] = read_memory_word(m, address + 1 + 2 * i);
        first += 2 * locals;
    } else {
        // A few words: a loop, not the call of memset it would become.
        for (uint16_t* zeroed = local + given; zeroed < local + locals; zeroed++) {
#if defined(__GNUC__)
            __asm__("" : "+r"(zeroed));
#endif
            *zeroed = 0;
        }
    }
    if (e->direct_call) FOLLOW_LINK(1);
    GO_TO(parked(first));
}

// Returns, with the value in a.
CASE(rtrue_body)
    goto return_true;
CASE(rfalse_body)
    goto return_false;
// The return discards the top word with the rest of the routine's stack.
CASE(ret_popped_body)
    if (sp <= 0) [[unlikely]] goto replay;
    a = stack[sp - 1];
    goto ret_case;
CASE(ret_body)
    goto ret_case;
CASE(check_arg_count_body)
    BRANCH(m.frames[m.frame_index].argument_count >= a);
// Everything that could stop the return is tested before it changes the
// machine. The caller's store byte is just before its resume address.
ret_case: {
    int f = m.frame_index;
    if (f <= 0) [[unlikely]] goto replay;
    const call_frame& done = m.frames[f];
    const call_frame& caller = m.frames[f - 1];
    uint32_t resume = caller.resume_pc;
    uint8_t variable = done.store_flag ? read_memory_byte(m, resume - 1) : 0;
    if (done.store_flag && variable == 0 && done.stack_base >= stack_words) [[unlikely]] goto replay;
    sp = done.stack_base;
    m.frame_index = f - 1;
    frame = stack + caller.stack_base;
    if (done.store_flag) WRITE_VAR(variable, a);
    GO_TO(parked(resume));
}

// Objects.
CASE(jin_body)
    BRANCH(object_parent(m, a) == b);
CASE(test_attr_body)
    BRANCH(object_has_attribute(m, a, b));
STORE_BODIES(get_parent, object_parent(m, a))
ANY_STORE(get_sibling)
    value = object_sibling(m, a);
    STORE(value);
    BRANCH(value != 0);
ANY_STORE(get_child)
    value = object_child(m, a);
    STORE(value);
    BRANCH(value != 0);
STORE_BODIES(get_prop, property_value(m, a, b))
STORE_BODIES(get_prop_addr, static_cast<uint16_t>(find_property(m, a, static_cast<uint8_t>(b)).address))
STORE_BODIES(get_next_prop, next_property(m, a, b))
STORE_BODIES(get_prop_len, property_length_at(m, a))
CASE(put_prop_body)
    put_property(m, a, b, c);
    AFTER_WRITE;
CASE(set_attr_body)
    set_attribute(m, a, b, true);
    AFTER_WRITE;
CASE(clear_attr_body)
    set_attribute(m, a, b, false);
    AFTER_WRITE;
CASE(insert_obj_body)
    move_object(m, a, b);
    AFTER_WRITE;
CASE(remove_obj_body)
    move_object(m, a, 0);
    AFTER_WRITE;

#undef STORE_BODIES
#undef ANY_STORE

#ifndef NURLO_THREADED
}
#endif
