// The profile in callgrind's format, which callgrind_annotate and
// KCachegrind read: a block per routine (fl= its source file, fn= its
// name) with a line per instruction address that ran ("address line
// count"), and after the address of a call, the routine called (cfl=,
// cfn=), the number of calls with the routine's own position, and the
// instructions run inside those calls.
#include <algorithm>
#include <climits>
#include <new>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debugging.h"
#include "vm/vm.h"

namespace nurlo::core {

// Names and paths come from files: a control character would end the
// line early.
static void write_text(FILE* file, const char* text) {
    for (const char* c = text; *c; c++) std::fputc(static_cast<unsigned char>(*c) < 32 ? '?' : *c, file);
}

static const debug_routine* named_routine(const machine_state& m, uint32_t address) {
    return m.debugging ? routine_at(*m.debugging, address) : nullptr;
}

// Each source's name in the profile: the absolute path where it was
// found, so that callgrind_annotate finds it from any folder; else the
// name the compiler recorded.
static std::vector<std::string> source_paths(const machine_state& m) {
    std::vector<std::string> paths;
    if (!m.debugging) return paths;
    for (const debug_source& source : m.debugging->sources) {
        char absolute[PATH_MAX];
        if (!source.path.empty() && realpath(source.path.c_str(), absolute)) paths.emplace_back(absolute);
        else paths.push_back(source.path.empty() ? source.name : source.path);
    }
    return paths;
}

// The routine's source file, or "???".
static void write_file_of(FILE* file, const machine_state& m, const std::vector<std::string>& paths, uint32_t routine) {
    const debug_routine* named = named_routine(m, routine);
    if (named && named->file >= 0 && static_cast<size_t>(named->file) < paths.size()) {
        write_text(file, paths[static_cast<size_t>(named->file)].c_str());
    } else {
        std::fputs("???", file);  // as callgrind names a place without a source
    }
    std::fputc('\n', file);
}

// The debugging file's name, or the address as the debugger shows it.
static void write_name_of(FILE* file, const machine_state& m, uint32_t routine) {
    if (const debug_routine* named = named_routine(m, routine)) {
        write_text(file, named->name.c_str());
    } else {
        std::fprintf(file, "$%08X", routine);
    }
    std::fputc('\n', file);
}

// The source line of the sequence point at or before the address, the
// routine's first line before its first point, 0 without a debugging file.
static int line_of(const machine_state& m, uint32_t address) {
    const debug_routine* routine = named_routine(m, address);
    if (!routine) return 0;
    const debug_point* point = point_at(*m.debugging, *routine, address);
    int line = point ? point->line : routine->line;
    return line > 0 ? line : 0;
}

void write_profile(machine_state& m) {
    profile_data& p = *m.profile;
    FILE* file = p.file;
    if (!file) return;
    p.file = nullptr;
    close_profile_calls(p, 0);

    std::fputs("# callgrind format\nversion: 1\ncreator: nurlo\ncmd: ", file);
    write_text(file, m.settings.story_path ? m.settings.story_path : "");
    std::fputs("\npositions: instr line\nevent: Instructions : Z-machine instructions\nevents: Instructions\n", file);
    std::fprintf(file, "summary: %llu\n", static_cast<unsigned long long>(p.total));
    if (p.edges_full) {
        std::fputs("# The table of calls was full: later calls count only where their instructions ran.\n", file);
    }

    std::vector<std::string> paths;
    try {
        paths = source_paths(m);
    } catch (const std::bad_alloc&) {
        paths.clear();  // the routines then go without their files
    }
    uint32_t edges = 0;
    for (uint32_t i = 0; i < p.edge_count; i++) {
        if (p.edges[p.order[i]].calls != 0) p.order[edges++] = p.order[i];
    }
    std::sort(p.order, p.order + edges, [&p](uint32_t a, uint32_t b) { return p.edges[a].site < p.edges[b].site; });

    uint32_t next = 0;  // in order
    bool in_block = false;
    uint32_t block = 0;
    for (uint32_t address = 0; address < profile_addresses; address++) {
        // Most of memory ran nothing: 64 addresses at a time are passed
        // over when none counted and no call is made from them.
        if (address % 64 == 0 && p.counted[address / 64] == 0 && (next >= edges || p.edges[p.order[next]].site > address + 64)) {
            address += 63;
            continue;
        }
        bool counted = p.counts[address] != 0;
        bool calls = next < edges && p.edges[p.order[next]].site == address + 1;
        if (!counted && !calls) continue;
        uint32_t routine = profile_routine_of(m, address);
        if (!in_block || routine != block) {
            std::fputs("\nfl=", file);
            write_file_of(file, m, paths, routine);
            std::fputs("fn=", file);
            write_name_of(file, m, routine);
            in_block = true;
            block = routine;
        }
        int line = line_of(m, address);
        if (counted) {
            std::fprintf(file, "0x%X %d %llu\n", address, line, static_cast<unsigned long long>(p.counts[address]));
        }
        for (; next < edges && p.edges[p.order[next]].site == address + 1; next++) {
            const profile_edge& edge = p.edges[p.order[next]];
            std::fputs("cfl=", file);
            write_file_of(file, m, paths, edge.routine);
            std::fputs("cfn=", file);
            write_name_of(file, m, edge.routine);
            std::fprintf(file, "calls=%llu 0x%X %d\n0x%X %d %llu\n", static_cast<unsigned long long>(edge.calls),
                         edge.routine, line_of(m, edge.routine), address, line,
                         static_cast<unsigned long long>(edge.inclusive));
        }
    }
    bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0) failed = true;
    if (failed) std::fprintf(m.err, "\n*** Unable to write profile file %s\n", m.settings.profile_file);
}

}  // namespace nurlo::core
