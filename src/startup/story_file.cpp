// The story file read into memory once, for any number of machines.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "startup/startup.h"
#include "vm/machine_state.h"

namespace nurlo::core {

story_load load_story(const char* path, story** loaded) {
    *loaded = nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) return story_load::unreadable;
    // A folder opens, but holds no story (its length reads as huge).
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        return story_load::unreadable;
    }
    std::fseek(file, 0, SEEK_END);
    long file_size = std::ftell(file);
    long base = 0;
    long size = file_size;
    story_load result = story_load::loaded;
    switch (locate_blorb_story(file, file_size, &base, &size)) {
    case blorb_result::not_blorb:
    case blorb_result::story: break;
    case blorb_result::no_story: result = story_load::no_story_in_blorb; break;
    case blorb_result::damaged: result = story_load::damaged_blorb; break;
    }
    if (result == story_load::loaded && size > static_cast<long>(memory_size)) result = story_load::too_large;
    // A file whose length cannot be told (a pipe) gives no bytes, and so
    // a story of version 0.
    if (size < 0) size = 0;
    if (result == story_load::loaded) {
        auto* s = static_cast<story*>(std::malloc(sizeof(story) + static_cast<size_t>(size)));
        if (s) {
            // The image follows the record. A file that ends early (or
            // cannot be read) gives the bytes it has.
            auto* bytes = reinterpret_cast<uint8_t*>(s + 1);
            size_t got = 0;
            if (size > 0 && std::fseek(file, base, SEEK_SET) == 0) {
                got = std::fread(bytes, 1, static_cast<size_t>(size), file);
            }
            s->bytes = bytes;
            s->size = static_cast<uint32_t>(got);
            *loaded = s;
        } else {
            result = story_load::unreadable;
        }
    }
    std::fclose(file);
    return result;
}

}  // namespace nurlo::core
