// Snapshots: a machine's whole state at an input request (or a budget
// stop) as bytes, and back.
//
//   header     magic "nurlosnp", format, total size, the story's identity
//              (hash and size of its image, release, serial, checksum)
//   fields     pc, frames and stack counts, the waiting instruction's
//              operands, output, decoder and generator state, undo and
//              save-slot sizes, the changed range above the floor
//   memory     bytes 0 up to the decode floor; the changed range above it
//   frames     the call frames up to the current one (a frame above it is
//              written by the call that makes it before anything reads
//              it) and all 1024 stack words (a local past a routine's own
//              may read a word above the stack pointer)
//   undo       the undo image's frames (up to its current one), stack and
//              memory 64 .. ram_size
//   slot       the story's own saved game, if any
//   pending    the screen line's pending text (a budget stop only)
//   checksum   XXH3 (64 bits) of everything before it
//
// Numbers are in the host's order: a snapshot belongs to the build and the
// story that made it. Restore checks everything before changing anything.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "api/api.h"
#include "interpreter/interpreter.h"
#include "console/console.h"
#include "vm/vm.h"

using namespace nurlo::core;

namespace nurlo::detail {

namespace {

constexpr char magic[8] = {'n', 'u', 'r', 'l', 'o', 's', 'n', 'p'};
// Format 2: the checksum is XXH3, the fields in SNAPSHOT_MACHINE_FIELDS's
// order, the frames up to the current one.
constexpr uint32_t format = 2;

struct snapshot_header {
    char magic[8];
    uint32_t format;
    uint32_t size;
    uint64_t story_hash;
    uint32_t story_size;
    uint16_t release;
    uint16_t checksum;
    uint8_t serial[8];
};

// The fields that are the machine's own, copied out by snapshot() and
// back by restore() as they are: FIELD(type in the snapshot, name there,
// the machine's member). Restore checks them first (parse).
#define SNAPSHOT_MACHINE_FIELDS(FIELD)                            \
    FIELD(uint32_t, pc, pc)                                       \
    FIELD(int32_t, frame_index, frame_index)                      \
    FIELD(int32_t, stack_pointer, stack_pointer)                  \
    FIELD(uint16_t[8], operands, operands)                        \
    FIELD(int32_t, operand_count, operand_count)                  \
    FIELD(int32_t, dispatch_code, dispatch_code)                  \
    FIELD(uint8_t, undo_enabled, undo_enabled)                    \
    FIELD(uint8_t, checksum_verified, checksum_verified)          \
    FIELD(uint8_t, undo_captured, undo_image.captured)            \
    FIELD(int32_t, cursor_column, cursor_column)                  \
    FIELD(int32_t, more_counter, more_counter)                    \
    FIELD(int32_t, left_margin, left_margin)                      \
    FIELD(int32_t, right_margin, right_margin)                    \
    FIELD(int32_t, line_length, line_length)                      \
    FIELD(int32_t, stream3_depth, stream3_depth)                  \
    FIELD(uint16_t[16], stream3_tables, stream3_tables)           \
    FIELD(uint8_t, current_window, current_window)                \
    FIELD(uint8_t, screen_enabled, screen_enabled)                \
    FIELD(uint8_t, buffering_enabled, buffering_enabled)          \
    FIELD(uint8_t, clock_seeded, clock_seeded)                    \
    FIELD(int32_t, decoder_depth, decoder_depth)                  \
    FIELD(uint8_t, arcfour_i, arcfour_i)                          \
    FIELD(uint8_t, arcfour_j, arcfour_j)                          \
    FIELD(uint16_t, predictable_range, predictable_range)         \
    FIELD(uint16_t, predictable_counter, predictable_counter)     \
    FIELD(uint16_t, last_score, last_score)                       \
    FIELD(uint8_t[256], arcfour_state, arcfour_state)             \
    FIELD(int32_t, undo_frame_index, undo_image.frame_index)      \
    FIELD(int32_t, undo_stack_pointer, undo_image.stack_pointer)  \
    FIELD(uint32_t, undo_pc, undo_image.pc)                       \
    FIELD(uint32_t, save_slot_length, save_slot_length)

struct snapshot_fields {
#define DECLARE_FIELD(type, name, member) std::type_identity_t<type> name;
    SNAPSHOT_MACHINE_FIELDS(DECLARE_FIELD)
#undef DECLARE_FIELD
    // Worked out rather than copied.
    uint8_t state;  // waiting
    uint32_t undo_length;
    uint32_t low_end;
    uint32_t high_first;  // above high_last: nothing changed above the floor
    uint32_t high_last;
};

// One field either way: an array byte for byte (the sizes must agree), a
// number converted.
template <typename To, typename From>
void copy_field(To& to, const From& from) {
    if constexpr (std::is_array_v<To>) {
        static_assert(sizeof to == sizeof from);
        std::memcpy(to, from, sizeof to);
    } else {
        to = static_cast<To>(from);
    }
}

uint32_t undo_length(const machine_state& m) {
    if (m.ram_size <= 64) return 0;
    uint32_t length = m.ram_size - 64;
    return length < undo_memory_size ? length : undo_memory_size;
}

uint8_t image_byte(const machine_state& m, uint32_t address) {
    return address < m.story_size ? m.story_bytes[address] : 0;
}

// The first and last byte at or above the floor that differ from the
// story's image (first above last: none). Only a machine that wrote up
// there is searched.
void high_range(const machine_state& m, uint32_t* first, uint32_t* last) {
    *first = memory_size;
    *last = 0;
    if (!m.wrote_above_floor) return;
    for (uint32_t a = m.decode_floor; a < memory_size; a++) {
        if (m.story_memory[a] == image_byte(m, a)) continue;
        if (*first == memory_size) *first = a;
        *last = a;
    }
}

snapshot_header identity(const machine_data& d) {
    snapshot_header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.magic, magic, sizeof magic);
    h.format = format;
    const ::story& s = *d.story->image;
    h.story_hash = d.story->hash;
    h.story_size = s.size;
    auto byte = [&](uint32_t at) { return at < s.size ? s.bytes[at] : uint8_t{0}; };
    h.release = static_cast<uint16_t>(byte(2) << 8 | byte(3));
    h.checksum = static_cast<uint16_t>(byte(0x1C) << 8 | byte(0x1D));
    for (uint32_t i = 0; i < 6; i++) h.serial[i] = byte(0x12 + i);
    return h;
}

class writer {
  public:
    explicit writer(std::vector<uint8_t>& out) : out_(out) {}
    void put(const void* bytes, size_t size) {
        const auto* b = static_cast<const uint8_t*>(bytes);
        out_.insert(out_.end(), b, b + size);
    }
    template <typename T>
    void put(const T& value) { put(&value, sizeof value); }

  private:
    std::vector<uint8_t>& out_;
};

class reader {
  public:
    reader(const uint8_t* bytes, size_t size) : at_(bytes), left_(size) {}
    const uint8_t* take(size_t size) {
        if (size > left_) throw bad_snapshot("restore: the snapshot is cut short");
        const uint8_t* here = at_;
        at_ += size;
        left_ -= size;
        return here;
    }
    template <typename T>
    void get(T& value) { std::memcpy(&value, take(sizeof value), sizeof value); }
    size_t left() const { return left_; }

  private:
    const uint8_t* at_;
    size_t left_;
};

[[noreturn]] void damaged(const char* what) { throw bad_snapshot(std::string("restore: damaged snapshot: ") + what); }

bool in(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

// Frames 0 .. top read from bytes at any alignment.
bool frames_fit(const uint8_t* bytes, int top) {
    call_frame frames[frame_limit];
    std::memcpy(frames, bytes, sizeof(call_frame) * (top + 1));
    for (int i = 0; i <= top; i++) {
        if (frames[i].stack_base > stack_words) return false;
    }
    return true;
}

// A snapshot read and checked in full, pointing into its bytes.
struct parsed_snapshot {
    snapshot_fields f;
    const uint8_t* low;
    const uint8_t* high;
    const uint8_t* frames;
    const uint8_t* stack;
    const uint8_t* undo_frames;
    const uint8_t* undo_stack;
    const uint8_t* undo_memory;
    const uint8_t* slot;
    const uint8_t* pending;
};

parsed_snapshot parse(const machine_data& d, const uint8_t* bytes, size_t size) {
    const machine_state& m = *d.m;
    snapshot_header expected = identity(d);
    snapshot_header h;
    if (size < sizeof h + sizeof(uint64_t)) throw bad_snapshot("restore: the snapshot is cut short");
    std::memcpy(&h, bytes, sizeof h);
    if (std::memcmp(h.magic, magic, sizeof magic) != 0) damaged("not a nurlo snapshot");
    // Before the checksum, which another format may work out otherwise.
    if (h.format != format) {
        throw bad_snapshot("restore: the snapshot is of format " + std::to_string(h.format) + ", made by " +
                           (h.format < format ? "an older" : "a newer") + " nurlo; this one reads format " +
                           std::to_string(format));
    }
    if (h.size != size) {
        throw bad_snapshot(h.size > size ? "restore: the snapshot is cut short"
                                         : "restore: the snapshot has bytes past its end");
    }
    uint64_t sum;
    std::memcpy(&sum, bytes + size - sizeof sum, sizeof sum);
    if (sum != hash_bytes(bytes, size - sizeof sum)) damaged("its checksum does not match");
    if (h.story_hash != expected.story_hash || h.story_size != expected.story_size) {
        throw bad_snapshot("restore: the snapshot is of another story");
    }
    reader r(bytes + sizeof h, size - sizeof h - sizeof sum);
    parsed_snapshot p;
    snapshot_fields& f = p.f;
    r.get(f);
    bool waits = f.state == static_cast<uint8_t>(waiting::line) || f.state == static_cast<uint8_t>(waiting::key);
    if (!waits && f.state != static_cast<uint8_t>(waiting::budget_exhausted)) damaged("what it waits for");
    if (f.pc > memory_size || !in(f.frame_index, 0, frame_limit - 1) || !in(f.stack_pointer, 0, stack_words) ||
        !in(f.operand_count, 0, 8) || !in(f.dispatch_code, 0, 255)) {
        damaged("the execution state");
    }
    instruction_handler wanted = f.state == static_cast<uint8_t>(waiting::line) ? op_read : op_read_char;
    if (waits && m.handlers[f.dispatch_code] != wanted) damaged("the waiting instruction");
    if (!in(f.cursor_column, 0, 1 << 30) || !in(f.more_counter, 0, 1 << 30) || !in(f.left_margin, 0, 65535) ||
        !in(f.right_margin, 0, 65535) || !in(f.line_length, 0, 1002) || !in(f.stream3_depth, -1, 15) ||
        (waits && f.line_length != 0)) {
        damaged("the output state");
    }
    if (!in(f.decoder_depth, 0, 3) ||
        f.predictable_range > 999) {
        damaged("the decoder or generator state");
    }
    if (!in(f.undo_frame_index, 0, frame_limit - 1) || !in(f.undo_stack_pointer, 0, stack_words) ||
        f.undo_pc > memory_size || f.undo_length != undo_length(m) || f.save_slot_length > save_slot_size) {
        damaged("the undo image or the save slot");
    }
    if (f.low_end != low_memory_end(m) ||
        (f.high_first <= f.high_last && (f.high_first < f.low_end || f.high_last >= memory_size))) {
        damaged("its memory ranges");
    }
    p.low = r.take(f.low_end);
    p.high = f.high_first <= f.high_last ? r.take(f.high_last - f.high_first + 1) : nullptr;
    p.frames = r.take(sizeof(call_frame) * (f.frame_index + 1));
    p.stack = r.take(sizeof(uint16_t) * stack_words);
    p.undo_frames = r.take(sizeof(call_frame) * (f.undo_frame_index + 1));
    p.undo_stack = r.take(sizeof(uint16_t) * stack_words);
    p.undo_memory = r.take(f.undo_length);
    p.slot = r.take(f.save_slot_length);
    p.pending = r.take(static_cast<size_t>(f.line_length));
    if (r.left() != 0) damaged("bytes past its parts");
    if (!frames_fit(p.frames, f.frame_index)) damaged("a call frame");
    if (!frames_fit(p.undo_frames, f.undo_frame_index)) damaged("a call frame of the undo image");
    return p;
}

}  // namespace

std::vector<uint8_t> take_snapshot(const machine_data& d) {
    if (d.dead) throw error("snapshot: the machine is dead after a story fault; restore a snapshot");
    if (!d.started) throw error("snapshot: the machine has not started");
    if (d.state == waiting::finished) throw error("snapshot: the story has finished");
    const machine_state& m = *d.m;
    snapshot_fields f;
    std::memset(&f, 0, sizeof f);  // padding too, so that equal states give equal bytes
#define TAKE_FIELD(type, name, member) copy_field(f.name, m.member);
    SNAPSHOT_MACHINE_FIELDS(TAKE_FIELD)
#undef TAKE_FIELD
    // Either limit's stop goes on by resume: the snapshot holds it as a budget stop.
    f.state = static_cast<uint8_t>(d.state == waiting::output_limit ? waiting::budget_exhausted : d.state);
    f.undo_length = undo_length(m);
    f.low_end = low_memory_end(m);
    high_range(m, &f.high_first, &f.high_last);

    std::vector<uint8_t> out;
    out.reserve(sizeof(snapshot_header) + sizeof f + f.low_end + 2 * (sizeof m.frames + sizeof m.value_stack) +
                f.undo_length + f.save_slot_length + 64);
    writer w(out);
    snapshot_header h = identity(d);
    w.put(h);
    w.put(f);
    w.put(m.story_memory, f.low_end);
    if (f.high_first <= f.high_last) w.put(m.story_memory + f.high_first, f.high_last - f.high_first + 1);
    w.put(m.frames, sizeof(call_frame) * (f.frame_index + 1));
    w.put(m.value_stack, sizeof(uint16_t) * stack_words);
    w.put(m.undo_image.frames, sizeof(call_frame) * (f.undo_frame_index + 1));
    w.put(m.undo_image.value_stack, sizeof m.undo_image.value_stack);
    w.put(m.undo_image.memory, f.undo_length);
    w.put(m.save_slot, f.save_slot_length);
    w.put(m.line_buffer, static_cast<size_t>(m.line_length));
    uint32_t total = static_cast<uint32_t>(out.size() + sizeof(uint64_t));
    std::memcpy(out.data() + offsetof(snapshot_header, size), &total, sizeof total);
    w.put(hash_bytes(out.data(), out.size()));
    return out;
}

void put_snapshot(machine_data& d, const uint8_t* bytes, size_t size) {
    parsed_snapshot p = parse(d, bytes, size);
    const snapshot_fields& f = p.f;
    machine_state& m = *d.m;
    // Memory above the floor goes back to the story's image where this
    // machine changed it, then takes the snapshot's changed range.
    uint32_t first, last;
    high_range(m, &first, &last);
    bool high = first <= last || p.high;
    for (uint32_t a = first; a <= last && first <= last; a++) m.story_memory[a] = image_byte(m, a);
    std::memcpy(m.story_memory, p.low, f.low_end);
    if (p.high) std::memcpy(m.story_memory + f.high_first, p.high, f.high_last - f.high_first + 1);
    m.wrote_above_floor = p.high != nullptr;
    // Decoded code lies above the floor only: it stays unless that changed.
    if (high) m.code_changed = true;

    std::memcpy(m.frames, p.frames, sizeof(call_frame) * (f.frame_index + 1));
    std::memcpy(m.value_stack, p.stack, sizeof(uint16_t) * stack_words);
    std::memcpy(m.undo_image.frames, p.undo_frames, sizeof(call_frame) * (f.undo_frame_index + 1));
    std::memcpy(m.undo_image.value_stack, p.undo_stack, sizeof m.undo_image.value_stack);
    std::memcpy(m.undo_image.memory, p.undo_memory, f.undo_length);
    std::memcpy(m.save_slot, p.slot, f.save_slot_length);
    std::memcpy(m.line_buffer, p.pending, static_cast<size_t>(f.line_length));
#define PUT_FIELD(type, name, member) copy_field(m.member, f.name);
    SNAPSHOT_MACHINE_FIELDS(PUT_FIELD)
#undef PUT_FIELD
    m.given_input = 0;
    m.unread_character = -1;
    m.pushed_back_byte = -1;

    // Text not yet taken by a call (a new machine's first newline) was
    // the state replaced.
    std::fflush(d.out);
    std::fflush(d.err);
    d.out_text.clear();
    d.err_text.clear();
    d.started = true;
    d.dead = false;
    d.state = static_cast<waiting>(f.state);
    d.exit_status = 0;
}

std::vector<uint8_t> snapshot_memory(const machine_data& d, const uint8_t* bytes, size_t size) {
    parsed_snapshot p = parse(d, bytes, size);
    return std::vector<uint8_t>(p.low, p.low + p.f.low_end);
}

}  // namespace nurlo::detail
