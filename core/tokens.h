// The token codes shared by the scanner, the work file, the predefined-name table
// and the grammar. 0 is the end of input, a single character stands for itself,
// and codes from 0x100 up are named tokens. The work file writes a named code as
// one byte (the code minus 0x80), so every named code stays below 0x180.
#pragma once

namespace kelvar {

using Token = int;

// name, code
// clang-format off
#define KELVAR_NAMED_TOKENS(X) \
    X(ERROR, 0x100)            \
    X(SOURCESTART, 0x101)      \
    X(NAME, 0x102)             \
    X(STRING, 0x103)           \
    X(IDENTIFIER, 0x104)       \
    X(CONSTANT, 0x105)         \
    X(DOLLAR, 0x106)           \
    X(EXTRN, 0x107)            \
    X(PUBLIC, 0x108)           \
    X(DB, 0x109)               \
    X(DW, 0x10A)               \
    X(SEGMENT, 0x10B)          \
    X(OVERLAY, 0x10C)          \
    X(SEGATTR, 0x10D)          \
    X(QSYMB, 0x10E)            \
    X(DS, 0x110)               \
    X(QLINE, 0x111)            \
    X(QFILE, 0x112)            \
    X(EQ, 0x113)               \
    X(NE, 0x114)               \
    X(LE, 0x115)               \
    X(GE, 0x116)               \
    X(LT, 0x117)               \
    X(GT, 0x118)               \
    X(SHL, 0x119)              \
    X(SHR, 0x11A)              \
    X(OR, 0x11B)               \
    X(AND, 0x11C)              \
    X(MOD, 0x11D)              \
    X(XOR, 0x11E)              \
    X(NOT, 0x11F)              \
    X(LOW, 0x120)              \
    X(HIGH, 0x121)             \
    X(BANK, 0x122)             \
    X(EQU, 0x123)              \
    X(END, 0x124)              \
    X(ORG, 0x125)              \
    X(CONTROL, 0x126)          \
    X(USING, 0x127)            \
    X(A, 0x128)                \
    X(AB, 0x129)               \
    X(C, 0x12A)                \
    X(PC, 0x12B)               \
    X(DPTR, 0x12C)             \
    X(REG, 0x12D)              \
    X(AREG, 0x12E)             \
    X(OP_NONE, 0x12F)          \
    X(OP_MULDIV, 0x130)        \
    X(OP_ACC, 0x131)           \
    X(OP_XCHD, 0x132)          \
    X(OP_MOVC, 0x133)          \
    X(OP_MOVX, 0x134)          \
    X(OP_INCDEC, 0x135)        \
    X(OP_PUSHPOP, 0x136)       \
    X(OP_ARITH, 0x137)         \
    X(OP_BIT, 0x138)           \
    X(OP_LOGIC, 0x139)         \
    X(OP_JBIT, 0x13A)          \
    X(OP_JCOND, 0x13B)         \
    X(OP_CJNE, 0x13C)          \
    X(OP_DJNZ, 0x13D)          \
    X(OP_CALL, 0x13E)          \
    X(OP_JMP, 0x13F)           \
    X(OP_MOV, 0x140)           \
    X(SEGTYPE, 0x141)          \
    X(NUMBER, 0x142)           \
    X(ABSSEG, 0x143)           \
    X(RSEG, 0x144)             \
    X(AT, 0x145)
// clang-format on

namespace tok {
#define KELVAR_TOKEN_CONSTANT(name, code) inline constexpr Token name = code;
KELVAR_NAMED_TOKENS(KELVAR_TOKEN_CONSTANT)
#undef KELVAR_TOKEN_CONSTANT
// The unary sign: unary + and - are passed to the relocation rules under this code,
// so that they are checked like a multiplicative operator.
inline constexpr Token UNARY_SIGN = 85;
}  // namespace tok

// The name of a token, for messages and test output.
const char* token_name(Token token);

}  // namespace kelvar
