// Persistence: save and restore files, undo and restart, the auxiliary
// file store.
#pragma once

#include <cstdint>

namespace nurlo::core {

struct machine_state;

// --- save_file.cpp: save and restore files --------------------------------
// Asks for a file and writes the game to it. The result goes to variable
// store_variable in versions 4 and later (2 in the saved game, 1 in the
// running one, 0 on failure) and is a branch in versions 1 to 3.
void save_game(machine_state& m, int store_variable);
// Reads the file that -r names, or asks for one, and installs it; the
// caller has applied the failure result first. A file that cannot be read
// or does not hold a whole game changes nothing.
void restore_game(machine_state& m);
void op_save_branch(machine_state& m);
void op_save_store(machine_state& m);
void op_restore_branch(machine_state& m);
void op_restore_store(machine_state& m);
// EXT save and restore: the game without operands, a table with them.
void op_save_ext(machine_state& m);
void op_restore_ext(machine_state& m);

// --- undo.cpp: undo and restart -------------------------------------------
// Copies frames, stack, pc and memory from 64 up to ram_size into the undo
// image; pc is at save_undo's store byte.
void capture_undo_image(machine_state& m);
// Copies the undo image back; false, with nothing changed, before the
// first capture.
bool apply_undo_image(machine_state& m);
void op_save_undo(machine_state& m);
void op_restore_undo(machine_state& m);
void op_restart(machine_state& m);

// --- aux_file.cpp: the auxiliary file store -------------------------------
// Opens (or creates) the auxiliary file; false when neither works.
bool open_aux_file(machine_state& m, const char* path);
// EXT save and restore with operands: table operands[1], byte count
// operands[2], name operands[3]; pc is at the store byte. save stores 1 or
// 0, restore the number of bytes read.
void aux_save(machine_state& m);
void aux_restore(machine_state& m);

}  // namespace nurlo::core
