// Text: Z-string decoding, word encoding, lexical analysis.
#pragma once

#include <cstdint>

namespace nurlo::core {

struct machine_state;
struct text_sink;

// --- decode.cpp: Z-strings and the print instructions ---------------------
// The built-in alphabets, 78 entries each (rows A0, A1, A2).
inline constexpr char alphabet_table_version1[79] =
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    " 0123456789.,!?_#'\"/\\<-:()";
inline constexpr char alphabet_table_default[79] =
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    " ^0123456789.,!?_#'\"/\\-:()";
// Entry 0-77 of the alphabet in force: the story's own, or the built-in one.
uint8_t alphabet_entry(machine_state& m, int index);
// Decodes the string at address through output_char; returns the address
// after its last word. A string without an end bit stops at the end of
// story memory; abbreviations nest at most three levels deep and together
// read at most 65536 words per string.
uint32_t print_zstring(machine_state& m, uint32_t address);
// Prints the Z-string at address to a caller's sink alone, which is taken
// away again however the decoder ends: at most 1536 words, its
// abbreviations' included.
void print_zstring_to(machine_state& m, uint32_t address, const text_sink& sink);
void op_print(machine_state& m);
void op_print_ret(machine_state& m);
void op_print_addr(machine_state& m);
void op_print_paddr(machine_state& m);

// --- encode.cpp: dictionary form ------------------------------------------
// Encodes up to length characters of text (a 0 byte also ends it) as 6
// Z-characters in bits 31-0 (versions 1-3) or 9 in bits 47-0 (later).
uint64_t encode_word(machine_state& m, const uint8_t* text, int length);
void op_encode_text(machine_state& m);

// --- lexical.cpp: splitting input into words ------------------------------
// text: address of the first character; dictionary 0 means the main one.
// Fills the parse buffer at parse; a nonzero flag leaves the entries of
// unknown words untouched. Traces to standard error with -d.
void tokenise(machine_state& m, uint32_t text, uint32_t dictionary, uint32_t parse, int length, int flag);
void op_tokenise(machine_state& m);

}  // namespace nurlo::core
