#include "support/test_machine.h"

#include <cstdio>
#include <initializer_list>

#include "interpreter/interpreter.h"

using namespace nurlo::core;

namespace {

// Made before the first test and destroyed after the last, with whatever
// streams a test left on it, so that the leak check sees nothing kept.
struct test_machine_owner {
    machine_state* m = make_machine();
    ~test_machine_owner() {
        for (FILE* stream : {m->in, m->out, m->err}) {
            if (stream && stream != stdin && stream != stdout && stream != stderr) std::fclose(stream);
        }
        destroy_machine(m);
    }
} owner;

}  // namespace

machine_state& machine = *owner.m;
