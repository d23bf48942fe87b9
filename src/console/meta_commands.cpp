// Meta-commands: a line that begins with the escape character stands for a
// key a console line cannot carry, or is a control for the tester.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "objects/objects.h"
#include "random/random.h"
#include "text/text.h"
#include "vm/vm.h"

namespace nurlo::core {

// Written as one block; its 536 bytes are checked below.
static const char help_text[] =
    "Arrow keys: ^v<>    Function keys: 123456789\n"
    "Other keys: x (delete) s (space) e (escape) \" (escape_code)\n"
    " B0 = breakpoints off   B1 = breakpoints on\n"
    " F0 = read keyboard   F1 = read logged input\n"
    " L0 = disable input logging   L1 = enable input logging\n"
    " S0 = transcript off   S1 = transcript on\n"
    " U = instruction usage   U* = save instruction usage to file\n"
    " Y = clear instruction usage\n"
    " ;* = send comment to transcript\n"
    " b = break into debugger\n"
    " q = quit\n"
    " r* = initialize random number generator\n"
    " y = show status line (version 1, 2, 3 only)\n";

static_assert(sizeof help_text - 1 == 536, "the help text is 536 bytes");

// Object name from global 0, then the score and turns (or the time) straight
// to standard output, where the transcript does not see them.
void show_status_line(machine_state& m) {
    if (m.version > 3) {
        flush_output(m);
        std::fputs("*** Status line not available in this Z-machine version.\n", m.err);
        return;
    }
    uint16_t object = read_global(m, 16);
    uint32_t properties = read_memory_word(m, object_entry_address(m, object) + 7);
    print_zstring(m, properties + 1);
    output_char(m, 13);
    uint16_t first = read_global(m, 17);
    uint16_t second = read_global(m, 18);
    if (m.version == 3 && (m.story_memory[1] & 0x02)) {
        std::fprintf(m.out, "Time: %02u:%02u\n", static_cast<unsigned>(first), static_cast<unsigned>(second));
    } else {
        std::fprintf(m.out, "Score: %d\nTurns: %d\n", static_cast<int>(static_cast<int16_t>(first)), static_cast<int>(second));
    }
}

// The instruction usage table: bit 0 of entry i marks a fetched first
// byte i; bits 1 and 2 mark dispatch code i run without and with operands.
// Only the dispatch bits say that an instruction has run, so the listing
// shows those alone.
void list_usage(machine_state& m) {
    for (int code = 0; code < 256; code++) {
        if (m.usage_table[code] & 6) std::fprintf(m.out, ".%02X.\n", code);
    }
    std::fflush(m.out);
}

void write_usage_file(machine_state& m, const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return;
    std::fwrite(m.usage_table, 1, sizeof m.usage_table, file);
    std::fclose(file);
}

// Bit 0 of the byte after the command letter: "1" switches on, "0" or
// nothing switches off.
static bool switch_bit(const uint8_t* argument) { return (argument[0] & 1) != 0; }

// An empty or unreadable argument gives 0, which seeds from the clock.
static uint16_t seed_argument(const uint8_t* argument) {
    long value = std::strtol(reinterpret_cast<const char*>(argument), nullptr, 0);
    return static_cast<uint16_t>(value);
}

int run_meta_command(machine_state& m, const uint8_t** text) {
    uint8_t* line = m.line_buffer;
    uint8_t command = line[1];
    // A line of the escape character alone has an empty argument; line[2]
    // would be a stale byte of an earlier line.
    const uint8_t* argument = command ? line + 2 : line + 1;
    *text = argument;
    switch (command) {
    case '"':
        line[1] = m.escape_char;
        *text = line + 1;
        return 13;
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        return 133 + (command - '1');
    case '^': return 129;
    case 'v': return 130;
    case '<': return 131;
    case '>': return 132;
    case 'x': return 8;
    case 'e': return 27;
    case 's':
        line[1] = ' ';
        *text = line + 1;
        return 13;
    case ';':
        // Comments reach an open transcript file whether transcripting is
        // on or not.
        if (m.transcript_file) {
            std::fputc(0, m.transcript_file);
            std::fputs(reinterpret_cast<const char*>(argument), m.transcript_file);
            std::fputc(13, m.transcript_file);
        }
        return -1;
    case '?':
        flush_output(m);
        std::fwrite(help_text, 1, sizeof help_text - 1, m.err);
        std::fflush(m.err);
        return -1;
    case 'B': m.breakpoints_enabled = switch_bit(argument); return -1;
    case 'F': m.input_replay = switch_bit(argument) ? 1 : 0; return -1;
    case 'L': m.command_logging = switch_bit(argument); return -1;
    case 'S':
        m.story_memory[0x11] = static_cast<uint8_t>((m.story_memory[0x11] & ~1u) | (switch_bit(argument) ? 1 : 0));
        return -1;
    case 'U':
        if (argument[0]) write_usage_file(m, reinterpret_cast<const char*>(argument));
        else list_usage(m);
        return -1;
    case 'Y': std::memset(m.usage_table, 0, sizeof m.usage_table); return -1;
    case 'b':
        // The debugger registers its entry; a machine without it ignores "b".
        if (!m.hooks.enter_debugger) return -1;
        m.hooks.enter_debugger(m);
        return m.state_altered ? 0 : -1;
    case 'q': end_process(m, 0);
    case 'r': random_seed(m, seed_argument(argument)); return -1;
    case 'y': show_status_line(m); return -1;
    default: return 13;  // the argument is the input
    }
}

}  // namespace nurlo::core
