// What a debugging file says, looked up: routines and sequence points by
// address, symbols by name, names by number; and the source files it
// names, read at start-up.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "debug/debugging.h"

namespace nurlo::core {

namespace {

std::string lower_case(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

std::string symbol_key(const std::string& name, symbol_kind kind) {
    return lower_case(name) + '\0' + static_cast<char>('a' + static_cast<int>(kind));
}

void free_debug_info(debug_info* info) { delete info; }

const debug_routine* routine_at(const debug_info& info, uint32_t address) {
    auto after = std::upper_bound(info.routines.begin(), info.routines.end(), address,
                                  [](uint32_t a, const debug_routine& r) { return a < r.address; });
    if (after == info.routines.begin()) return nullptr;
    const debug_routine& r = *(after - 1);
    return address < r.end ? &r : nullptr;
}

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
    case symbol_kind::action: {
        auto it = info.action_names.find(number);
        return it == info.action_names.end() ? nullptr : info.symbols[it->second].name.c_str();
    }
    default: return nullptr;
    }
    if (number < 0 || static_cast<size_t>(number) >= table->size() || (*table)[number] < 0) return nullptr;
    return info.symbols[(*table)[number]].name.c_str();
}

// --- Sources -------------------------------------------------------------

namespace {

constexpr long source_limit = 16l << 20;

// The lines of the file, or false when it cannot be read (or is too large
// to be a source).
bool read_lines(const std::string& path, std::vector<std::string>* lines) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::string text;
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        text.append(block, got);
        if (static_cast<long>(text.size()) > source_limit) break;
    }
    bool read = !std::ferror(file) && static_cast<long>(text.size()) <= source_limit;
    std::fclose(file);
    if (!read) return false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
        lines->push_back(text.substr(start, cut - start));
        start = end + 1;
    }
    return true;
}

}  // namespace

void read_debug_sources(debug_info& info, const char* debug_path, const char* folders) {
    std::vector<std::string> places;
    std::string beside = debug_path ? debug_path : "";
    size_t slash = beside.rfind('/');
    places.push_back(slash == std::string::npos ? "" : beside.substr(0, slash + 1));
    places.push_back("");
    for (const char* p = folders ? folders : ""; *p;) {
        const char* end = std::strchr(p, ':');
        size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (length > 0) places.push_back(std::string(p, length) + "/");
        p += length + (end ? 1 : 0);
    }
    for (debug_source& source : info.sources) {
        if (source.name.empty()) continue;
        // The library's files are recorded by bare name ("Parser"): the
        // compiler found them as Parser.h, or parser.h on some systems.
        std::string lower = lower_case(source.name);
        const std::string names[] = {source.name, source.name + ".h", source.name + ".inf", lower + ".h", lower + ".inf"};
        bool absolute = source.name[0] == '/';
        for (const std::string& place : places) {
            for (const std::string& name : names) {
                std::string path = absolute ? name : place + name;
                if (read_lines(path, &source.lines)) {
                    source.path = path;
                    break;
                }
            }
            if (absolute || !source.path.empty()) break;
        }
    }
}

}  // namespace nurlo::core
