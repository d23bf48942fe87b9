// Stories wrapped in Blorb files, whole and damaged.
#include <gtest/gtest.h>

#include <string>

#include "startup/startup.h"
#include "support/run_nurlo.h"
#include "support/story_builder.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

void put32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

std::string chunk(const std::string& id, const std::string& data) {
    std::string s = id;
    put32(s, static_cast<uint32_t>(data.size()));
    s += data;
    if (data.size() & 1) s += '\0';
    return s;
}

// A Blorb with a resource index first, then a picture chunk, then the
// executable chunk of the given type.
std::string blorb(const std::string& exec_type, const std::string& exec_data, bool with_index = true,
                  const std::string& picture_data = "xyz") {
    std::string picture = chunk("PNG ", picture_data);
    size_t index_size = 8 + 4 + 2 * 12;
    size_t picture_at = 12 + (with_index ? index_size : 0);
    size_t exec_at = picture_at + picture.size();
    std::string index;
    put32(index, 2);
    index += "Pict";
    put32(index, 1);
    put32(index, static_cast<uint32_t>(picture_at));
    index += "Exec";
    put32(index, 0);
    put32(index, static_cast<uint32_t>(exec_at));
    std::string body = "IFRS" + (with_index ? chunk("RIdx", index) : "") + picture + chunk(exec_type, exec_data);
    std::string file = "FORM";
    put32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

std::string story_bytes() {
    story_builder b(5);
    b.start();
    b.op(0xBD).branch("verified");  // verify reads the chunk, not the file
    b.op(0x00);
    b.label("verified");
    b.op(0xE5, {small('o')});
    b.op(0xE5, {small('k')});
    // One restart only: the mark lives in the header, which restart keeps.
    b.op(0xD0, {small(0), small(0x3F)}).store(0x10);
    b.op(0xC1, {var(0x10), small(1)}).branch("done");
    b.op(0xE2, {small(0), small(0x3F), small(1)});
    b.op(0xB7);  // restart reloads from the chunk
    b.label("done");
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    return std::string(image.begin(), image.end());
}

run_result run_file(const std::string& bytes, const std::string& name) {
    std::string dir = make_temp_dir();
    write_file(dir + "/" + name, bytes);
    return run_nurlo({name}, "", dir);
}

TEST(blorb, runs_the_zcod_chunk_as_the_story) {
    run_result bare = run_file(story_bytes(), "story.z5");
    run_result wrapped = run_file(blorb("ZCOD", story_bytes()), "story.zblorb");
    EXPECT_EQ(bare.out, "\nokok");
    EXPECT_EQ(wrapped.out, bare.out);
    EXPECT_EQ(wrapped.err, "");
    EXPECT_EQ(wrapped.status, 0);
}

// The difference stream of a save file is coded against the story image,
// so a game saved from a Blorb is the same file as one saved from the bare
// story, and each restores into the other.
TEST(blorb, save_files_do_not_depend_on_the_wrapping) {
    story_builder b(5);
    b.label("counter");
    b.word(0);
    b.start();
    b.op(0xE1, {address_of("counter"), small(0), large(0x4242)});  // storew: a changed byte to save
    b.op(0xB5).store(0x10);                                      // save -> g0
    b.op(0xE6, {var(0x10)});
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    std::string bare(image.begin(), image.end());
    std::string saved[2];
    const std::string names[2] = {"story.z5", "story.zblorb"};
    for (int i = 0; i < 2; i++) {
        std::string dir = make_temp_dir();
        write_file(dir + "/" + names[i], i == 0 ? bare : blorb("ZCOD", bare));
        run_result r = run_nurlo({names[i]}, "game.sav\n", dir);
        EXPECT_EQ(r.out, "\n\n*** Save? 1") << names[i];
        saved[i] = read_file(dir + "/game.sav");
    }
    EXPECT_FALSE(saved[0].empty());
    EXPECT_EQ(saved[0], saved[1]);
}

TEST(blorb, refuses_files_without_a_z_machine_story_or_damaged) {
    std::string good = blorb("ZCOD", story_bytes());
    std::string truncated = good.substr(0, good.size() - 10);
    std::string long_form = good;
    long_form[7] = static_cast<char>(long_form[7] + 40);  // FORM length past the file
    std::string bad_exec = good;
    bad_exec[12 + 8 + 4 + 12 + 8] = 0x7F;  // Exec start far past the file
    std::string bad_count = good;
    bad_count[12 + 8 + 3] = 9;  // more index entries than the chunk holds
    struct refusal {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const refusal cases[] = {
        {"a Glulx executable", blorb("GLUL", "glulx"), "\n*** No Z-machine story in Blorb file: s.blb\n"},
        {"no index", blorb("ZCOD", story_bytes(), false), "\n*** Damaged Blorb file: s.blb\n"},
        {"truncated", truncated, "\n*** Damaged Blorb file: s.blb\n"},
        {"form length", long_form, "\n*** Damaged Blorb file: s.blb\n"},
        {"exec start", bad_exec, "\n*** Damaged Blorb file: s.blb\n"},
        {"entry count", bad_count, "\n*** Damaged Blorb file: s.blb\n"},
    };
    for (const refusal& c : cases) {
        run_result r = run_file(c.bytes, "s.blb");
        EXPECT_EQ(r.err, c.message) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// Start-up keeps only the story's chunk, and the size limit is the
// story's, not the file's.
TEST(blorb, load_story_keeps_the_zcod_chunk_alone) {
    std::string image = story_bytes();
    std::string big(memory_size + 1, 'p');
    struct load_case {
        const char* what;
        std::string file;
        story_load result;
    };
    const load_case cases[] = {
        {"a story", blorb("ZCOD", image), story_load::loaded},
        {"a file larger than story memory", blorb("ZCOD", image, true, big), story_load::loaded},
        {"a story larger than story memory", blorb("ZCOD", big), story_load::too_large},
        {"a Glulx executable", blorb("GLUL", "glulx"), story_load::no_story_in_blorb},
        {"no index", blorb("ZCOD", image, false), story_load::damaged_blorb},
    };
    std::string path = make_temp_dir() + "/s.blb";
    for (const load_case& c : cases) {
        write_file(path, c.file);
        story* s = nullptr;
        EXPECT_EQ(load_story(path.c_str(), &s), c.result) << c.what;
        if (c.result == story_load::loaded) {
            ASSERT_NE(s, nullptr) << c.what;
            EXPECT_EQ(std::string(s->bytes, s->bytes + s->size), image) << c.what;
        } else {
            EXPECT_EQ(s, nullptr) << c.what;
        }
        free_story(s);
    }
}

}  // namespace
