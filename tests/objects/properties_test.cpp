// Properties: size headers and find_property on small fixtures, and the
// property instructions run as stories.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "objects/objects_fixture.h"
#include "support/run_nurlo.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

void show(story_builder& b, operand x) {
    b.op(0xE6, {x});
    b.op(0xE5, {small(' ')});
}

// What find_property gives on the test machine, as a pair that prints.
using place = std::pair<uint32_t, int>;  // address, length
const place absent{0, 0};
place found(uint16_t object, uint8_t property) {
    found_property p = find_property(machine, object, property);
    return {p.address, static_cast<int>(p.length)};
}

// Each raw list holds one odd header first, then property 1 (one byte),
// so a wrong header length also misplaces property 1.
TEST(properties, size_headers_per_version) {
    struct header_case {
        int version;
        std::vector<uint8_t> header;
        uint8_t number;
        int length;
    };
    const header_case cases[] = {
        {3, {0x24}, 4, 2},
        {3, {0xE9}, 9, 8},
        {5, {0x44}, 4, 2},
        {5, {0x04}, 4, 1},
        {5, {0x84, 0x80}, 4, 64},
        {5, {0x84, 0x00}, 4, 64},   // bit 7 of the second byte does not matter here
        {5, {0xC4, 0x83}, 4, 3},    // bit 6 of the first is not part of the number
        {8, {0xBF, 0x85}, 63, 5},
        {9, {0xC4, 0x83}, 68, 3},
        {9, {0x44}, 4, 2},
        {10, {0xFF, 0xBF}, 127, 63},
        {10, {0x84, 0x80}, 4, 64},
    };
    for (const header_case& c : cases) {
        std::vector<uint8_t> raw = c.header;
        raw.insert(raw.end(), static_cast<size_t>(c.length), 0xAA);
        raw.push_back(0x01);  // property 1, one byte
        raw.push_back(0x5A);
        raw.push_back(0);
        std::vector<object_definition> list(1);
        list[0].name = "box";
        list[0].raw_properties = raw;
        story_builder b(c.version);
        b.objects({}, list);
        std::vector<uint8_t> image = b.finish();
        uint32_t start = b.address("object1_properties") + 3;  // length byte and one name word
        load_story(image);
        std::string what = "version " + std::to_string(c.version) + " header " + std::to_string(c.header[0]);
        uint32_t data = start + static_cast<uint32_t>(c.header.size());
        EXPECT_EQ(found(1, c.number), place(data, c.length)) << what;
        EXPECT_EQ(found(1, 1), place(data + c.length + 1, 1)) << what;
        EXPECT_EQ(found(1, 2), absent) << what;
    }
}

// Versions 1-8 keep lists in descending order and the walk stops at the
// first smaller number, so an entry out of order is never found; versions
// 9 and 10 walk the whole list and the first match wins. A miss gives no
// length either.
TEST(properties, lookup_stops_at_a_smaller_number_up_to_version_8) {
    for (int version : {3, 5, 8, 9, 10}) {
        std::vector<object_definition> list(2);
        list[0].properties = {{5, {1}}, {2, {1, 2, 3, 4}}, {9, {7, 7}}, {2, {9}}};
        story_builder b(version);
        b.objects({}, list);
        std::vector<uint8_t> image = b.finish();
        load_story(image);
        uint32_t list_start = b.address("object1_properties") + 1;
        bool sorted = version <= 8;
        std::string what = "version " + std::to_string(version);
        EXPECT_EQ(found(1, 2), place(list_start + (version <= 3 ? 3u : 4u), 4)) << what;
        uint32_t nine = list_start + (version <= 3 ? 8u : 9u);
        EXPECT_EQ(found(1, 9), sorted ? absent : place(nine, 2)) << what;
        EXPECT_EQ(found(1, 3), absent) << what;
        EXPECT_EQ(found(1, 7), absent) << what;
        EXPECT_EQ(found(2, 5), absent) << what;  // empty list
    }
}

// The property instructions follow the walk: with 9 placed after a
// smaller number, versions 1-8 give the default, write nothing and
// report no address; version 9 finds the entry.
TEST(properties, instructions_follow_the_descending_walk) {
    for (int version : {3, 5, 8, 9}) {
        std::vector<object_definition> list(1);
        list[0].properties = {{6, {0x11}}, {2, {0x12, 0x34}}, {9, {0x77, 0x88}}};
        std::vector<uint16_t> defaults(31);
        for (int i = 0; i < 31; i++) defaults[i] = static_cast<uint16_t>(100 + i);
        story_builder b(version);
        b.objects(defaults, list);
        b.start();
        b.op(0xD1, {small(1), small(9)}).store(0x10);  // get_prop
        show(b, var(0x10));
        b.op(0xD2, {small(1), small(9)}).store(0x10);  // get_prop_addr
        show(b, var(0x10));
        b.op(0xE3, {small(1), small(9), large(0x1111)});  // put_prop
        b.op(0xD1, {small(1), small(9)}).store(0x10);
        show(b, var(0x10));
        b.op(0xD1, {small(1), small(2)}).store(0x10);
        show(b, var(0x10));
        b.op(0xD3, {small(1), small(6)}).store(0x10);  // get_next_prop
        show(b, var(0x10));
        b.op(0xBA);
        std::vector<uint8_t> image = b.finish();
        uint32_t nine = b.address("object1_properties") + 1 + 6;
        run_result r = run_story(image);
        std::string expected = version <= 8 ? "108 0 108 4660 2 "
                                            : "30600 " + std::to_string(nine) + " 4369 4660 2 ";
        EXPECT_EQ(story_text(r), expected) << "version " << version;
    }
}

// A list with no terminator: first a run of entries to the end of story
// memory, then a run of 64-byte entries. Both walks end as "not found".
TEST(properties, list_without_terminator_ends_the_walk) {
    std::vector<object_definition> list(1);
    list[0].raw_properties = {0x41, 0x00, 0x00};
    for (uint8_t filler : {uint8_t{0x41}, uint8_t{0x80}}) {
        story_builder b(5);
        b.objects({}, list);
        std::vector<uint8_t> image = b.finish();
        uint32_t start = b.address("object1_properties") + 1;
        load_story(image);
        std::memset(machine.story_memory + start, filler, memory_size - start);
        EXPECT_EQ(found(1, 2), absent) << int{filler};
        place first = filler == 0x41 ? place(start + 1, 2) : place(start + 2, 64);
        EXPECT_EQ(found(1, filler & 0x3F), first) << int{filler};
    }
}

TEST(properties, unterminated_list_does_not_hang_a_story) {
    std::vector<object_definition> list(1);
    std::vector<uint8_t> raw;
    for (int i = 0; i < 400; i++) raw.insert(raw.end(), {0x41, 0x11, 0x22});  // property 1 again and again
    list[0].raw_properties = raw;
    // Code first, so that the list runs on into filler rather than code.
    story_builder b(5);
    b.start();
    b.op(0xD1, {small(1), small(3)}).store(0x10);  // missing: the default
    show(b, var(0x10));
    b.op(0xD3, {small(1), small(3)}).store(0x10);
    show(b, var(0x10));
    b.op(0xE3, {small(1), small(3), large(0x4242)});
    b.op(0xD1, {small(1), small(1)}).store(0x10);
    show(b, var(0x10));
    b.op(0xBA);
    b.objects({7, 8, 9}, list);
    b.fill(4000, 0x41);  // no 0 byte where the list would end
    b.end_dynamic();
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "9 0 4386 ");
    EXPECT_EQ(r.status, 0);
}

// get_prop on every kind of entry: 1-byte zero-extended, 2-byte, 4-byte
// and 64-byte (first two bytes), missing (the default), and the low 8
// bits of the operand for the search but all 16 for the default.
TEST(properties, get_prop_values_and_defaults) {
    std::vector<uint8_t> long_data(64, 0x33);
    long_data[0] = 0x12;
    long_data[1] = 0x34;
    std::vector<object_definition> list(1);
    list[0].properties = {{10, long_data}, {8, {0xAB, 0xCD}}, {5, {0x01, 0x02, 0x03, 0x04}}, {3, {0xFF}}};
    std::vector<uint16_t> defaults(63);
    for (int i = 0; i < 63; i++) defaults[i] = static_cast<uint16_t>(1000 + i);
    story_builder b(5);
    b.objects(defaults, list);
    b.start();
    for (uint16_t property : {3, 8, 5, 10, 7, 1, 63, 0x0105}) {
        b.op(0xD1, {small(1), large(property)}).store(0x10);
        show(b, var(0x10));
    }
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "255 -21555 258 4660 1006 1000 1062 258 ");
    EXPECT_EQ(r.err, "");
}

// For 0x0107 (searched as 7, not found) the default is word 0x106 of the
// defaults, which lies in the entries: the parent word of object 29.
TEST(properties, default_index_is_the_whole_operand) {
    std::vector<object_definition> list(40);
    list[0].properties = {{4, {1, 2}}};
    list[28].parent = 0x0102;
    story_builder b(5);
    b.objects({}, list);
    b.start();
    b.op(0xD1, {small(1), large(0x0107)}).store(0x10);
    show(b, var(0x10));
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "258 ");
}

// put_prop writes a byte to a 1-byte property and a word otherwise; longer
// properties keep their other bytes; a missing property is left alone.
TEST(properties, put_prop_widths_and_missing_property) {
    for (int version : {3, 5}) {
        std::vector<object_definition> list(1);
        list[0].properties = {{8, {0x00, 0x00}}, {5, {0x01, 0x02, 0x03, 0x04}}, {3, {0x00}}};
        story_builder b(version);
        b.objects({11, 22, 33, 44, 55, 66, 77}, list);
        b.start();
        b.op(0xE3, {small(1), small(3), large(0x1234)});
        b.op(0xE3, {small(1), small(8), large(0x1234)});
        b.op(0xE3, {small(1), small(5), large(0xBEEF)});
        b.op(0xE3, {small(1), small(7), large(0x5555)});
        for (uint8_t p : {3, 8, 5, 7}) {
            b.op(0xD1, {small(1), small(p)}).store(0x10);
            show(b, var(0x10));
        }
        b.op(0xD2, {small(1), small(5)}).store(0x11);
        b.op(0xD0, {var(0x11), small(2)}).store(0x10);
        show(b, var(0x10));
        b.op(0xD0, {var(0x11), small(3)}).store(0x10);
        show(b, var(0x10));
        b.op(0xD0, {small(0), small(0)}).store(0x10);  // the header is untouched
        show(b, var(0x10));
        b.op(0xBA);
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), "52 4660 -16657 77 3 4 " + std::to_string(version) + " ") << version;
    }
}

// get_prop_addr, get_prop_byte and get_prop_word, found and missing; the
// missing ones read story address 0.
TEST(properties, addresses_and_raw_reads) {
    std::vector<object_definition> list(1);
    list[0].properties = {{6, {0x81, 0x82, 0x83}}, {2, {0x7F}}};
    story_builder b(8);
    b.objects({}, list);
    b.start();
    b.op(0xD2, {small(1), small(6)}).store(0x10);
    b.op(0xC1, {var(0x10), address_of("object1_prop6")}).branch("addr_ok");
    b.print("bad-address ");
    b.label("addr_ok");
    b.op(0xD2, {small(1), small(9)}).store(0x10);
    show(b, var(0x10));
    b.op_extended(15, {small(1), small(6)}).store(0x10);
    show(b, var(0x10));
    b.op_extended(29, {small(1), small(6)}).store(0x10);
    show(b, var(0x10));
    b.op_extended(15, {small(1), small(2)}).store(0x10);
    show(b, var(0x10));
    // Missing: the same as reading address 0 directly.
    b.op_extended(15, {small(1), small(9)}).store(0x10);
    show(b, var(0x10));
    b.op_extended(29, {small(1), small(9)}).store(0x10);
    b.op(0xCF, {small(0), small(0)}).store(0x11);
    b.op(0xC1, {var(0x10), var(0x11)}).branch("word_ok");
    b.print("bad-word ");
    b.label("word_ok");
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "0 129 -32382 127 8 ");
    EXPECT_EQ(r.err, "");
}

// get_next_prop from 0, along the list, after the last, on an empty list
// and for a property the object lacks, in each header scheme.
TEST(properties, get_next_prop_walks_the_list) {
    struct next_case {
        int version;
        std::vector<std::pair<int, std::vector<uint8_t>>> properties;
        std::vector<uint16_t> asked;
        const char* expected;
    };
    const next_case cases[] = {
        {3, {{31, {1, 2}}, {18, {1}}, {9, {1, 2, 3, 4, 5, 6, 7, 8}}}, {0, 31, 18, 9, 4}, "31 18 9 0 0 "},
        {5, {{63, std::vector<uint8_t>(64, 1)}, {40, {1}}, {2, {1, 2, 3}}}, {0, 63, 40, 2, 0x0128}, "63 40 2 0 2 "},
        {9, {{100, {1}}, {5, {1, 2}}, {68, {1, 2, 3}}, {3, {4}}}, {0, 100, 5, 68, 3}, "100 5 68 3 0 "},
        {10, {{127, std::vector<uint8_t>(64, 2)}}, {0, 127, 1}, "127 0 0 "},
        {5, {}, {0, 1}, "0 0 "},
    };
    for (const next_case& c : cases) {
        std::vector<object_definition> list(1);
        list[0].properties = c.properties;
        story_builder b(c.version);
        b.objects({}, list);
        b.start();
        for (uint16_t p : c.asked) {
            b.op(0xD3, {small(1), large(p)}).store(0x10);
            show(b, var(0x10));
        }
        b.op(0xBA);
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), c.expected) << "version " << c.version;
    }
}

// get_prop_len reads the byte before the data as a size header.
TEST(properties, get_prop_len_per_header) {
    struct len_case {
        int version;
        std::vector<uint8_t> header;
        int expected;
    };
    const len_case cases[] = {
        {3, {0x24}, 2}, {3, {0xE9}, 8}, {3, {0x01}, 1},
        {5, {0x04}, 1}, {5, {0x44}, 2}, {5, {0x84, 0x80}, 64}, {5, {0x84, 0x00}, 1}, {5, {0x84, 0x85}, 5},
        {9, {0xC4, 0x83}, 3}, {10, {0xFF, 0x80}, 64},
    };
    for (const len_case& c : cases) {
        std::vector<uint8_t> raw = c.header;
        raw.insert(raw.end(), 64, 0x11);
        raw.push_back(0);
        std::vector<object_definition> list(1);
        list[0].raw_properties = raw;
        story_builder b(c.version);
        b.objects({}, list);
        b.start();
        uint32_t data = b.address("object1_properties") + 1 + static_cast<uint32_t>(c.header.size());
        b.op(0x84, {large(static_cast<uint16_t>(data))}).store(0x10);
        show(b, var(0x10));
        b.op(0x84, {small(0)}).store(0x10);
        show(b, var(0x10));
        b.op(0xBA);
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), std::to_string(c.expected) + " 0 ")
            << "version " << c.version << " header " << int{c.header[0]};
    }
}

// Versions 9 and 10: scaled property tables, numbers above 63, and the
// whole chain of property instructions over them.
TEST(properties, large_versions_round_trip) {
    for (int version : {9, 10}) {
        std::vector<object_definition> list(2);
        list[0].name = "crate";
        list[0].properties = {{100, {0x00, 0x10, 0x20}}, {70, {0x05}}, {4, {0x00, 0x07}}};
        list[1].name = "shelf";
        story_builder b(version);
        b.objects({}, list);
        b.start();
        b.op(0xE3, {small(1), small(100), large(0x0203)});
        b.op(0xE3, {small(1), small(70), large(0x0109)});
        for (uint8_t p : {100, 70, 4}) {
            b.op(0xD1, {small(1), small(p)}).store(0x10);
            show(b, var(0x10));
        }
        b.op(0xD2, {small(1), small(100)}).store(0x11);
        b.op(0x84, {var(0x11)}).store(0x10);
        show(b, var(0x10));
        b.op(0xD3, {small(1), small(70)}).store(0x10);
        show(b, var(0x10));
        b.op(0xCE, {small(1), small(2)});
        b.op(0x83, {small(1)}).store(0x10);
        show(b, var(0x10));
        b.op(0x8A, {small(1)});
        b.op(0xBA);
        run_result r = run_story(b.finish(), {"-d"});
        EXPECT_EQ(story_text(r), "515 9 7 3 4 2 crate") << version;
        std::string finds;
        for (int p : {100, 70, 100, 70, 4, 100, 70}) finds += "\n** Finding property " + std::to_string(p) + " of object 1.\n";
        EXPECT_EQ(r.err, finds + "\n** Attaching 1 to 2.\n") << version;
    }
}

// One trace line per search, property number as its low 8 bits; the first
// property of get_next_prop 0 needs no search.
TEST(properties, find_trace_lines) {
    std::vector<object_definition> list(3);
    list[2].properties = {{4, {1, 2}}};
    story_builder b(3);
    b.objects({}, list);
    b.start();
    b.op(0xD1, {small(3), large(0x0204)}).store(0x10);
    b.op(0xD3, {small(3), small(0)}).store(0x10);
    b.op(0xD2, {small(2), small(9)}).store(0x10);
    b.op(0xBA);
    run_result r = run_story(b.finish(), {"-d"});
    EXPECT_EQ(story_text(r), "");
    EXPECT_EQ(r.err, "\n** Finding property 4 of object 3.\n\n** Finding property 9 of object 2.\n");
}

}  // namespace
