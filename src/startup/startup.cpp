// Start-up: reads the command line, opens the story and every file the
// options name, checks the version, writes the interpreter's header fields
// and starts the story.
#include "startup/startup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "debug/debugging.h"
#include "interpreter/interpreter.h"
#include "persist/persist.h"
#include "random/random.h"
#include "vm/vm.h"

static const char usage_text[] =
    "Nurlo -- a Z-machine interpreter for versions 1 to 10 except 6.\n"
    "\n"
    "usage: nurlo [options] story\n"
    "\n"
    " -a *  = Set auxiliary file.\n"
    " -b    = Break into debugger.\n"
    " -d    = Object and parser debugging.\n"
    " -e *  = Escape code.\n"
    " -g *  = Set screen geometry by rows,columns.\n"
    " -i *  = Set command log file for input.\n"
    " -n    = Enable score notification.\n"
    " -o *  = Set command log file for output.\n"
    " -q    = Convert question marks to spaces before lexical analysis.\n"
    " -r *  = Restore save game.\n"
    " -s *  = Set transcript file.\n"
    " -t    = Select Tandy mode.\n"
    " -u    = Disable undo.\n"
    " -U    = Read and write accented letters as UTF-8.\n"
    " -v    = Assume the checksum is correct without checking.\n"
    "\n";

static bool option_takes_value(unsigned char c) { return c != 0 && std::strchr("aegiors", c) != nullptr; }

void print_usage(machine_state& m) {
    std::fputs(usage_text, m.out);
    end_process(m, 1);
}

void scan_command_line(machine_state& m, int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        if (word[0] == '-') {
            unsigned char c = static_cast<unsigned char>(word[1]);
            if (c >= 128) continue;  // no slot for such letters: the word is ignored
            if (option_takes_value(c)) {
                if (i + 1 >= argc) return;
                m.option_values[c] = argv[++i];
            } else {
                for (const char* p = word + 1; *p; p++) {
                    unsigned char flag = static_cast<unsigned char>(*p);
                    if (flag < 128) m.option_values[flag] = word;
                }
            }
        } else if (word[0] != '\0') {
            if (m.story_path) fatal(m, "\n*** You cannot open two story files at once.\n");
            m.story_path = word;
        }
    }
}

static void open_files(machine_state& m) {
    m.story_file = std::fopen(m.story_path, "rb");
    if (!m.story_file) fatal(m, "\n*** Unable to load story file: %s\n", m.story_path);
    std::fseek(m.story_file, 0, SEEK_END);
    long file_size = std::ftell(m.story_file);
    m.story_file_base = 0;
    m.story_file_size = file_size;
    switch (locate_blorb_story(m.story_file, file_size, &m.story_file_base, &m.story_file_size)) {
    case blorb_result::not_blorb:
    case blorb_result::story: break;
    case blorb_result::no_story: fatal(m, "\n*** No Z-machine story in Blorb file: %s\n", m.story_path);
    case blorb_result::damaged: fatal(m, "\n*** Damaged Blorb file: %s\n", m.story_path);
    }
    if (m.story_file_size > static_cast<long>(memory_size)) fatal(m, "\n*** Story file too large: %s\n", m.story_path);
    if (const char* aux = option_value(m, 'a')) {
        if (!open_aux_file(m, aux)) fatal(m, "\n*** Unable to create auxiliary file: %s\n", aux);
    }
    if (const char* name = option_value(m, 's')) m.transcript_file = std::fopen(name, "wb");
    if (const char* name = option_value(m, 'i')) m.input_log_file = std::fopen(name, "rb");
    if (const char* name = option_value(m, 'o')) m.command_log_file = std::fopen(name, "wb");
}

static void load_header(machine_state& m) {
    story_file_seek(m, 0);
    size_t wanted = m.story_file_size < 64 ? static_cast<size_t>(m.story_file_size) : 64;
    size_t got = std::fread(m.story_memory, 1, wanted, m.story_file);
    (void)got;  // a short header leaves the other bytes at 0
    int version = m.story_memory[0];
    if (!version_supported(version)) fatal(m, "\n*** Unsupported Z-machine version: %d\n", version);
    set_version_parameters(m);
}

void write_interpreter_header(machine_state& m) {
    uint8_t* header = m.story_memory;
    int v = m.version;
    bool tandy = option_set(m, 't');
    if (v <= 2) header[1] = 0x10;
    else if (v == 3) header[1] = static_cast<uint8_t>((header[1] & 0x8F) | (tandy ? 0x18 : 0x10));
    else if (v == 4) header[1] = 0x00;
    else header[1] = 0x10;
    header[0x11] &= 0x53;
    if (v >= 4) {
        header[0x1E] = tandy ? 11 : 1;
        header[0x20] = 25;
        header[0x21] = 80;
    }
    if (v >= 5) {
        header[0x23] = 80;
        header[0x25] = 25;
        header[0x26] = 1;
        header[0x27] = 1;
        header[0x2C] = 2;
        header[0x2D] = 9;
    }
    if (!(header[2] & 0x80)) {
        header[2] = m.aux_file ? 10 : 8;
        header[3] = 2;
    }
}

// ROWS,COLUMNS as two decimal numbers; rows up to 255 (255 turns paging
// off), columns up to 65535.
static bool parse_geometry(const char* text, int* rows, int* columns) {
    long values[2];
    const char* p = text;
    for (int k = 0; k < 2; k++) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        long value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            value = value * 10 + (*p++ - '0');
            if (value > 65535) return false;
        }
        values[k] = value;
        if (k == 0 && *p++ != ',') return false;
    }
    if (*p != '\0' || values[0] > 255) return false;
    *rows = static_cast<int>(values[0]);
    *columns = static_cast<int>(values[1]);
    return true;
}

static void apply_options(machine_state& m) {
    if (option_set(m, 'b')) m.breakpoints_enabled = true;
    if (const char* e = option_value(m, 'e')) {
        if (std::isdigit(static_cast<unsigned char>(e[0]))) {
            m.escape_char = static_cast<uint8_t>(std::strtoull(e, nullptr, 0));
        } else {
            m.escape_char = static_cast<uint8_t>(e[0]);
        }
    }
    if (const char* g = option_value(m, 'g')) {
        if (!parse_geometry(g, &m.screen_rows, &m.screen_columns)) fatal(m, "\n*** Invalid screen geometry: %s\n", g);
        m.story_rows = m.screen_rows;
    }
    if (option_set(m, 'u')) {
        m.undo_enabled = false;
        m.story_memory[0x11] &= 0x43;
    }
    if (option_set(m, 'v')) m.checksum_verified = true;
}

// The seed of the first draw: NURLO_SEED when it is set (0-65535 in
// automatic base, as the meta-command r reads it), so that a run repeats
// from its first instruction; otherwise 0, the clock.
static uint16_t start_seed(machine_state& m) {
    const char* text = std::getenv("NURLO_SEED");
    if (!text) return 0;
    char* end = nullptr;
    unsigned long value = std::isdigit(static_cast<unsigned char>(text[0])) ? std::strtoul(text, &end, 0) : 0;
    if (!end || *end != '\0' || value > 65535) fatal(m, "\n*** Invalid NURLO_SEED: %s\n", text);
    return static_cast<uint16_t>(value);
}

void prepare_story(machine_state& m, int argc, char** argv) {
    if (argc < 2) print_usage(m);
    scan_command_line(m, argc, argv);
    if (!m.story_path) print_usage(m);
    open_files(m);
    load_header(m);
    write_interpreter_header(m);
    apply_options(m);
    build_handler_table(m);
    m.more_counter = 2;
    m.cursor_column = 0;
    random_seed(m, start_seed(m));
    open_console(m);
    std::fputc('\n', m.out);
    restart_story(m);
    if (option_set(m, 'b')) debugger_console(m);
}

int run_nurlo(machine_state& m, int argc, char** argv) {
    try {
        prepare_story(m, argc, argv);
        interpreter_loop(m);
    } catch (const run_ended& end) {
        return end.status;
    }
}
