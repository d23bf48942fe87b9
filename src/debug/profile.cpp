// The routine profile (-P): every instruction is counted at its address,
// and the profile keeps its own list of open calls beside the machine's
// frames, so that each call's instructions can be charged to the edge
// from its caller when it ends. The main loop counts the instructions it
// decoded (fold_profile_hits brings them here) and tells of its own calls
// and returns; the table's way calls in before and after each handler.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "debug/debugging.h"
#include "persist/persist.h"
#include "vm/vm.h"

namespace nurlo::core {

static_assert(profile_addresses == memory_size + 1, "one count for each address and the guard slot");
static_assert(profile_frames == frame_limit, "one open call for each frame");

constexpr uint32_t no_call = UINT32_MAX;

// An address past story memory counts in the guard slot, where the loop
// parks such a pc.
static uint32_t slot_of(uint32_t address) { return address < profile_addresses ? address : profile_addresses - 1; }

void start_profile(machine_state& m) {
    const char* path = m.settings.profile_file;
    if (!path) return;
    FILE* file = std::fopen(path, "w");
    auto* p = file ? static_cast<profile_data*>(std::calloc(1, sizeof(profile_data))) : nullptr;
    if (!p) {
        const char* why = file ? "no memory for it" : std::strerror(errno);
        if (file) std::fclose(file);
        flush_output(m);
        std::fprintf(m.err, "\n*** Unable to create profile file %s (%s): the story runs without a profile.\n", path,
                     why);
        return;
    }
    p->file = file;
    m.profile = p;
    m.hooks.release_debugging = release_debugging;
    p->calls[0].routine = slot_of(m.initial_pc);  // the story's start, unless a routine holds it
    p->calls[0].routine = profile_routine_of(m, m.initial_pc);
    p->active[p->calls[0].routine] = 1;
    p->calls[0].outermost = true;
    p->calls[0].edge = -1;
    p->starts[p->calls[0].routine / 64] |= uint64_t{1} << (p->calls[0].routine % 64);
}

void free_profile(profile_data* profile) {
    if (!profile) return;
    if (profile->file) std::fclose(profile->file);
    std::free(profile);
}

uint32_t profile_routine_of(const machine_state& m, uint32_t address) {
    address = slot_of(address);
    if (m.debugging) {
        if (const debug_routine* routine = routine_at(*m.debugging, address)) return slot_of(routine->address);
    }
    const profile_data& p = *m.profile;
    // The highest bit at or below the address.
    int word = static_cast<int>(address / 64);
    uint64_t bits = p.starts[word] & (~uint64_t{0} >> (63 - address % 64));
    while (bits == 0 && word > 0) bits = p.starts[--word];
    if (bits == 0) return p.calls[0].routine;
    return static_cast<uint32_t>(word) * 64 + 63 - static_cast<uint32_t>(std::countl_zero(bits));
}

// The edge from the instruction at site to the routine; -1 once the table
// is three quarters full, after which new edges are left out.
static int32_t find_edge(profile_data& p, uint32_t site, uint32_t routine) {
    uint32_t key = site + 1;
    uint32_t i = (key * 0x9E3779B1u ^ routine * 0x85EBCA77u) & (profile_edge_slots - 1);
    for (;;) {
        profile_edge& edge = p.edges[i];
        if (edge.site == key && edge.routine == routine) return static_cast<int32_t>(i);
        if (edge.site == 0) {
            if (p.edge_count >= profile_edge_slots / 4 * 3) {
                p.edges_full = true;
                return -1;
            }
            edge.site = key;
            edge.routine = routine;
            p.order[p.edge_count++] = i;
            return static_cast<int32_t>(i);
        }
        i = (i + 1) & (profile_edge_slots - 1);
    }
}

// A call of the routine from site begins: resume is the caller's frame's
// resume_pc and stack_base the new frame's, by which the call is known
// again when frames are replaced.
static void open_call(profile_data& p, uint32_t routine, uint32_t site, uint32_t resume, uint16_t stack_base) {
    profile_call& call = p.calls[++p.depth];
    call.routine = routine;
    call.resume = resume;
    call.stack_base = stack_base;
    call.entered_at = p.total;
    call.edge = find_edge(p, slot_of(site), routine);
    // A recursive call's instructions are already charged to the outer
    // call of the same routine: charged again, the routine's inclusive
    // cost (the sum over the edges into it) would count them twice.
    call.outermost = p.active[routine]++ == 0;
    p.starts[routine / 64] |= uint64_t{1} << (routine % 64);
}

void close_profile_calls(profile_data& p, int level) {
    for (; p.depth > level; p.depth--) {
        const profile_call& call = p.calls[p.depth];
        p.active[call.routine]--;
        if (call.edge < 0) continue;
        profile_edge& edge = p.edges[call.edge];
        edge.calls++;
        if (call.outermost) edge.inclusive += p.total - call.entered_at;
    }
}

void profile_instruction(machine_state& m, uint32_t start, bool count) {
    profile_data& p = *m.profile;
    if (count) {
        add_profile_count(p, start, 1);
        p.total++;
    }
    instruction_handler handler = m.handlers[m.dispatch_code];
    p.call_site = start;
    p.call_target = no_call;
    if (handler == op_call_store || handler == op_call_discard) {
        if (m.operands[0] != 0) p.call_target = slot_of(unpack_routine(m, m.operands[0]));
    } else if (handler == op_call_at_address) {
        p.call_target = slot_of(m.operands[0]);
    }
    p.replacing = handler == op_restore_branch || handler == op_restore_store || handler == op_restore_ext ||
                  handler == op_restore_undo || handler == op_restart;
}

void profile_after_instruction(machine_state& m) {
    profile_data& p = *m.profile;
    if (!p.replacing && !m.state_altered) {
        if (m.frame_index == p.depth) return;
        // A return, or a throw past any number of frames.
        if (m.frame_index < p.depth) {
            close_profile_calls(p, m.frame_index);
            return;
        }
        if (m.frame_index == p.depth + 1 && p.call_target != no_call) {
            open_call(p, p.call_target, p.call_site, m.frames[p.depth].resume_pc, m.frames[m.frame_index].stack_base);
            return;
        }
    }
    profile_follow_frames(m);
}

void profile_called(machine_state& m, uint32_t site, uint32_t routine) {
    profile_data& p = *m.profile;
    if (m.frame_index != p.depth + 1) {
        profile_follow_frames(m);
        return;
    }
    open_call(p, slot_of(routine), site, m.frames[p.depth].resume_pc, m.frames[m.frame_index].stack_base);
}

void profile_returned(machine_state& m) {
    profile_data& p = *m.profile;
    if (m.frame_index < p.depth) {
        close_profile_calls(p, m.frame_index);
    } else {
        profile_follow_frames(m);
    }
}

void profile_follow_frames(machine_state& m) {
    profile_data& p = *m.profile;
    int top = m.frame_index;
    int same = 1;
    while (same <= p.depth && same <= top && p.calls[same].stack_base == m.frames[same].stack_base &&
           p.calls[same].resume == m.frames[same - 1].resume_pc) {
        same++;
    }
    close_profile_calls(p, same - 1);
    // A frame's routine holds the place where it resumes, the top one's pc.
    for (int k = same; k <= top; k++) {
        uint32_t inside = k < top ? m.frames[k].resume_pc : m.pc;
        uint32_t resume = m.frames[k - 1].resume_pc;
        open_call(p, profile_routine_of(m, inside), resume, resume, m.frames[k].stack_base);
    }
}

}  // namespace nurlo::core
