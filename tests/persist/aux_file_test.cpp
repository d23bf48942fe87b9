// The auxiliary file store in-process: a temporary file opened with
// open_aux_file, operands set by hand and the result stored into global
// 0x10 of a version 5 machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "persist/persist.h"
#include "support/run_nurlo.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

// Saves and restores named tables through aux_save and aux_restore against a real temporary file,
// then checks the stored result, story memory and the exact file bytes. The file is a directory of
// 32 entries of 13 bytes, followed by 64-byte blocks; block n starts at byte 416 + 64 * n, and a
// table there begins with its big-endian length word. A test fills story memory with put_table,
// calls save or restore, which set the operands through run, and reads the file back by path. The
// tests share the global machine, so the fixture resets it and opens a new file for each one.
constexpr uint32_t name_address = 0x300;
constexpr uint32_t table_address = 0x1000;
// 32 entries of 13 bytes make 416; a free entry is one whose name reads as spaces.
const std::string empty_directory(416, ' ');

// A directory entry as stored: 11 name bytes and the first block.
std::string entry(const std::string& name, uint16_t block) {
    std::string e = name;
    // The block number is stored high byte first, so block 0x0120 becomes 0x01 0x20.
    e += static_cast<char>(block >> 8);
    e += static_cast<char>(block & 0xFF);
    return e;
}

std::string length_word(uint16_t length) {
    // The braces pick the initializer-list constructor, which gives exactly two characters;
    // parentheses would mean a repeat count and a character. A length of 10 gives 0x00 0x0A.
    return std::string{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
}

// Owns the open stream in machine.aux_file for the length of one test. A test that closes or
// replaces the stream must leave there either an open one or null, because TearDown closes
// whatever it finds.
class aux_store : public testing::Test {
protected:
    std::string path;

    void SetUp() override {
        reset_machine_state(machine);
        machine.version = 5;
        machine.globals_address = 0x200;
        path = make_temp_dir() + "/store.aux";
        ASSERT_TRUE(open_aux_file(machine, path.c_str()));
        ASSERT_NE(machine.aux_file, nullptr);
    }

    void TearDown() override {
        // The pointer is null when SetUp or use_file could not open the file, and fclose must not
        // be given null.
        if (machine.aux_file) std::fclose(machine.aux_file);
        machine.aux_file = nullptr;
    }

    // Reads by path and not through the machine's stream, so it sees only what has been flushed to
    // the file.
    std::string file() { return read_file(path); }

    // Reopens the store on a file whose bytes are given.
    void use_file(const std::string& bytes) {
        std::fclose(machine.aux_file);
        // Cleared before the reopen, so that a failure on the way does not leave TearDown a stream
        // that is already closed.
        machine.aux_file = nullptr;
        write_file(path, bytes);
        ASSERT_TRUE(open_aux_file(machine, path.c_str()));
    }

    // Addresses are 32 bits wide here, so a table that starts at 0xFFF0 goes on to 0x10000 and
    // does not wrap to 0.
    void put_table(uint32_t address, const std::vector<uint8_t>& bytes) {
        for (size_t k = 0; k < bytes.size(); k++) write_memory_byte(machine, address + static_cast<uint32_t>(k), bytes[k]);
    }

    // Runs one operation with the store byte at pc naming global 0x10.
    uint16_t run(void (*operation)(machine_state&), const std::string& name, uint32_t table, uint16_t count) {
        // The name is passed in story memory as a length byte followed by its characters, so "hi"
        // is 2, 'h', 'i' from 0x300 on.
        write_memory_byte(machine, name_address, static_cast<uint8_t>(name.size()));
        for (size_t k = 0; k < name.size(); k++) {
            write_memory_byte(machine, name_address + 1 + static_cast<uint32_t>(k), static_cast<uint8_t>(name[k]));
        }
        machine.operands[0] = 0x5555;  // not used
        machine.operands[1] = static_cast<uint16_t>(table);
        machine.operands[2] = count;
        machine.operands[3] = name_address;
        machine.operand_count = 4;
        machine.pc = 0x100;
        write_memory_byte(machine, 0x100, 0x10);
        // A value that no test expects as a result, so an operation that stores nothing cannot
        // pass for one that stored 0.
        write_global(machine, 0x10, 0xEEEE);
        operation(machine);
        // The operation must consume the one store byte. This is EXPECT because the fatal ASSERT
        // macros cannot be used in a function that returns a value.
        EXPECT_EQ(machine.pc, 0x101u);
        return read_global(machine, 0x10);
    }

    // Gives 1 when the table was written, and 0 for a failure as well as for a delete with a count
    // of 0.
    uint16_t save(const std::string& name, uint16_t count, uint32_t table = table_address) {
        return run(aux_save, name, table, count);
    }
    // Gives the number of bytes read into story memory, with 0 also standing for a table that was
    // not found.
    uint16_t restore(const std::string& name, uint16_t count, uint32_t table = table_address) {
        return run(aux_restore, name, table, count);
    }

    // The name has no terminator, so its length of 11 is given here.
    std::string entry_name() { return std::string(reinterpret_cast<char*>(machine.aux_entry_name), 11); }
    uint16_t entry_block(int k) {
        std::string f = file();
        // Goes through uint8_t because char may be signed, and a byte of 0x80 or more would then
        // spoil the other half of the word.
        return static_cast<uint16_t>((static_cast<uint8_t>(f[13 * k + 11]) << 8) | static_cast<uint8_t>(f[13 * k + 12]));
    }
};

// Values wrap modulo 256, so long tables repeat their pattern.
std::vector<uint8_t> counting(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v(n);
    for (size_t k = 0; k < n; k++) v[k] = static_cast<uint8_t>(first + k);
    return v;
}

TEST_F(aux_store, a_fresh_file_is_exactly_416_spaces) { EXPECT_EQ(file(), empty_directory); }

TEST_F(aux_store, opening_keeps_an_existing_file) {
    // One 13-byte entry and 403 spaces fill the 416-byte directory, so the length word lands at
    // the start of block 0.
    std::string bytes = entry("HI      AUX", 0) + std::string(403, ' ') + length_word(1) + "x";
    use_file(bytes);
    EXPECT_EQ(file(), bytes);
    EXPECT_EQ(restore("hi", 10), 1);
    EXPECT_EQ(read_memory_byte(machine, table_address), 'x');
}

TEST_F(aux_store, an_empty_existing_file_gets_an_empty_directory) {
    use_file("");
    EXPECT_EQ(file(), empty_directory);
    EXPECT_EQ(save("hi", 1), 1);
}

TEST(aux_open, fails_when_the_file_cannot_be_created) {
    reset_machine_state(machine);
    std::string path = make_temp_dir() + "/missing/store.aux";
    EXPECT_FALSE(open_aux_file(machine, path.c_str()));
    EXPECT_EQ(machine.aux_file, nullptr);
}

TEST_F(aux_store, saving_10_bytes_under_hi) {
    put_table(table_address, counting(10));
    EXPECT_EQ(save("hi", 10), 1);
    // The last block is not padded: the file ends after the tenth byte, at 416 + 2 + 10 = 428.
    std::string expected = entry("HI      AUX", 0) + std::string(403, ' ') + length_word(10);
    for (uint8_t b : counting(10)) expected += static_cast<char>(b);
    EXPECT_EQ(file(), expected);
}

// The stream is flushed after each save: another reader sees the table at
// once, not only when the process ends.
TEST_F(aux_store, a_save_reaches_the_file_before_exit) {
    put_table(table_address, {0xAB});
    ASSERT_EQ(save("flushed", 1), 1);
    std::string f = file();
    // 416 directory bytes, 2 for the length and 1 of data, which puts the data byte at offset 418.
    ASSERT_EQ(f.size(), 419u);
    EXPECT_EQ(static_cast<uint8_t>(f[418]), 0xAB);
    ASSERT_EQ(save("flushed", 0), 0);
    EXPECT_EQ(file().substr(0, 11), std::string(11, ' '));
}

TEST_F(aux_store, a_table_takes_its_length_word_and_bytes_in_whole_blocks) {
    // The length word counts towards the blocks: 62 bytes need 64 and fit in one, 63 need 65 and
    // take two, and 65535 need 65537 and take 1025. The block given to the second table shows how
    // many the first one took.
    struct {
        uint16_t count;
        uint16_t next_block;
    } cases[] = {{1, 1}, {62, 1}, {63, 2}, {126, 2}, {127, 3}, {65535, 1025}};
    for (const auto& c : cases) {
        use_file(empty_directory);
        ASSERT_EQ(save("first", c.count), 1) << c.count;
        ASSERT_EQ(save("second", 1), 1) << c.count;
        EXPECT_EQ(entry_block(0), 0) << c.count;
        EXPECT_EQ(entry_block(1), c.next_block) << c.count;
        // The second table is the last thing in the file and adds only its length word and one
        // byte, hence the 3.
        EXPECT_EQ(file().size(), 416u + 64u * c.next_block + 3u) << c.count;
    }
}

TEST_F(aux_store, the_table_bytes_come_from_story_memory) {
    // A table at the top of the 16-bit range runs on past 0xFFFF.
    std::vector<uint8_t> bytes = counting(40, 0x80);
    put_table(0xFFF0, bytes);
    ASSERT_EQ(save("top", 40, 0xFFF0), 1);
    // Wiped so that the bytes checked below can only have come from the file.
    put_table(0xFFF0, std::vector<uint8_t>(40, 0));
    EXPECT_EQ(restore("top", 40, 0xFFF0), 40);
    for (size_t k = 0; k < bytes.size(); k++) EXPECT_EQ(read_memory_byte(machine, 0xFFF0 + static_cast<uint32_t>(k)), bytes[k]);
}

TEST_F(aux_store, replacing_a_table_keeps_its_old_blocks_until_the_next_save) {
    put_table(table_address, counting(10, 1));
    ASSERT_EQ(save("a", 10), 1);  // entry 0, block 0
    put_table(table_address, counting(10, 21));
    ASSERT_EQ(save("b", 10), 1);  // entry 1, block 1
    put_table(table_address, counting(10, 41));
    ASSERT_EQ(save("a", 10), 1);  // entry 0 again, block 2: block 0 still counted
    EXPECT_EQ(file().substr(0, 13), entry("A       AUX", 2));
    EXPECT_EQ(entry_block(1), 1);
    put_table(table_address, counting(10, 61));
    ASSERT_EQ(save("c", 10), 1);  // entry 2, the freed block 0
    EXPECT_EQ(file().substr(26, 13), entry("C       AUX", 0));

    // The three live tables hold different value ranges, so a save that landed on another table's
    // block would show up here.
    struct {
        const char* name;
        uint8_t first;
    } tables[] = {{"a", 41}, {"b", 21}, {"c", 61}};
    for (const auto& t : tables) {
        put_table(table_address, std::vector<uint8_t>(10, 0));
        EXPECT_EQ(restore(t.name, 100), 10) << t.name;
        for (uint32_t k = 0; k < 10; k++) EXPECT_EQ(read_memory_byte(machine, table_address + k), t.first + k) << t.name;
    }
}

TEST_F(aux_store, first_fit_finds_a_gap_between_tables) {
    ASSERT_EQ(save("a", 100), 1);  // blocks 0-1
    ASSERT_EQ(save("b", 10), 1);   // block 2
    ASSERT_EQ(save("c", 10), 1);   // block 3
    ASSERT_EQ(save("a", 0), 0);    // frees blocks 0-1
    // 130 bytes and the length word make 132, so three blocks are needed and 4-6 are the first
    // free run. The directory is searched separately: d takes entry 0, which a left free.
    ASSERT_EQ(save("d", 130), 1);  // three blocks: no room at 0, goes after c
    ASSERT_EQ(save("e", 62), 1);   // one block: block 0
    ASSERT_EQ(save("f", 62), 1);   // block 1
    ASSERT_EQ(save("g", 62), 1);   // past e, f, b, c and d
    EXPECT_EQ(file().substr(0, 13), entry("D       AUX", 4));
    EXPECT_EQ(entry_block(1), 2);
    EXPECT_EQ(entry_block(2), 3);
    EXPECT_EQ(file().substr(39, 13), entry("E       AUX", 0));
    EXPECT_EQ(file().substr(52, 13), entry("F       AUX", 1));
    // Entry 5 starts at byte 5 * 13 = 65.
    EXPECT_EQ(file().substr(65, 13), entry("G       AUX", 7));
}

TEST_F(aux_store, a_full_directory_takes_only_a_name_it_holds) {
    for (int k = 0; k < 32; k++) {
        char name[8];
        std::snprintf(name, sizeof name, "t%d", k);
        ASSERT_EQ(save(name, 1), 1) << k;
    }
    std::string before = file();
    EXPECT_EQ(save("new", 1), 0);
    EXPECT_EQ(file(), before);
    put_table(table_address, {0x77});
    EXPECT_EQ(save("t5", 1), 1);
    // The entry is reused but not its block: the old block 5 still counts during the save and
    // blocks 0-31 are taken, so the new data goes to 32.
    EXPECT_EQ(file().substr(65, 13), entry("T5      AUX", 32));
    EXPECT_EQ(restore("t5", 1), 1);
    EXPECT_EQ(read_memory_byte(machine, table_address), 0x77);
}

TEST_F(aux_store, names_are_normalised_into_the_entry_name) {
    struct {
        const char* name;
        const char* normalised;
    } cases[] = {
        {"scores", "SCORES  AUX"},
        {"hi.dat", "HI      DAT"},
        {"", "        AUX"},
        {"abcdefghijkl", "ABCDEFGHAUX"},  // only the first 8 without a full stop
        {"abcdefghij.x", "ABCDEFGHXJ "},  // the extension overwrites i
        {"a.b.c", "A       C  "},
        {"n.long", "N       LON"},
        {"x-1 ~{", "X-1 ~{  AUX"},  // only a-z change case
    };
    // The directory is empty, so each restore misses, yet the normalised name is still left in
    // aux_entry_name to be checked.
    for (const auto& c : cases) {
        EXPECT_EQ(restore(c.name, 10), 0) << c.name;
        EXPECT_EQ(entry_name(), c.normalised) << c.name;
    }
}

TEST_F(aux_store, scores_names_select_one_entry_and_scores_dat_another) {
    put_table(table_address, {1, 2, 3});
    ASSERT_EQ(save("Scores", 3), 1);
    for (const char* name : {"Scores", "SCORES", "scores.aux", "scores"}) {
        put_table(table_address, {0, 0, 0});
        EXPECT_EQ(restore(name, 3), 3) << name;
        EXPECT_EQ(read_memory_byte(machine, table_address + 2), 3) << name;
    }
    EXPECT_EQ(restore("scores.dat", 3), 0);
    put_table(table_address, {9});
    ASSERT_EQ(save("scores.dat", 1), 1);
    EXPECT_EQ(file().substr(13, 13), entry("SCORES  DAT", 1));
    // Finds the AUX table with its 3 bytes, not the one-byte DAT table saved after it.
    EXPECT_EQ(restore("SCORES", 10), 3);
    EXPECT_EQ(read_memory_byte(machine, table_address), 1);
}

TEST_F(aux_store, restore_reads_at_most_the_count) {
    put_table(table_address, counting(10));
    ASSERT_EQ(save("hi", 10), 1);
    put_table(table_address, std::vector<uint8_t>(10, 0xCC));
    EXPECT_EQ(restore("hi", 4), 4);
    // Bytes past the count keep the 0xCC filler, though the stored table has ten.
    for (uint32_t k = 0; k < 10; k++) EXPECT_EQ(read_memory_byte(machine, table_address + k), k < 4 ? k + 1 : 0xCC) << k;
    EXPECT_EQ(restore("hi", 500), 10);
    EXPECT_EQ(restore("hi", 0), 0);
}

TEST_F(aux_store, a_count_of_0_deletes_the_table) {
    ASSERT_EQ(save("hi", 10), 1);
    size_t size = file().size();
    EXPECT_EQ(save("hi", 0), 0);
    EXPECT_EQ(file().substr(0, 11), std::string(11, ' '));
    EXPECT_EQ(file().size(), size);  // the file never shrinks
    EXPECT_EQ(restore("hi", 10), 0);
    EXPECT_EQ(save("other", 0), 0);  // nothing to delete: nothing changes
    EXPECT_EQ(file().substr(0, 11), std::string(11, ' '));
}

// Without an open file the operations must still store a result and step over the store byte, or
// the story would go on at the wrong address.
TEST(aux_no_file, save_and_restore_store_0) {
    reset_machine_state(machine);
    machine.version = 5;
    machine.globals_address = 0x200;
    for (auto operation : {aux_save, aux_restore}) {
        machine.operands[1] = table_address;
        machine.operands[2] = 10;
        machine.operands[3] = name_address;
        machine.pc = 0x100;
        write_memory_byte(machine, 0x100, 0x10);
        write_global(machine, 0x10, 0xEEEE);
        operation(machine);
        EXPECT_EQ(read_global(machine, 0x10), 0);
        EXPECT_EQ(machine.pc, 0x101u);
    }
}

// "." and the like normalise to eleven spaces, which is how a free entry
// reads: such a save would vanish and such a restore would read a free
// entry's junk.
TEST_F(aux_store, a_name_of_all_spaces_touches_nothing) {
    put_table(table_address, counting(5));
    // A full stop starts the extension and so replaces the default AUX, which is why these names
    // end up blank while an empty name does not.
    for (const char* name : {".", "   .", ".   "}) {
        EXPECT_EQ(save(name, 5), 0) << name;
        EXPECT_EQ(file(), empty_directory) << name;
        EXPECT_EQ(restore(name, 5), 0) << name;
    }
    // A free entry holding a block number over a real table.
    std::string bytes = entry("HI      AUX", 0) + std::string(403, ' ') + length_word(3) + "abc";
    use_file(bytes);
    put_table(table_address, {0, 0, 0});
    EXPECT_EQ(restore(".", 3), 0);
    EXPECT_EQ(read_memory_byte(machine, table_address), 0);
    EXPECT_EQ(file(), bytes);
}

TEST_F(aux_store, an_entry_pointing_past_the_end_restores_nothing) {
    std::string bytes = entry("HI      AUX", 5) + std::string(403, ' ');
    use_file(bytes);
    put_table(table_address, {0xCC});
    EXPECT_EQ(restore("hi", 10), 0);
    EXPECT_EQ(read_memory_byte(machine, table_address), 0xCC);
    // A new table does not land where that entry points.
    put_table(table_address, counting(62 * 8));
    ASSERT_EQ(save("big", 62 * 8), 1);
    // The stray entry still claims block 5, which leaves only blocks 0-4 before it. The new table
    // needs 498 bytes, or eight blocks, and so starts at 6.
    EXPECT_EQ(entry_block(1), 6);
    // Block 5 now lies inside the file, but no table was written there, so the result is still 0.
    EXPECT_EQ(restore("hi", 10), 0);
}

TEST_F(aux_store, a_table_cut_short_by_the_file_end_stores_what_was_read) {
    std::string bytes = entry("HI      AUX", 0) + std::string(403, ' ') + length_word(10) + "abcde";
    use_file(bytes);
    put_table(table_address, std::vector<uint8_t>(10, 0xCC));
    // The length word promises 10 bytes but the file holds 5, and the result counts those actually
    // read.
    EXPECT_EQ(restore("hi", 10), 5);
    EXPECT_EQ(read_memory_byte(machine, table_address + 4), 'e');
    EXPECT_EQ(read_memory_byte(machine, table_address + 5), 0xCC);
}

TEST_F(aux_store, a_failed_write_stores_0) {
    std::fclose(machine.aux_file);
    // A read-only stream still lets the directory be read, so the save gets as far as its writes
    // before it fails.
    machine.aux_file = std::fopen(path.c_str(), "rb");  // writes fail
    ASSERT_NE(machine.aux_file, nullptr);
    EXPECT_EQ(save("hi", 10), 0);
    EXPECT_EQ(file(), empty_directory);
}

TEST_F(aux_store, an_in_use_entry_with_length_0_keeps_its_block) {
    std::string bytes = entry("ZERO    AUX", 0) + std::string(403, ' ') + length_word(0);
    use_file(bytes);
    ASSERT_EQ(save("next", 5), 1);
    // The length word alone occupies a block, so block 0 is taken even though the table has no
    // bytes.
    EXPECT_EQ(entry_block(1), 1);
    EXPECT_EQ(restore("zero", 10), 0);
}

}  // namespace
