// The fused cases of the main loop: for the hottest bodies, a fetch by
// the operands' kinds that goes straight on into the body, one indirect
// jump an instruction rather than two; and the hand-over cases, fused
// cases whose first operand is the word the body before pushed and left
// in a (decoding.h, handed_operand).
//
// The two lists below name the bodies; NURLO_FUSED_CASES expands them into
// one FUSED(body, x, y) for each case, x and y being the kinds of the
// first and second operand. From that one expansion come the case ids
// (decoding.h), the labels and the cases of run_loop() (run.cpp, with
// FUSED_CASE below), the label table's names that bench/branch_code.sh
// reads, and the fused list of tests/interpreter/loop_test.cpp. A case is
// named fused_BODY_xy (fused_add_body_12: add's body that pushes, of a
// local and a global), a name pasted here that no grep finds: grep for
// the body's name in the lists.
#pragma once

namespace nurlo::core {

// The hottest bodies of up to two operands (in the benchmark stories):
// F(X, body, operands) for each. A body has a fused case, fused_BODY_xy,
// for each pair of kinds its operands can have: sixteen for two operands,
// four for one (the missing second is the constant 0), one for none. A
// direct call has one case wherever its result goes: the return stores it.
#define NURLO_FUSED_BODIES(F, X)                                                                 \
    F(X, je_two_case, 2) F(X, jl_body, 2) F(X, jg_body, 2) F(X, jz_body, 1)                      \
    F(X, jump_back_case, 1) F(X, add_body, 2) F(X, add_body_local, 2) F(X, add_body_global, 2)   \
    F(X, sub_body, 2) F(X, sub_body_local, 2) F(X, mul_body, 2) F(X, loadw_body, 2)              \
    F(X, loadw_body_local, 2) F(X, loadb_body, 2) F(X, loadb_body_local, 2) F(X, push_body, 1)   \
    F(X, pull_body, 1) F(X, inc_body, 1) F(X, store_body, 2) F(X, ret_popped_body, 0)            \
    F(X, rtrue_body, 0) F(X, rfalse_body, 0) F(X, ret_body, 1) F(X, dec_body, 1)                 \
    F(X, test_attr_body, 2) F(X, mod_body, 2) F(X, and_body_local, 2) NURLO_FUSED_CALLS(F, X)
// Under Clang, the call bodies entered from more cases cost the whole loop
// more register moves than the fused calls save.
#if defined(__clang__)
#define NURLO_FUSED_CALLS(F, X)
#else
#define NURLO_FUSED_CALLS(F, X) F(X, direct_call_case, 2)
#endif

// The fused bodies that have hand-over cases too: fused_BODY_4y, for each
// kind y of the second operand (four for two operands, one for one).
// Under GCC every fused body of one or two operands; under Clang only the
// eleven whose first operand is most often a word handed over (in the
// benchmark stories): more cost its whole loop more register moves than
// they save.
#if defined(__clang__)
#define NURLO_HANDED_BODIES(F, X)                                                              \
    F(X, je_two_case, 2) F(X, jl_body, 2) F(X, jg_body, 2) F(X, jz_body, 1) F(X, add_body, 2) \
    F(X, add_body_local, 2) F(X, add_body_global, 2) F(X, sub_body_local, 2) F(X, mul_body, 2) \
    F(X, loadw_body, 2) F(X, mod_body, 2)
#else
#define NURLO_HANDED_BODIES(F, X)                                                                \
    F(X, je_two_case, 2) F(X, jl_body, 2) F(X, jg_body, 2) F(X, jz_body, 1) F(X, add_body, 2)   \
    F(X, add_body_local, 2) F(X, add_body_global, 2) F(X, sub_body, 2) F(X, sub_body_local, 2)  \
    F(X, mul_body, 2) F(X, loadw_body, 2) F(X, loadw_body_local, 2) F(X, loadb_body, 2)         \
    F(X, loadb_body_local, 2) F(X, push_body, 1) F(X, pull_body, 1) F(X, inc_body, 1)           \
    F(X, store_body, 2) F(X, ret_body, 1) F(X, dec_body, 1) F(X, test_attr_body, 2)             \
    F(X, mod_body, 2) F(X, and_body_local, 2) F(X, direct_call_case, 2)
#endif

// FUSED(body, x, y) for every fused case, body by body, then every
// hand-over case: the order of the case ids.
#define NURLO_FUSED_CASES(FUSED) \
    NURLO_FUSED_BODIES(NURLO_FUSED_KINDS, FUSED) NURLO_HANDED_BODIES(NURLO_HANDED_KINDS, FUSED)
#define NURLO_FUSED_KINDS(FUSED, body, operands) NURLO_FUSED_KINDS_##operands(FUSED, body)
#define NURLO_FUSED_KINDS_2(FUSED, body) NURLO_FUSED_ROW(FUSED, body, 0) NURLO_FUSED_ROW(FUSED, body, 1) \
                                         NURLO_FUSED_ROW(FUSED, body, 2) NURLO_FUSED_ROW(FUSED, body, 3)
#define NURLO_FUSED_KINDS_1(FUSED, body) FUSED(body, 0, 0) FUSED(body, 1, 0) FUSED(body, 2, 0) FUSED(body, 3, 0)
#define NURLO_FUSED_KINDS_0(FUSED, body) FUSED(body, 0, 0)
#define NURLO_FUSED_ROW(FUSED, body, x) FUSED(body, x, 0) FUSED(body, x, 1) FUSED(body, x, 2) FUSED(body, x, 3)
#define NURLO_HANDED_KINDS(FUSED, body, operands) NURLO_HANDED_KINDS_##operands(FUSED, body)
#define NURLO_HANDED_KINDS_2(FUSED, body) NURLO_FUSED_ROW(FUSED, body, 4)
#define NURLO_HANDED_KINDS_1(FUSED, body) FUSED(body, 4, 0)
// A fused case's name.
#define NURLO_FUSED_NAME(body, x, y) fused_##body##_##x##y

// A fused case of run_loop() (run.cpp, whose CASE, FETCH2 and GO_TO_BODY
// it expands to): fetch2's work, then the body by a direct jump. The
// profiled form decodes no entry with them.
#define FUSED_CASE(body, x, y)                  \
    CASE(fused_##body##_##x##y)                 \
        if constexpr (profiled) goto table_way; \
        FETCH2(x, y)                            \
        GO_TO_BODY(body);

}  // namespace nurlo::core
