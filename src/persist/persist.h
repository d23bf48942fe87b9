// Persistence: save and restore files, undo and restart, the auxiliary
// file store.
#pragma once

#include <cstdint>

// --- save_file.cpp: save and restore files --------------------------------
void save_game(int store_variable);
void restore_game();
void op_save_branch();
void op_save_store();
void op_restore_branch();
void op_restore_store();
// EXT save and restore: the game without operands, a table with them.
void op_save_ext();
void op_restore_ext();

// --- undo.cpp: undo and restart -------------------------------------------
void capture_undo_image();
void apply_undo_image();
void op_save_undo();
void op_restore_undo();
void op_restart();

// --- aux_file.cpp: the auxiliary file store -------------------------------
// Opens (or creates) the auxiliary file; false when neither works.
bool open_aux_file(const char* path);
// EXT save and restore with operands: table operands[1], byte count
// operands[2], name operands[3]; pc is at the store byte. save stores 1 or
// 0, restore the number of bytes read.
void aux_save();
void aux_restore();
