// What a debugging file says, looked up: routines and sequence points by
// address, symbols by name, names by number; and the source files it
// names, read at start-up.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "debug/debugging.h"

namespace nurlo::core {

namespace {

// Answers lookups on a loaded debug_info and fills in the text of its source files. The address
// lookups are binary searches, so they rely on the order the loader leaves: routines sorted and
// not overlapping, points ascending within their routine. Name and number lookups go through an
// index into the symbols vector. Results point into the debug_info and last only while it lives
// and its vectors do not grow. read_debug_sources runs after loading, since it works through the
// sources that the load named.
std::string lower_case(const std::string& text) {
    std::string lower = text;
    // The cast matters: a byte above 127 may be a negative char, which std::tolower does not
    // accept.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

// The loader files symbols under this same key, so lookups ignore case, and one name may stand
// once for each kind. The zero byte parts the name from the kind's letter: "Door" with kind value
// 2 gives "door", zero, "c".
std::string symbol_key(const std::string& name, symbol_kind kind) {
    return lower_case(name) + '\0' + static_cast<char>('a' + static_cast<int>(kind));
}

void free_debug_info(debug_info* info) { delete info; }

const debug_routine* routine_at(const debug_info& info, uint32_t address) {
    auto after = std::upper_bound(info.routines.begin(), info.routines.end(), address,
                                  [](uint32_t a, const debug_routine& r) { return a < r.address; });
    // The address lies before the first routine, or there are no routines, so there is no element
    // to step back to.
    if (after == info.routines.begin()) return nullptr;
    const debug_routine& r = *(after - 1);
    // The end is exclusive and routines may have gaps between them: with routines at 100 to 120
    // and 130 to 150, address 125 finds the first, and 125 < 120 fails.
    return address < r.end ? &r : nullptr;
}

// Gives the last point at or before the address, null when the address precedes the routine's
// first point. The routine's end is not tested here, so pair it with routine_at.
const debug_point* point_at(const debug_info& info, const debug_routine& routine, uint32_t address) {
    const debug_point* first = info.points.data() + routine.first_point;
    const debug_point* last = first + routine.point_count;
    const debug_point* after =
        std::upper_bound(first, last, address, [](uint32_t a, const debug_point& p) { return a < p.address; });
    return after == first ? nullptr : after - 1;
}

const debug_symbol* find_symbol(const debug_info& info, const std::string& name, symbol_kind kind) {
    auto it = info.names.find(symbol_key(name, kind));
    return it == info.names.end() ? nullptr : &info.symbols[it->second];
}

const char* number_name(const debug_info& info, symbol_kind kind, int32_t number) {
    const std::vector<int32_t>* table = nullptr;
    switch (kind) {
    case symbol_kind::object: table = &info.object_names; break;
    case symbol_kind::property: table = &info.property_names; break;
    case symbol_kind::attribute: table = &info.attribute_names; break;
    case symbol_kind::global: table = &info.global_names; break;
    // Actions are kept in a map rather than a table, so a number without a name is simply not
    // found.
    case symbol_kind::action: {
        auto it = info.action_names.find(number);
        return it == info.action_names.end() ? nullptr : info.symbols[it->second].name.c_str();
    }
    default: return nullptr;
    }
    // The sign is tested before the cast, which would turn a negative number into a huge index. An
    // entry of -1 marks a number that no symbol names.
    if (number < 0 || static_cast<size_t>(number) >= table->size() || (*table)[number] < 0) return nullptr;
    return info.symbols[(*table)[number]].name.c_str();
}

// --- Sources -------------------------------------------------------------

namespace {

constexpr long source_limit = 16l << 20;
// What the lines of all the sources may take, each line's own record
// counted: Inform's library takes under 2 MB, and a debugging file that
// names one large file thousands of times must not take the memory.
constexpr size_t sources_limit = 64u << 20;

enum class source_read { read, unreadable, too_large };

// The file's lines, when they take no more than `room`.
source_read read_lines(const std::string& path, size_t room, std::vector<std::string>* lines) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return source_read::unreadable;
    std::string text;
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        text.append(block, got);
        // Stops within one block of the limit, so a huge file is never held whole; the size is
        // tested again once the file is closed.
        if (static_cast<long>(text.size()) > source_limit) break;
    }
    bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) return source_read::unreadable;
    if (static_cast<long>(text.size()) > source_limit) return source_read::too_large;
    size_t start = 0;
    size_t taken = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Drops the carriage return of a CRLF ending: for "ab\r\n", end is 3 and cut is 2. Testing
        // end > start keeps an empty line from looking at the byte before it.
        size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
        taken += sizeof(std::string) + (cut - start);
        if (taken > room) {
            // Swapping frees the memory, where clear() would keep the capacity; the caller then
            // counts nothing for this file.
            std::vector<std::string>().swap(*lines);
            return source_read::too_large;
        }
        lines->push_back(text.substr(start, cut - start));
        start = end + 1;
    }
    return source_read::read;
}

// Must count as read_lines does, or the room left for later sources goes wrong.
size_t lines_size(const std::vector<std::string>& lines) {
    size_t size = 0;
    for (const std::string& line : lines) size += sizeof line + line.size();
    return size;
}

// The names a source may be read under: an Inform source (.inf, .h) as
// recorded; a library file, which the compiler records by bare name
// ("Parser"), as Parser.h, or parser.h on some systems. None for any other
// name, which is not read.
std::vector<std::string> source_names(const std::string& recorded) {
    size_t slash = recorded.rfind('/');
    size_t dot = recorded.rfind('.');
    // A dot before the last slash belongs to a folder, so "lib.6/Parser" counts as having no
    // extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        std::string lower = lower_case(recorded);
        return {recorded + ".h", recorded + ".inf", lower + ".h", lower + ".inf"};
    }
    std::string extension = lower_case(recorded.substr(dot + 1));
    if (extension == "inf" || extension == "h") return {recorded};
    return {};
}

}  // namespace

// Returns false only when memory runs out. A source found nowhere is no failure: its path stays
// empty and no note is printed.
bool read_debug_sources(debug_info& info, const char* debug_path, const char* folders, FILE* notes) {
    const debug_source* first_skipped = nullptr;
    int skipped = 0;
    try {
        std::vector<std::string> places;
        std::string beside = debug_path ? debug_path : "";
        size_t slash = beside.rfind('/');
        // Search order: the debugging file's own folder, the current one, then the given folders.
        places.push_back(slash == std::string::npos ? "" : beside.substr(0, slash + 1));
        places.push_back("");
        for (const char* p = folders ? folders : ""; *p;) {
            const char* end = std::strchr(p, ':');
            size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
            if (length > 0) places.push_back(std::string(p, length) + "/");
            p += length + (end ? 1 : 0);
        }
        size_t taken = 0;
        for (debug_source& source : info.sources) {
            if (source.name.empty()) continue;
            std::vector<std::string> names = source_names(source.name);
            source.skipped = names.empty();
            bool absolute = source.name[0] == '/';
            for (size_t place = 0; place < places.size() && !source.skipped && source.path.empty(); place++) {
                for (const std::string& name : names) {
                    std::string path = absolute ? name : places[place] + name;
                    // The subtraction cannot wrap, since each file read took no more than the room
                    // it was offered.
                    source_read read = read_lines(path, sources_limit - taken, &source.lines);
                    source.skipped = read == source_read::too_large;
                    if (read == source_read::read) source.path = path;
                    // Only an unreadable file sends the search on to the next name or place; one
                    // that is too large ends it.
                    if (read != source_read::unreadable) break;
                }
                // An absolute name is the same in every place, so one pass is enough.
                if (absolute) break;
            }
            taken += lines_size(source.lines);
            if (source.skipped && skipped++ == 0) first_skipped = &source;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (first_skipped) {
        std::fprintf(notes, "nurlo: not reading %s", first_skipped->name.c_str());
        if (skipped > 1) std::fprintf(notes, " and %d more", skipped - 1);
        std::fprintf(notes, ", named as sources by the debugging file: nurlo reads only .inf and .h files "
                            "and library names such as Parser, up to 64 MB in all.\n");
    }
    return true;
}

}  // namespace nurlo::core
