// Save and restore files.
//
// A save file holds the call frames, the value stack and only those bytes
// of dynamic memory that differ from the story file (big-endian throughout):
//
//   N             1 byte        frame count, frame_index + 1
//   frames        4 bytes x N   outermost first:
//                                 c8..c1 | c0 d p21..p16 | p15..p8 | p7..p0
//                                 c: the frame's stack words, d: 1 when the
//                                 caller discards the result, p: resume pc
//   stack         2 bytes x W   value_stack[0 .. stack_pointer - 1]
//   differences   to the end    memory 56 .. ram_size - 1, item by item:
//                                 d            one byte, d XOR story byte
//                                 0 b1         b1 + 1 story bytes (b1 < 128)
//                                 0 b1 b2      b1 + 128 * b2 + 1 story bytes
//                               an unchanged tail is not written.
//
// A save is written beside its target and renamed over it only once it is
// complete, so a failed save leaves an earlier file whole. A restore reads
// and decodes the whole file into restore_image before it installs any of
// it, so a damaged file changes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "persist/persist.h"
#include "vm/vm.h"

namespace nurlo::core {

namespace {

constexpr uint32_t difference_start = 56;  // header bytes below stay the interpreter's
constexpr int frame_count_limit = 255;     // the count byte
constexpr int frame_words_limit = 511;     // nine bits per frame
constexpr int run_limit = 16383;           // longest run of one two-byte count

// The end of the memory the difference stream covers: ram_size, kept
// inside story memory and the restore image.
uint32_t difference_end(machine_state& m) {
    uint32_t end = m.ram_size;
    if (end > difference_start + undo_memory_size) end = difference_start + undo_memory_size;
    if (end > memory_size) end = memory_size;
    return end;
}

// The story image's byte at the address, as the difference stream compares
// it; past the image's end memory starts out 0, so that is what it is
// compared with.
uint8_t story_byte(machine_state& m, uint32_t address) {
    return address < m.story_size ? m.story_bytes[address] : 0;
}

// Writes the prompt and reads one line into save_answer. The end of input
// counts as an empty answer; the rest of a line beyond the buffer is read
// and dropped. False for an empty answer.
bool ask_for_answer(machine_state& m, const char* prompt) {
    begin_console_line(m, prompt, false);
    size_t length = 0;
    int c;
    while ((c = console_byte(m)) != EOF && c != '\n') {
        if (length < sizeof m.save_answer - 1) m.save_answer[length++] = static_cast<char>(c);
    }
    if (length > 0 && m.save_answer[length - 1] == '\r') length--;
    m.save_answer[length] = '\0';
    // The user's Enter has moved the console to a new line.
    m.cursor_column = 0;
    return length > 0;
}

// The file name the answer stands for, in save_name: "." is the story's
// name with ".sav". False when it does not fit.
bool name_from_answer(machine_state& m) {
    int length;
    if (std::strcmp(m.save_answer, ".") == 0) {
        length = std::snprintf(m.save_name, sizeof m.save_name, "%s.sav", m.settings.story_path ? m.settings.story_path : "");
    } else {
        length = std::snprintf(m.save_name, sizeof m.save_name, "%s", m.save_answer);
    }
    return length > 0 && static_cast<size_t>(length) < sizeof m.save_name;
}

// What a taken branch of a version 1-3 save can change: pc, and when the
// branch returns, the frame, the stack and the caller's result variable.
// Kept so that a save that fails after its branch was taken can undo it.
struct branch_state {
    uint32_t pc;
    int frame_index;
    int stack_pointer;
    int stack_slot;  // -1 when no stack word can be written
    uint16_t stack_word;
    uint32_t global_address;  // memory_size when no global can be written
    uint16_t global_word;
};

branch_state keep_branch_state(machine_state& m) {
    branch_state s = {m.pc, m.frame_index, m.stack_pointer, -1, 0, memory_size, 0};
    int f = m.frame_index;
    if (f > 0 && f < frame_limit && m.frames[f].store_flag) {
        int variable = read_memory_byte(m, m.frames[f - 1].resume_pc - 1);
        if (variable == 0) {
            s.stack_slot = m.frames[f].stack_base;
        } else if (variable < 16) {
            s.stack_slot = m.frames[f - 1].stack_base + variable - 1;
        } else {
            s.global_address = m.globals_address + 2 * static_cast<uint32_t>(variable - 16);
            s.global_word = read_memory_word(m, s.global_address);
        }
        if (s.stack_slot >= stack_words) s.stack_slot = -1;
        if (s.stack_slot >= 0) s.stack_word = m.value_stack[s.stack_slot];
    }
    return s;
}

void put_back_branch_state(machine_state& m, const branch_state& s) {
    m.pc = s.pc;
    m.frame_index = s.frame_index;
    m.stack_pointer = s.stack_pointer;
    if (s.stack_slot >= 0) m.value_stack[s.stack_slot] = s.stack_word;
    if (s.global_address < memory_size) write_memory_word(m, s.global_address, s.global_word);
}

void write_run(FILE* file, uint32_t n) {
    while (n > 0) {
        std::fputc(0, file);
        if (n <= 128) {
            std::fputc(static_cast<int>(n - 1), file);
            return;
        }
        uint32_t e = n < run_limit ? n : run_limit;
        std::fputc(static_cast<int>(0x80 | ((e - 1) & 0x7F)), file);
        std::fputc(static_cast<int>(((e - 1) >> 7) - 1), file);
        n -= e;
    }
}

// Writes the running game. False when the game is beyond what the format
// holds (nothing sensible could be restored from it) or a write fails.
bool write_game(machine_state& m, FILE* file) {
    int count = m.frame_index + 1;
    if (count < 1 || count > frame_count_limit) return false;
    if (m.stack_pointer < 0 || m.stack_pointer > stack_words) return false;
    std::fputc(count, file);
    int base = 0;  // frame 0 owns every word below frame 1
    for (int i = 0; i < count; i++) {
        int next = i == m.frame_index ? m.stack_pointer : m.frames[i + 1].stack_base;
        int words = next - base;
        uint32_t resume = i == m.frame_index ? m.pc : m.frames[i].resume_pc;
        if (words < 0 || words > frame_words_limit || resume >= memory_size) return false;
        int discard = m.frames[i].store_flag ? 0 : 0x40;
        std::fputc(words >> 1, file);
        std::fputc(((words & 1) << 7) | discard | static_cast<int>(resume >> 16), file);
        std::fputc(static_cast<int>((resume >> 8) & 0xFF), file);
        std::fputc(static_cast<int>(resume & 0xFF), file);
        base = next;
    }
    for (int i = 0; i < m.stack_pointer; i++) {
        std::fputc(m.value_stack[i] >> 8, file);
        std::fputc(m.value_stack[i] & 0xFF, file);
    }
    uint32_t run = 0;
    for (uint32_t a = difference_start; a < difference_end(m); a++) {
        uint8_t d = static_cast<uint8_t>(m.story_memory[a] ^ story_byte(m, a));
        if (d == 0) {
            run++;
            continue;
        }
        write_run(file, run);
        run = 0;
        std::fputc(d, file);
    }
    // A run that reaches the end is left out.
    return std::fflush(file) == 0 && !std::ferror(file);
}

void deliver_failure(machine_state& m, bool as_branch, int variable) {
    if (as_branch) do_branch(m, false);
    else write_variable(m, variable, 0);
}

// A library machine's answer, asked of no one: game.sav in its save
// directory. False when the name does not fit.
bool library_answer(machine_state& m) {
    int length = std::snprintf(m.save_answer, sizeof m.save_answer, "%s/game.sav", m.settings.save_directory);
    return length > 0 && static_cast<size_t>(length) < sizeof m.save_answer;
}

// A library machine without a save directory saves into its slot: the
// game is written to a stream in memory, and kept only when whole.
struct slot_stream {
    char* bytes = nullptr;
    size_t size = 0;
};

bool keep_in_slot(machine_state& m, const slot_stream& written) {
    if (written.size == 0 || written.size > sizeof m.save_slot) return false;
    std::memcpy(m.save_slot, written.bytes, written.size);
    m.save_slot_length = static_cast<uint32_t>(written.size);
    return true;
}

// The save itself, with its result as a branch or a store into variable.
void save_with_result(machine_state& m, bool as_branch, int variable) {
    bool to_slot = m.library_driven && !m.settings.save_directory;
    if (!to_slot) {
        bool answered = m.library_driven ? library_answer(m) : !m.input_replay && ask_for_answer(m, "\n*** Save? ");
        if (!answered) {
            deliver_failure(m, as_branch, variable);
            return;
        }
    }
    if (!m.library_driven && m.save_answer[0] == '*') {
        // A tester's answer: the story sees the given result, no file.
        if (as_branch) do_branch(m, true);
        else write_variable(m, variable, static_cast<uint16_t>(std::strtoll(m.save_answer + 1, nullptr, 0)));
        return;
    }
    FILE* file = nullptr;
    slot_stream slot;
    if (to_slot) {
        file = open_memstream(&slot.bytes, &slot.size);
    } else if (name_from_answer(m)) {
        int length = std::snprintf(m.save_temporary_name, sizeof m.save_temporary_name, "%s.tmp", m.save_name);
        if (length > 0 && static_cast<size_t>(length) < sizeof m.save_temporary_name) {
            file = std::fopen(m.save_temporary_name, "wb");
        }
    }
    if (!file) {
        deliver_failure(m, as_branch, variable);
        return;
    }
    // The saved game already holds the result a restored game must see.
    branch_state before = {};
    if (as_branch) {
        before = keep_branch_state(m);
        do_branch(m, true);
    } else {
        write_variable(m, variable, 2);
    }
    bool saved = write_game(m, file);
    if (std::fclose(file) != 0) saved = false;
    if (to_slot) {
        saved = saved && keep_in_slot(m, slot);
        std::free(slot.bytes);
    } else if (saved && std::rename(m.save_temporary_name, m.save_name) != 0) {
        saved = false;
    }
    if (!saved) {
        if (!to_slot) std::remove(m.save_temporary_name);
        // Take back the success result, then deliver the failure.
        if (as_branch) put_back_branch_state(m, before);
        else read_variable(m, variable);
        deliver_failure(m, as_branch, variable);
        return;
    }
    // The running game goes on with 1; a restored one sees 2.
    if (!as_branch) {
        read_variable(m, variable);
        write_variable(m, variable, 1);
    }
}

// Reads a whole save file into restore_image. False when the file ends
// inside the frames or the stack, or holds a game this machine cannot
// hold; the machine itself is not touched.
bool read_game(machine_state& m, FILE* file) {
    restore_record& r = m.restore_image;
    int count = std::getc(file);
    if (count == EOF || count == 0) return false;
    r.frame_index = count - 1;
    int words = 0;
    for (int i = 0; i < count; i++) {
        uint8_t record[4];
        if (std::fread(record, 1, 4, file) != 4) return false;
        r.frames[i].stack_base = static_cast<uint16_t>(words);
        words += record[0] * 2 + (record[1] >> 7);
        if (words > stack_words) return false;
        r.frames[i].store_flag = (record[1] & 0x40) ? 0 : 1;
        r.frames[i].resume_pc = static_cast<uint32_t>(record[1] & 0x3F) << 16 | record[2] << 8 | record[3];
        if (r.frames[i].resume_pc >= memory_size) return false;
    }
    r.stack_pointer = words;
    for (int i = 0; i < words; i++) {
        int high = std::getc(file);
        int low = std::getc(file);
        if (low == EOF) return false;
        r.value_stack[i] = static_cast<uint16_t>(high << 8 | low);
    }
    uint32_t end = difference_end(m);
    uint32_t a = difference_start;
    while (a < end) {
        int b = std::getc(file);
        if (b == EOF) break;
        if (b != 0) {
            r.memory[a - difference_start] = static_cast<uint8_t>(b ^ story_byte(m, a));
            a++;
            continue;
        }
        int b1 = std::getc(file);
        if (b1 == EOF) break;
        uint32_t n = static_cast<uint32_t>(b1) + 1;
        if (b1 & 0x80) {
            int b2 = std::getc(file);
            if (b2 == EOF) break;
            n = static_cast<uint32_t>(b1) + 128 * static_cast<uint32_t>(b2) + 1;
        }
        // A run past the end of dynamic memory is cut there.
        for (; n > 0 && a < end; n--, a++) r.memory[a - difference_start] = story_byte(m, a);
    }
    if (std::ferror(file)) return false;
    // Memory the file does not reach holds the story file's bytes.
    for (; a < end; a++) r.memory[a - difference_start] = story_byte(m, a);
    return true;
}

// Replaces the machine's frames, stack, dynamic memory and pc by the
// restore image. The argument counts stay as they are.
void install_game(machine_state& m) {
    const restore_record& r = m.restore_image;
    m.frame_index = r.frame_index;
    for (int i = 0; i <= r.frame_index; i++) {
        m.frames[i].resume_pc = r.frames[i].resume_pc;
        m.frames[i].stack_base = r.frames[i].stack_base;
        m.frames[i].store_flag = r.frames[i].store_flag;
    }
    m.stack_pointer = r.stack_pointer;
    std::memcpy(m.value_stack, r.value_stack, sizeof(uint16_t) * static_cast<size_t>(r.stack_pointer));
    uint32_t end = difference_end(m);
    if (end > difference_start) std::memcpy(m.story_memory + difference_start, r.memory, end - difference_start);
    m.pc = m.frames[m.frame_index].resume_pc;
}

}  // namespace

void save_game(machine_state& m, int store_variable) { save_with_result(m, m.version <= 3, store_variable); }

void restore_game(machine_state& m) {
    FILE* file;
    if (const char* waiting = m.settings.restore_file) {
        // The -r file is used once, also while input is replayed.
        m.settings.restore_file = nullptr;
        file = std::fopen(waiting, "rb");
    } else if (m.library_driven && !m.settings.save_directory) {
        if (m.save_slot_length == 0) return;
        file = fmemopen(m.save_slot, m.save_slot_length, "rb");
    } else {
        bool answered = m.library_driven ? library_answer(m) : !m.input_replay && ask_for_answer(m, "\n*** Restore? ");
        if (!answered || !name_from_answer(m)) return;
        file = std::fopen(m.save_name, "rb");
    }
    if (!file) return;
    bool whole = read_game(m, file);
    std::fclose(file);
    if (whole) install_game(m);
}

void op_save_branch(machine_state& m) { save_game(m, 0); }

// pc is at the store byte.
void op_save_store(machine_state& m) { save_game(m, fetch_code_byte(m)); }

// The failure result goes first; a restore overwrites it with the rest.
void op_restore_branch(machine_state& m) {
    do_branch(m, false);
    restore_game(m);
}

void op_restore_store(machine_state& m) {
    store_result(m, 0);
    restore_game(m);
}

// Without operands the store form of every version; with them a table.
void op_save_ext(machine_state& m) {
    if (m.operand_count != 0) {
        aux_save(m);
        return;
    }
    save_with_result(m, false, fetch_code_byte(m));
}

void op_restore_ext(machine_state& m) {
    if (m.operand_count != 0) {
        aux_restore(m);
        return;
    }
    op_restore_store(m);
}

}  // namespace nurlo::core
