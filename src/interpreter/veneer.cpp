// Native forms of the small routines the Inform 6 compiler adds to every
// story (its veneer): property lookup, unsigned comparison, the region of
// an address and the checked array reads of strict mode.
//
// A direct call of a routine whose bytes are one of the templates below,
// byte for byte but for the story's own fields (the temporary and self
// globals, the routines it calls, its constants), is decoded into
// veneer_call_case (run.cpp). There the routine's effect is worked out
// here without entering it, on the paths these forms know, with all the
// bytecode would leave behind: the result, the temporary global, the words
// its frames and pushes left on the stack above the caller's, the frames'
// records, the usage marks and the number of instructions it would have
// run. Any other path (a call of the error routine, a property number
// with bit 14 or 15 set, a property table that runs on) gives false before
// anything is changed, and the routine runs as bytecode.
#include <cstdio>
#include <cstring>

#include "interpreter/decoding.h"
#include "interpreter/interpreter.h"
#include "objects/objects.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

// --- Templates -----------------------------------------------------------------
// A template is the routine's header byte, then its instructions, each
// between bars, as hex bytes. The letters are the story's fields, the same
// value wherever a letter stands: T and S a global's number (the
// compiler's temporary global and self), P, Q and R the packed address of
// a routine it calls, K, L and M a word constant.
constexpr const char* field_letters = "TSPQRKLM";
enum field : uint8_t { temp_field, self_field, first_callee, second_callee, third_callee, first_constant };
constexpr unsigned field_count = 8;
constexpr unsigned template_limit = 320;
constexpr unsigned instruction_limit = 80;

struct veneer_template {
    uint16_t size = 0;
    uint8_t byte[template_limit] = {};
    // Per byte: 0 exact, else 1 + the field; a word field's second byte
    // has 0x80 added.
    uint8_t field_of[template_limit] = {};
    uint8_t instructions = 0;
    uint16_t start[instruction_limit] = {};
};

constexpr int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

constexpr veneer_template parse_template(const char* text) {
    veneer_template t;
    bool header = true;
    for (const char* s = text; *s;) {
        if (*s == ' ') {
            s++;
        } else if (*s == '|') {
            if (!header) t.instructions++;
            header = false;
            t.start[t.instructions] = t.size;
            s++;
        } else if (*s >= 'A' && *s <= 'Z') {
            unsigned f = 0;
            while (field_letters[f] != *s) f++;
            t.field_of[t.size++] = static_cast<uint8_t>(1 + f);
            if (f >= first_callee) t.field_of[t.size++] = static_cast<uint8_t>(0x81 + f);
            s++;
        } else {
            t.byte[t.size++] = static_cast<uint8_t>(hex_digit(s[0]) * 16 + hex_digit(s[1]));
            s += 2;
        }
    }
    t.instructions++;
    return t;
}

// The routines as the compiler writes them, at every version from 5 and
// with or without strict mode (which adds only the checked reads).
constexpr veneer_template templates[veneer_kinds] = {
    {},
    // Unsigned__Compare(x, y): 1, 0 or -1 as x is above, equal to or below y.
    parse_template("04|61 01 02 43|b1|42 01 00 47|42 02 00 c3|b0|42 01 00 c9|42 02 00 45|8b ff ff|"
                   "c9 8f 01 7f ff 03|c9 8f 02 7f ff 04|63 03 04 43|b0|8b ff ff"),
    // Z__Region(address): 1 an object, 2 a routine, 3 a string, 0 none.
    parse_template("02|c1 93 01 00 ff ff c0|2d 02 01|0f 1a 00 00|e0 2b P 02 00 00|42 00 00 40|42 01 01 cc|"
                   "d5 1f K ff 00|63 01 00 41|e0 23 P 01 L 00|42 00 00 c4|9b 03|e0 23 P 01 M 00|42 00 00 c4|"
                   "9b 02|b1"),
    // RT__ChLDB(base, offset) and RT__ChLDW: base->offset and base-->offset,
    // the error routine called past the readable bound K.
    parse_template("04|74 01 02 03|e0 23 P 03 K 00|42 00 00 c9|d9 1f Q 18 00|b8|70 01 02 04|ab 04"),
    parse_template("04|36 02 02 00|74 01 00 03|e0 23 P 03 K 00|42 00 00 c9|d9 1f Q 19 00|b8|6f 01 02 04|ab 04"),
    // RA__Pr(object, property): obj.&prop, common or individual.
    parse_template(
        "05|a0 01 c0|42 02 40 4e|43 02 00 4a|72 01 02 T|e8 bf T|b8|c9 8f 02 80 00 00|a0 00 80 4d|49 02 ff 00|"
        "cf 2f K 00 05|52 05 03 T|e8 bf T|a0 00 c0|e0 2b P 01 05 00|a0 00 c0|c9 8f 02 7f 00 00|"
        "d7 8f 00 01 00 02|51 05 03 T|2d 03 T|43 02 00 53|96 02|50 03 02 00|74 03 00 00|54 00 03 03|"
        "8c ff ed|54 03 03 00|b8|c9 8f 02 40 00 00|a0 00 80 6f|49 02 ff 00|cf 2f K 00 05|c9 8f 02 3f 00 00|"
        "d7 8f 00 01 00 02|e0 2b P 01 05 00|a0 00 c0|0f 00 05 03|41 05 02 4f|36 02 02 00|74 03 00 00|"
        "55 00 02 00|b8|56 05 0e 00|54 03 7c 00|74 00 00 00|57 00 02 00|2f 00 00 03|30 00 03 00|"
        "36 02 00 00|74 03 00 00|54 00 01 00|e0 23 Q 00 ff ff 00|54 00 06 03|e0 2b Q 03 02 00|b8|"
        "52 01 03 T|e8 bf T|a0 00 c0|46 01 01 4a|42 02 40 c0|42 02 48 40|61 S 01 48|c8 8f 02 80 00 04|"
        "51 01 03 T|2d 03 T|4f 03 00 00|a0 00 e0|4f 03 00 00|c1 ab 00 02 04 47|54 03 03 00|b8|"
        "50 03 02 00|74 03 00 00|54 00 03 03|8c ff dd|b1"),
    // RL__Pr(object, property): obj.#prop.
    parse_template("03|42 02 40 54|43 02 00 50|72 01 02 T|a0 T c5|a4 T T|e8 bf T|b8|e0 2b P 01 02 03|a0 03 c0|"
                   "c9 8f 02 c0 00 00|c1 8f 00 40 00 6d|55 03 01 00|50 00 00 00|49 00 c0 00|e9 7f T|41 T 00 43|"
                   "b0|41 T 40 44|9b 02|41 T 80 4f|55 03 01 00|50 00 00 00|49 00 3f 00|b8|55 03 01 00|"
                   "50 00 00 00|b8"),
    // RV__Pr(object, property): obj.prop.
    parse_template("03|e0 2b P 01 02 03|a0 03 6c|42 02 01 df|42 02 40 5b|72 01 02 T|a0 T c5|a4 T T|e8 bf T|"
                   "43 00 02 ca|71 01 02 T|e8 bf T|b8|f9 0a Q K 01 02|b0|e0 2b R 01 02 00|43 00 02 4c|"
                   "fa 0a 7f Q L 01 02 02|4f 03 00 00|b8"),
};
static_assert(templates[unsigned_compare].instructions == 13 && templates[read_address].instructions == 75);
static_assert(templates[unsigned_compare].size == 46 && templates[read_value].size == 79 &&
              templates[z_region].start[3] == 15);

// The routine at address, if its bytes are template kind's: its fields.
bool match_template(machine_state& m, uint32_t address, unsigned kind, uint16_t (&fields)[field_count]) {
    const veneer_template& t = templates[kind];
    if (address < m.decode_floor || address + t.size >= memory_size) return false;
    const uint8_t* code = m.story_memory + address;
    bool seen[field_count] = {};
    for (unsigned i = 0; i < t.size; i++) {
        unsigned f = t.field_of[i];
        if (f == 0) {
            if (code[i] != t.byte[i]) return false;
            continue;
        }
        if (f & 0x80) continue;  // read with the first byte
        f -= 1;
        bool word = f >= first_callee;
        uint16_t value = word ? static_cast<uint16_t>(code[i] << 8 | code[i + 1]) : code[i];
        if (!word && value < 16) return false;  // a global's number
        if (seen[f] && fields[f] != value) return false;
        seen[f] = true;
        fields[f] = value;
    }
    return true;
}

}  // namespace

// --- Recognition ---------------------------------------------------------------

// The routine a field names, recognised as kind (0: not), its decoded
// pages marked.
static unsigned callee_of(machine_state& m, uint16_t packed, unsigned kind, int depth);

// The index in the story's table of the routine at address if it is kind
// (or any kind, for kind 0), 0 if not. Each routine is matched once while
// the cache lasts; a match marks its pages, so that a write to them drops
// the cache with the table.
static unsigned recognise(machine_state& m, uint32_t address, unsigned kind, int depth) {
    decoded_code& d = *m.decoded;
    for (unsigned i = 1; i <= d.veneer_count; i++) {
        if (d.veneer[i].address == address) return kind == 0 || d.veneer[i].kind == kind ? i : 0;
    }
    if (d.veneer_count + 1 >= veneer_table_size || depth > 2) return 0;
    uint16_t f[field_count] = {};
    unsigned found = 0;
    for (unsigned k = 1; k < veneer_kinds && found == 0; k++) {
        if ((kind == 0 || kind == k) && match_template(m, address, k, f)) found = k;
    }
    if (found == 0) return 0;
    veneer_routine r{};
    r.address = address;
    r.kind = static_cast<uint8_t>(found);
    r.size = templates[found].size;
    r.temp = static_cast<uint8_t>(f[temp_field]);
    r.self = static_cast<uint8_t>(f[self_field]);
    for (unsigned i = 0; i < 3; i++) r.constant[i] = f[first_constant + i];
    // The routines it calls on the paths it knows, of one temporary global.
    switch (found) {
        case z_region:
        case check_load_byte:
        case check_load_word:
            r.callee[0] = static_cast<uint8_t>(callee_of(m, f[first_callee], unsigned_compare, depth));
            if (!r.callee[0]) return 0;
            break;
        case read_length:
            r.callee[0] = static_cast<uint8_t>(callee_of(m, f[first_callee], read_address, depth));
            if (!r.callee[0] || d.veneer[r.callee[0]].temp != r.temp) return 0;
            break;
        case read_value:
            r.callee[0] = static_cast<uint8_t>(callee_of(m, f[first_callee], read_address, depth));
            r.callee[1] = static_cast<uint8_t>(callee_of(m, f[third_callee], read_length, depth));
            if (!r.callee[0] || !r.callee[1] || d.veneer[r.callee[0]].temp != r.temp ||
                d.veneer[r.callee[1]].callee[0] != r.callee[0])
                return 0;
            break;
        default:
            break;
    }
    if (d.veneer_count + 1 >= veneer_table_size) return 0;
    unsigned i = ++d.veneer_count;
    d.veneer[i] = r;
    for (uint32_t page = address >> 8; page <= (address + templates[found].size - 1) >> 8; page++)
        m.decoded_pages[page] = 1;
    return i;
}

static unsigned callee_of(machine_state& m, uint16_t packed, unsigned kind, int depth) {
    return recognise(m, unpack_routine(m, packed), kind, depth + 1);
}

unsigned recognise_veneer(machine_state& m, uint32_t routine, uint8_t store) {
    if (m.veneer_off || m.version < 5 || m.profile || m.settings.trace) return 0;
    bool watching = m.decoded->watching;
    if (watching && store >= 16 && m.watched_globals[store]) return 0;
    unsigned i = recognise(m, routine, 0, 0);
    if (i && watching && m.watched_globals[m.decoded->veneer[i].temp]) return 0;
    return i;
}

// --- The native forms ------------------------------------------------------------
namespace {

// The bit of instruction i among the marks of a routine's run: RA__Pr's
// class paths (its instructions 29 to 53) never run natively, and its
// later instructions take their bits, so that one word holds them all.
constexpr unsigned mark_bit(unsigned i) { return i >= 54 ? i - 22 : i; }
constexpr bool never_native(unsigned kind, unsigned i) { return kind == read_address && i >= 29 && i < 54; }
static_assert(templates[read_address].instructions - 22 <= 64);

// One routine's run being worked out, in locals of the native form that
// runs it (inline everywhere, which keeps them in registers): its locals,
// where its frame lies among the effect's words, the word it pushed last
// (every push here is popped before the next), its instructions run.
struct native_frame {
    machine_state& m;
    veneer_effect& v;
    const veneer_routine& r;
    unsigned slot;   // the frame's first word, from the call's base
    unsigned level;  // the frame's, from the caller's (1)
    unsigned locals;
    bool pushed = false;       // a word above the locals is the frame's
    bool top_pending = false;  // top is to be written there
    uint16_t top = 0;
    uint32_t steps = 0;
    uint64_t ran = 0;
    uint16_t local[5] = {};

    [[gnu::always_inline]] native_frame(machine_state& machine, veneer_effect& effect, unsigned index, unsigned base,
                                        unsigned depth, unsigned count, const uint16_t* arguments, unsigned given)
        : m(machine), v(effect), r(machine.decoded->veneer[index]), slot(base), level(depth), locals(count) {
        for (unsigned i = 0; i < given && i < locals; i++) local[i] = arguments[i];
        veneer_effect::frame_made& made = v.made[level - 1];
        made.stack_base = static_cast<uint16_t>(slot);
        made.argument_count = static_cast<uint8_t>(given);
        if (level > v.frames) {
            v.frames = static_cast<uint8_t>(level);
            made.resumes = false;
        }
    }
    // Instruction i of the template ran.
    [[gnu::always_inline]] void ran_at(unsigned i) {
        ran |= uint64_t{1} << mark_bit(i);
        steps++;
    }
    [[gnu::always_inline]] void push(uint16_t value) {
        top = value;
        pushed = top_pending = true;
    }
    // Before a call, whose frame lies over the pushed word.
    [[gnu::always_inline]] void write_top() {
        if (top_pending) v.word[slot + locals] = top;
        top_pending = false;
    }
    [[gnu::always_inline]] void set_temp(uint16_t value) {
        v.temp = r.temp;
        v.temp_value = value;
    }
    // The locals as the routine left them, which stay on the stack.
    [[gnu::always_inline]] bool leave(uint16_t value, uint16_t& result) {
        for (unsigned i = 0; i < locals; i++) v.word[slot + i] = local[i];
        write_top();
        result = value;
        return true;
    }
};

// The run of one routine by its native form, in a frame of its own.
template <bool (*form)(native_frame&, uint16_t&), unsigned kind>
[[gnu::always_inline]] inline bool run_frame(machine_state& m, unsigned index, unsigned base, const uint16_t* arguments,
                                             unsigned given, veneer_effect& v, uint16_t& result) {
    native_frame f(m, v, index, base, ++v.depth, templates[kind].byte[0], arguments, given);
    bool done = form(f, result);
    v.depth--;
    v.steps += f.steps;
    unsigned end = f.slot + f.locals + (f.pushed ? 1 : 0);
    if (end > v.words) v.words = end;
    // Instructions not marked yet: the commit marks them.
    if (f.ran & ~f.r.marked) [[unlikely]] {
        if (v.rows == sizeof v.marks / sizeof v.marks[0]) return false;
        v.marks[v.rows++] = {static_cast<uint8_t>(index), f.ran};
    }
    return done;
}

// The call at instruction at of f's routine of its callee i, of form and
// kind, with two arguments: its frame lies above f's locals (the call's
// stack operands popped), and f's frame resumes after the call. The kind
// is the template's, so the callee's form is inline here.
template <bool (*form)(native_frame&, uint16_t&), unsigned kind>
[[gnu::always_inline]] inline bool call(native_frame& f, unsigned at, unsigned i, uint16_t x, uint16_t y,
                                        uint16_t& result) {
    const uint16_t arguments[2] = {x, y};
    f.ran_at(at);
    f.write_top();
    veneer_effect::frame_made& made = f.v.made[f.level - 1];
    made.resume_pc = f.r.address + templates[f.r.kind].start[at + 1];
    made.resumes = true;
    return run_frame<form, kind>(f.m, f.r.callee[i], f.slot + f.locals, arguments, 2, f.v, result);
}

[[gnu::always_inline]] inline bool negative(uint16_t w) { return static_cast<int16_t>(w) < 0; }
[[gnu::always_inline]] inline int signed_word(uint16_t w) { return static_cast<int16_t>(w); }
// loadw and loadb of base and a signed index, as the loop's bodies read.
[[gnu::always_inline]] inline uint16_t array_word(machine_state& m, uint16_t base, uint16_t index) {
    return read_memory_word(m, (base + static_cast<uint32_t>(2 * static_cast<int16_t>(index))) & m.array_address_mask);
}
[[gnu::always_inline]] inline uint16_t array_byte(machine_state& m, uint16_t base, uint16_t index) {
    return read_memory_byte(m, (base + static_cast<uint32_t>(static_cast<int16_t>(index))) & m.array_address_mask);
}
[[gnu::always_inline]] inline uint16_t property_address(machine_state& m, uint16_t object, uint16_t property) {
    return static_cast<uint16_t>(find_property(m, object, static_cast<uint8_t>(property)).address);
}

[[gnu::always_inline]] inline bool unsigned_compare_native(native_frame& f, uint16_t& result) {
    uint16_t x = f.local[0], y = f.local[1];
    f.ran_at(0);
    if (x == y) {
        f.ran_at(1);
        return f.leave(0, result);
    }
    f.ran_at(2);
    if (negative(x)) {
        f.ran_at(3);
        if (!negative(y)) {
            f.ran_at(4);
            return f.leave(1, result);
        }
        f.ran_at(5);
    } else {
        f.ran_at(5);
        f.ran_at(6);
        if (negative(y)) {
            f.ran_at(7);
            return f.leave(0xFFFF, result);
        }
    }
    f.ran_at(8);
    f.local[2] = x & 0x7FFF;
    f.ran_at(9);
    f.local[3] = y & 0x7FFF;
    f.ran_at(10);
    f.ran_at(f.local[2] > f.local[3] ? 11 : 12);
    return f.leave(f.local[2] > f.local[3] ? 1 : 0xFFFF, result);
}

[[gnu::always_inline]] inline bool z_region_native(native_frame& f, uint16_t& result) {
    uint16_t address = f.local[0], compared;
    f.ran_at(0);
    if (address == 0 || address == 0xFFFF) return f.leave(0, result);
    f.ran_at(1);
    f.local[1] = address;
    f.ran_at(2);
    uint16_t length = array_word(f.m, 0x1A, 0);
    f.push(length);
    if (!call<unsigned_compare_native, unsigned_compare>(f, 3, 0, f.local[1], length, compared)) return false;
    f.push(compared);
    f.ran_at(4);
    if (!negative(compared)) return f.leave(0, result);
    f.ran_at(5);
    if (signed_word(address) >= 1) {
        f.ran_at(6);
        uint16_t top = static_cast<uint16_t>(f.r.constant[0] - 0xFF);
        f.push(top);
        f.ran_at(7);
        if (signed_word(address) <= signed_word(top)) return f.leave(1, result);
    }
    if (!call<unsigned_compare_native, unsigned_compare>(f, 8, 0, address, f.r.constant[1], compared)) return false;
    f.push(compared);
    f.ran_at(9);
    if (!negative(compared)) {
        f.ran_at(10);
        return f.leave(3, result);
    }
    if (!call<unsigned_compare_native, unsigned_compare>(f, 11, 0, address, f.r.constant[2], compared)) return false;
    f.push(compared);
    f.ran_at(12);
    if (!negative(compared)) {
        f.ran_at(13);
        return f.leave(2, result);
    }
    f.ran_at(14);
    return f.leave(0, result);
}

// Past the bound the error routine would be called: the bytecode runs.
[[gnu::always_inline]] inline bool check_load_native(native_frame& f, bool words, uint16_t& result) {
    uint16_t base = f.local[0], index = f.local[1], compared;
    unsigned i = 0;
    if (words) {
        f.ran_at(i++);
        f.push(static_cast<uint16_t>(2 * index));
    }
    f.ran_at(i++);
    f.local[2] = static_cast<uint16_t>(base + (words ? 2 * index : index));
    if (!call<unsigned_compare_native, unsigned_compare>(f, i++, 0, f.local[2], f.r.constant[0], compared)) return false;
    f.push(compared);
    f.ran_at(i++);
    if (!negative(compared)) return false;
    f.ran_at(i + 2);
    f.local[3] = words ? array_word(f.m, base, index) : array_byte(f.m, base, index);
    f.ran_at(i + 3);
    return f.leave(f.local[3], result);
}

// A property table that runs on this far is no story's: the bytecode runs.
constexpr unsigned individual_walk_limit = 256;

// The common properties and the individual ones in the object's table
// (property 3); a class-qualified or private number (bit 15 or 14) runs
// as bytecode.
[[gnu::always_inline]] inline bool read_address_native(native_frame& f, uint16_t& result) {
    machine_state& m = f.m;
    uint16_t object = f.local[0], property = f.local[1], found;
    f.ran_at(0);
    if (object == 0) return f.leave(0, result);
    f.ran_at(1);
    if (signed_word(property) < 64) {
        f.ran_at(2);
        if (signed_word(property) > 0) {
            f.ran_at(3);
            found = property_address(m, object, property);
            f.set_temp(found);
            f.ran_at(4);
            f.push(found);
            f.ran_at(5);
            return f.leave(found, result);
        }
    }
    f.ran_at(6);
    f.push(property & 0x8000);
    f.ran_at(7);
    if (property & 0x8000) return false;
    f.ran_at(27);
    f.push(property & 0x4000);
    f.ran_at(28);
    if (property & 0x4000) return false;
    f.ran_at(54);
    found = property_address(m, object, 3);
    f.set_temp(found);
    f.ran_at(55);
    f.push(found);
    f.ran_at(56);
    if (found == 0) return f.leave(0, result);
    f.ran_at(57);
    if (object_parent(m, object) == 1) {
        f.ran_at(58);
        if (signed_word(property) < 64) return f.leave(0, result);
        f.ran_at(59);
        if (signed_word(property) >= 72) return f.leave(0, result);
    }
    f.ran_at(60);
    if (read_global(m, f.r.self) == object) {
        f.ran_at(61);
        f.local[3] = property | 0x8000;
    }
    f.ran_at(62);
    uint16_t table = property_value(m, object, 3);
    f.set_temp(table);
    f.ran_at(63);
    f.local[2] = table;
    for (unsigned walked = 0; walked < individual_walk_limit; walked++) {
        uint16_t entry = array_word(m, f.local[2], 0);
        f.ran_at(64);
        f.push(entry);
        f.ran_at(65);
        if (entry == 0) {
            f.ran_at(74);
            return f.leave(0, result);
        }
        f.ran_at(66);
        f.push(entry);
        f.ran_at(67);
        if (entry == property || entry == f.local[3]) {
            f.ran_at(68);
            found = static_cast<uint16_t>(f.local[2] + 3);
            f.push(found);
            f.ran_at(69);
            return f.leave(found, result);
        }
        f.ran_at(70);
        uint16_t length = array_byte(m, f.local[2], 2);
        f.push(length);
        f.ran_at(71);
        uint16_t sum = static_cast<uint16_t>(f.local[2] + length);
        f.push(sum);
        f.ran_at(72);
        f.local[2] = static_cast<uint16_t>(sum + 3);
        f.ran_at(73);
    }
    return false;
}

// A common property's length as both RL__Pr and RV__Pr work it out from
// their instruction i on: its address, then its length where it is found.
[[gnu::always_inline]] inline uint16_t common_length(native_frame& f, unsigned i, uint16_t object, uint16_t property) {
    f.ran_at(i);
    uint16_t length = property_address(f.m, object, property);
    f.set_temp(length);
    f.ran_at(i + 1);
    if (length != 0) {
        f.ran_at(i + 2);
        length = property_length_at(f.m, length);
        f.set_temp(length);
    }
    f.ran_at(i + 3);
    f.push(length);
    return length;
}

[[gnu::always_inline]] inline bool read_length_native(native_frame& f, uint16_t& result) {
    machine_state& m = f.m;
    uint16_t object = f.local[0], property = f.local[1];
    f.ran_at(0);
    if (signed_word(property) < 64) {
        f.ran_at(1);
        if (signed_word(property) > 0) {
            uint16_t length = common_length(f, 2, object, property);
            f.ran_at(6);
            return f.leave(length, result);
        }
    }
    if (!call<read_address_native, read_address>(f, 7, 0, object, property, f.local[2])) return false;
    f.ran_at(8);
    if (f.local[2] == 0) return f.leave(0, result);
    f.ran_at(9);
    f.push(property & 0xC000);
    f.ran_at(10);
    if ((property & 0xC000) == 0x4000) return false;
    f.ran_at(24);
    uint16_t size_at = static_cast<uint16_t>(f.local[2] - 1);
    f.push(size_at);
    f.ran_at(25);
    uint16_t size = array_byte(m, size_at, 0);
    f.push(size);
    f.ran_at(26);
    return f.leave(size, result);
}

// A property the object lacks with a number out of range, or one longer
// than a word, calls the error routine: the bytecode runs.
[[gnu::always_inline]] inline bool read_value_native(native_frame& f, uint16_t& result) {
    machine_state& m = f.m;
    uint16_t object = f.local[0], property = f.local[1], value;
    if (!call<read_address_native, read_address>(f, 0, 0, object, property, f.local[2])) return false;
    f.ran_at(1);
    if (f.local[2] == 0) {
        f.ran_at(2);
        if (signed_word(property) < 1) return false;
        f.ran_at(3);
        if (signed_word(property) >= 64) return false;
        value = common_length(f, 4, object, property);
        f.ran_at(8);
        if (signed_word(value) > 2) return false;
        f.ran_at(9);
        value = property_value(m, object, property);
        f.set_temp(value);
        f.ran_at(10);
        f.push(value);
        f.ran_at(11);
        return f.leave(value, result);
    }
    if (!call<read_length_native, read_length>(f, 14, 1, object, property, value)) return false;
    f.push(value);
    f.ran_at(15);
    if (signed_word(value) > 2) return false;
    f.ran_at(17);
    value = array_word(m, f.local[2], 0);
    f.push(value);
    f.ran_at(18);
    return f.leave(value, result);
}

[[gnu::always_inline]] inline bool load_byte_native(native_frame& f, uint16_t& result) {
    return check_load_native(f, false, result);
}
[[gnu::always_inline]] inline bool load_word_native(native_frame& f, uint16_t& result) {
    return check_load_native(f, true, result);
}

bool run_native(machine_state& m, unsigned index, unsigned base, const uint16_t* arguments, unsigned given,
                veneer_effect& v, uint16_t& result) {
    switch (m.decoded->veneer[index].kind) {
        case unsigned_compare:
            return run_frame<unsigned_compare_native, unsigned_compare>(m, index, base, arguments, given, v, result);
        case z_region: return run_frame<z_region_native, z_region>(m, index, base, arguments, given, v, result);
        case check_load_byte:
            return run_frame<load_byte_native, check_load_byte>(m, index, base, arguments, given, v, result);
        case check_load_word:
            return run_frame<load_word_native, check_load_word>(m, index, base, arguments, given, v, result);
        case read_address:
            return run_frame<read_address_native, read_address>(m, index, base, arguments, given, v, result);
        case read_length:
            return run_frame<read_length_native, read_length>(m, index, base, arguments, given, v, result);
        case read_value: return run_frame<read_value_native, read_value>(m, index, base, arguments, given, v, result);
        default: return false;
    }
}

}  // namespace

// The effect of a call of veneer routine index, changing nothing; false
// where the native form does not know the routine's path.
static bool veneer_native(machine_state& m, unsigned index, const uint16_t* arguments, unsigned given,
                          veneer_effect& v) {
    v.steps = 0;
    v.words = 0;
    v.depth = 0;
    v.frames = 0;
    v.rows = 0;
    v.temp = 0;
    v.routine = static_cast<uint8_t>(index);
    return run_native(m, index, 0, arguments, given, v, v.result);
}

static void mark_veneer_usage(machine_state& m, veneer_effect& v);
static void check_veneer_call(machine_state& m, const veneer_effect& v, uint8_t store, int base);

unsigned veneer_call(machine_state& m, const decoded_instruction& e, bool bounded) {
    decoded_code& cache = *m.decoded;
    if (m.stop_signal || m.settings.trace || e.count > 4 || (bounded && m.steps_left == 0)) return veneer_declined;
    // The operands as the loop's fetch takes them, in order: a stack
    // operand pops.
    int sp = m.stack_pointer;
    if (sp < e.pops) return veneer_declined;
    const uint16_t* frame = m.value_stack + m.frames[m.frame_index].stack_base;
    uint16_t operand[4] = {};
    for (unsigned i = 0; i < e.count; i++) {
        switch ((e.kinds >> (14 - 2 * i)) & 3) {
            case constant_operand: operand[i] = e.operand[i]; break;
            case local_operand: operand[i] = frame[e.operand[i]]; break;
            case global_operand:
                operand[i] = big_endian_word(m.story_memory + m.globals_address + 2u * (e.operand[i] - 16u));
                break;
            default: operand[i] = m.value_stack[--sp]; break;
        }
    }
    veneer_effect v;
    if (!veneer_native(m, cache.veneer_of[&e - cache.entries], operand + 1, e.count - 1u, v)) return veneer_declined;
    if (m.frame_index + v.frames >= frame_limit || sp + static_cast<int>(v.words) > stack_words) return veneer_declined;
    if (bounded && v.steps >= m.steps_left) return veneer_declined;  // the call is a step too
    if (m.veneer_check) {
        if (bounded) return veneer_declined;  // its bytecode runs in the program's loop
        m.pc = e.address;
        check_veneer_call(m, v, e.store, sp);
        return veneer_checked;
    }
    v.steps++;  // the call
    m.stack_pointer = sp;
    if (bounded) m.steps_left -= v.steps;
    if constexpr (count_instructions) m.executed_instructions += v.steps;
    std::memcpy(m.value_stack + sp, v.word, sizeof v.word[0] * v.words);
    if (v.temp) put_big_endian_word(m.story_memory + m.globals_address + 2u * (v.temp - 16u), v.temp_value);
    m.frames[m.frame_index].resume_pc = e.link_address[0];
    for (unsigned i = 0; i < v.frames; i++) {
        call_frame& made = m.frames[m.frame_index + 1 + static_cast<int>(i)];
        made.stack_base = static_cast<uint16_t>(sp + v.made[i].stack_base);
        made.argument_count = v.made[i].argument_count;
        made.store_flag = 1;
        if (v.made[i].resumes) made.resume_pc = v.made[i].resume_pc;
    }
    if (v.rows) [[unlikely]] mark_veneer_usage(m, v);
    // The result as the loop's store: a local past the stack is not written.
    if (e.store == 0) {
        m.value_stack[m.stack_pointer++] = v.result;  // the room was tested above
    } else if (e.store < 16) {
        uint16_t* slot = m.value_stack + m.frames[m.frame_index].stack_base + (e.store - 1);
        if (slot < m.value_stack + stack_words) *slot = v.result;
    } else {
        put_big_endian_word(m.story_memory + m.globals_address + 2u * (e.store - 16u), v.result);
    }
    return veneer_done;
}

// Makes the usage marks of the instructions the effect ran that were not
// marked yet (its rows of marks).
static void mark_veneer_usage(machine_state& m, veneer_effect& v) {
    for (unsigned row = 0; row < v.rows; row++) {
        veneer_routine& r = m.decoded->veneer[v.marks[row].routine];
        const veneer_template& t = templates[r.kind];
        for (unsigned i = 0; i < t.instructions; i++) {
            uint64_t bit = uint64_t{1} << mark_bit(i);
            if (never_native(r.kind, i) || !(v.marks[row].ran & bit) || (r.marked & bit)) continue;
            uint32_t start = r.address + t.start[i];
            mark_usage(m, start, read_header(m, start));
        }
        r.marked |= v.marks[row].ran;
    }
}

// --- The checking mode ------------------------------------------------------------

static_assert(veneer_kinds <= sizeof veneer_check_record::checked / sizeof(uint64_t));

// With pc at the call and the stack as before its operands: runs the call
// and its routine through the handler table and holds what they leave to
// the effect.
static void check_veneer_call(machine_state& m, const veneer_effect& v, uint8_t store, int base) {
    veneer_check_record& check = *m.veneer_check;
    // The routine's record, before the run may drop the cache with it.
    unsigned kind = m.decoded->veneer[v.routine].kind;
    uint32_t routine = m.decoded->veneer[v.routine].address;
    uint32_t call_at = m.pc;
    int f = m.frame_index;
    uint64_t ran = 0;
    do {
        step_by_table(m);
        ran++;
    } while (m.stop == run_stop::none && m.frame_index > f && ran <= v.steps + 1);
    check.checked[kind]++;
    // What the bytecode left, against the native answer.
    uint16_t result = store == 0 ? m.value_stack[m.stack_pointer - 1] : read_variable(m, store);
    const char* difference = nullptr;
    if (m.stop != run_stop::none || m.frame_index != f) {
        difference = "the routine did not return";
    } else if (ran - 1 != v.steps) {
        difference = "instruction count";
    } else if (result != v.result) {
        difference = "result";
    } else if (v.temp && read_variable(m, v.temp) != v.temp_value) {
        difference = "temporary global";
    } else {
        for (unsigned i = store == 0 ? 1 : 0; i < v.words && !difference; i++) {
            if (m.value_stack[base + static_cast<int>(i)] != v.word[i]) difference = "stack word";
        }
    }
    if (!difference) return;
    if (check.differences++ == 0) {
        std::snprintf(check.first_difference, sizeof check.first_difference,
                      "%s of the call at %06X of routine %06X (kind %u): native %u in %u instructions, "
                      "bytecode %u in %llu",
                      difference, static_cast<unsigned>(call_at), static_cast<unsigned>(routine), kind,
                      unsigned{v.result}, static_cast<unsigned>(v.steps), unsigned{result},
                      static_cast<unsigned long long>(ran - 1));
    }
}

}  // namespace nurlo::core
