// Decoding an instruction once into the entry the main loop runs it from.
#include <cstring>

#include "interpreter/decoding.h"
#include "interpreter/interpreter.h"
#include "console/console.h"
#include "debug/debugging.h"
#include "objects/objects.h"
#include "persist/persist.h"
#include "random/random.h"
#include "text/text.h"

namespace nurlo::core {

static bool calls(case_id body) {
    const case_id call_bodies[] = {call_1s_body, call_2s_body, call_vs_body, call_vs2_body,
                                   call_1n_body, call_2n_body, call_vn_body, call_vn2_body};
    for (case_id c : call_bodies) {
        if (body == c) return true;
    }
    return false;
}

// The bodies of the version: an instruction has one where the version's
// handler for its code is the handler the inline list names.
static void choose_bodies(machine_state& m) {
    decoded_code& d = *m.decoded;
    instruction_handler listed[256] = {};
    instruction_handler listed_extended[256] = {};
    unsigned bit = version_bit(m.version);
#define LIST(code, name, handler, versions)                                      \
    if ((versions) & bit) {                                                      \
        if ((code) < 0x80) listed_extended[code] = handler; else listed[code] = handler; \
    }
    NURLO_INSTRUCTIONS(LIST)
#undef LIST
    for (int b = 0; b < 256; b++) {
        d.body_of[b] = d.extended_body_of[b] = table_case;
        d.gives[b] = d.extended_gives[b] = gives_nothing;
    }
#define CHOOSE(code, name, handler, what)    \
    if (listed[code] == handler) {           \
        d.body_of[code] = name##_body;       \
        d.gives[code] = what;                \
    }
#define CHOOSE_EXTENDED(code, name, handler, what) \
    if (listed_extended[code] == handler) {        \
        d.extended_body_of[code] = name##_body;    \
        d.extended_gives[code] = what;             \
    }
    NURLO_INLINE_INSTRUCTIONS(CHOOSE, CHOOSE, CHOOSE, CHOOSE, CHOOSE, CHOOSE_EXTENDED)
#undef CHOOSE
#undef CHOOSE_EXTENDED
    d.version = m.version;
}

// The loop's own entries (entry i runs case i): what an index of 0 and the
// links not yet looked up lead to, the returns of a branch, and where a
// single step starts and ends.
static void set_own_entries(machine_state& m, const loop_labels* labels) {
    for (unsigned i = 0; i < first_entry; i++) {
        decoded_instruction& e = m.decoded->entries[i];
        e = decoded_instruction{};
        e.fetch_id = static_cast<uint16_t>(i);
        e.fetch = labels ? label_of(labels, i) : nullptr;
        e.handed_fetch_id = e.fetch_id;
        e.handed_fetch = e.fetch;
    }
    // Entry 0 also stands for "no call known" to a return (decoding.h).
    m.decoded->entries[0].link[0] = &m.decoded->entries[resolve_link0_case];
}

void fold_profile_hits(machine_state& m) {
    decoded_code& d = *m.decoded;
    for (unsigned i = first_entry; i < d.used; i++) {
        if (d.hits[i] == 0) continue;
        add_profile_count(*m.profile, d.entries[i].address, d.hits[i]);
        d.hits[i] = 0;
    }
}

void forget_decoded_code(machine_state& m, const loop_labels* labels) {
    decoded_code& d = *m.decoded;
    if (m.profile) fold_profile_hits(m);
    for (unsigned i = first_entry; i < d.used; i++) d.index[d.entries[i].address] = 0;
    d.used = first_entry;
    d.veneer_count = 0;
    d.forgotten++;
    d.marked_byte = -1;
    std::memset(m.decoded_pages, 0, sizeof m.decoded_pages);
    m.code_changed = false;
    for (decoded_instruction*& call : d.caller) call = d.entries;
    d.labels = labels;
    d.watching = m.watching;
    if (d.version != m.version) choose_bodies(m);
    set_own_entries(m, labels);
}

// An operand of the given type at pc, into the entry; pc moves past it.
static void decode_operand(machine_state& m, decoded_instruction& e, unsigned i, unsigned type, uint32_t& pc, unsigned& kinds) {
    const uint8_t* code = m.story_memory;
    unsigned kind = constant_operand;
    uint16_t value = 0;
    if (type == 0) {
        value = big_endian_word(code + pc);
        pc += 2;
    } else if (type == 1) {
        value = code[pc++];
    } else {
        uint8_t variable = code[pc++];
        if (variable == 0) {
            kind = stack_operand;
            e.pops++;
        } else if (variable < 16) {
            kind = local_operand;
            value = static_cast<uint16_t>(variable - 1);
        } else {
            kind = global_operand;
            value = variable;
        }
    }
    e.operand[i] = value;
    kinds = (kinds << 2) | kind;
}

// While watches are set, the entry of an instruction that may write
// memory or a watched global: the bodies that write memory (the globals
// are memory too), those whose first operand names a variable to write (a
// watched global, or one a variable holds), and a store to a watched
// global, but for a call's, which its return makes unless the call is of
// the constant 0. (load writes its variable back unchanged.)
static bool may_write_watched(const machine_state& m, const decoded_instruction& e, case_id body, uint8_t gives) {
    switch (body) {
        case storew_body: case storeb_body: case put_prop_body: case set_attr_body: case clear_attr_body:
        case insert_obj_body: case remove_obj_body:
            return true;
        case inc_body: case dec_body: case inc_chk_body: case dec_chk_body: case store_body: case pull_body:
            return (e.kinds >> 14) != constant_operand || m.watched_globals[e.operand[0] & 0xFF];
        default:
            break;
    }
    if (!(gives & gives_store) || !m.watched_globals[e.store]) return false;
    return !calls(body) || (e.kinds >> 14) != constant_operand || e.operand[0] == 0;
}

// Decodes the operands, store and branch of the instruction at start into
// e, or returns false where the table's way must run it: past the floor,
// near the end of memory, an instruction without a body here, or a type
// after an omitted one (which still moves pc).
static bool decode_into(machine_state& m, decoded_instruction& e, uint32_t start) {
    const uint8_t* code = m.story_memory;
    if (start < m.decode_floor || start + 32 > memory_size) return false;
    instruction_header h = read_header(m, start);
    bool extended = h.kind == extended_form;
    case_id body = extended ? m.decoded->extended_body_of[h.dispatch & 0xFF] : m.decoded->body_of[h.dispatch];
    uint8_t gives = extended ? m.decoded->extended_gives[h.dispatch & 0xFF] : m.decoded->gives[h.dispatch];
    if (body == table_case) return false;

    unsigned types = h.type_word;
    // Every type after the counted ones must be omitted.
    if (((types << (2 * h.count)) & 0xFFFF) != (0xFFFFu << (2 * h.count) & 0xFFFF)) return false;

    uint32_t pc = h.operands_at;
    unsigned kinds = 0;  // two bits an operand, operand 1 in the top bits
    for (unsigned i = 0; i < 8; i++) {
        if (i < h.count) {
            decode_operand(m, e, i, (types >> (14 - 2 * i)) & 3, pc, kinds);
        } else {
            kinds <<= 2;  // a constant 0
        }
    }
    e.count = static_cast<uint8_t>(h.count);
    e.kinds = static_cast<uint16_t>(kinds);
    bool reads_c = body == storew_body || body == storeb_body || body == put_prop_body;
    e.fetch_id = h.count > 4 ? fetch8_case : fetch_case(kinds >> 14, (kinds >> 12) & 3, h.count > 2 || reads_c);
    e.body_id = body;
    if (gives & gives_store) {
        e.store = code[pc++];
        e.store_slot = static_cast<uint8_t>(e.store - 1);
        e.body_id = static_cast<uint16_t>(body + (e.store == 0 ? 0 : e.store < 16 ? 1 : 2));
    }
    if (m.decoded->watching && may_write_watched(m, e, body, gives)) return false;
    uint32_t target = 0;
    unsigned taken = 1;  // the link of a taken branch or jump
    decoded_instruction* returns = nullptr;
    if (gives & gives_branch) {
        uint8_t first = code[pc++];
        int offset = first & 0x3F;
        if (!(first & 0x40)) {
            offset = (offset << 8) | code[pc++];
            if (offset & 0x2000) offset -= 0x4000;
        }
        taken = (first & 0x80) ? 1 : 0;
        if (offset == 0 || offset == 1) returns = &m.decoded->entries[return_false_case + offset];
        target = pc + offset - 2;
    }
    if (body == je_body && h.count == 2) e.body_id = je_two_case;
    if (body == jump_body && e.fetch_id == fetch_case(constant_operand, constant_operand, false)) {
        e.body_id = jump_direct_case;
        target = pc + static_cast<int16_t>(e.operand[0]) - 2;
        if (target <= start) {
            e.body_id = jump_back_case;
            e.keeps_back_link = 1;
        }
    }
    e.link_address[taken] = target < memory_size ? target : memory_size;
    e.link_address[1 - taken] = pc;
    if (returns) e.link[taken] = returns;
    unsigned veneer = 0;  // the routine's index among the veneer routines
    if (calls(body) && (kinds >> 14) == constant_operand && e.operand[0] != 0) {
        uint32_t routine = unpack_routine(m, e.operand[0]);
        if (routine >= m.decode_floor && routine < memory_size - 64) {
            uint8_t locals = code[routine];
            uint32_t first = routine + 1 + (m.version <= 4 ? 2u * locals : 0u);
            if (first < memory_size) {
                e.body_id = (gives & gives_store) ? direct_call_case : direct_call_discard_case;
                veneer = (gives & gives_store) ? recognise_veneer(m, routine, e.store) : 0;
                e.keeps_back_link = 1;
                e.routine = routine;
                e.routine_locals = locals;
                e.link_address[1] = first;
                for (uint32_t page = routine >> 8; page <= (first - 1) >> 8; page++) m.decoded_pages[page] = 1;
            }
        }
    }
    // A fetch2 entry of a hot body goes by the body's own fused case, but
    // for the profile: its loop has none, to stay small.
    unsigned first_kind = kinds >> 14, second_kind = (kinds >> 12) & 3;
    bool fetch2 = e.fetch_id != fetch8_case && (e.fetch_id - fetch2_00) % 2 == 0;
    if (fetch2 && !m.profile) e.fetch_id = fused_fetch(e.body_id, first_kind, second_kind);
    // Its hand-over case (0: none, the entry's fetch serves).
    if (first_kind == stack_operand && e.fetch_id != fetch8_case)
        e.handed_fetch_id = fetch2 ? fused_fetch(e.body_id, handed_operand, second_kind)
                                   : fetch_case(handed_operand, second_kind, true);
    else if (e.body_id == ret_popped_body)
        e.handed_fetch_id = ret_popped_handed_case;
    // A veneer call is fetched by its own case, which keeps the call's fetch
    // for the way without the native form (a word handed over is on the
    // stack either way).
    if (veneer) {
        m.decoded->veneer_of[&e - m.decoded->entries] = static_cast<uint8_t>(veneer);
        e.profiled_fetch_id = e.fetch_id;
        e.fetch_id = veneer_call_case;
        e.handed_fetch_id = 0;
    }
    mark_usage(m, start, h);
    m.decoded->marked_byte = code[start];
    for (uint32_t page = start >> 8; page <= (pc - 1) >> 8; page++) m.decoded_pages[page] = 1;
    return true;
}

decoded_instruction* decode_at(machine_state& m, uint32_t address, const loop_labels* labels) {
    decoded_code& d = *m.decoded;
    if (d.used >= decoded_limit || d.version != m.version) forget_decoded_code(m, labels);
    unsigned i = d.used++;
    decoded_instruction& e = d.entries[i];
    auto fresh = [&] {
        e = decoded_instruction{};
        e.address = address;
        e.link[0] = &d.entries[resolve_link0_case];
        e.link[1] = &d.entries[resolve_link1_case];
    };
    fresh();
    if (!decode_into(m, e, address)) {
        fresh();
        e.fetch_id = table_case;
    }
    if (m.profile) {
        e.profiled_fetch_id = e.fetch_id == table_case ? uint16_t{profiled_table_case} : e.fetch_id;
        e.fetch_id = profiled_fetch_case;
    }
    // Without a hand-over case, and with the profile (whose fetch counts
    // every entry first), a word pushed before is popped by the fetch.
    if (e.handed_fetch_id == 0 || m.profile) e.handed_fetch_id = e.fetch_id;
    if (labels) {
        e.fetch = label_of(labels, e.fetch_id);
        e.body = label_of(labels, e.body_id);
        e.handed_fetch = label_of(labels, e.handed_fetch_id);
    }
    d.index[address] = static_cast<uint16_t>(i);
    return &e;
}

}  // namespace nurlo::core
