// The primitives of run()'s cases over the registers: included once,
// inside run() (run.h), before the cases. Macros rather than lambdas: a
// closure that holds references to the registers keeps them in memory.

// Dispatch: the fetch of entry n, the body of entry e. The whole loop
// follows the labels in the entries, a single step the ids through its own.
#if defined(NURLO_THREADED)
#define FETCH_NEXT                                       \
    do {                                                 \
        if constexpr (one_only) goto* labels[n->fetch_id]; \
        goto* n->fetch;                                  \
    } while (0)
#define FETCH_BODY                                       \
    do {                                                 \
        if constexpr (one_only) goto* labels[e->body_id]; \
        goto* e->body;                                   \
    } while (0)
#else
#define FETCH_NEXT        \
    do {                  \
        id = n->fetch_id; \
        goto dispatch;    \
    } while (0)
#define FETCH_BODY       \
    do {                 \
        id = e->body_id; \
        goto dispatch;   \
    } while (0)
#endif

// One instruction more, where the loop is bounded: at the bound the record
// gets the registers and the loop returns, address being the next to run.
#define SPEND_STEP(address)                           \
    do {                                              \
        if constexpr (step_limited && !one_only) {    \
            if (m.steps_left == 0) {                  \
                m.pc = (address);                     \
                m.stack_pointer = sp;                 \
                return;                               \
            }                                         \
            m.steps_left--;                           \
        }                                             \
    } while (0)
// A signal has asked the run to end: it ends here, between instructions,
// with the record up to date. Tested where control can go back in the
// code (a backward link, a jump by a variable, every instruction of the
// table), so a loop of any kind meets the test.
#define STOP_IF_SIGNALLED(address)                 \
    do {                                           \
        if (m.stop_signal) [[unlikely]] {          \
            m.pc = (address);                      \
            m.stack_pointer = sp;                  \
            end_by_signal(m);                       \
        }                                          \
    } while (0)
// Takes the registers from the record, after anything that may have
// changed it.
#define RELOAD()                                   \
    do {                                           \
        pc = parked(m.pc);                         \
        sp = m.stack_pointer;                      \
        frame = stack + m.frames[m.frame_index].stack_base; \
    } while (0)
// Drops the cache where its code or marks may be out of date.
#define CHECK_CACHE()                                                                         \
    do {                                                                                      \
        if (m.code_changed || cache.version != m.version ||                                  \
            (cache.marked_byte >= 0 && m.usage_table[cache.marked_byte] == 0)) [[unlikely]] { \
            forget_decoded_code(m, whole_labels);                                                \
        }                                                                                     \
    } while (0)
// The entry of an address (at most memory_size), decoded if it has none.
#define LOOKUP(address)                        \
    do {                                       \
        pc = (address);                        \
        n = &cache.entries[cache.index[pc]];   \
        FETCH_NEXT;                            \
    } while (0)
// Ends an instruction at an address: a single step returns there.
#define GO_TO(address)                           \
    do {                                         \
        uint32_t to_ = (address);                \
        if constexpr (one_only) {                \
            m.pc = to_;                          \
            m.stack_pointer = sp;                \
            return;                              \
        }                                        \
        LOOKUP(to_);                             \
    } while (0)
// Ends an instruction by its link i (0: the next instruction).
#define FOLLOW_LINK(i)                                     \
    do {                                                   \
        if constexpr (one_only) GO_TO(e->link_address[i]); \
        n = e->link[i];                                    \
        FETCH_NEXT;                                        \
    } while (0)
#define NEXT FOLLOW_LINK(0)

#define WORD_AT(at) big_endian_word(memory + (at))
// A fault of the stack replays the instruction through the table, which
// stops the story with the table's message.
#define POP(out)                                   \
    do {                                           \
        if (sp <= 0) [[unlikely]] goto replay;     \
        (out) = stack[--sp];                       \
    } while (0)
#define PUSH(value)                                        \
    do {                                                   \
        uint16_t pushed_ = (value);                        \
        if (sp >= stack_words) [[unlikely]] goto replay;   \
        stack[sp++] = pushed_;                             \
    } while (0)
// A local past the routine's own count names a later stack word; one past
// the whole stack reads 0 (from the zero guard after it, the frame
// starting at most at stack_end) and is not written. The globals always
// lie inside story memory (see globals in run()), so they need no test.
#define READ_VAR(variable, out)                                    \
    do {                                                           \
        unsigned read_ = (variable);                               \
        if (read_ == 0) {                                          \
            POP(out);                                              \
        } else if (read_ < 16) {                                   \
            (out) = frame[read_ - 1u];                             \
        } else {                                                   \
            (out) = WORD_AT(globals + 2u * read_);                 \
        }                                                          \
    } while (0)
#define WRITE_VAR(variable, value)                                           \
    do {                                                                     \
        unsigned written_ = (variable);                                      \
        uint16_t value_ = (value);                                           \
        if (written_ == 0) {                                                 \
            PUSH(value_);                                                    \
        } else if (written_ < 16) {                                          \
            uint16_t* slot_ = frame + (written_ - 1u);                       \
            if (slot_ < stack_end) *slot_ = value_;                          \
        } else {                                                             \
            put_big_endian_word(memory + (globals + 2u * written_), value_); \
        }                                                                    \
    } while (0)
#define STORE(value) WRITE_VAR(e->store, value)
// Goes to the branch target (or returns) when the condition is the
// branch's sense, else to the next instruction.
#define BRANCH(condition)                                                       \
    do {                                                                        \
        unsigned side_ = (condition) ? 1 : 0;                                   \
        if constexpr (one_only) {                                               \
            if (e->link[side_] == &cache.entries[return_false_case]) goto return_false; \
            if (e->link[side_] == &cache.entries[return_true_case]) goto return_true;   \
        }                                                                       \
        FOLLOW_LINK(side_);                                                     \
    } while (0)
// After a write to story memory, which may have changed decoded code.
#define AFTER_WRITE                                        \
    do {                                                   \
        if (m.code_changed) [[unlikely]] goto code_changed; \
        NEXT;                                              \
    } while (0)
// Array instructions: base a, signed index b, the sum wrapped as the
// version's addresses wrap.
#define ARRAY_ADDRESS(scale) ((a + static_cast<uint32_t>((scale) * static_cast<int16_t>(b))) & array_mask)
// Operand i of entry e, of a kind known here.
#define OPERAND(kind, i, out)                                       \
    do {                                                            \
        switch (kind) {                                             \
            case constant_operand:                                  \
                (out) = e->operand[i];                              \
                break;                                              \
            case local_operand:                                     \
                (out) = frame[e->operand[i]];                       \
                break;                                              \
            case global_operand:                                    \
                (out) = WORD_AT(globals + 2u * e->operand[i]);      \
                break;                                              \
            default:                                                \
                (out) = stack[--sp];                                \
                break;                                              \
        }                                                           \
    } while (0)
