// Output and screen instructions. There is no screen model: the upper
// window only swallows text, and cursor, colour and style are ignored.
// pc is just past the operands when each handler runs.
#include <cstdio>

#include "console/console.h"
#include "vm/vm.h"

namespace nurlo::core {

// show_status, set_colour, split_window, erase_line, set_cursor and
// set_text_style: the operands are decoded and nothing else happens.
void op_ignored(machine_state&) {}

// The result says whether the font exists; the control byte is sent for
// every font so that a console with a graphics set can follow along.
void op_set_font(machine_state& m) {
    uint16_t font = m.operands[0];
    flush_line(m);
    store_result(m, font == 1 || font == 4 ? 4 : 0);
    if (!m.settings.tandy) std::fputc(font == 3 ? 14 : 15, m.out);
}

// The window operand is ignored. Only version 5 mirrors the margins in
// the header, and only three of the four bytes.
void op_set_margins(machine_state& m) {
    if (m.current_window != 0) return;
    m.left_margin = m.operands[0];
    m.right_margin = m.operands[1];
    if (m.version == 5) {
        write_memory_byte(m, 0x28, static_cast<uint8_t>(m.left_margin >> 8));
        write_memory_byte(m, 0x29, static_cast<uint8_t>(m.right_margin >> 8));
        write_memory_byte(m, 0x2A, static_cast<uint8_t>(m.right_margin));
    }
    // Pending text is written after these spaces, not before.
    write_spaces_to_margin(m);
}

void op_new_line(machine_state& m) { output_char(m, 13); }

void op_print_char(machine_state& m) { output_char(m, static_cast<uint8_t>(m.operands[0])); }

void op_print_num(machine_state& m) {
    int value = static_cast<int16_t>(m.operands[0]);
    if (value < 0) {
        output_char(m, '-');
        value = -value;  // in int, so -32768 negates without overflow
    }
    char digits[5];
    for (int i = 4; i >= 0; i--) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    int first = 0;
    while (first < 4 && digits[first] == '0') first++;
    for (int i = first; i < 5; i++) output_char(m, static_cast<uint8_t>(digits[i]));
}

void op_set_window(machine_state& m) { m.current_window = static_cast<uint8_t>(m.operands[0]); }

// Window 1 is the upper window, which has nothing to erase; any other
// number clears the lower one, dropping text not yet flushed.
void op_erase_window(machine_state& m) {
    if (m.operands[0] == 1) return;
    m.line_length = 0;
    screen_newline(m);
    m.more_counter = 2;
}

// Exactly two bytes are written; the rest of the table stays as it was.
void op_get_cursor(machine_state& m) {
    uint32_t table = m.operands[0];
    if (m.current_window == 0) {
        write_memory_byte(m, table, 0);
        write_memory_byte(m, table + 1, 0);
    } else {
        write_memory_byte(m, table, static_cast<uint8_t>(m.story_rows));
        write_memory_byte(m, table + 1, static_cast<uint8_t>(m.cursor_column + 1));
    }
}

void op_buffer_mode(machine_state& m) { m.buffering_enabled = static_cast<uint8_t>(m.operands[0]); }

void op_output_stream(machine_state& m) {
    select_output_stream(m, static_cast<int16_t>(m.operands[0]), m.operands[1]);
}

void op_sound_effect(machine_state& m) { std::fputc(7, m.out); }

// Rows after the first start at the column where the instruction found
// the cursor; text pending in line_buffer does not count.
void op_print_table(machine_state& m) {
    uint32_t address = m.operands[0];
    uint32_t width = m.operands[1];
    uint32_t height = m.operand_count >= 3 ? m.operands[2] : 1;
    int32_t skip = m.operand_count >= 4 ? static_cast<int16_t>(m.operands[3]) : 0;
    int start_column = m.cursor_column;
    for (uint32_t row = 0; row < height; row++) {
        spend_work(m, width);
        for (uint32_t i = 0; i < width; i++) {
            uint32_t at = address + i;
            if (at >= memory_size) {
                // Bytes past story memory read 0 and print nothing: go on
                // where the address wraps round to 0, if the row gets there.
                uint32_t to_wrap = 0u - at;
                if (to_wrap >= width - i) break;
                i += to_wrap - 1;
                continue;
            }
            uint8_t code = read_memory_byte(m, at);
            if (code != 0) output_char(m, code);
        }
        address += width;
        if (row + 1 < height) {
            output_char(m, 13);
            for (int k = 0; k < start_column; k++) output_char(m, 32);
            address += static_cast<uint32_t>(skip);
        }
    }
    flush_line(m);
}

}  // namespace nurlo::core
