// EXT save and restore with operands in built stories, run with and
// without option -a.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_nurlo.h"
#include "support/story_builder.h"

using namespace nurlo_test;

namespace {

// Builds stories that save ten bytes to an auxiliary file and restore them into a buffer, then
// checks the printed numbers and the file's bytes. Each story lays out its data before its code
// and passes each result through variable 0x10 to print it. The buffer is prefilled with 0xEE, so
// 238 in the output marks a byte restore did not write.
const std::vector<uint8_t> table_bytes = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};

// The table, its name and an empty buffer in dynamic memory; the code
// prints each result on a line of its own.
void data_area(story_builder& b) {
    b.label("table");
    b.bytes(table_bytes);
    b.label("name");
    // The length byte comes first; the file holds the name in upper case.
    b.bytes({6, 'S', 'c', 'o', 'r', 'e', 's'});
    b.label("buffer");
    b.fill(16, 0xEE);
}

void print_global(story_builder& b) {
    b.op(0xE6, {var(0x10)});
    b.op(0xBB);
}

void restore_and_print(story_builder& b, uint8_t count) {
    b.op(0x01, {small(0), address_of("buffer"), small(count), address_of("name")}).store(0x10);
    print_global(b);
    // Offsets 0 and 9 match the table's ends; 10 lies just past it and exposes a restore that
    // writes too much.
    for (uint8_t k : {0, 9, 10}) {
        b.op(0xD0, {address_of("buffer"), small(k)}).store(0x10);  // loadb
        print_global(b);
    }
}

std::vector<uint8_t> save_then_restore_story(int version) {
    story_builder b(version);
    data_area(b);
    b.start();
    b.op(0x00, {small(0), address_of("table"), small(10), address_of("name")}).store(0x10);
    print_global(b);
    // Asks for 12 bytes though 10 were saved, so the result must be 10.
    restore_and_print(b, 12);
    b.op(0xBA);
    return b.finish();
}

std::vector<uint8_t> restore_story(int version, uint8_t count) {
    story_builder b(version);
    data_area(b);
    b.start();
    restore_and_print(b, count);
    b.op(0xBA);
    return b.finish();
}

std::string stored_file() {
    std::string f = "SCORES  AUX";
    f += std::string(2, '\0');
    // 11 + 2 + 403 = 416 bytes come before the data length, 10, high byte first.
    f += std::string(403, ' ');
    f += std::string{'\0', '\x0a'};
    for (uint8_t b : table_bytes) f += static_cast<char>(b);
    return f;
}

TEST(aux_story, saves_and_restores_a_table_through_the_file) {
    for (int version : {5, 8}) {
        std::string dir = make_temp_dir();
        std::string path = dir + "/scores.aux";
        run_result r = run_story(save_then_restore_story(version), {"-a", path});
        EXPECT_EQ(story_text(r), "1\r\n10\r\n10\r\n100\r\n238\r\n") << version;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(path), stored_file()) << version;

        // A later run reads the table back; a smaller count reads less.
        r = run_story(restore_story(version, 3), {"-a", path});
        // Only offsets 0 to 2 are written, so 9 and 10 still read 238.
        EXPECT_EQ(story_text(r), "3\r\n10\r\n238\r\n238\r\n") << version;
        EXPECT_EQ(read_file(path), stored_file()) << version;
    }
}

TEST(aux_story, without_option_a_both_store_0) {
    run_result r = run_story(save_then_restore_story(5));
    EXPECT_EQ(story_text(r), "0\r\n0\r\n238\r\n238\r\n238\r\n");
    EXPECT_EQ(r.status, 0);
}

TEST(aux_story, a_name_not_in_the_file_restores_nothing) {
    std::string path = make_temp_dir() + "/empty.aux";
    run_result r = run_story(restore_story(5, 10), {"-a", path});
    EXPECT_EQ(story_text(r), "0\r\n238\r\n238\r\n238\r\n");
    // A run that only restores still leaves 416 spaces, with no name or data.
    EXPECT_EQ(read_file(path), std::string(416, ' '));
}

}  // namespace
