// The world's tables as a story may lie about them: Inform's grammar
// (versions 1 and 2), the dictionary and its flags, the object table. The
// first byte picks a story and the table to damage, the next two an offset
// into it; the rest is laid over the story's bytes there. The decoders
// must give fewer lines or entries, never a fault or a read outside
// memory; the candidate lines stay bounded.
#include <cstdint>
#include <fstream>
#include <iterator>

#include "api/api.h"
#include "vm/vm.h"

namespace {

std::vector<uint8_t> load(const char* path) {
    std::ifstream file(std::string(NURLO_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), {});
}

struct fixture {
    std::vector<std::vector<uint8_t>> images = {load("tests/stories/world/world.z5"),
                                                load("tests/stories/world/world_g1.z8"), load("demo/teatime.z5")};
};

uint32_t header_word(const std::vector<uint8_t>& image, uint32_t at) {
    return at + 1 < image.size() ? static_cast<uint32_t>(image[at] << 8 | image[at + 1]) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fixture f;
    if (size < 3) return 0;
    size_t pick = data[0] % f.images.size();
    int table = (data[0] / f.images.size()) % 4;
    std::vector<uint8_t> image = f.images[pick];
    // The grammar table, the dictionary, the object table, or anywhere.
    uint32_t base = table == 0 ? header_word(image, 0x0E) : table == 1 ? header_word(image, 0x08)
                                : table == 2 ? header_word(image, 0x0A) : 0;
    uint32_t span = table == 3 ? static_cast<uint32_t>(image.size()) : 4096;
    uint32_t at = base + (static_cast<uint32_t>(data[1] << 8 | data[2]) % span);
    for (size_t i = 3; i < size && at < image.size(); i++, at++) image[at] = data[i];
    try {
        nurlo::story s = nurlo::story::from_bytes(image.data(), image.size());
        std::unique_ptr<nurlo::detail::machine_data> d = nurlo::detail::make_machine_data(s.data(), {});
        nurlo::core::machine_state& m = *d->m;
        // The decoders run outside a run: this build charges their work to
        // the run's bound, which is left wide open here.
        m.steps_left = UINT64_MAX / 2;
        nurlo::detail::candidate_grammar g = nurlo::detail::read_grammar(m);
        std::vector<std::string> lines = nurlo::detail::expand_grammar(g, {"lamp", "box", "cat"});
        if (lines.size() > 50'000) __builtin_trap();
        std::vector<nurlo::dictionary_entry> words = nurlo::detail::read_dictionary_entries(m);
        std::vector<nurlo::object_entry> entries = nurlo::detail::read_entries(m);
        nurlo::detail::story_facts facts;
        facts.player_object = entries.empty() ? 0 : static_cast<int>(data[1] % entries.size()) + 1;
        facts.container_attribute = data[2] % 2 ? data[2] % 48 : -1;
        facts.open_attribute = data[2] % 48, facts.light_attribute = data[1] % 48;
        nurlo::found_objects seen = nurlo::detail::visible_of(m, facts);
        if (seen.numbers.size() > entries.size()) __builtin_trap();
    } catch (const nurlo::error&) {
        // A story the loader refuses.
    }
    return 0;
}
