// The instruction usage table: listed by "U", written to a file by "U name".
//
// Bit 0 of entry i marks a fetched first byte i; bits 1 and 2 mark
// dispatch code i run without and with operands. Only the dispatch bits
// say that an instruction has run, so the listing shows those alone.
#include <cstdio>

#include "debug/debugging.h"
#include "vm/vm.h"

namespace nurlo::core {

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

}  // namespace nurlo::core
