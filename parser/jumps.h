// JMP and CALL: the relative, in-block and long forms, the choice of a short form
// for the generic JMP and CALL, SMALLROM, and the check of external targets.
#pragma once

#include <cstdint>

#include "output/expressions.h"

namespace kelvar {

enum : uint16_t {
    SELECT_JMP = 0x73,
    SELECT_AJMP = 0x01,
    SELECT_LJMP = 0x02,
    SELECT_SJMP = 0x80,
    SELECT_CALL = 0x00,
    SELECT_ACALL = 0x11,
    SELECT_LCALL = 0x12,
};

void encode_call(uint16_t selector, ExprValue target);
void encode_jump(uint16_t selector, ExprValue target);
bool short_form_possible(bool relative_ok, bool block_ok, uint16_t target_flags, int target_segment,
                         int current_segment);
// Passes 1 and 2: a branch to an external marks the last CODE external as called.
void external_target_check(const ExprValue& target);

}  // namespace kelvar
