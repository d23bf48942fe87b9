// Instructions that do much work at once end a harness's run as soon as
// the same number of plain instructions would: verify over a long story,
// a search of a damaged dictionary, the spaces of a wide left margin, a
// long table copied, scanned or printed, a long auxiliary save, a walk of
// a cyclic sibling chain. Each runs in a
// loop that counts its passes in global 0x10, on the story harness's
// bound. Before the work was charged, each ran thousands of passes (the
// verify and tokenise loops for more than ten seconds under the
// sanitizers).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "support/opcodes.h"
#include "support/story_builder.h"
#include "vm/machine_state.h"

using namespace nurlo::core;

using namespace nurlo_fuzz;
using namespace nurlo_test;

namespace {

constexpr uint64_t limit = 30000;  // the story harness's bound
constexpr double seconds_allowed = 2;
constexpr uint8_t passes = 0x10;  // global 0

struct heavy_case {
    const char* name;
    int version;
    // Lays out the data the loop needs (before the code), and returns the
    // least work one pass does: bytes, entries or characters.
    uint64_t (*prepare)(story_builder& b);
    // Emits the heavy instruction(s) of one pass.
    void (*pass)(story_builder& b);
};

// A length word claiming 0xFFFF units and a checksum that does not match:
// every verify sums the whole length again.
uint64_t long_story(story_builder& b) {
    b.set_header_word(0x1A, 0xFFFF);
    return 0xFFFFull * 8 - 64;
}

// 63,783 entries claimed by a dictionary of one, and a word it does not
// hold: every search reads all of them.
constexpr uint16_t damaged_entry_count = 63783;
uint64_t damaged_dictionary(story_builder& b) {
    b.dictionary("", {"lamp"});
    uint32_t count = b.address("dictionary") + 2;
    b.image()[count] = damaged_entry_count >> 8;
    b.image()[count + 1] = damaged_entry_count & 0xFF;
    b.label("text");
    b.bytes({8, 4, 'z', 'z', 'z', 'z'});
    b.label("parse");
    b.bytes({1, 0, 0, 0, 0, 0});
    return damaged_entry_count;
}

// A left margin of 10,725: at least two newlines a pass, each followed by
// that many spaces.
constexpr uint16_t margin = 10725;
uint64_t wide_margin(story_builder&) { return 2 * margin; }

constexpr uint16_t table_bytes = 32000;
uint64_t long_table(story_builder& b) {
    b.label("name");
    b.bytes({4, 'd', 'a', 't', 'a'});
    b.label("table");
    b.fill(table_bytes);
    return table_bytes;
}

void verify_pass(story_builder& b) { b.op(op_verify).branch("loop", false, true); }

void tokenise_pass(story_builder& b) { b.op(op_tokenise, {address_of("text"), address_of("parse")}); }

void margin_pass(story_builder& b) {
    b.op_extended(ext_set_margins, {large(margin), small(0), small(0)});
    b.print("a");
    b.op(op_new_line);
}

// A zero fill, the form that takes a count up to 65535.
void copy_pass(story_builder& b) { b.op(op_copy_table, {address_of("table"), small(0), large(table_bytes)}); }

void scan_pass(story_builder& b) {
    b.op(op_scan_table, {small(1), address_of("table"), large(table_bytes), small(1)}).store(0x11).branch("loop", true, true);
}

// print_table over the zero bytes of the table: prints nothing, so only
// the bytes read count.
void print_table_pass(story_builder& b) {
    b.op(op_print_table, {address_of("table"), large(table_bytes), small(1)});
}

void aux_save_pass(story_builder& b) {
    b.op_extended(ext_save, {small(0), address_of("table"), large(table_bytes), address_of("name")}).store(0x11);
}

// Object 2's sibling is itself and object 3 claims a parent whose chain
// does not hold it: every removal walks the cycle to the walk's limit.
constexpr uint64_t sibling_walk_limit = 65536;
uint64_t cyclic_siblings(story_builder& b) {
    object_definition box, looped, stray;
    box.child = 2;
    looped.parent = 1;
    looped.sibling = 2;
    b.objects({}, {box, looped, stray});
    return sibling_walk_limit;
}

// Object 3's parent word (version 5: after 63 defaults, two 14-byte
// entries and the six attribute bytes) is set again before each removal.
void remove_pass(story_builder& b) {
    b.op(op_storew, {address_of("objects"), small((126 + 2 * 14 + 6) / 2), small(1)});
    b.op(op_remove_obj, {small(3)});
}

// A plain loop of inc and jump: every instruction counts once, and
// nothing else counts.
uint64_t no_data(story_builder&) { return 0; }
void no_pass(story_builder&) {}

const heavy_case cases[] = {
    {"a plain loop", 5, no_data, no_pass},
    {"verify over a long story", 8, long_story, verify_pass},
    {"tokenise over a damaged dictionary", 5, damaged_dictionary, tokenise_pass},
    {"a wide left margin", 5, wide_margin, margin_pass},
    {"copy_table of a long table", 5, long_table, copy_pass},
    {"scan_table of a long table", 5, long_table, scan_pass},
    {"auxiliary save of a long table", 5, long_table, aux_save_pass},
    {"print_table of a long table of zeros", 5, long_table, print_table_pass},
    {"a removal along a cyclic sibling chain", 5, cyclic_siblings, remove_pass},
};

// The loop: counts a pass, runs it, and goes round.
std::vector<uint8_t> build(const heavy_case& c, uint64_t& work) {
    story_builder b(c.version);
    work = c.prepare(b);
    b.start();
    b.label("loop");
    b.op(op_inc, {small(passes)});
    c.pass(b);
    b.jump("loop");
    return b.finish();
}

}  // namespace

int main() {
    int failures = 0;
    for (const heavy_case& c : cases) {
        uint64_t work = 0;
        std::vector<uint8_t> image = build(c, work);
        clear_sandbox();
        put_file("story", image);
        unsigned counted = 0;
        auto started = std::chrono::steady_clock::now();
        run_end end = run_bounded({"-a", sandbox_path("aux"), sandbox_path("story")}, nullptr, 0, limit, {},
                                  [&](machine_state& m) { counted = read_memory_word(m, m.globals_address); });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        // The pass the bound ends in is counted too.
        unsigned least = work == 0 ? limit / 2 : 1;
        unsigned most = work == 0 ? limit / 2 : static_cast<unsigned>(limit / work + 1);
        bool ok = end == run_end::bound && counted >= least && counted <= most && seconds < seconds_allowed;
        std::fprintf(stderr, "%-36s %s: %u passes (%u to %u), %.3f s\n", c.name, ok ? "ok" : "FAILED", counted,
                     least, most, seconds);
        if (end != run_end::bound) std::fprintf(stderr, "    the run did not end at the bound\n");
        if (!ok) failures++;
    }
    return failures == 0 ? 0 : 1;
}
