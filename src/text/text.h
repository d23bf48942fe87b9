// Text: Z-string decoding, word encoding, lexical analysis.
#pragma once

#include <cstdint>

// --- decode.cpp: Z-strings and the print instructions ---------------------
// The built-in alphabets, 78 entries each (rows A0, A1, A2).
extern const char alphabet_table_version1[79];
extern const char alphabet_table_default[79];
// Decodes the string at address through output_char; returns the address
// after its last word.
uint32_t print_zstring(uint32_t address);
void op_print();
void op_print_ret();
void op_print_addr();
void op_print_paddr();

// --- encode.cpp: dictionary form ------------------------------------------
// Encodes up to length characters of text (a 0 byte also ends it).
uint64_t encode_word(const uint8_t* text, int length);
void op_encode_text();

// --- lexical.cpp: splitting input into words ------------------------------
// text: address of the first character; dictionary 0 means the main one.
void tokenise(uint32_t text, uint32_t dictionary, uint32_t parse, int length, int flag);
void op_tokenise();
