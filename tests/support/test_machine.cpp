#include "support/test_machine.h"

#include "interpreter/interpreter.h"

machine_state& machine = *make_machine();
