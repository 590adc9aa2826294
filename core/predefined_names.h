// The names the assembler knows before any source is read: directives, operators,
// registers, instructions, and the basic special function registers, interrupt
// vectors and bits of the 8051. The symbol table builds its records from this list,
// and the preprocessor reads it to know which names are the assembler's own.
#pragma once

#include <cstdint>
#include <iterator>

#include "core/tokens.h"

namespace kelvar {

// Memory types of the predefined symbols and of the segment keywords' values: the
// codes that symbols, expression values and segments carry (and the object format
// writes). The bottom floor names them itself so that it includes nothing; the
// symbol table checks that they agree with its own.
inline constexpr uint8_t PMT_NONE = 0;
inline constexpr uint8_t PMT_CODE = 0x78;
inline constexpr uint8_t PMT_BIT = 0x79;
inline constexpr uint8_t PMT_DATA = 0x7A;
inline constexpr uint8_t PMT_XDATA = 0x7B;
inline constexpr uint8_t PMT_IDATA = 0x7C;

// One row: a keyword has its token (and a value the token carries: an opcode, a
// register number, a segment type or attribute, an operator's relocation class) and
// no memory type; a predefined symbol has token 0, its address and its memory type.
struct PredefinedName {
    const char* name;
    Token token;
    uint16_t value;
    uint8_t mem_type;
};

namespace predefined_rows {
using namespace tok;
// clang-format off
inline constexpr PredefinedName ROWS[] = {
    {"PUBLIC", PUBLIC, 0, 0}, {"EXTRN", EXTRN, 0, 0}, {"DB", DB, 0, 0}, {"DW", DW, 0, 0},
    {"DS", DS, 0, 0}, {"DBIT", DS, 1, 0}, {"EQU", EQU, 0, 0}, {"SET", EQU, 1, 0},
    {"END", END, 0, 0}, {"ORG", ORG, 0, 0}, {"SEGMENT", SEGMENT, 0, 0}, {"RSEG", RSEG, 0, 0},
    {"CSEG", ABSSEG, PMT_CODE, 0}, {"DSEG", ABSSEG, PMT_DATA, 0}, {"ISEG", ABSSEG, PMT_IDATA, 0},
    {"BSEG", ABSSEG, PMT_BIT, 0}, {"XSEG", ABSSEG, PMT_XDATA, 0},
    {"USING", USING, 0, 0}, {"NAME", NAME, 0, 0}, {"AT", AT, 0, 0},
    {"$", DOLLAR, 0, 0},
    {"PAGE", SEGATTR, 0x0001, 0}, {"INPAGE", SEGATTR, 0x0002, 0}, {"INBLOCK", SEGATTR, 0x0010, 0},
    {"UNIT", SEGATTR, 0x0008, 0}, {"BITADDRESSABLE", SEGATTR, 0x0004, 0},
    {"ROMDATA", SEGATTR, 0x2000, 0}, {"SHORT", SEGATTR, 0x1000, 0}, {"COMMON", SEGATTR, 0x4000, 0},
    {"OVERLAY", OVERLAY, 0, 0},
    {"CODE", SEGTYPE, PMT_CODE, 0}, {"BIT", SEGTYPE, PMT_BIT, 0}, {"DATA", SEGTYPE, PMT_DATA, 0},
    {"XDATA", SEGTYPE, PMT_XDATA, 0}, {"IDATA", SEGTYPE, PMT_IDATA, 0},
    {"NUMBER", NUMBER, 0, 0},
    {"?SYMB", QSYMB, 0, 0}, {"?LINE", QLINE, 0, 0}, {"?FILE", QFILE, 0, 0},
    {"LOW", LOW, 4, 0}, {"HIGH", HIGH, 8, 0}, {"BANK", BANK, 0x0C, 0},
    {"GE", GE, 0, 0}, {"GT", GT, 0, 0}, {"LE", LE, 0, 0}, {"LT", LT, 0, 0}, {"NE", NE, 0, 0},
    {"EQ", EQ, 0, 0},
    {"MOD", MOD, 0, 0}, {"OR", OR, 0, 0}, {"AND", AND, 0, 0}, {"XOR", XOR, 0, 0},
    {"SHL", SHL, 0, 0}, {"SHR", SHR, 0, 0}, {"NOT", NOT, 0, 0},
    {"A", A, 0, 0}, {"AB", AB, 0, 0}, {"C", C, 0, 0}, {"DPTR", DPTR, 0, 0}, {"PC", PC, 0, 0},
    {"R0", REG, 0x100, 0}, {"R1", REG, 0x101, 0}, {"R2", REG, 2, 0}, {"R3", REG, 3, 0},
    {"R4", REG, 4, 0}, {"R5", REG, 5, 0}, {"R6", REG, 6, 0}, {"R7", REG, 7, 0},
    {"AR0", AREG, 0x100, 0}, {"AR1", AREG, 0x101, 0}, {"AR2", AREG, 2, 0}, {"AR3", AREG, 3, 0},
    {"AR4", AREG, 4, 0}, {"AR5", AREG, 5, 0}, {"AR6", AREG, 6, 0}, {"AR7", AREG, 7, 0},
    // special function registers
    {"ACC", 0, 0xE0, PMT_DATA}, {"B", 0, 0xF0, PMT_DATA}, {"DPH", 0, 0x83, PMT_DATA},
    {"DPL", 0, 0x82, PMT_DATA}, {"IE", 0, 0xA8, PMT_DATA}, {"IP", 0, 0xB8, PMT_DATA},
    {"P0", 0, 0x80, PMT_DATA}, {"P1", 0, 0x90, PMT_DATA}, {"P2", 0, 0xA0, PMT_DATA},
    {"P3", 0, 0xB0, PMT_DATA}, {"PSW", 0, 0xD0, PMT_DATA}, {"SBUF", 0, 0x99, PMT_DATA},
    {"SCON", 0, 0x98, PMT_DATA}, {"SP", 0, 0x81, PMT_DATA}, {"TCON", 0, 0x88, PMT_DATA},
    {"TH0", 0, 0x8C, PMT_DATA}, {"TH1", 0, 0x8D, PMT_DATA}, {"TL0", 0, 0x8A, PMT_DATA},
    {"TL1", 0, 0x8B, PMT_DATA}, {"TMOD", 0, 0x89, PMT_DATA},
    // interrupt vectors
    {"RESET", 0, 0x00, PMT_CODE}, {"EXTI0", 0, 0x03, PMT_CODE}, {"TIMER0", 0, 0x0B, PMT_CODE},
    {"EXTI1", 0, 0x13, PMT_CODE}, {"TIMER1", 0, 0x1B, PMT_CODE}, {"SINT", 0, 0x23, PMT_CODE},
    // bits
    {"EA", 0, 0xAF, PMT_BIT}, {"CY", 0, 0xD7, PMT_BIT}, {"AC", 0, 0xD6, PMT_BIT},
    {"F0", 0, 0xD5, PMT_BIT}, {"RS1", 0, 0xD4, PMT_BIT}, {"RS0", 0, 0xD3, PMT_BIT},
    {"OV", 0, 0xD2, PMT_BIT}, {"P", 0, 0xD0, PMT_BIT},
    // instructions
    {"NOP", OP_NONE, 0x00, 0}, {"RET", OP_NONE, 0x22, 0}, {"RETI", OP_NONE, 0x32, 0},
    {"DIV", OP_MULDIV, 0x84, 0}, {"MUL", OP_MULDIV, 0xA4, 0},
    {"RR", OP_ACC, 0x03, 0}, {"RRC", OP_ACC, 0x13, 0}, {"RL", OP_ACC, 0x23, 0},
    {"RLC", OP_ACC, 0x33, 0}, {"SWAP", OP_ACC, 0xC4, 0}, {"DA", OP_ACC, 0xD4, 0},
    {"XCHD", OP_XCHD, 0xD6, 0}, {"MOVC", OP_MOVC, 0, 0}, {"MOVX", OP_MOVX, 0, 0},
    {"INC", OP_INCDEC, 0x08, 0}, {"DEC", OP_INCDEC, 0x18, 0},
    {"PUSH", OP_PUSHPOP, 0xC0, 0}, {"POP", OP_PUSHPOP, 0xD0, 0},
    {"ADD", OP_ARITH, 0x28, 0}, {"ADDC", OP_ARITH, 0x38, 0}, {"SUBB", OP_ARITH, 0x98, 0},
    {"XCH", OP_ARITH, 0xC8, 0},
    {"CPL", OP_BIT, 0xB0, 0}, {"CLR", OP_BIT, 0xC0, 0}, {"SETB", OP_BIT, 0xD0, 0},
    {"ORL", OP_LOGIC, 0x48, 0}, {"ANL", OP_LOGIC, 0x58, 0}, {"XRL", OP_LOGIC, 0x68, 0},
    {"JBC", OP_JBIT, 0x10, 0}, {"JB", OP_JBIT, 0x20, 0}, {"JNB", OP_JBIT, 0x30, 0},
    {"JC", OP_JCOND, 0x40, 0}, {"JNC", OP_JCOND, 0x50, 0}, {"JZ", OP_JCOND, 0x60, 0},
    {"JNZ", OP_JCOND, 0x70, 0},
    {"CJNE", OP_CJNE, 0xB8, 0}, {"DJNZ", OP_DJNZ, 0xD8, 0},
    {"CALL", OP_CALL, 0x00, 0}, {"ACALL", OP_CALL, 0x11, 0}, {"LCALL", OP_CALL, 0x12, 0},
    {"JMP", OP_JMP, 0x73, 0}, {"AJMP", OP_JMP, 0x01, 0}, {"LJMP", OP_JMP, 0x02, 0},
    {"SJMP", OP_JMP, 0x80, 0},
    {"MOV", OP_MOV, 0, 0},
};
// clang-format on
}  // namespace predefined_rows

inline constexpr const PredefinedName* PREDEFINED_NAMES = predefined_rows::ROWS;
inline constexpr int PREDEFINED_COUNT = static_cast<int>(std::size(predefined_rows::ROWS));
static_assert(PREDEFINED_COUNT == 155, "the predefined-name table has 155 records");

}  // namespace kelvar
