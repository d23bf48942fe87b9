// Auxiliary files under EXT save and restore with operands. The input is
// split in three: 64 bytes set globals 0-31 (tables, byte counts and name
// offsets of nine operations), 64 bytes are the names area, and the rest
// is the auxiliary file that -a names.
#include "harness.h"

#include <cstring>

#include "support/story_builder.h"
#include "vm/machine_state.h"

using namespace nurlo::core;

using namespace nurlo_fuzz;
using namespace nurlo_test;

namespace {

constexpr size_t parameter_size = 64;
constexpr size_t names_size = 64;
uint32_t names_address = 0;

// Operations 0-5 alternate restore and save with a name inside the names
// area; 6 takes its name address as it is; 7 and 8 leave operands out.
std::vector<uint8_t> build_story() {
    story_builder b(5);
    b.label("names");
    b.fill(names_size, 0);
    b.start();
    const uint8_t temp = 0x30;
    for (int i = 0; i < 7; i++) {
        uint8_t table = static_cast<uint8_t>(0x10 + 3 * i);
        operand name = var(static_cast<uint8_t>(table + 2));
        if (i < 6) {
            b.op(0xC9, {var(static_cast<uint8_t>(table + 2)), small(63)}).store(temp);  // and
            b.op(0xD4, {var(temp), address_of("names")}).store(temp);                 // add
            name = var(temp);
        }
        b.op(i % 2 == 0 ? 0x01 : 0x00, {small(0), var(table), var(static_cast<uint8_t>(table + 1)), name}).store(temp);
    }
    b.op(0x01, {small(0), var(0x25), var(0x26)}).store(temp);
    b.op(0x00, {small(0), var(0x27)}).store(temp);
    b.op(0x01, {var(0x28), var(0x29), var(0x2A), address_of("names")}).store(temp);
    b.op(0xBA);
    std::vector<uint8_t> image = b.finish();
    names_address = b.address("names");
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> image = build_story();
    uint8_t head[parameter_size + names_size] = {};
    size_t head_size = size < sizeof head ? size : sizeof head;
    std::memcpy(head, data, head_size);
    clear_sandbox();
    put_file("story", image);
    put_file("file.aux", data + head_size, size - head_size);
    run_bounded({"-a", sandbox_path("file.aux"), sandbox_path("story")}, nullptr, 0, 10000, [&](machine_state& m) {
        std::memcpy(m.story_memory + 64, head, parameter_size);
        std::memcpy(m.story_memory + names_address, head + parameter_size, names_size);
    });
    return 0;
}
