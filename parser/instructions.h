// The machine code of every 8051 instruction form the grammar accepts, and the
// operand rules the instructions share.
#pragma once

#include <cstdint>

#include "output/expressions.h"

namespace kelvar {

struct ValueCell;

// One per instruction rule of the grammar.
// clang-format off
enum InstructionForm : uint8_t {
    IF_NONE, IF_MULDIV_AB, IF_ACC_A, IF_XCHD_A_IND, IF_MOVC_A_DPTR, IF_MOVC_A_PC,
    IF_MOVX_A_IND, IF_MOVX_A_DPTR, IF_MOVX_IND_A, IF_MOVX_DPTR_A,
    IF_INCDEC_A, IF_INCDEC_REG, IF_INCDEC_IND, IF_INCDEC_DPTR, IF_INCDEC_DIR,
    IF_PUSHPOP_DIR,
    IF_ARITH_A_REG, IF_ARITH_A_IND, IF_ARITH_A_IMM, IF_ARITH_A_DIR,
    IF_BIT_A, IF_BIT_C, IF_BIT_BIT,
    IF_LOGIC_A_REG, IF_LOGIC_A_IND, IF_LOGIC_A_IMM, IF_LOGIC_A_DIR, IF_LOGIC_DIR_A,
    IF_LOGIC_DIR_IMM, IF_LOGIC_C_BIT, IF_LOGIC_C_NBIT,
    IF_JBIT, IF_JCOND,
    IF_CJNE_A_DIR, IF_CJNE_A_IMM, IF_CJNE_REG_IMM, IF_CJNE_IND_IMM,
    IF_DJNZ_REG, IF_DJNZ_DIR,
    IF_JMP_A_DPTR, IF_CALL, IF_JMP,
    IF_MOV_A_REG, IF_MOV_A_IND, IF_MOV_A_DIR, IF_MOV_A_IMM,
    IF_MOV_REG_A, IF_MOV_REG_DIR, IF_MOV_REG_IMM,
    IF_MOV_C_BIT, IF_MOV_BIT_C,
    IF_MOV_DIR_A, IF_MOV_DIR_REG, IF_MOV_DIR_IND, IF_MOV_DIR_DIR, IF_MOV_DIR_IMM,
    IF_MOV_IND_A, IF_MOV_IND_DIR, IF_MOV_IND_IMM, IF_MOV_DPTR_IMM,
    INSTRUCTION_FORM_COUNT
};
// clang-format on

// Encodes one instruction: `mnemonic` is the class token's cell (its value is the
// base opcode or selector), `reg` the register operand, `first` and `second` the
// expression operands in the order they are written.
void encode(InstructionForm form, const ValueCell& mnemonic, uint32_t reg = 0,
            const ExprValue* first = nullptr, const ExprValue* second = nullptr);

// Operand rules.
void byte_operand(const ExprValue& value);
uint8_t indirect_register(uint32_t register_value);
void check_memory_type(const ExprValue& value, uint8_t mem_type);
void check_relative_target(const ExprValue& target);
void relative_branch(const ExprValue& target);
ExprValue bit_selection(const ExprValue& byte, int32_t bit);

}  // namespace kelvar
