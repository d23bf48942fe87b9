// Stories inside Blorb files: an IFF FORM of type IFRS whose resource
// index names the executable chunk.
#include <cstdio>
#include <cstring>

#include "startup/startup.h"

namespace nurlo::core {

// Finds the executable story inside an open Blorb file and reports its offset and size without
// loading it. The search goes from the FORM header along the chunks to the RIdx index, then from
// the first Exec entry to the ZCOD chunk it points at. Lengths are checked against the enclosing
// form or index before they are relied on. The two outputs are written only when the result is
// story.
static uint32_t big_endian(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

static bool read_at(FILE* file, long offset, unsigned char* buffer, size_t count) {
    return std::fseek(file, offset, SEEK_SET) == 0 && std::fread(buffer, 1, count, file) == count;
}

blorb_result locate_blorb_story(FILE* file, long file_size, long* story_base, long* story_size) {
    unsigned char header[12];
    if (file_size < 12 || !read_at(file, 0, header, 12)) return blorb_result::not_blorb;
    if (std::memcmp(header, "FORM", 4) != 0 || std::memcmp(header + 8, "IFRS", 4) != 0) {
        return blorb_result::not_blorb;
    }
    // The stored length leaves out the first 8 bytes: a length of 100 ends the form at 108. A file
    // may run on past that end.
    long form_end = 8 + static_cast<long>(big_endian(header + 4));
    if (form_end > file_size) return blorb_result::damaged;

    // Find the resource index among the chunks.
    long index_at = -1;
    uint32_t index_length = 0;
    for (long at = 12; at + 8 <= form_end;) {
        unsigned char chunk[8];
        if (!read_at(file, at, chunk, 8)) return blorb_result::damaged;
        uint32_t length = big_endian(chunk + 4);
        // The loop condition keeps at + 8 within the form, so the difference is not negative when
        // it is cast.
        if (length > static_cast<uint32_t>(form_end - at - 8)) return blorb_result::damaged;
        if (std::memcmp(chunk, "RIdx", 4) == 0) {
            index_at = at + 8;
            index_length = length;
            break;
        }
        // An odd chunk is followed by a pad byte: one of length 5 at 12 puts the next at 26.
        at += 8 + static_cast<long>(length) + (length & 1);
    }
    if (index_at < 0 || index_length < 4) return blorb_result::damaged;

    unsigned char count_bytes[4];
    if (!read_at(file, index_at, count_bytes, 4)) return blorb_result::damaged;
    uint32_t count = big_endian(count_bytes);
    // Dividing avoids an overflow in count * 12. An index of 28 bytes holds at most 2 entries.
    if (count > (index_length - 4) / 12) return blorb_result::damaged;
    for (uint32_t i = 0; i < count; i++) {
        unsigned char entry[12];
        if (!read_at(file, index_at + 4 + 12 * static_cast<long>(i), entry, 12)) return blorb_result::damaged;
        if (std::memcmp(entry, "Exec", 4) != 0) continue;
        long start = static_cast<long>(big_endian(entry + 8));
        unsigned char chunk[8];
        if (start + 8 > form_end || !read_at(file, start, chunk, 8)) return blorb_result::damaged;
        uint32_t length = big_endian(chunk + 4);
        if (length > static_cast<uint32_t>(form_end - start - 8)) return blorb_result::damaged;
        if (std::memcmp(chunk, "ZCOD", 4) != 0) return blorb_result::no_story;
        *story_base = start + 8;
        *story_size = static_cast<long>(length);
        return blorb_result::story;
    }
    return blorb_result::no_story;
}

}  // namespace nurlo::core
