// Loads a builder image straight into the machine for tests that call the
// object procedures directly, and reads tree fields back for checks.
#pragma once

#include <cstring>
#include <vector>

#include "objects/objects.h"
#include "support/story_builder.h"
#include "vm/vm.h"
#include "support/test_machine.h"

using namespace nurlo::core;

namespace nurlo_test {

inline void load_story(const std::vector<uint8_t>& image) {
    reset_machine_state(machine);
    std::memcpy(machine.story_memory, image.data(), image.size());
    set_version_parameters(machine);
}

// Parent, sibling and child of an object, for whole-tree comparisons.
struct links {
    uint16_t parent, sibling, child;
    bool operator==(const links&) const = default;
};

inline links links_of(uint16_t object) {
    return {object_parent(machine, object), object_sibling(machine, object), object_child(machine, object)};
}

}  // namespace nurlo_test
