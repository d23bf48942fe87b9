// What a machine needs to travel to another process: its story's bytes,
// its options, whether it can be snapshotted, and a new seed where it
// stands.
#include <sys/mman.h>
#include <unistd.h>

#include "api/api.h"
#include "interpreter/interpreter.h"
#include "random/random.h"
#include "vm/vm.h"

namespace nurlo {

const uint8_t* story::bytes() const { return data_->image->bytes; }
std::size_t story::size() const { return data_->image->size; }
uint64_t story::identity() const { return data_->hash; }

void machine::reseed(unsigned seed) {
    detail::machine_guard held(data_.get());
    if (seed > 65535) throw error("reseed: seed " + std::to_string(seed) + " is above 65535");
    core::machine_state& m = *data_->m;
    core::random_seed(m, static_cast<uint16_t>(seed));
    m.settings.seed = static_cast<int>(seed);
    data_->options.seed = seed;
}

story machine::of_story() const {
    if (!data_) throw error("the machine was moved from");
    story s;
    s.data_ = data_->story;
    return s;
}

const options& machine::machine_options() const {
    if (!data_) throw error("the machine was moved from");
    return data_->options;
}

bool machine::started() const {
    if (!data_) throw error("the machine was moved from");
    return data_->started;
}

bool machine::dead() const {
    if (!data_) throw error("the machine was moved from");
    return data_->dead;
}

}  // namespace nurlo

namespace nurlo::detail {

namespace {
std::size_t page_rounded(std::size_t size) {
    auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}
}  // namespace

// A new machine's story memory then costs no copy and no page of its own
// until the story writes to it: most of a story's image is never written.
void share_image(story_data& s) {
    std::size_t size = s.image->size;
    if (size <= 64 || size > core::memory_size) return;
    int file = memfd_create("nurlo-story", MFD_CLOEXEC);
    if (file < 0) return;
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = write(file, s.image->bytes + written, size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    if (written != size || ftruncate(file, static_cast<off_t>(page_rounded(size))) != 0) {
        close(file);
        return;
    }
    s.image_file = file;
}

namespace {

void map_image(core::machine_state& m, const story_data& s) {
    // Story memory opens the machine's mapping, so it starts on a page.
    if (s.image_file < 0 || page_rounded(reinterpret_cast<uintptr_t>(m.story_memory)) != reinterpret_cast<uintptr_t>(m.story_memory)) return;
    void* at = mmap(m.story_memory, page_rounded(s.image->size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                    s.image_file, 0);
    // A fixed mapping that fails may leave the range unmapped.
    if (at != m.story_memory) {
        core::destroy_machine(&m);
        throw error("Not enough memory for the machine");
    }
    m.memory_holds_image = true;
}

}  // namespace

machine_state* take_machine(const story_data& s) {
    {
        std::lock_guard<std::mutex> held(s.pool_lock);
        if (s.pooled > 0) return s.pool[--s.pooled];
    }
    // A renewed record holds the image already; a new one maps it here.
    machine_state* m = core::make_machine();
    if (m) map_image(*m, s);
    return m;
}

void give_back_machine(const story_data& s, machine_state* m) {
    if (!m) return;
    auto full = [&] {
        std::lock_guard<std::mutex> held(s.pool_lock);
        return s.pooled == s.pool.size();
    };
    // Renewed outside the lock: other threads make and drop machines too.
    if (full()) {
        core::destroy_machine(m);
    } else if (core::recycle_machine(m)) {
        std::lock_guard<std::mutex> held(s.pool_lock);
        if (s.pooled < s.pool.size()) {
            s.pool[s.pooled++] = m;
            return;
        }
        core::destroy_machine(m);
    }
}

}  // namespace nurlo::detail
