// Stories for the library: a file or bytes (bare or Blorb) read once into
// an image that every machine of the story only reads.
#include <cstdlib>
#include <cstring>

#include <unistd.h>

// xxHash from its header alone: the installed library needs no other.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "api/api.h"
#include "interpreter/interpreter.h"
#include "startup/startup.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace nurlo::detail {

// Pooled machines go before the descriptor and the image. Only the first pooled entries of the
// pool hold machines, and image_file is negative when share_image made no file.
story_data::~story_data() {
    for (std::size_t i = 0; i < pooled; i++) destroy_machine(pool[i]);
    if (image_file >= 0) close(image_file);
    free_story(image);
}

// The seed lets a caller chain ranges: world_key_of passes each span's hash as the seed of the
// next, so the order of the spans counts.
uint64_t hash_bytes(const uint8_t* bytes, size_t size, uint64_t seed) { return XXH3_64bits_withSeed(bytes, size, seed); }

namespace {

[[noreturn]] void refuse(story_load why, const std::string& name) {
    switch (why) {
    case story_load::no_story_in_blorb: throw error("No Z-machine story in Blorb file: " + name);
    case story_load::damaged_blorb: throw error("Damaged Blorb file: " + name);
    case story_load::too_large: throw error("Story file too large: " + name);
    default: throw error("Unable to load story file: " + name);
    }
}

// Takes ownership of image: once data holds it, the destructor frees it even when the version
// check below throws.
std::shared_ptr<const story_data> finish(::story* image) {
    auto data = std::make_shared<story_data>();
    data->image = image;
    // Byte 0 of a story is its version; an empty image counts as version 0 instead of being read
    // past its end.
    int version = image->size > 0 ? image->bytes[0] : 0;
    if (!version_supported(version)) throw error("Unsupported Z-machine version: " + std::to_string(version));
    data->hash = hash_bytes(image->bytes, image->size);
    // May leave no shared file behind; the story still loads, and map_image then returns without
    // mapping anything.
    share_image(*data);
    return data;
}

// The story's bytes of a Blorb file held in memory, or all of them.
story_load locate_in_bytes(const uint8_t* bytes, size_t size, long* base, long* length) {
    *base = 0;
    *length = static_cast<long>(size);
    // The const_cast is sound because mode "rb" never writes. Empty input opens no stream and
    // counts as loaded with length 0, which leaves finish to judge it.
    FILE* file = size > 0 ? fmemopen(const_cast<uint8_t*>(bytes), size, "rb") : nullptr;
    if (!file) return size > 0 ? story_load::unreadable : story_load::loaded;
    blorb_result found = locate_blorb_story(file, static_cast<long>(size), base, length);
    std::fclose(file);
    if (found == blorb_result::no_story) return story_load::no_story_in_blorb;
    if (found == blorb_result::damaged) return story_load::damaged_blorb;
    if (*length > static_cast<long>(memory_size)) return story_load::too_large;
    return story_load::loaded;
}

}  // namespace

}  // namespace nurlo::detail

namespace nurlo {

using detail::story_data;

story story::from_file(const std::string& path) {
    ::story* image = nullptr;
    story_load loaded = load_story(path.c_str(), &image);
    if (loaded != story_load::loaded) detail::refuse(loaded, path);
    story s;
    s.data_ = detail::finish(image);
    return s;
}

story story::from_bytes(const void* bytes, std::size_t size) {
    long base = 0, length = 0;
    story_load found = detail::locate_in_bytes(static_cast<const uint8_t*>(bytes), size, &base, &length);
    if (found != story_load::loaded) detail::refuse(found, "(bytes)");
    // One block holds the record and, right after it, the story's bytes, so the caller's buffer is
    // not needed after the return.
    auto* image = static_cast<::story*>(std::malloc(sizeof(::story) + static_cast<size_t>(length)));
    if (!image) throw error("Not enough memory for the story");
    auto* copy = reinterpret_cast<uint8_t*>(image + 1);
    // With length 0 the source pointer may be null, which memcpy does not allow.
    if (length > 0) std::memcpy(copy, static_cast<const uint8_t*>(bytes) + base, static_cast<size_t>(length));
    image->bytes = copy;
    image->size = static_cast<uint32_t>(length);
    story s;
    s.data_ = detail::finish(image);
    return s;
}

namespace {
// Reads 0 past the end, so a story shorter than its header is still answered.
uint8_t header_byte(const story_data& d, uint32_t at) { return at < d.image->size ? d.image->bytes[at] : 0; }
}  // namespace

int story::version() const { return header_byte(*data_, 0); }
// High byte first: bytes 0x01 and 0x02 give 0x0102, release 258.
int story::release() const { return header_byte(*data_, 2) << 8 | header_byte(*data_, 3); }
std::string story::serial() const {
    std::string text;
    // Six characters, 0x12 to 0x17; those past the image's end come out as zero characters, so the
    // length stays six.
    for (uint32_t at = 0x12; at < 0x18; at++) text += static_cast<char>(header_byte(*data_, at));
    return text;
}
uint16_t story::checksum() const {
    return static_cast<uint16_t>(header_byte(*data_, 0x1C) << 8 | header_byte(*data_, 0x1D));
}

}  // namespace nurlo
