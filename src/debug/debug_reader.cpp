// Inform 6's debugging information file: the XML that the compiler's -k
// switch writes, read with expat as a stream of elements, so that a large
// file costs one pass and no document tree. expat is loaded by the first
// file read, so that a run without -k never loads it.
//
// Everything the file says is checked against the story before it is
// believed: the story's header, routines and arrays inside the story,
// sequence points inside their routine and in order, source files named.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debugging.h"
#include "vm/dynamic_library.h"

#ifdef NURLO_DEBUG_FILES
#include <expat.h>
#endif

namespace nurlo::core {

namespace {
// Fits std::string's own buffer, so that saying it allocates nothing.
const char out_of_memory[] = "out of memory";
}  // namespace

#ifdef NURLO_DEBUG_FILES
namespace {

// Also returned as the problem text when the library cannot be loaded.
constexpr const char* expat_library_name = "libexpat.so.1";

// Pointers to the expat functions used here, typed from expat.h by decltype. That names the
// functions without calling them, so the types follow the header while the addresses come from the
// library loaded at run time.
struct expat_calls {
    decltype(&XML_ParserCreate) parser_create;
    decltype(&XML_ParserFree) parser_free;
    decltype(&XML_SetUserData) set_user_data;
    decltype(&XML_SetElementHandler) set_element_handler;
    decltype(&XML_SetCharacterDataHandler) set_character_data_handler;
    decltype(&XML_Parse) parse;
    decltype(&XML_StopParser) stop_parser;
    decltype(&XML_GetErrorCode) get_error_code;
    decltype(&XML_ErrorString) error_string;
    decltype(&XML_GetCurrentLineNumber) get_current_line_number;

    // Hands the visitor each pointer together with the name it is exported under. A pointer added
    // above needs its pair here, or a walk over the table will miss it.
    template <typename visit>
    void each(visit v) {
        v(parser_create, "XML_ParserCreate"), v(parser_free, "XML_ParserFree"), v(set_user_data, "XML_SetUserData");
        v(set_element_handler, "XML_SetElementHandler"), v(set_character_data_handler, "XML_SetCharacterDataHandler");
        v(parse, "XML_Parse"), v(stop_parser, "XML_StopParser"), v(get_error_code, "XML_GetErrorCode");
        v(error_string, "XML_ErrorString"), v(get_current_line_number, "XML_GetCurrentLineNumber");
    }
};

// expat's functions, loaded once per process; null when the library or
// one of its functions is missing.
const expat_calls* expat_library() {
    // A static local is initialised once, even with several threads, and a failed load is
    // remembered as well, so later files do not try again.
    static const std::optional<expat_calls> calls = load_library<expat_calls>(expat_library_name);
    return calls ? &*calls : nullptr;
}

constexpr size_t name_limit = 255;      // longer than any identifier Inform allows
constexpr size_t text_limit = 1 << 16;  // of one element's text
constexpr int source_index_limit = 4096;
// Inform's records nest five deep (a sequence point's line); a file nested
// deeper than this is not one, and each level costs memory to keep open.
constexpr size_t depth_limit = 64;

// The kinds of record directly under the root element.
enum class record { other, routine, global, object, class_, property, attribute, constant, array, action, source, prefix, section };

struct record_name {
    const char* name;
    record kind;
};
// Elements not listed stay record::other and are passed over. Both "action" and "fake-action"
// become actions, so they share one set of names and numbers.
const record_name record_names[] = {
    {"routine", record::routine},       {"global-variable", record::global}, {"object", record::object},
    {"class", record::class_},          {"property", record::property},      {"attribute", record::attribute},
    {"constant", record::constant},     {"array", record::array},            {"action", record::action},
    {"fake-action", record::action},    {"source", record::source},          {"story-file-prefix", record::prefix},
    {"story-file-section", record::section},
};

// One number field: absent until its element is read.
struct field {
    // Stays 0 when the element is absent, and some uses rely on that: a missing line reads as 0,
    // and a missing element size counts as one byte.
    long long value = 0;
    bool given = false;
};

struct reader {
    debug_info* info;
    const uint8_t* story;
    uint32_t story_size;
    uint32_t globals_address;
    const expat_calls* xml;
    XML_Parser parser = nullptr;
    debug_load status = debug_load::loaded;
    std::string problem;
    // Set by check_prefix; from then on a record that does not fit counts as damage at once
    // instead of being held in misfit.
    bool prefix_matched = false;
    std::string misfit;  // the first record that did not fit, before the header came

    std::vector<std::string> open;  // the elements open now, the root first
    std::string text;               // of the innermost one

    // The record being read.
    record kind = record::other;
    std::string name;
    bool artificial = false;
    field value, address, end_address, byte_count, element_size, file, line, end_line, source_index;
    std::string given_path;  // of a source file
    std::string type;        // of a story file section
    // Its sequence point or local being read.
    field point_address, point_file, point_line;
    std::string local_name;
    field local_index;
    // Local n sits at index n - 1; a number the file leaves out stays an empty name.
    std::vector<std::string> locals;
    std::vector<debug_point> points;
};

// Only the first failure counts, so later ones cannot hide its cause. Stopping with XML_FALSE
// makes the stop final and XML_Parse report an error, which read_debug tells from expat's own
// errors by the status set here. The parser is null once finish_file runs, when there is nothing
// left to stop.
void fail(reader& r, debug_load status, const std::string& problem) {
    if (r.status != debug_load::loaded) return;
    r.status = status;
    r.problem = problem;
    if (r.parser) r.xml->stop_parser(r.parser, XML_FALSE);
}

void damaged(reader& r, const std::string& problem) { fail(r, debug_load::damaged, problem); }

// A record that does not fit the story: damage once the file's story
// header has matched, and otherwise the first sign, perhaps, of a file
// made for another story, which the header (it may come later) decides.
void does_not_fit(reader& r, const std::string& problem) {
    if (r.prefix_matched) return damaged(r, problem);
    if (r.misfit.empty()) r.misfit = problem;
}

// Counts outwards from the innermost element: with inform-story-file, routine, sequence-point and
// address open, 0 gives "address" and 1 gives "sequence-point". Beyond the root it gives an empty
// string, static so that the reference stays valid.
const std::string& parent(const reader& r, size_t up) {
    static const std::string none;
    return r.open.size() > up ? r.open[r.open.size() - 1 - up] : none;
}

// A decimal number, with blanks around it (the compiler pads some).
void read_number(reader& r, field& f, const char* element) {
    const char* p = r.text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    bool negative = *p == '-';
    if (negative) p++;
    long long v = 0;
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 12) v = v * 10 + (*p++ - '0'), digits++;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    // The digit loop stops at twelve and twelve are refused, so at most eleven digits pass, far
    // within a long long. Empty text, a lone minus sign or anything after the number and its
    // blanks is damage too, and the field then stays as it was.
    if (digits == 0 || digits >= 12 || *p != 0) {
        damaged(r, std::string("a number that does not read (") + element + ")");
        return;
    }
    f.value = negative ? -v : v;
    f.given = true;
}

// Gives 0 to 63, or -1 for any other character. The padding sign is among those, so check_prefix
// skips it before asking.
int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The story's first bytes as the compiler wrote them, compared with the
// story's own: the header's release, serial, checksum and lengths.
void check_prefix(reader& r) {
    std::vector<uint8_t> bytes;
    // Each digit adds six bits, and a byte is taken off the top as soon as eight are waiting. "TW"
    // is 19 and 22: bits becomes 19 * 64 + 22 = 1238 with count 12, so 1238 >> 4 = 77 is stored
    // and four bits remain. Bits already used are left in place, as the cast to a byte drops them.
    unsigned bits = 0;
    int count = 0;
    for (char c : r.text) {
        if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        int d = base64_digit(c);
        if (d < 0) return damaged(r, "a story header that is not base64");
        bits = (bits << 6) | static_cast<unsigned>(d);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    if (bytes.size() < 64) return damaged(r, "a story header of fewer than 64 bytes");
    // The sizes are tested first so that memcmp stays within both buffers. Bytes the file gives
    // beyond the 64 are not compared.
    if (r.story_size < 64 || std::memcmp(bytes.data(), r.story, 64) != 0) {
        return fail(r, debug_load::other_story, "");
    }
    r.prefix_matched = true;
}

// Size and element matter only for arrays. For a routine, value is its index in info.routines,
// which finish_file corrects after sorting; for the other kinds it is the number or address
// itself.
void add_symbol(reader& r, symbol_kind kind, int32_t value, uint32_t size = 0, uint8_t element = 0) {
    debug_info& info = *r.info;
    // A name defined again (a constant the library redefines) means its
    // latest definition.
    info.names[symbol_key(r.name, kind)] = static_cast<uint32_t>(info.symbols.size());
    info.symbols.push_back(debug_symbol{r.name, kind, value, size, element});
}

// The sum is made in long long, so large numbers from the file cannot wrap round to a small one.
// In a story of 1000 bytes, start 990 with length 10 fits and length 11 does not.
bool inside_story(const reader& r, long long start, long long length) {
    return start >= 0 && length >= 0 && start + length <= r.story_size;
}

void finish_routine(reader& r) {
    debug_info& info = *r.info;
    if (!r.address.given || !r.byte_count.given) return damaged(r, "routine " + r.name + " without its address or length");
    if (!inside_story(r, r.address.value, r.byte_count.value) || r.byte_count.value < 1) {
        return does_not_fit(r, "routine " + r.name + " lies past the story's end");
    }
    debug_routine routine;
    routine.name = r.name;
    routine.address = static_cast<uint32_t>(r.address.value);
    routine.end = static_cast<uint32_t>(r.address.value + r.byte_count.value);
    routine.file = r.file.given ? static_cast<int>(r.file.value) : -1;
    routine.line = static_cast<int>(r.line.value);
    routine.end_line = r.end_line.given ? static_cast<int>(r.end_line.value) : routine.line;
    routine.locals = r.locals;
    routine.first_point = static_cast<uint32_t>(info.points.size());
    // A property routine that begins with action cases tests the action
    // before the first case's line, where the compiler puts its first
    // point: its first instruction takes the routine's own line, so that a
    // breakpoint or a step stops at every call, whatever the action.
    uint32_t first = routine.address + 1 + (r.story[0] <= 4 ? 2u * r.story[routine.address] : 0u);
    if (routine.file >= 0 && !r.points.empty() && r.points.front().address > first && first < routine.end) {
        info.points.push_back(debug_point{first, routine.file, routine.line});
    }
    routine.point_count = static_cast<uint32_t>(info.points.size() - routine.first_point + r.points.size());
    uint32_t previous = routine.address;
    for (const debug_point& p : r.points) {
        if (p.address < routine.address || p.address >= routine.end) {
            return damaged(r, "a sequence point of routine " + r.name + " lies outside it");
        }
        if (p.address < previous) return damaged(r, "the sequence points of routine " + r.name + " are out of order");
        previous = p.address;
        info.points.push_back(p);
    }
    int32_t index = static_cast<int32_t>(info.routines.size());
    info.routines.push_back(std::move(routine));
    add_symbol(r, symbol_kind::routine, index);
}

// Number names go into the table of their kind, the first name of a
// number kept (the library's aliases come later).
void name_number(reader& r, std::vector<int32_t>& table, long long number, size_t limit) {
    // A number outside the table's range just gets no entry here; its symbol can still be found by
    // name.
    if (number < 0 || static_cast<size_t>(number) >= limit) return;
    // New slots start at -1, meaning no name: number 5 in an empty table makes six entries, five
    // of which stay -1.
    if (table.size() <= static_cast<size_t>(number)) table.resize(static_cast<size_t>(number) + 1, -1);
    // Refers to the last symbol added, so add_symbol must be called just before this function.
    if (table[number] < 0) table[number] = static_cast<int32_t>(r.info->symbols.size() - 1);
}

// Called when an element directly under the root closes. The order of the tests matters: sections
// and sources have no name to demand, routines and globals are placed by address, and what remains
// needs a value.
void finish_record(reader& r) {
    debug_info& info = *r.info;
    if (r.kind == record::other || r.kind == record::prefix) return;
    if (r.kind == record::section) {
        // The strings area tells a string's packed address from other numbers.
        if (r.type == "strings area" && r.address.given && r.end_address.given &&
            inside_story(r, r.address.value, r.end_address.value - r.address.value)) {
            info.strings_start = static_cast<uint32_t>(r.address.value);
            info.strings_end = static_cast<uint32_t>(r.end_address.value);
        }
        return;
    }
    if (r.kind == record::source) {
        if (!r.source_index.given || r.source_index.value < 0 || r.source_index.value >= source_index_limit) {
            return damaged(r, "a source file without a fitting index");
        }
        size_t index = static_cast<size_t>(r.source_index.value);
        // Sources may come in any order; the gaps get empty names, and finish_file refuses a place
        // that refers to one.
        if (info.sources.size() <= index) info.sources.resize(index + 1);
        if (!info.sources[index].name.empty() || r.given_path.empty()) return damaged(r, "source file " + std::to_string(index) + " named twice or not at all");
        info.sources[index].name = r.given_path;
        return;
    }
    if (r.artificial && r.kind == record::property) return;  // the compiler's own
    if (r.name.empty()) return damaged(r, "a record without its name");
    if (r.kind == record::routine) return finish_routine(r);
    if (r.kind == record::global) {
        // Globals are two-byte words numbered from 16, after the stack and the 15 locals. An
        // address 6 bytes into the table is variable 16 + 6 / 2 = 19. The 240 globals take 480
        // bytes, so the last offset, 478, gives 255.
        long long offset = r.address.value - static_cast<long long>(r.globals_address);
        if (!r.address.given || offset < 0 || offset >= 480 || offset % 2 != 0) {
            return does_not_fit(r, "global " + r.name + " is not one of the story's global variables");
        }
        add_symbol(r, symbol_kind::global, static_cast<int32_t>(16 + offset / 2));
        name_number(r, info.global_names, 16 + offset / 2, 256);
        return;
    }
    if (!r.value.given) {
        // The compiler writes a constant that is defined again without its value.
        if (r.kind == record::constant) return;
        return damaged(r, r.name + " without its value");
    }
    int32_t value = static_cast<int32_t>(r.value.value);
    switch (r.kind) {
    case record::array:
        // An array's value is its address, so it is checked as the start of the byte range.
        if (!r.byte_count.given || !inside_story(r, r.value.value, r.byte_count.value)) {
            return does_not_fit(r, "array " + r.name + " lies past the story's end");
        }
        add_symbol(r, symbol_kind::array, value, static_cast<uint32_t>(r.byte_count.value),
                   static_cast<uint8_t>(r.element_size.value == 2 ? 2 : 1));
        break;
    case record::object:
    case record::class_:
        // Classes keep a symbol kind of their own but share the object number table, so
        // number_name finds a class when asked for an object.
        add_symbol(r, r.kind == record::object ? symbol_kind::object : symbol_kind::class_, value);
        name_number(r, info.object_names, r.value.value, 65536);
        break;
    case record::property:
        add_symbol(r, symbol_kind::property, value);
        name_number(r, info.property_names, r.value.value, 65536);
        break;
    case record::attribute:
        add_symbol(r, symbol_kind::attribute, value);
        name_number(r, info.attribute_names, r.value.value, 256);
        break;
    case record::action:
        add_symbol(r, symbol_kind::action, value);
        // emplace leaves an existing entry alone, so the first name of an action number is kept,
        // as in name_number. Being a map, it needs no limit on the number.
        info.action_names.emplace(value, static_cast<int32_t>(info.symbols.size() - 1));
        break;
    // Only constants get this far; the other kinds have returned or have a case above.
    default: add_symbol(r, symbol_kind::constant, value); break;
    }
}

void start_element(reader& r, const XML_Char* element, const XML_Char** attributes) {
    if (r.open.size() >= depth_limit) return damaged(r, "elements nested more than 64 deep");
    r.open.emplace_back(element);
    r.text.clear();
    size_t depth = r.open.size();
    if (depth == 1) {
        if (std::strcmp(element, "inform-story-file") != 0) fail(r, debug_load::foreign, "");
        return;
    }
    if (depth == 2) {
        r.kind = record::other;
        for (const record_name& n : record_names) {
            if (std::strcmp(element, n.name) == 0) r.kind = n.kind;
        }
        r.name.clear();
        r.given_path.clear();
        r.type.clear();
        r.artificial = false;
        r.value = r.address = r.end_address = r.byte_count = r.element_size = r.file = r.line = r.end_line = r.source_index = field{};
        r.locals.clear();
        r.points.clear();
        if (r.kind == record::source) {
            for (int i = 0; attributes[i]; i += 2) {
                if (std::strcmp(attributes[i], "index") == 0) {
                    r.text = attributes[i + 1];
                    read_number(r, r.source_index, "source index");
                    r.text.clear();
                }
            }
        }
        return;
    }
    if (std::strcmp(element, "sequence-point") == 0) r.point_address = r.point_file = r.point_line = field{};
    if (std::strcmp(element, "local-variable") == 0) r.local_name.clear(), r.local_index = field{};
    if (depth == 3 && std::strcmp(element, "identifier") == 0) {
        for (int i = 0; attributes[i]; i += 2) {
            if (std::strcmp(attributes[i], "artificial") == 0 && std::strcmp(attributes[i + 1], "true") == 0) r.artificial = true;
        }
    }
}

void element_text(reader& r, const XML_Char* text, int length) {
    if (r.text.size() + static_cast<size_t>(length) > text_limit) return damaged(r, "an element's text too long");
    r.text.append(text, static_cast<size_t>(length));
}

// A source place under a record (depth 3), under its sequence point or
// nowhere that counts.
void read_place(reader& r, const std::string& element, field& file, field& line, field* end_line) {
    // Sequence points pass a null end_line, so an end-line element under them is ignored.
    if (element == "file-index") read_number(r, file, "file index");
    else if (element == "line") read_number(r, line, "line");
    else if (element == "end-line" && end_line) read_number(r, *end_line, "line");
}

void end_element(reader& r, const XML_Char* element_name) {
    std::string element = element_name;
    size_t depth = r.open.size();
    const std::string& up = parent(r, 1);
    if (depth == 2) {
        if (r.kind == record::prefix) check_prefix(r);
        else finish_record(r);
    } else if (depth == 3) {
        if (element == "identifier") {
            if (r.text.size() > name_limit) damaged(r, "a name of more than 255 characters");
            r.name = r.text;
        } else if (element == "value") {
            read_number(r, r.value, "value");
        } else if (element == "address") {
            read_number(r, r.address, "address");
        } else if (element == "byte-count") {
            read_number(r, r.byte_count, "byte count");
        } else if (element == "bytes-per-element") {
            read_number(r, r.element_size, "element size");
        } else if (element == "end-address") {
            read_number(r, r.end_address, "address");
        } else if (element == "given-path") {
            r.given_path = r.text;
        } else if (element == "type") {
            r.type = r.text;
        } else if (element == "sequence-point") {
            if (!r.point_address.given || !r.point_file.given) return damaged(r, "a sequence point without its place");
            r.points.push_back(debug_point{static_cast<uint32_t>(r.point_address.value), static_cast<int>(r.point_file.value),
                                           static_cast<int>(r.point_line.value)});
        } else if (element == "local-variable") {
            if (r.local_index.value < 1 || r.local_index.value > 15 || r.local_name.size() > name_limit) {
                return damaged(r, "a local variable of routine " + r.name + " that cannot be");
            }
            size_t index = static_cast<size_t>(r.local_index.value);
            if (r.locals.size() < index) r.locals.resize(index);
            r.locals[index - 1] = r.local_name;
        }
    } else if (depth == 4 && up == "source-code-location") {
        read_place(r, element, r.file, r.line, &r.end_line);
    } else if (depth == 4 && up == "sequence-point") {
        if (element == "address") read_number(r, r.point_address, "address");
    } else if (depth == 4 && up == "local-variable") {
        if (element == "identifier") r.local_name = r.text;
        else if (element == "index") read_number(r, r.local_index, "local index");
    } else if (depth == 5 && up == "source-code-location" && parent(r, 2) == "sequence-point") {
        read_place(r, element, r.point_file, r.point_line, nullptr);
    }
    r.text.clear();
    r.open.pop_back();
}

// expat's calls into the reader. Once the reader has failed none of them
// does anything (expat may make one more after it is stopped), and no
// exception may pass through expat: an allocation that fails is damage.
template <typename body>
void guarded(void* data, body b) {
    reader& r = *static_cast<reader*>(data);
    if (r.status != debug_load::loaded) return;
    try {
        b(r);
    } catch (const std::bad_alloc&) {
        damaged(r, out_of_memory);
    }
}
void XMLCALL on_start(void* data, const XML_Char* element, const XML_Char** attributes) {
    guarded(data, [&](reader& r) { start_element(r, element, attributes); });
}
void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    guarded(data, [&](reader& r) { element_text(r, text, length); });
}
void XMLCALL on_end(void* data, const XML_Char* element) {
    guarded(data, [&](reader& r) { end_element(r, element); });
}

// After the whole file: the routines in address order, every place in a
// named source file, and the story's header compared.
void finish_file(reader& r) {
    debug_info& info = *r.info;
    if (!r.prefix_matched) return damaged(r, "no story header");
    // With the header matched, the file is known to be for this story, so a record held back
    // earlier is damage after all.
    if (!r.misfit.empty()) return damaged(r, r.misfit);
    std::vector<uint32_t> order(info.routines.size());
    // Indexes are sorted instead of the routines, so the old position of each is still known when
    // the symbols are corrected.
    for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return info.routines[a].address < info.routines[b].address; });
    std::vector<debug_routine> sorted;
    sorted.reserve(order.size());
    // Each routine's first_point stays right, because info.points itself is not reordered.
    for (uint32_t i : order) sorted.push_back(std::move(info.routines[i]));
    info.routines = std::move(sorted);
    // A routine symbol's value follows its routine to its new place.
    std::vector<int32_t> place(order.size());
    // The inverse of order. Routines read at 300, 100 and 200 give order 1, 2, 0 and place 2, 0,
    // 1, so a symbol that held 0 now holds 2.
    for (uint32_t i = 0; i < order.size(); i++) place[order[i]] = static_cast<int32_t>(i);
    for (debug_symbol& s : info.symbols) {
        if (s.kind == symbol_kind::routine) s.value = place[static_cast<size_t>(s.value)];
    }
    auto named = [&](int file) {
        return file >= 0 && static_cast<size_t>(file) < info.sources.size() && !info.sources[file].name.empty();
    };
    for (size_t i = 0; i < info.routines.size(); i++) {
        const debug_routine& routine = info.routines[i];
        // Routines may touch but not overlap, which lets routine_at test a single candidate.
        if (i > 0 && info.routines[i - 1].end > routine.address) {
            return damaged(r, "routines " + info.routines[i - 1].name + " and " + routine.name + " overlap");
        }
        if (routine.file != -1 && !named(routine.file)) return damaged(r, "routine " + routine.name + " in a source file not named");
    }
    for (const debug_point& p : info.points) {
        // Unlike routines, points have no -1 exception, as on_end demands a file for each.
        if (!named(p.file)) return damaged(r, "a sequence point in a source file not named");
    }
}

}  // namespace

#endif

namespace {

#ifdef NURLO_DEBUG_FILES
// Feeds the reader block by block; next fills the block and gives its
// length (0 at the end, -1 on a read error). The status and the problem
// are the reader's.
template <typename next_block>
void parse_blocks(reader& r, next_block next) {
    const expat_calls* xml = r.xml;
    r.parser = xml->parser_create(nullptr);
    if (!r.parser) {
        r.status = debug_load::damaged;
        r.problem = out_of_memory;
        return;
    }
    xml->set_user_data(r.parser, &r);
    xml->set_element_handler(r.parser, on_start, on_end);
    xml->set_character_data_handler(r.parser, on_text);
    for (;;) {
        const char* block = nullptr;
        long length = next(&block);
        if (length < 0) {
            r.status = debug_load::unreadable;
            break;
        }
        if (xml->parse(r.parser, block, static_cast<int>(length), length == 0) == XML_STATUS_ERROR) {
            if (r.status == debug_load::loaded) {
                r.status = debug_load::damaged;
                XML_Error code = xml->get_error_code(r.parser);
                r.problem = code == XML_ERROR_NO_MEMORY ? out_of_memory
                                                         : std::string(xml->error_string(code)) + " at line " +
                                                               std::to_string(xml->get_current_line_number(r.parser));
            }
            break;
        }
        if (r.status != debug_load::loaded || length == 0) break;
    }
}
#endif

// The file read and checked. Memory may run out anywhere (expat's, the
// reader's, the tables'): the file is then refused as damaged.
template <typename next_block>
debug_load_result read_debug(const uint8_t* story, uint32_t story_size, next_block next) {
#ifdef NURLO_DEBUG_FILES
    const expat_calls* xml = expat_library();
    if (!xml) return {debug_load::no_library, expat_library_name, nullptr};
    reader r;
    r.story = story;
    r.story_size = story_size;
    r.globals_address = story_size >= 14 ? static_cast<uint32_t>((story[12] << 8) | story[13]) : 0;
    r.xml = xml;
    std::unique_ptr<debug_info> info;
    try {
        info = std::make_unique<debug_info>();
        r.info = info.get();
        parse_blocks(r, next);
        if (r.parser) xml->parser_free(r.parser);
        r.parser = nullptr;
        if (r.status == debug_load::loaded) finish_file(r);
    } catch (const std::bad_alloc&) {
        if (r.parser) xml->parser_free(r.parser);
        return {debug_load::damaged, out_of_memory, nullptr};
    }
    if (r.status != debug_load::loaded) return {r.status, std::move(r.problem), nullptr};
    return {debug_load::loaded, "", info.release()};
#else
    (void)story, (void)story_size, (void)next;
    return {debug_load::not_built, "", nullptr};
#endif
}

}  // namespace

// Presents the bytes as a single block, then a length of 0 for the end. The bytes are not copied
// here, so they must stay valid until the call returns.
debug_load_result read_debug_bytes(const char* bytes, size_t size, const uint8_t* story, uint32_t story_size) {
    if (size > debug_file_limit) return {debug_load::too_large, "", nullptr};
    bool given = false;
    return read_debug(story, story_size, [&](const char** block) -> long {
        if (given) return 0;
        given = true;
        *block = bytes;
        return static_cast<long>(size);
    });
}

debug_load_result load_debug_file(const char* path, const uint8_t* story, uint32_t story_size) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return {debug_load::unreadable, "", nullptr};
    // A folder opens, and its length reads as huge.
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        return {debug_load::not_a_file, "", nullptr};
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return {debug_load::unreadable, "", nullptr};
    }
    if (static_cast<unsigned long>(size) > debug_file_limit) {
        std::fclose(file);
        return {debug_load::too_large, "", nullptr};
    }
    static_assert(debug_file_limit < (1u << 31));
    std::unique_ptr<char[]> block(new (std::nothrow) char[1 << 20]);
    if (!block) {
        std::fclose(file);
        return {debug_load::damaged, out_of_memory, nullptr};
    }
    debug_load_result result = read_debug(story, story_size, [&](const char** at) -> long {
        size_t got = std::fread(block.get(), 1, 1 << 20, file);
        if (got == 0 && std::ferror(file)) return -1;
        *at = block.get();
        return static_cast<long>(got);
    });
    std::fclose(file);
    return result;
}

}  // namespace nurlo::core
