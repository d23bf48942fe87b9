// The auxiliary file store: named tables of bytes kept in one file.
//
//   offset 0     directory: 32 entries of 13 bytes
//                  8 bytes base name, 3 bytes extension (upper case,
//                  space padded), 2 bytes first block (big-endian)
//   offset 416   data area: block b at 416 + 64 * b; a table is its
//                length L (2 bytes) and L bytes, in (L + 65) / 64
//                consecutive blocks
//
// An entry whose name is all spaces is free. Blocks are not listed: a block
// is in use while some entry's run covers it. Nothing of the file is
// cached; every operation reads the directory afresh.
#include <cstring>

#include "persist/persist.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

constexpr int entry_count = 32;
constexpr int entry_size = 13;
constexpr int name_size = 11;
constexpr long directory_size = entry_count * entry_size;  // 416
constexpr long block_size = 64;

long block_offset(uint32_t block) { return directory_size + block_size * static_cast<long>(block); }

uint32_t blocks_for(uint32_t length) { return (length + 65) / 64; }

bool all_spaces(const uint8_t* name) {
    for (int k = 0; k < name_size; k++) {
        if (name[k] != ' ') return false;
    }
    return true;
}

// Reads `count` bytes at an absolute offset; false when the file ends first.
bool read_at(machine_state& m, long offset, uint8_t* bytes, size_t count) {
    FILE* f = m.aux_file;
    if (std::fseek(f, offset, SEEK_SET) != 0) return false;
    return std::fread(bytes, 1, count, f) == count;
}

void write_at(machine_state& m, long offset, const uint8_t* bytes, size_t count) {
    FILE* f = m.aux_file;
    if (std::fseek(f, offset, SEEK_SET) == 0) std::fwrite(bytes, 1, count, f);
}

// The length word at the start of a table's first block; false when the
// block lies at or past the end of the file.
bool read_table_length(machine_state& m, uint32_t block, uint32_t* length) {
    uint8_t word[2];
    if (!read_at(m, block_offset(block), word, 2)) return false;
    *length = static_cast<uint32_t>((word[0] << 8) | word[1]);
    return true;
}

// The name operand (operand 3: a length byte and that many characters)
// into aux_entry_name. A full stop starts the extension; without one the
// extension is AUX.
void normalise_name(machine_state& m) {
    uint32_t address = m.operands[3];
    std::memset(m.aux_entry_name, ' ', name_size);
    int count = read_memory_byte(m, address);
    int j = 0;
    bool full_stop = false;
    for (int k = 0; k < count && j <= 10; k++) {
        uint8_t c = read_memory_byte(m, address + 1 + static_cast<uint32_t>(k));
        if (c == '.') {
            j = 8;
            full_stop = true;
        } else {
            if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
            m.aux_entry_name[j++] = c;
        }
    }
    if (!full_stop) std::memcpy(m.aux_entry_name + 8, "AUX", 3);
}

// Common start of both operations: false (and 0 stored) when there is no
// file, or when the name normalises to all spaces and so could not be told
// from a free entry.
bool begin_operation(machine_state& m) {
    if (!m.aux_file) {
        store_result(m, 0);
        return false;
    }
    std::clearerr(m.aux_file);
    normalise_name(m);
    if (all_spaces(m.aux_entry_name)) {
        store_result(m, 0);
        return false;
    }
    return true;
}

}  // namespace

// Opens the file keeping its contents, or creates it with an empty
// directory. A file shorter than the directory (an empty one made by hand)
// has its directory padded with free entries.
bool open_aux_file(machine_state& m, const char* path) {
    uint8_t empty[directory_size];
    std::memset(empty, ' ', sizeof empty);
    FILE* f = std::fopen(path, "r+b");
    if (!f) {
        f = std::fopen(path, "w+b");
        if (!f) return false;
        bool written = std::fwrite(empty, 1, sizeof empty, f) == sizeof empty;
        if (std::fclose(f) != 0 || !written) return false;
        f = std::fopen(path, "r+b");
        if (!f) return false;
    } else if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size >= 0 && size < directory_size) {
            std::fwrite(empty, 1, static_cast<size_t>(directory_size - size), f);
            std::fflush(f);
        }
    }
    m.aux_file = f;
    return true;
}

// EXT save with operands: table operands[1], byte count operands[2], name
// operands[3]; pc is at the store byte. Stores 1 when the table was saved.
void aux_save(machine_state& m) {
    if (!begin_operation(m)) return;
    FILE* f = m.aux_file;
    uint32_t table = m.operands[1];
    uint32_t count = m.operands[2];

    // First pass: note every run in use and delete the entry of this name.
    // A deleted entry's run stays noted, so the new table never overwrites
    // the old one in the same save.
    bool in_use[entry_count];
    bool now_free[entry_count];
    uint32_t run_start[entry_count];
    uint32_t run_end[entry_count];
    for (int k = 0; k < entry_count; k++) {
        in_use[k] = now_free[k] = false;
        uint8_t entry[entry_size];
        if (!read_at(m, k * entry_size, entry, entry_size)) continue;  // truncated: neither free nor ours
        if (all_spaces(entry)) {
            now_free[k] = true;
            continue;
        }
        uint32_t start = static_cast<uint32_t>((entry[11] << 8) | entry[12]);
        uint32_t length = 0;
        // A block past the end of the file holds no table: count one block
        // there, so a new table is not written where this entry points.
        read_table_length(m, start, &length);
        in_use[k] = true;
        run_start[k] = start;
        run_end[k] = start + blocks_for(length);
        if (std::memcmp(entry, m.aux_entry_name, name_size) == 0) {
            uint8_t blank[name_size];
            std::memset(blank, ' ', name_size);
            write_at(m, k * entry_size, blank, name_size);
            now_free[k] = true;
        }
    }

    // Second pass: the first free entry.
    int slot = -1;
    for (int k = 0; k < entry_count && slot < 0; k++) {
        if (now_free[k]) slot = k;
    }
    if (slot < 0 || count == 0) {
        std::fflush(f);
        store_result(m, 0);
        return;
    }

    // First fit from block 0: move past every run the candidate overlaps,
    // and start over after each move.
    uint32_t needed = blocks_for(count);
    uint32_t candidate = 0;
    int e = 0;
    while (e < entry_count) {
        if (in_use[e] && run_start[e] < candidate + needed && candidate < run_end[e]) {
            candidate = run_end[e];
            e = 0;
        } else {
            e++;
        }
    }
    if (candidate > 0xFFFF) {  // the block number would not fit its entry
        std::fflush(f);
        store_result(m, 0);
        return;
    }

    uint8_t entry[entry_size];
    std::memcpy(entry, m.aux_entry_name, name_size);
    entry[11] = static_cast<uint8_t>(candidate >> 8);
    entry[12] = static_cast<uint8_t>(candidate);
    write_at(m, slot * entry_size, entry, entry_size);

    uint8_t chunk[256];
    chunk[0] = static_cast<uint8_t>(count >> 8);
    chunk[1] = static_cast<uint8_t>(count);
    size_t filled = 2;
    spend_work(m, count);
    if (std::fseek(f, block_offset(candidate), SEEK_SET) == 0) {
        for (uint32_t k = 0; k < count; k++) {
            chunk[filled++] = read_memory_byte(m, table + k);
            if (filled == sizeof chunk) {
                std::fwrite(chunk, 1, filled, f);
                filled = 0;
            }
        }
        std::fwrite(chunk, 1, filled, f);
    } else {
        std::fputc(0, f);  // cannot seek: make sure the error state is set
    }
    // Written through now, so a later crash or kill loses nothing.
    bool failed = std::fflush(f) != 0 || std::ferror(f);
    store_result(m, failed ? 0 : 1);
}

// EXT restore with operands: table operands[1], maximum byte count
// operands[2], name operands[3]; pc is at the store byte. Stores the number
// of bytes read into the table.
void aux_restore(machine_state& m) {
    if (!begin_operation(m)) return;
    uint32_t table = m.operands[1];
    uint32_t limit = m.operands[2];

    int found = -1;
    uint8_t entry[entry_size];
    for (int k = 0; k < entry_count && found < 0; k++) {
        if (read_at(m, k * entry_size, entry, entry_size) && std::memcmp(entry, m.aux_entry_name, name_size) == 0) {
            found = k;
        }
    }
    uint32_t length = 0;
    if (found < 0 || !read_table_length(m, static_cast<uint32_t>((entry[11] << 8) | entry[12]), &length)) {
        store_result(m, 0);
        return;
    }

    // The file is positioned just past the length word.
    uint32_t wanted = length < limit ? length : limit;
    spend_work(m, wanted);
    uint32_t got = 0;
    uint8_t chunk[256];
    while (got < wanted) {
        size_t ask = wanted - got < sizeof chunk ? wanted - got : sizeof chunk;
        size_t delivered = std::fread(chunk, 1, ask, m.aux_file);
        for (size_t k = 0; k < delivered; k++) write_memory_byte(m, table + got + static_cast<uint32_t>(k), chunk[k]);
        got += static_cast<uint32_t>(delivered);
        if (delivered < ask) break;
    }
    store_result(m, static_cast<uint16_t>(got));
}

}  // namespace nurlo::core
