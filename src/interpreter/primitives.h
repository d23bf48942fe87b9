// The primitives of run()'s cases over the registers: included once,
// inside run() (run.h), before the cases. Macros rather than lambdas: a
// closure that holds references to the registers keeps them in memory.
#define WORD_AT(at) big_endian_word(memory + (at))
#define POP(out)                                                            \
    do {                                                                    \
        if (sp <= 0) [[unlikely]] stop_in_case("Stack underflow", pc, sp); \
        (out) = stack[--sp];                                                \
    } while (0)
#define PUSH(value)                                                         \
    do {                                                                    \
        uint16_t pushed_ = (value);                                         \
        if (sp >= stack_words) [[unlikely]] stop_in_case("Stack overflow", pc, sp); \
        stack[sp++] = pushed_;                                              \
    } while (0)
// A local past the routine's own count names a later stack word; one past
// the whole stack reads 0 (from the zero guard after it, base being at
// most stack_words) and is not written. The globals always lie inside
// story memory (see globals in run()), so they need no test.
#define READ_VAR(variable, out)                                    \
    do {                                                           \
        unsigned read_ = (variable);                               \
        if (read_ == 0) {                                          \
            POP(out);                                              \
        } else if (read_ < 16) {                                   \
            (out) = stack[base + read_ - 1u];                      \
        } else {                                                   \
            (out) = WORD_AT(globals + 2u * read_);                 \
        }                                                          \
    } while (0)
#define WRITE_VAR(variable, value)                                 \
    do {                                                           \
        unsigned written_ = (variable);                            \
        uint16_t value_ = (value);                                 \
        if (written_ == 0) {                                       \
            PUSH(value_);                                          \
        } else if (written_ < 16) {                                \
            unsigned slot_ = base + written_ - 1u;                 \
            if (slot_ < stack_words) stack[slot_] = value_;        \
        } else {                                                   \
            put_big_endian_word(memory + (globals + 2u * written_), value_);     \
        }                                                          \
    } while (0)
// pc is at the store byte.
#define STORE(value)                             \
    do {                                         \
        uint16_t stored_ = (value);              \
        WRITE_VAR(memory[pc++], stored_);        \
    } while (0)
// pc is at the branch data. A taken branch with offset 0 or 1 returns it
// through ret_case; any other case ends with NEXT after the branch.
#define BRANCH(condition)                                        \
    do {                                                         \
        bool condition_ = (condition);                           \
        uint8_t first_ = memory[pc++];                           \
        int offset_ = first_ & 0x3F;                             \
        if (!(first_ & 0x40)) {                                  \
            offset_ = (offset_ << 8) | memory[pc++];             \
            if (offset_ & 0x2000) offset_ -= 0x4000;             \
        }                                                        \
        if (condition_ == ((first_ & 0x80) != 0)) {              \
            if (offset_ == 0 || offset_ == 1) {                  \
                a = static_cast<uint16_t>(offset_);              \
                goto ret_case;                                   \
            }                                                    \
            pc = parked(pc + static_cast<size_t>(offset_) - 2);     \
        }                                                        \
    } while (0)
// Array instructions: base a, signed index b, the sum wrapped as the
// version's addresses wrap.
#define ARRAY_ADDRESS(scale) ((a + static_cast<uint32_t>((scale) * static_cast<int16_t>(b))) & array_mask)
// The rare path of a case: its handler, with the record brought up to date.
#define THROUGH_HANDLER(handler, code)                                 \
    do {                                                               \
        m.operands[0] = a;                                             \
        m.operands[1] = b;                                             \
        m.operands[2] = c;                                             \
        m.operands[3] = d;                                             \
        for (int i = 4; i < 8; i++) m.operands[i] = 0;                 \
        m.operand_count = static_cast<int>(count);                     \
        m.dispatch_code = code;                                        \
        m.pc = static_cast<uint32_t>(pc);                              \
        m.stack_pointer = sp;                                          \
        m.state_altered = false;                                       \
        handler();                                                     \
        RELOAD();                                                      \
    } while (0)
// The operand of a type from the variable form's type byte.
#define TYPED_OPERAND(type, out)         \
    do {                                 \
        switch (type) {                  \
            case 0:                      \
                (out) = WORD_AT(pc);     \
                pc += 2;                 \
                break;                   \
            case 1:                      \
                (out) = memory[pc++];    \
                break;                   \
            case 2:                      \
                pc++;                    \
                READ_VAR(memory[pc - 1], out); \
                break;                   \
            default:                     \
                (out) = 0;               \
                break;                   \
        }                                \
    } while (0)
// pc is at the type byte, which goes into types; the operands start
// type_bytes on. The first two types choose one of 16 fetches
// (the types being constants there); the last two are rarely used. A type
// after an omitted one still fetches its operand; it is not counted.
#define TYPE_PAIR(n)                          \
    case n:                                   \
        TYPED_OPERAND((n) >> 2, a);           \
        TYPED_OPERAND((n) & 3, b);            \
        break;
#define FETCH_TYPED(type_bytes)                                                           \
    do {                                                                                  \
        types = memory[pc];                                                               \
        pc += (type_bytes);                                                               \
        count = decode.types_before_omitted[types];                                       \
        switch (types >> 4) {                                                            \
            TYPE_PAIR(0) TYPE_PAIR(1) TYPE_PAIR(2) TYPE_PAIR(3) TYPE_PAIR(4) TYPE_PAIR(5) \
            TYPE_PAIR(6) TYPE_PAIR(7) TYPE_PAIR(8) TYPE_PAIR(9) TYPE_PAIR(10)             \
            TYPE_PAIR(11) TYPE_PAIR(12) TYPE_PAIR(13) TYPE_PAIR(14) TYPE_PAIR(15)         \
        }                                                                                 \
        c = d = 0;                                                                        \
        if ((types & 0x0F) != 0x0F) [[unlikely]] {                                        \
            TYPED_OPERAND((types >> 2) & 3, c);                                           \
            TYPED_OPERAND(types & 3, d);                                                  \
        }                                                                                 \
    } while (0)
