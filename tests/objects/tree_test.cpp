// The object tree: move_object on small fixtures, and the tree and
// attribute instructions run as stories.
#include <gtest/gtest.h>

#include <string>

#include "objects/objects_fixture.h"
#include "support/run_nurlo.h"
#include "support/test_machine.h"

using namespace nurlo::core;

using namespace nurlo_test;

namespace {

// Object 1 holds 2, 3, 4 in that order; 5 holds 6; 7 stands alone.
std::vector<object_definition> family() {
    std::vector<object_definition> list(7);
    list[0].child = 2;
    list[1] = {1, 3, 0, {}, "", {}, {}};
    list[2] = {1, 4, 0, {}, "", {}, {}};
    list[3] = {1, 0, 0, {}, "", {}, {}};
    list[4].child = 6;
    list[5] = {5, 0, 0, {}, "", {}, {}};
    return list;
}

std::vector<uint8_t> family_story(int version) {
    story_builder b(version);
    b.objects({}, family());
    b.start();
    b.op(0xBA);
    return b.finish();
}

TEST(object_tree, move_object_relinks_first_middle_and_last_child) {
    struct move_case {
        const char* what;
        uint16_t object, destination;
        links expected[7];
    };
    const move_case cases[] = {
        {"first child to another parent", 2, 5,
         {{0, 0, 3}, {5, 6, 0}, {1, 4, 0}, {1, 0, 0}, {0, 0, 2}, {5, 0, 0}, {0, 0, 0}}},
        {"middle child relinks the first to the third", 3, 5,
         {{0, 0, 2}, {1, 4, 0}, {5, 6, 0}, {1, 0, 0}, {0, 0, 3}, {5, 0, 0}, {0, 0, 0}}},
        {"last child", 4, 7,
         {{0, 0, 2}, {1, 3, 0}, {1, 0, 0}, {7, 0, 0}, {0, 0, 6}, {5, 0, 0}, {0, 0, 4}}},
        {"a child of the destination goes to the front", 4, 1,
         {{0, 0, 4}, {1, 3, 0}, {1, 0, 0}, {1, 2, 0}, {0, 0, 6}, {5, 0, 0}, {0, 0, 0}}},
        {"removing a middle child", 3, 0,
         {{0, 0, 2}, {1, 4, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 6}, {5, 0, 0}, {0, 0, 0}}},
        {"an only child leaves its parent empty", 6, 0,
         {{0, 0, 2}, {1, 3, 0}, {1, 4, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"a parentless object", 7, 0,
         {{0, 0, 2}, {1, 3, 0}, {1, 4, 0}, {1, 0, 0}, {0, 0, 6}, {5, 0, 0}, {0, 0, 0}}},
    };
    for (int version : {3, 5, 9}) {
        std::vector<uint8_t> image = family_story(version);
        for (const move_case& c : cases) {
            load_story(image);
            move_object(machine, c.object, c.destination);
            for (uint16_t n = 1; n <= 7; n++) {
                EXPECT_EQ(links_of(n), c.expected[n - 1]) << c.what << ", version " << version << ", object " << n;
            }
        }
    }
}

// A parentless object may still carry a stale sibling: removal clears it.
TEST(object_tree, remove_of_parentless_object_clears_its_sibling) {
    std::vector<object_definition> list(2);
    list[0].sibling = 2;
    story_builder b(5);
    b.objects({}, list);
    load_story(b.finish());
    move_object(machine, 1, 0);
    EXPECT_EQ(links_of(1), (links{0, 0, 0}));
}

// The parent does not list the object: the chain stays as it was, and the
// object still takes its new place.
TEST(object_tree, object_missing_from_its_parents_chain) {
    std::vector<object_definition> list(4);
    list[0].child = 2;
    list[1] = {1, 0, 0, {}, "", {}, {}};
    list[2] = {1, 0, 0, {}, "", {}, {}};
    story_builder b(5);
    b.objects({}, list);
    load_story(b.finish());
    move_object(machine, 3, 4);
    EXPECT_EQ(links_of(1), (links{0, 0, 2}));
    EXPECT_EQ(links_of(2), (links{1, 0, 0}));
    EXPECT_EQ(links_of(3), (links{4, 0, 0}));
    EXPECT_EQ(links_of(4), (links{0, 0, 3}));
}

// 2 and 3 point at each other and the object is not among them: the walk
// must stop on its own.
TEST(object_tree, cyclic_sibling_chain_ends_the_walk) {
    for (int version : {3, 5}) {
        std::vector<object_definition> list(4);
        list[0].child = 2;
        list[1] = {1, 3, 0, {}, "", {}, {}};
        list[2] = {1, 2, 0, {}, "", {}, {}};
        list[3] = {1, 0, 0, {}, "", {}, {}};
        story_builder b(version);
        b.objects({}, list);
        load_story(b.finish());
        move_object(machine, 4, 0);
        EXPECT_EQ(links_of(4), (links{0, 0, 0})) << version;
        EXPECT_EQ(links_of(2), (links{1, 3, 0})) << version;
        EXPECT_EQ(links_of(3), (links{1, 2, 0})) << version;
    }
}

// Versions 1-3 keep 8-bit tree fields; later versions keep all 16 bits.
TEST(object_tree, field_width_per_version) {
    std::vector<object_definition> list(2);
    {
        story_builder b(3);
        b.objects({}, list);
        load_story(b.finish());
        move_object(machine, 1, 0x0102);
        EXPECT_EQ(object_parent(machine, 1), 0x02);
        EXPECT_EQ(object_child(machine, 0x0102), 1);
    }
    {
        story_builder b(5);
        b.objects({}, list);
        load_story(b.finish());
        move_object(machine, 1, 0x0102);
        EXPECT_EQ(object_parent(machine, 1), 0x0102);
        EXPECT_EQ(object_child(machine, 0x0102), 1);
    }
}

void show(story_builder& b, operand x) {
    b.op(0xE6, {x});
    b.op(0xE5, {small(' ')});
}

// get_sibling, get_child (store and branch), get_parent and jin over the
// family fixture, in every table layout.
TEST(object_tree, navigation_instructions) {
    for (int version : {1, 3, 4, 5, 7, 8, 9, 10}) {
        story_builder b(version);
        b.objects({}, family());
        b.start();
        struct nav { int code; uint8_t object; };
        const nav navs[] = {{0x81, 2}, {0x81, 4}, {0x82, 1}, {0x82, 7}, {0x83, 6}, {0x83, 1}};
        int n = 0;
        for (const nav& c : navs) {
            b.op(c.code, {small(c.object)}).store(0x10);
            if (c.code != 0x83) {
                std::string next = "next" + std::to_string(n++);
                b.branch(next);
                b.label(next);
            }
            show(b, var(0x10));
        }
        // The branches of get_sibling and get_child.
        b.op(0x81, {small(4)}).store(0x10).branch("s_taken");
        b.print("s0 ");
        b.label("s_taken");
        b.op(0x82, {small(5)}).store(0x10).branch("c_taken");
        b.print("c0 ");
        b.label("c_taken");
        b.print("c1 ");
        b.op(0xC6, {small(3), small(1)}).branch("jin_yes");
        b.print("jin-no ");
        b.label("jin_yes");
        b.op(0xC6, {small(3), small(5)}).branch("jin_bad");
        b.print("jin-ok ");
        b.label("jin_bad");
        b.op(0xC6, {small(7), small(0)}).branch("top", true);
        b.print("top-no");
        b.label("top");
        b.op(0xBA);
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), "3 0 2 0 5 0 s0 c1 jin-ok ") << version;
        EXPECT_EQ(r.err, "");
    }
}

// Attribute 0 is the top bit of byte 0; the last one is the low bit of
// the field's last byte; numbers past the field reach the parent byte.
TEST(object_tree, attribute_bits) {
    struct attr_case {
        int version;
        uint16_t attribute;
        uint32_t byte;  // offset in the entry
        uint8_t bit;
    };
    const attr_case cases[] = {
        {3, 0, 0, 0x80}, {3, 31, 3, 0x01}, {3, 32, 4, 0x80},
        {5, 0, 0, 0x80}, {5, 47, 5, 0x01}, {5, 9, 1, 0x40}, {10, 47, 5, 0x01},
    };
    for (const attr_case& c : cases) {
        story_builder b(c.version);
        std::vector<object_definition> list(2);
        b.objects({}, list);
        b.start();
        uint32_t entry = b.address("objects") + (c.version <= 3 ? 62 : 126);
        // set, test, show the entry byte, clear, test again, show again.
        b.op(0xCB, {small(1), large(c.attribute)});
        b.op(0xCA, {small(1), large(c.attribute)}).branch("set");
        b.print("unset ");
        b.label("set");
        b.op(0xD0, {large(static_cast<uint16_t>(entry + c.byte)), small(0)}).store(0x10);
        show(b, var(0x10));
        b.op(0xCA, {small(2), large(c.attribute)}).branch("other");
        b.print("clean ");
        b.label("other");
        b.op(0xCC, {small(1), large(c.attribute)});
        b.op(0xCA, {small(1), large(c.attribute)}).branch("still");
        b.op(0xD0, {large(static_cast<uint16_t>(entry + c.byte)), small(0)}).store(0x10);
        show(b, var(0x10));
        b.label("still");
        b.op(0xBA);
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), std::to_string(c.bit) + " clean 0 ")
            << "version " << c.version << " attribute " << c.attribute;
    }
}

// insert_obj and remove_obj as instructions, with the -d trace.
TEST(object_tree, moves_and_their_trace) {
    story_builder b(5);
    b.objects({}, family());
    b.start();
    b.op(0xCE, {small(3), small(5)});  // middle child: detach and attach
    b.op(0x89, {small(7)});            // no parent: no trace at all
    b.op(0xCE, {small(7), small(5)});  // no parent: attach only
    b.op(0x89, {small(6)});            // detach only
    b.op(0x82, {small(5)}).store(0x10).branch("n1");
    b.label("n1");
    show(b, var(0x10));
    b.op(0x81, {small(7)}).store(0x10).branch("n2");
    b.label("n2");
    show(b, var(0x10));
    b.op(0x81, {small(2)}).store(0x10).branch("n3");
    b.label("n3");
    show(b, var(0x10));
    b.op(0x83, {small(6)}).store(0x10);
    show(b, var(0x10));
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    run_result traced = run_story(image, {"-d"});
    EXPECT_EQ(story_text(traced), "7 3 4 0 ");
    EXPECT_EQ(traced.err,
              "\n** Detaching 3 from 1.\n\n** Attaching 3 to 5.\n"
              "\n** Attaching 7 to 5.\n"
              "\n** Detaching 6 from 5.\n");
    run_result quiet = run_story(image);
    EXPECT_EQ(story_text(quiet), "7 3 4 0 ");
    EXPECT_EQ(quiet.err, "");
}

TEST(object_tree, print_obj_prints_the_short_name) {
    for (int version : {3, 5, 9, 10}) {
        story_builder b(version);
        std::vector<object_definition> list(2);
        list[0].name = "brass lantern";
        list[0].properties = {{4, {1, 2}}};
        list[1].name = "x";
        b.objects({}, list);
        b.start();
        for (uint8_t n : {1, 2}) {
            b.op(0x8A, {small(n)});
            b.print("|");
        }
        b.op(0xBA);
        run_result r = run_story(b.finish());
        EXPECT_EQ(story_text(r), "brass lantern|x|") << version;
    }
}

// A cyclic chain in a running story: the move ends and the story goes on.
TEST(object_tree, cyclic_chain_does_not_hang_a_story) {
    std::vector<object_definition> list(4);
    list[0].child = 2;
    list[1] = {1, 3, 0, {}, "", {}, {}};
    list[2] = {1, 2, 0, {}, "", {}, {}};
    list[3] = {1, 0, 0, {}, "", {}, {}};
    story_builder b(5);
    b.objects({}, list);
    b.start();
    b.op(0x89, {small(4)});
    b.op(0x83, {small(4)}).store(0x10);
    show(b, var(0x10));
    b.op(0xBA);
    run_result r = run_story(b.finish());
    EXPECT_EQ(story_text(r), "0 ");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
