// Inform 6 expressions for the debugger (print, set, display, conditions,
// watches), parsed once into nodes and evaluated against the running
// story without changing it: no routine is called and every read goes
// through the checked accessors, on objects the debugging file knows.
//
// Precedence, lowest first, as Inform's own:
//   && || ~~ | == ~= < > <= >= has hasnt in notin ofclass provides (with
//   "or" on the right of == and ~=) | + - | * / % & | (and unary ~) |
//   -> --> | unary - | .& .# | . | ( ) and parent(x) child(x) sibling(x)
//   children(x)
#include <cctype>
#include <cstring>
#include <string>

#include "debug/debugging.h"
#include "objects/objects.h"
#include "text/text.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

using op = expression_op;

// Inform's metaclasses, the first four class objects.
constexpr int32_t class_object = 1, object_class = 2, routine_class = 3, string_class = 4;
// Parentheses, tree functions and prefix operators make the parser call itself, so this bounds the
// native stack one line of text can use. logical and unary each count a level, so a parenthesis
// costs two: 31 nested ones reach exactly 64, and a 32nd is refused at 65.
constexpr int depth_limit = 64;  // nesting the parser follows
// Ends the walk in individual_property when a table's closing zero is not found, as can happen
// once the story has overwritten it.
constexpr int individual_table_limit = 256;  // entries of one object's table looked through

// A recursive descent parser with one method per precedence level: logical, comparison, sum,
// product, entry, unary, property_of, primary. Each takes its operands from the next, tighter
// level, and primary starts again at logical inside parentheses. A level gives the index of the
// node it made, or -1 once fail has noted a message. The position moves only forward; nothing is
// read twice by backing up.
struct parser {
    machine_state& m;
    const debug_routine* scope;
    const std::string& text;
    size_t at = 0;
    int depth = 0;
    debug_expression& out;
    std::string error;

    void blanks() {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) at++;
    }
    // Keeps the first message, because the innermost level fails first and knows the cause, while
    // outer levels may fail again on the way out. In "return fail(...), -1" the comma operator
    // drops the false and gives -1.
    bool fail(const std::string& message) {
        if (error.empty()) error = message;
        return false;
    }
    // The operator or word at `at`, taken when it is there; a word must end there.
    bool take(const char* token) {
        // Blanks stay skipped even when the token is not there; whatever reads next would skip
        // them too. This leaves at no larger than text.size(), where compare sees an empty rest
        // instead of throwing.
        blanks();
        size_t length = std::strlen(token);
        if (text.compare(at, length, token) != 0) return false;
        // A word operator must not be the front of a longer name: "in" is not taken from "inside",
        // nor "has" from "hasnt". Symbols need no such test, so "a+b" works without blanks.
        if (std::isalpha(static_cast<unsigned char>(token[0]))) {
            char after = at + length < text.size() ? text[at + length] : 0;
            if (std::isalnum(static_cast<unsigned char>(after)) || after == '_') return false;
        }
        // "-" is not the start of "->" or "-->", "." not of ".&" or ".#", and so on.
        if (std::strcmp(token, "-") == 0 && text.compare(at, 2, "->") == 0) return false;
        if (std::strcmp(token, "-") == 0 && text.compare(at, 3, "-->") == 0) return false;
        if (std::strcmp(token, "->") == 0 && at > 0 && text[at - 1] == '-') return false;
        if (std::strcmp(token, ".") == 0 && (text.compare(at, 2, ".&") == 0 || text.compare(at, 2, ".#") == 0)) return false;
        if (std::strcmp(token, "~") == 0 && (text.compare(at, 2, "~~") == 0 || text.compare(at, 2, "~=") == 0)) return false;
        if ((std::strcmp(token, "<") == 0 || std::strcmp(token, ">") == 0) && text.compare(at + 1, 1, "=") == 0) return false;
        // product looks for & before logical gets to look for &&, so without this test "a && b"
        // would be read as a bitwise & followed by a stray one. The same holds for | on the next
        // line.
        if (std::strcmp(token, "&") == 0 && text.compare(at, 2, "&&") == 0) return false;
        if (std::strcmp(token, "|") == 0 && text.compare(at, 2, "||") == 0) return false;
        at += length;
        return true;
    }
    // Nodes name their operands by index because push_back may move the array while a nested parse
    // adds to it. An operand that is not given stays -1, which the evaluator takes as absent.
    int node(op o, int32_t value = 0, int left = -1, int right = -1) {
        out.nodes.push_back(expression_node{o, value, left, right, -1});
        return static_cast<int>(out.nodes.size()) - 1;
    }

    // Level by level, lowest first; -1 when the text is malformed.
    int logical() {
        // Failing returns further down may leave depth raised. That does not matter: a -1 comes
        // with a recorded error, and parse_expression then rejects the whole text.
        if (++depth > depth_limit) return fail("The expression is nested too deeply."), -1;
        int result;
        if (take("~~")) {
            // The operand is a whole logical expression, so "~~a && b" negates (a && b); "(~~a) &&
            // b" negates a alone.
            int operand = logical();
            result = operand < 0 ? -1 : node(op::logical_not, 0, operand);
        } else {
            result = comparison();
            // Both operators share one level and group from the left, unlike in C: "1 || 0 && 0"
            // is (1 || 0) && 0, which gives 0.
            for (;;) {
                op o;
                if (take("&&")) o = op::logical_and;
                else if (take("||")) o = op::logical_or;
                else break;
                int right = comparison();
                if (result < 0 || right < 0) return -1;
                result = node(o, 0, result, right);
            }
        }
        depth--;
        return result;
    }
    // Takes at most one comparison, so comparisons do not chain: "a == b == c" stops before the
    // second ==, and the rest is reported as not belonging or as a missing ")".
    int comparison() {
        int left = sum();
        if (left < 0) return -1;
        struct named {
            const char* token;
            op o;
        };
        static const named comparisons[] = {
            {"==", op::equal},          {"~=", op::not_equal}, {"<=", op::less_equal}, {">=", op::greater_equal},
            {"<", op::less},            {">", op::greater},    {"hasnt", op::hasnt},   {"has", op::has},
            {"notin", op::notin},       {"in", op::in},        {"ofclass", op::ofclass}, {"provides", op::provides},
        };
        // The order of the table does not decide between "<" and "<=" or "has" and "hasnt", since
        // take refuses a token that is only the front of a longer one.
        for (const named& c : comparisons) {
            if (!take(c.token)) continue;
            int right = sum();
            if (right < 0) return -1;
            int result = node(c.o, 0, left, right);
            // The values after "or" form a chain through alternative, starting at the right
            // operand. For "x == 1 or 2 or 3" the equal node's right is 1, whose alternative is 2,
            // whose alternative is 3, and 3 keeps the -1 that ends the chain.
            int last = right;
            while (take("or")) {
                if (c.o != op::equal && c.o != op::not_equal) return fail("\"or\" follows only == and ~=."), -1;
                int next = sum();
                if (next < 0) return -1;
                out.nodes[static_cast<size_t>(last)].alternative = next;
                last = next;
            }
            return result;
        }
        return left;
    }
    int sum() {
        int result = product();
        for (;;) {
            op o;
            if (take("+")) o = op::add;
            else if (take("-")) o = op::subtract;
            else return result;
            int right = product();
            if (result < 0 || right < 0) return -1;
            result = node(o, 0, result, right);
        }
    }
    // The bitwise operators sit with multiplication and so bind tighter than + and the
    // comparisons, unlike in C: "6 & 3 + 1" is (6 & 3) + 1, which gives 3.
    int product() {
        int result = entry();
        for (;;) {
            op o;
            if (take("*")) o = op::multiply;
            else if (take("/")) o = op::divide;
            else if (take("%")) o = op::remainder;
            else if (take("&")) o = op::bit_and;
            else if (take("|")) o = op::bit_or;
            else return result;
            int right = entry();
            if (result < 0 || right < 0) return -1;
            result = node(o, 0, result, right);
        }
    }
    // The index is a unary, not a sum, so "t-->i+1" adds 1 to the entry t-->i; "t-->(i+1)" reads
    // the next entry. Repeated arrows group from the left.
    int entry() {
        int result = unary();
        for (;;) {
            op o;
            if (take("-->")) o = op::word_entry;
            else if (take("->")) o = op::byte_entry;
            else return result;
            int right = unary();
            if (result < 0 || right < 0) return -1;
            result = node(o, 0, result, right);
        }
    }
    // Prefix operators apply to a whole property chain but bind tighter than an arrow: "-x.y" is
    // -(x.y), while "-t-->0" is (-t)-->0.
    int unary() {
        if (++depth > depth_limit) return fail("The expression is nested too deeply."), -1;
        int result;
        if (take("-")) {
            int operand = unary();
            result = operand < 0 ? -1 : node(op::negate, 0, operand);
        } else if (take("~")) {
            int operand = unary();
            result = operand < 0 ? -1 : node(op::bit_not, 0, operand);
        } else {
            result = property_of();
        }
        depth--;
        return result;
    }
    // Groups from the left, so "a.b.c" reads property c of the object that a.b holds. The right
    // side is an ordinary primary, so a property may also come from a number, a variable or a
    // parenthesis.
    int property_of() {
        int result = primary();
        for (;;) {
            op o;
            if (take(".&")) o = op::property_address;
            else if (take(".#")) o = op::property_length;
            else if (take(".")) o = op::property;
            else return result;
            int right = primary();
            if (result < 0 || right < 0) return -1;
            result = node(o, 0, result, right);
        }
    }
    int primary() {
        blanks();
        if (at >= text.size()) return fail("The expression ends too soon."), -1;
        char c = text[at];
        if (c == '(') {
            at++;
            // Parentheses leave no node of their own, so "(x)" gives the same node as "x" and
            // expression_place still finds a place to set.
            int inner = logical();
            if (inner < 0) return -1;
            if (!take(")")) return fail("A \")\" is missing."), -1;
            return inner;
        }
        if (c == '$' || std::isdigit(static_cast<unsigned char>(c))) return number();
        if (c == '\'') return dictionary_word();
        if (c == '#' && text.compare(at, 2, "##") == 0) {
            size_t start = at;
            at += 2;
            // Action symbols are looked up with the "##" as part of their name. A bare "##" gives
            // an empty word and is reported as not known.
            std::string name = "##" + word();
            const debug_symbol* s = find_symbol(*m.debugging, name, symbol_kind::action);
            if (!s) return fail("\"" + text.substr(start, at - start) + "\" is not known."), -1;
            return node(op::number, s->value);
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return name();
        return fail(std::string("\"") + c + "\" cannot start a value."), -1;
    }
    std::string word() {
        size_t start = at;
        while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) at++;
        return text.substr(start, at - start);
    }
    // Reads "$$101" as binary 5, "$1F" as hexadecimal 31 and plain digits as decimal. Letters are
    // read along with the digits, so "12ab" is refused as a whole instead of leaving "ab" behind.
    // There is no sign here: "-1" is a negate node over 1.
    int number() {
        int base = 10;
        size_t prefix = at;
        if (text.compare(at, 2, "$$") == 0) base = 2, at += 2;
        else if (text[at] == '$') base = 16, at += 1;
        size_t start = at;
        long value = 0;
        while (at < text.size() && std::isalnum(static_cast<unsigned char>(text[at]))) {
            char d = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
            int digit = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : d - 'a' + 10;
            if (digit >= base) return fail("\"" + text.substr(prefix, at - prefix + 1) + "\" is not a number."), -1;
            value = value * base + digit;
            // Testing after each digit keeps value small enough that the multiplication cannot
            // overflow, however many digits follow.
            if (value > 65535) return fail("A number is larger than 65535."), -1;
            at++;
        }
        if (at == start) return fail("A number is missing its digits."), -1;
        return node(op::number, static_cast<int32_t>(value));
    }
    // 'x' is a character; a longer word, or one ending in "//", is the
    // dictionary's entry.
    int dictionary_word() {
        size_t end = text.find('\'', at + 1);
        if (end == std::string::npos) return fail("A \"'\" is missing."), -1;
        std::string w = text.substr(at + 1, end - at - 1);
        at = end + 1;
        // The length is tested before "//" is cut off, so 'x' gives the character's code while
        // 'x//' gives the address of the dictionary word x.
        if (w.size() == 1) return node(op::number, static_cast<unsigned char>(w[0]));
        if (w.size() >= 2 && w.compare(w.size() - 2, 2, "//") == 0) w.resize(w.size() - 2);
        uint32_t address = dictionary_entry(w);
        if (address == 0) return fail("'" + w + "' is not in the dictionary."), -1;
        return node(op::number, static_cast<int32_t>(address));
    }
    // The entry whose encoded text is the word's, or 0.
    uint32_t dictionary_entry(const std::string& w) {
        // Both '' and '//' arrive here empty, and the caller reports them as not in the
        // dictionary.
        if (w.empty()) return 0;
        std::string lower = w;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The text is lowered first because the search compares encoded bytes exactly. Up to
        // version 3 the encoded word takes 4 bytes, later 6.
        uint64_t encoded = encode_word(m, reinterpret_cast<const uint8_t*>(lower.data()), static_cast<int>(lower.size()));
        int bytes = m.version <= 3 ? 4 : 6;
        uint32_t d = m.dictionary_address;
        // The table begins with the number of separators n, the n separators, the entry length
        // (one byte) and the entry count (two bytes). The first entry is thus at d + 1 + n + 3,
        // with the length 3 bytes and the count 2 bytes before it.
        uint32_t start = d + 1 + read_memory_byte(m, d) + 3;
        uint32_t length = read_memory_byte(m, start - 3);
        int16_t count = static_cast<int16_t>(read_memory_word(m, start - 2));
        // Entries are tried one after another, so their order does not matter. An entry length too
        // short for the encoded text skips the search, as comparing would run into the next entry.
        for (int i = 0; i < count && length >= static_cast<uint32_t>(bytes); i++) {
            uint32_t entry = start + static_cast<uint32_t>(i) * length;
            bool same = true;
            for (int b = 0; b < bytes && same; b++) {
                // The encoded word is compared from its highest byte down, as it lies in memory:
                // with 6 bytes the shifts run 40, 32, ... 0, with 4 they run 24, 16, 8, 0.
                same = read_memory_byte(m, entry + static_cast<uint32_t>(b)) == static_cast<uint8_t>(encoded >> (8 * (bytes - 1 - b)));
            }
            if (same) return entry;
        }
        return 0;
    }
    // Resolves a name in a fixed order: tree function, local, global, routine, then the kinds in
    // the loop at the end. The first match wins, so a local hides a global of the same name and an
    // object hides a constant.
    int name() {
        std::string n = word();
        std::string lower = n;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        struct tree_function {
            const char* name;
            op o;
        };
        for (tree_function f : {tree_function{"parent", op::parent}, tree_function{"child", op::child},
                                tree_function{"sibling", op::sibling}, tree_function{"children", op::children}}) {
            // The "(" is consumed only when the name matched. Without one, "parent" or "child"
            // goes on to be looked up like other names.
            if (lower != f.name || !take("(")) continue;
            int operand = logical();
            if (operand < 0) return -1;
            if (!take(")")) return fail("A \")\" is missing."), -1;
            return node(f.o, 0, operand);
        }
        blanks();
        if (at < text.size() && text[at] == '(') return fail("The debugger calls no routine (\"" + n + "(...)\")."), -1;
        if (scope) {
            for (size_t i = 0; i < scope->locals.size() && i < 15; i++) {
                if (strcasecmp(scope->locals[i].c_str(), n.c_str()) == 0) {
                    // The node holds only the local's number, not its routine. The expression
                    // therefore has meaning only in a frame of the routine it was parsed for, and
                    // uses_locals lets callers tell such expressions apart.
                    out.uses_locals = true;
                    return node(op::local, static_cast<int32_t>(i));
                }
            }
        }
        const debug_info& info = *m.debugging;
        if (const debug_symbol* s = find_symbol(info, n, symbol_kind::global)) return node(op::global, s->value);
        if (const debug_symbol* s = find_symbol(info, n, symbol_kind::routine)) {
            // For a routine the symbol's value is an index into info.routines, not an address. It
            // becomes the packed address, so a comparison with a variable holding the routine
            // works.
            return node(op::number, packed_routine(m, info.routines[static_cast<size_t>(s->value)].address));
        }
        for (symbol_kind k : {symbol_kind::object, symbol_kind::class_, symbol_kind::constant, symbol_kind::attribute,
                              symbol_kind::property, symbol_kind::array}) {
            // Cut to 16 bits as the story would hold it: a constant of -1 becomes 65535.
            if (const debug_symbol* s = find_symbol(info, n, k)) return node(op::number, static_cast<int32_t>(s->value & 0xFFFF));
        }
        return fail("\"" + n + "\" is not known."), -1;
    }
};

// Walks the parsed nodes recursively for one frame. A method returns false after fail has noted a
// message, and each caller passes that straight up, so a result counts only when true came back.
struct evaluator {
    machine_state& m;
    const debug_expression& e;
    int frame;
    std::string error;

    bool fail(const std::string& message) {
        if (error.empty()) error = message;
        return false;
    }
    // Guards the object accessors: values from the story may be 0 or past the last object the file
    // knows. The second argument names the operation for the message.
    bool object(uint16_t value, const char* what) {
        if (value >= 1 && static_cast<int32_t>(value) <= object_count(m)) return true;
        return fail(std::to_string(value) + " is not an object (" + what + ").");
    }
    // A local of the frame: its stack slot.
    bool local_slot(int32_t index, uint32_t* slot) {
        // The frame index is used as given, so the caller must pass a frame that exists. Locals
        // lie in order from the frame's stack base: with base 40, the third local (index 2) is
        // slot 42.
        const call_frame& f = m.frames[frame];
        *slot = f.stack_base + static_cast<uint32_t>(index);
        if (*slot < stack_words) return true;
        return fail("The local is past the stack.");
    }
    // A class is an object the file names as one.
    bool is_class(uint16_t value) {
        for (const debug_symbol& s : m.debugging->symbols) {
            if (s.kind == symbol_kind::class_ && s.value == value) return true;
        }
        return false;
    }
    bool of_class(uint16_t value, uint16_t cls, uint16_t* result) {
        const debug_info& info = *m.debugging;
        if (cls == routine_class || cls == string_class) {
            const debug_routine* r = value ? routine_at(info, unpack_routine(m, value)) : nullptr;
            // routine_at also finds a routine when the address lies in its middle, so the value
            // counts as a routine only when it unpacks to the very start.
            bool routine = r && r->address == unpack_routine(m, value);
            uint32_t s = unpack_string(m, value);
            // A string is judged only by its address lying in the strings area. Where the file
            // records no area (0, 0), no value counts as a string.
            bool string = value != 0 && s >= info.strings_start && s < info.strings_end;
            *result = cls == routine_class ? routine : string;
            return true;
        }
        bool is_object = value >= 1 && static_cast<int32_t>(value) <= object_count(m);
        if (cls == class_object) return *result = is_object && is_class(value), true;
        if (cls == object_class) return *result = is_object && !is_class(value), true;
        if (!is_class(cls)) return fail(std::to_string(cls) + " is not a class (ofclass).");
        *result = 0;
        // A value that is not an object belongs to no class, which is an answer of 0 and not an
        // error; only a right side that is not a class fails.
        if (!is_object) return true;
        // Property 2 lists the classes an object belongs to.
        found_property p = find_property(m, value, 2);
        // The classes are two-byte entries, so a property of 4 bytes is read at 0 and 2, and an
        // odd last byte is left out.
        for (size_t i = 0; i + 1 < p.length; i += 2) {
            if (read_memory_word(m, p.address + static_cast<uint32_t>(i)) == cls) *result = 1;
        }
        return true;
    }

    bool value_of(int index, uint16_t* result) {
        const expression_node& n = e.nodes[static_cast<size_t>(index)];
        uint16_t a = 0, b = 0;
        switch (n.op) {
        case op::number: *result = static_cast<uint16_t>(n.value); return true;
        case op::local: {
            uint32_t slot;
            if (!local_slot(n.value, &slot)) return false;
            *result = m.value_stack[slot];
            return true;
        }
        case op::global: *result = read_global(m, n.value); return true;
        case op::logical_and:
        case op::logical_or:
            if (!value_of(n.left, &a)) return false;
            // Stops when the left side decides, so "o ~= 0 && o.size" does not fail on object 0.
            // With "and" and a = 0 both sides of the test are true and the result is 0; with "or"
            // and a = 5 both are false and the result is 1.
            if ((n.op == op::logical_and) == (a == 0)) return *result = n.op == op::logical_or, true;
            if (!value_of(n.right, &b)) return false;
            *result = b != 0;
            return true;
        case op::equal:
        case op::not_equal: {
            if (!value_of(n.left, &a)) return false;
            bool any = false;
            // The left side is evaluated once and compared with each value of the "or" chain.
            // Values after a match are still evaluated, so an error in one of them fails the
            // expression.
            for (int r = n.right; r >= 0; r = e.nodes[static_cast<size_t>(r)].alternative) {
                if (!value_of(r, &b)) return false;
                any = any || a == b;
            }
            *result = n.op == op::equal ? any : !any;
            return true;
        }
        default: break;
        }
        // The remaining operators need their operands' values first. For those with one operand b
        // stays 0.
        if (n.left >= 0 && !value_of(n.left, &a)) return false;
        if (n.right >= 0 && !value_of(n.right, &b)) return false;
        // The same 16 bits read as signed, for the order comparisons and division: 65535 is -1 and
        // so less than 1.
        int16_t sa = static_cast<int16_t>(a), sb = static_cast<int16_t>(b);
        switch (n.op) {
        case op::negate: *result = static_cast<uint16_t>(-sa); return true;
        case op::bit_not: *result = static_cast<uint16_t>(~a); return true;
        case op::logical_not: *result = a == 0; return true;
        case op::add: *result = static_cast<uint16_t>(a + b); return true;
        case op::subtract: *result = static_cast<uint16_t>(a - b); return true;
        // Widened to unsigned first: two 16-bit operands would be promoted to int, and 65535 *
        // 65535 overflows that.
        case op::multiply: *result = static_cast<uint16_t>(static_cast<uint32_t>(a) * b); return true;
        case op::divide:
        case op::remainder:
            if (b == 0) return fail("Division by zero in the expression.");
            // -32768 / -1 wraps as the story's own division does.
            *result = static_cast<uint16_t>(n.op == op::divide ? static_cast<int32_t>(sa) / sb : static_cast<int32_t>(sa) % sb);
            return true;
        case op::bit_and: *result = a & b; return true;
        case op::bit_or: *result = a | b; return true;
        case op::less: *result = sa < sb; return true;
        case op::greater: *result = sa > sb; return true;
        case op::less_equal: *result = sa <= sb; return true;
        case op::greater_equal: *result = sa >= sb; return true;
        case op::has:
        case op::hasnt:
            if (!object(a, "has")) return false;
            // Attributes run from 0 to 31 up to version 3 and from 0 to 47 later.
            if (b >= (m.version <= 3 ? 32 : 48)) return fail(std::to_string(b) + " is not an attribute.");
            *result = object_has_attribute(m, a, b) == (n.op == op::has);
            return true;
        case op::in:
        case op::notin:
            // Only the left side must be an object. The right may be 0, so "x in 0" asks whether x
            // has no parent.
            if (!object(a, "in")) return false;
            *result = (object_parent(m, a) == b) == (n.op == op::in);
            return true;
        case op::ofclass: return of_class(a, b, result);
        case op::provides:
            if (!object(a, "provides")) return false;
            *result = any_property(m, a, b).address != 0;
            return true;
        case op::byte_entry: *result = read_memory_byte(m, static_cast<uint16_t>(a + b)); return true;
        // The address wraps at 16 bits, which makes negative indexes work: with a = $1000 and b =
        // 65535 (-1), a + 2 * b is $20FFE, cut to $0FFE, the word just before the array.
        case op::word_entry: *result = read_memory_word(m, static_cast<uint16_t>(a + 2 * b)); return true;
        case op::property:
        case op::property_address:
        case op::property_length: {
            if (!object(a, "a property's object")) return false;
            if (b == 0) return fail("0 is not a property.");
            found_property p = any_property(m, a, b);
            if (n.op == op::property_address) return *result = static_cast<uint16_t>(p.address), true;
            if (n.op == op::property_length) return *result = static_cast<uint16_t>(p.length), true;
            // An object without the property can still have a value for it: a common one (below
            // 64) is left to property_value. Individual properties have no such fallback and fail
            // by name.
            if (p.address == 0) {
                if (b >= 64) return fail(object_name(a) + " has no property " + property_name(b) + ".");
                *result = property_value(m, a, b);
                return true;
            }
            *result = p.length == 1 ? read_memory_byte(m, p.address) : read_memory_word(m, p.address);
            return true;
        }
        case op::parent:
        case op::child:
        case op::sibling:
            if (!object(a, n.op == op::parent ? "parent" : n.op == op::child ? "child" : "sibling")) return false;
            *result = n.op == op::parent ? object_parent(m, a) : n.op == op::child ? object_child(m, a) : object_sibling(m, a);
            return true;
        case op::children: {
            if (!object(a, "children")) return false;
            uint16_t count = 0;
            // A damaged tree could loop: no more than there are objects.
            for (uint16_t c = object_child(m, a); c != 0 && count <= object_count(m); c = object_sibling(m, c)) count++;
            *result = count;
            return true;
        }
        // Reached only by an operator without a case in either switch, so a new expression_op
        // fails with a message until it is handled here.
        default: return fail("The expression cannot be read.");
        }
    }
    std::string object_name(uint16_t object) {
        const char* name = number_name(*m.debugging, symbol_kind::object, object);
        return name ? name : "Object " + std::to_string(object);
    }
    std::string property_name(uint16_t property) {
        const char* name = number_name(*m.debugging, symbol_kind::property, property);
        return name ? name : std::to_string(property);
    }
};

}  // namespace

// Entry 0 of object_names stands for no object, hence the 1 taken off. An empty list gives -1, so
// no value passes as an object. Needs m.debugging to be set, as the parser and evaluator do.
int32_t object_count(machine_state& m) { return static_cast<int32_t>(m.debugging->object_names.size()) - 1; }

uint16_t packed_routine(machine_state& m, uint32_t address) {
    // Undoes the unpacking of a routine address: with offset 0 and a shift of 2, $4A00 becomes
    // $1280. Bits shifted out are lost, so the address must be that of a routine's header.
    return static_cast<uint16_t>((address - m.routine_offset) >> m.packed_shift);
}

// Each entry is a two-byte id, a length byte and the data, and an id of 0 ends the table. An entry
// at $2000 of length 4 has its data at $2003 and the next entry at $2007. A stored id of $8041
// matches property $41 (65).
found_property individual_property(machine_state& m, uint16_t object, uint16_t property) {
    found_property table = find_property(m, object, 3);
    if (table.length < 2) return found_property{0, 0};
    uint32_t at = read_memory_word(m, table.address);
    for (int i = 0; at != 0 && i < individual_table_limit; i++) {
        uint16_t id = read_memory_word(m, at);
        if (id == 0) break;
        uint8_t length = read_memory_byte(m, at + 2);
        // The top bit marks a property private to its class.
        if ((id & 0x7FFF) == property) return found_property{at + 3, length};
        at += 3u + length;
        if (at >= memory_size) break;
    }
    return found_property{0, 0};
}

found_property any_property(machine_state& m, uint16_t object, uint16_t property) {
    // The split at 64 also keeps the cast below lossless, since find_property takes a one-byte
    // number.
    if (property >= 64) return individual_property(m, object, property);
    if (property == 0) return found_property{0, 0};
    return find_property(m, object, static_cast<uint8_t>(property));
}

// The text must not be out->text itself, as the reset would empty it before it is read. After a
// failure root is -1, which evaluate_expression refuses.
bool parse_expression(machine_state& m, const std::string& text, const debug_routine* scope, debug_expression* out,
                      std::string* message) {
    *out = debug_expression{};
    out->text = text;
    parser p{m, scope, text, 0, 0, *out, ""};
    out->root = p.logical();
    p.blanks();
    // logical stops at the first thing it cannot use, so "a b" parses as a with "b" left over;
    // this turns the rest into an error instead of ignoring it.
    if (out->root >= 0 && p.at < text.size()) p.fail("\"" + text.substr(p.at) + "\" does not belong in the expression.");
    if (!p.error.empty()) {
        *message = p.error;
        out->root = -1;
        return false;
    }
    return true;
}

bool evaluate_expression(machine_state& m, const debug_expression& e, int frame, uint16_t* value, std::string* message) {
    if (e.root < 0) return *message = "No expression.", false;
    evaluator v{m, e, frame, ""};
    // The -d trace of property lookups is the story's, not the debugger's.
    bool trace = m.settings.trace;
    m.settings.trace = false;
    bool read = v.value_of(e.root, value);
    m.settings.trace = trace;
    if (!read) *message = v.error;
    return read;
}

// The expression must have parsed, since root is used as an index without a test. Only the top
// node is a candidate for a place; the operands below it are evaluated as values. A break leads to
// the shared failure exit, where place still has kind none.
bool expression_place(machine_state& m, const debug_expression& e, int frame, value_place* place, std::string* message) {
    const expression_node& n = e.nodes[static_cast<size_t>(e.root)];
    evaluator v{m, e, frame, ""};
    uint16_t a = 0, b = 0;
    *place = value_place{place_kind::none, 0};
    switch (n.op) {
    case op::local: {
        uint32_t slot;
        if (!v.local_slot(n.value, &slot)) break;
        *place = value_place{place_kind::local, slot};
        return true;
    }
    case op::global: *place = value_place{place_kind::global, static_cast<uint32_t>(n.value)}; return true;
    case op::byte_entry:
    case op::word_entry:
        if (!v.value_of(n.left, &a) || !v.value_of(n.right, &b)) break;
        *place = n.op == op::byte_entry ? value_place{place_kind::byte, static_cast<uint16_t>(a + b)}
                                        : value_place{place_kind::word, static_cast<uint16_t>(a + 2 * b)};
        return true;
    case op::property: {
        if (!v.value_of(n.left, &a) || !v.value_of(n.right, &b) || !v.object(a, "a property's object")) break;
        found_property p = any_property(m, a, b);
        // Reading a common property the object lacks may still give a value, but there is no data
        // on the object to write to, so setting it is refused.
        if (p.address == 0) {
            v.fail(v.object_name(a) + " has no property " + v.property_name(b) + " of its own to set.");
            break;
        }
        *place = value_place{p.length == 1 ? place_kind::byte : place_kind::word, p.address};
        return true;
    }
    default: v.fail("Only a local, a global, a property or an array's entry can be set."); break;
    }
    *message = v.error;
    return false;
}

}  // namespace nurlo::core
