// PLACEHOLDER: not built yet.
#include "console/console.h"
#include "vm/vm.h"

void op_ignored() {}
void op_set_font() { op_invalid(); }
void op_set_margins() { op_invalid(); }
void op_new_line() { op_invalid(); }
void op_print_char() { op_invalid(); }
void op_print_num() { op_invalid(); }
void op_set_window() { op_invalid(); }
void op_erase_window() { op_invalid(); }
void op_get_cursor() { op_invalid(); }
void op_buffer_mode() { op_invalid(); }
void op_output_stream() { op_invalid(); }
void op_sound_effect() { op_invalid(); }
void op_print_table() { op_invalid(); }
