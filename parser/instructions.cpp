/*
 * Turns one parsed instruction into its machine code. encode takes the table row of the
 * instruction's form, makes the checks of that row, forms the opcode from the mnemonic's base
 * value and the register, and then emits the operands in row order. CALL and JMP are handed over
 * whole to encode_call and encode_jump. Bytes are emitted whatever the pass, so that the location
 * counter moves on, while errors about the size of a value or the distance of a branch wait for
 * pass 2. Operand checks and the forming of bit addresses are separate functions here.
 */
#include "parser/instructions.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "core/diagnostics.h"
#include "core/pass.h"
#include "output/emission.h"
#include "output/fixups.h"
#include "output/line_info.h"
#include "output/segments.h"
#include "parser/jumps.h"
#include "parser/parser_values.h"
#include "source/controls.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

// How the opcode byte is formed from the class's base value, a constant k, the
// register number n and the indirect register i.
enum Opcode : uint8_t {
    OPC_BASE,        // base
    OPC_FIXED,       // k
    OPC_BASE_PLUS,   // base + k (k may be negative: base - 2, base - 3, ...)
    OPC_BASE_OR,     // base | k
    OPC_BASE_OR_N,   // base | n
    OPC_FIXED_OR_N,  // k | n
    // The low byte of the register value is i, 0 or 1 for R0 and R1; see indirect_register.
    OPC_BASE_IND,    // (base - 2) + i
    OPC_FIXED_IND,   // k + i
};

// What follows the opcode: one-byte operands of the first or second expression,
// a relative branch to the last one, or a word.
enum Operand : uint8_t { OPD_NONE, OPD_BYTE1, OPD_BYTE2, OPD_REL1, OPD_REL2, OPD_WORD1 };

// Rows with behaviour of their own.
enum Special : uint8_t {
    SP_NONE,
    SP_BYPASS,        // MUL and DIV: a NOP first under BYPASS(1)
    SP_MOVX,          // refused under NOEXTERNALMEMORY
    SP_BRANCH,        // the last operand is a code target: external-target check
    SP_BAD_WITH,      // error 69 when the base is `bad_base`, bytes all the same
    SP_JMP_INDIRECT,  // error 69 unless the selector is the generic JMP
    SP_MOV_A_DIRECT,  // error 94 after MOV A,ACC
    SP_MOV_DIR_DIR,   // the source operand (written second) is emitted first
    SP_CALL,
    SP_JUMP,
};

// One instruction form. In the rows with a negative k the base is the opcode of the Rn form, and
// the other forms lie just below it: DEC has base 18H, so DEC direct is 18H - 3 = 15H and DEC A is
// 18H - 4 = 14H.
struct EncodingRow {
    // Must equal the row's position in the table, since encode uses the form as the index.
    InstructionForm form;
    Opcode opcode;
    // Signed and wider than a byte, as it holds distances such as -6 as well as whole opcodes such
    // as 0F8H.
    int16_t k;
    // Emitted from left to right. Places left out in a row are OPD_NONE, whose value is 0.
    Operand operands[2];
    Special special;
    // Read only for SP_BAD_WITH; the other rows hold 0.
    uint8_t bad_base;
};

// clang-format off
constexpr EncodingRow ENCODINGS[] = {
    {IF_NONE, OPC_BASE, 0, {}, SP_NONE, 0},
    {IF_MULDIV_AB, OPC_BASE, 0, {}, SP_BYPASS, 0},
    {IF_ACC_A, OPC_BASE, 0, {}, SP_NONE, 0},
    {IF_XCHD_A_IND, OPC_FIXED_IND, 0xD6, {}, SP_NONE, 0},
    {IF_MOVC_A_DPTR, OPC_FIXED, 0x93, {}, SP_NONE, 0},
    {IF_MOVC_A_PC, OPC_FIXED, 0x83, {}, SP_NONE, 0},
    {IF_MOVX_A_IND, OPC_FIXED_IND, 0xE2, {}, SP_MOVX, 0},
    {IF_MOVX_A_DPTR, OPC_FIXED, 0xE0, {}, SP_MOVX, 0},
    {IF_MOVX_IND_A, OPC_FIXED_IND, 0xF2, {}, SP_MOVX, 0},
    {IF_MOVX_DPTR_A, OPC_FIXED, 0xF0, {}, SP_MOVX, 0},
    {IF_INCDEC_A, OPC_BASE_PLUS, -4, {}, SP_NONE, 0},
    {IF_INCDEC_REG, OPC_BASE_OR_N, 0, {}, SP_NONE, 0},
    {IF_INCDEC_IND, OPC_BASE_IND, 0, {}, SP_NONE, 0},
    {IF_INCDEC_DPTR, OPC_FIXED, 0xA3, {}, SP_BAD_WITH, 0x18},  // DEC DPTR
    {IF_INCDEC_DIR, OPC_BASE_PLUS, -3, {OPD_BYTE1}, SP_NONE, 0},
    {IF_PUSHPOP_DIR, OPC_BASE, 0, {OPD_BYTE1}, SP_NONE, 0},
    {IF_ARITH_A_REG, OPC_BASE_OR_N, 0, {}, SP_NONE, 0},
    {IF_ARITH_A_IND, OPC_BASE_IND, 0, {}, SP_NONE, 0},
    {IF_ARITH_A_IMM, OPC_BASE_PLUS, -4, {OPD_BYTE1}, SP_BAD_WITH, 0xC8},  // XCH A,#
    {IF_ARITH_A_DIR, OPC_BASE_PLUS, -3, {OPD_BYTE1}, SP_NONE, 0},
    {IF_BIT_A, OPC_BASE_OR, 0x64, {}, SP_BAD_WITH, 0xD0},  // SETB A
    {IF_BIT_C, OPC_BASE_OR, 0x03, {}, SP_NONE, 0},
    {IF_BIT_BIT, OPC_BASE_OR, 0x02, {OPD_BYTE1}, SP_NONE, 0},
    {IF_LOGIC_A_REG, OPC_BASE_OR_N, 0, {}, SP_NONE, 0},
    {IF_LOGIC_A_IND, OPC_BASE_IND, 0, {}, SP_NONE, 0},
    {IF_LOGIC_A_IMM, OPC_BASE_PLUS, -4, {OPD_BYTE1}, SP_NONE, 0},
    {IF_LOGIC_A_DIR, OPC_BASE_PLUS, -3, {OPD_BYTE1}, SP_NONE, 0},
    {IF_LOGIC_DIR_A, OPC_BASE_PLUS, -6, {OPD_BYTE1}, SP_NONE, 0},
    {IF_LOGIC_DIR_IMM, OPC_BASE_PLUS, -5, {OPD_BYTE1, OPD_BYTE2}, SP_NONE, 0},
    {IF_LOGIC_C_BIT, OPC_BASE_PLUS, 0x2A, {OPD_BYTE1}, SP_BAD_WITH, 0x68},   // XRL C,bit
    {IF_LOGIC_C_NBIT, OPC_BASE_PLUS, 0x58, {OPD_BYTE1}, SP_BAD_WITH, 0x68},  // XRL C,/bit
    {IF_JBIT, OPC_BASE, 0, {OPD_BYTE1, OPD_REL2}, SP_BRANCH, 0},
    {IF_JCOND, OPC_BASE, 0, {OPD_REL1}, SP_BRANCH, 0},
    {IF_CJNE_A_DIR, OPC_BASE_PLUS, -3, {OPD_BYTE1, OPD_REL2}, SP_BRANCH, 0},
    {IF_CJNE_A_IMM, OPC_BASE_PLUS, -4, {OPD_BYTE1, OPD_REL2}, SP_BRANCH, 0},
    {IF_CJNE_REG_IMM, OPC_BASE_OR_N, 0, {OPD_BYTE1, OPD_REL2}, SP_BRANCH, 0},
    {IF_CJNE_IND_IMM, OPC_BASE_IND, 0, {OPD_BYTE1, OPD_REL2}, SP_BRANCH, 0},
    {IF_DJNZ_REG, OPC_BASE_OR_N, 0, {OPD_REL1}, SP_BRANCH, 0},
    {IF_DJNZ_DIR, OPC_BASE_PLUS, -3, {OPD_BYTE1, OPD_REL2}, SP_BRANCH, 0},
    {IF_JMP_A_DPTR, OPC_BASE, 0, {}, SP_JMP_INDIRECT, 0},
    {IF_CALL, OPC_BASE, 0, {}, SP_CALL, 0},
    {IF_JMP, OPC_BASE, 0, {}, SP_JUMP, 0},
    {IF_MOV_A_REG, OPC_FIXED_OR_N, 0xE8, {}, SP_NONE, 0},
    {IF_MOV_A_IND, OPC_FIXED_IND, 0xE6, {}, SP_NONE, 0},
    {IF_MOV_A_DIR, OPC_FIXED, 0xE5, {OPD_BYTE1}, SP_MOV_A_DIRECT, 0},
    {IF_MOV_A_IMM, OPC_FIXED, 0x74, {OPD_BYTE1}, SP_NONE, 0},
    {IF_MOV_REG_A, OPC_FIXED_OR_N, 0xF8, {}, SP_NONE, 0},
    {IF_MOV_REG_DIR, OPC_FIXED_OR_N, 0xA8, {OPD_BYTE1}, SP_NONE, 0},
    {IF_MOV_REG_IMM, OPC_FIXED_OR_N, 0x78, {OPD_BYTE1}, SP_NONE, 0},
    {IF_MOV_C_BIT, OPC_FIXED, 0xA2, {OPD_BYTE1}, SP_NONE, 0},
    {IF_MOV_BIT_C, OPC_FIXED, 0x92, {OPD_BYTE1}, SP_NONE, 0},
    {IF_MOV_DIR_A, OPC_FIXED, 0xF5, {OPD_BYTE1}, SP_NONE, 0},
    {IF_MOV_DIR_REG, OPC_FIXED_OR_N, 0x88, {OPD_BYTE1}, SP_NONE, 0},
    {IF_MOV_DIR_IND, OPC_FIXED_IND, 0x86, {OPD_BYTE1}, SP_NONE, 0},
    {IF_MOV_DIR_DIR, OPC_FIXED, 0x85, {OPD_BYTE2, OPD_BYTE1}, SP_MOV_DIR_DIR, 0},
    {IF_MOV_DIR_IMM, OPC_FIXED, 0x75, {OPD_BYTE1, OPD_BYTE2}, SP_NONE, 0},
    {IF_MOV_IND_A, OPC_FIXED_IND, 0xF6, {}, SP_NONE, 0},
    {IF_MOV_IND_DIR, OPC_FIXED_IND, 0xA6, {OPD_BYTE1}, SP_NONE, 0},
    {IF_MOV_IND_IMM, OPC_FIXED_IND, 0x76, {OPD_BYTE1}, SP_NONE, 0},
    {IF_MOV_DPTR_IMM, OPC_FIXED, 0x90, {OPD_WORD1}, SP_NONE, 0},
};
// clang-format on
static_assert(std::size(ENCODINGS) == INSTRUCTION_FORM_COUNT,
              "one encoding row per instruction rule");

// Evaluated at compile time: a row inserted at the wrong place stops the build, where it would
// otherwise give wrong opcodes.
constexpr bool rows_in_form_order() {
    for (size_t i = 0; i < std::size(ENCODINGS); ++i) {
        if (ENCODINGS[i].form != i) return false;
    }
    return true;
}
static_assert(rows_in_form_order(), "the encoding rows follow the instruction forms");

// Address arithmetic on 32-bit signed values, wrapping like the machine words it
// models: a 32-bit constant operand must not overflow the C++ arithmetic.
int32_t wrapped(uint32_t value) {
    // The value wraps modulo 2^32: 0FFFFFFFEH becomes -2.
    return static_cast<int32_t>(value);
}

// A row that uses OPD_BYTE2 or OPD_REL2 needs a second expression, which is dereferenced here
// without a test.
const ExprValue& operand(const ExprValue* first, const ExprValue* second, Operand which) {
    return (which == OPD_BYTE2 || which == OPD_REL2) ? *second : *first;
}

}  // namespace

// Emits the low byte of the value, after a fixup if the value is not plain absolute. The fixup
// comes first, while the location counter still stands at the byte. Values from -256 to 255 pass,
// so an operand may be written signed or unsigned: -1 and 255 both give 0FFH.
void byte_operand(const ExprValue& value) {
    if (!is_plain_absolute(value)) record_fixup(value, FIX_BYTE);
    emit_byte(static_cast<uint8_t>(value.value));
    // Only the low 16 bits are judged, so 0FFFFH counts as -1 and passes.
    const int16_t v = static_cast<int16_t>(value.value);
    if (assembly_pass() == 2 && (v < -256 || v > 255)) {
        // The GNU form says which value did not fit: the operand's 16 bits, signed and
        // as a hexadecimal number of the source language.
        char hex[8];
        // The mask keeps the number at four digits or fewer, which fit the buffer with their
        // terminator.
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(v) & 0xFFFFu);
        // A number starting with a letter needs a leading 0 in the source language: -300 is shown
        // as "-300 (0FED4H)", 300 as "300 (12CH)".
        const std::string shown = std::to_string(v) + " (" + (hex[0] > '9' ? "0" : "") + hex + "H)";
        report_error(E_VALUE_DOES_NOT_FIT, {}, GnuView{0, shown});
    }
}

// Bit 8 marks a register that may be used indirectly, and the low byte is its number: 101H gives
// 1. After an error the number is returned all the same, so the instruction keeps its length.
uint8_t indirect_register(uint32_t register_value) {
    if (!(register_value & 0x100)) report_error(E_BAD_REGISTER);
    return static_cast<uint8_t>(register_value);
}

// Plain numbers fit every memory type and are never reported. Types other than CODE and DATA share
// the message for bits.
void check_memory_type(const ExprValue& value, uint8_t mem_type) {
    if (assembly_pass() != 2 || value.kind == KIND_NUMBER || value.mem_type == mem_type) return;
    switch (mem_type) {
        case MT_CODE:
            report_error(E_CODE_ADDRESS_EXPECTED);
            break;
        case MT_DATA:
            report_error(E_DATA_ADDRESS_EXPECTED);
            break;
        default:
            report_error(E_BIT_ADDRESS_EXPECTED);
            break;
    }
}

// Besides targets in the current segment, segment 1 is accepted: it stands for absolute numbers.
void check_relative_target(const ExprValue& target) {
    if (assembly_pass() == 2 && target.segment != 1 && target.segment != current_segment_index()) {
        report_error(E_NOT_CURRENT_SEGMENT);
    }
}

// The distance counts from the next instruction. The location counter stands at the offset byte,
// so adding 1 is right only if that byte is the last one, as it is in every row. A jump to itself
// with its opcode at 100H has the offset at 101H: 100H - 102H = -2, emitted as 0FEH.
void relative_branch(const ExprValue& target) {
    const int32_t d = wrapped(static_cast<uint32_t>(target.value) - (location_counter() + 1));
    // Waits for pass 2, when targets further down have their addresses.
    if (assembly_pass() == 2 && (d < -128 || d > 127)) report_error(E_BAD_BRANCH_OFFSET);
    record_fixup(target, FIX_RELATIVE);
    emit_byte(static_cast<uint8_t>(d));
}

// Forms the value of byte.bit. For an absolute byte the bit address is computed here; for a
// relocatable or external one the bit number is packed into the selector and the value stays that
// of the byte. Errors do not stop it: the result is a bit address in each case.
ExprValue bit_selection(const ExprValue& byte, int32_t bit) {
    const int pass = assembly_pass();
    if (bit < 0 || bit > 7) report_error(E_BAD_BIT_NUMBER);
    if (pass == 2 &&
        !(byte.kind == KIND_NUMBER || (byte.kind == KIND_ADDRESS && byte.mem_type == MT_DATA)))
        report_error(E_WRONG_TYPE);
    ExprValue result = byte;
    // Plain numbers carry segment 1, which counts as absolute, so they take the computing branches
    // below.
    if (!segment_is_absolute(byte.segment) || (byte.flags & (SF_EXTERN | SF_EXTALIAS))) {
        const bool bit_addressable = byte.segment >= 0 && byte.segment < SEGMENT_TABLE_SIZE &&
                                     (segment_at(byte.segment).attributes & SA_BITADDRESSABLE);
        // An external byte is exempt, as the attributes of the segment that will hold it are not
        // known here.
        if (pass == 2 && !bit_addressable && !(byte.flags & SF_EXTERN))
            report_error(E_NOT_BITADDRESSABLE_SEGMENT);
        result.flags = byte.flags | SF_DERIVED;
        // Bits 0 and 1 of the number stay in place and bit 2 moves up to 10H: bit 5 is stored as
        // 11H.
        result.selector =
            static_cast<uint16_t>(byte.selector | SEL_BIT | (bit & 3) | ((bit & 4) << 2));
    } else if (byte.value >= 0x20 && byte.value <= 0x2F) {
        // The bytes 20H to 2FH hold the bit addresses 0 to 7FH, eight to a byte: 2FH.7 gives 15 *
        // 8 + 7 = 7FH.
        result.value =
            wrapped((static_cast<uint32_t>(byte.value) - 0x20) * 8 + static_cast<uint32_t>(bit));
    } else if (byte.value >= 0x80 && byte.value % 8 == 0) {
        // From 80H on only addresses divisible by 8 have bits, and the byte address is that of bit
        // 0: 90H.3 gives 93H.
        result.value = wrapped(static_cast<uint32_t>(byte.value) + static_cast<uint32_t>(bit));
    } else if (pass == 2) {
        report_error(E_NOT_BIT_ADDRESSABLE);
    }
    result.kind = KIND_ADDRESS;
    result.mem_type = MT_BIT;
    return result;
}

// `first` and `second` are the expressions in source order; a form without such an operand does
// not touch the pointer. `reg` matters only for forms with Rn or @Ri.
void encode(InstructionForm form, const ValueCell& mnemonic, uint32_t reg, const ExprValue* first,
            const ExprValue* second) {
    const EncodingRow& row = ENCODINGS[form];
    const int base = static_cast<int>(mnemonic.number & 0xFFFF);
    // Comes before the first byte, while the location counter is at the start of the instruction.
    line_record(debug_line());

    switch (row.special) {
        case SP_CALL:
            external_target_check(*first);
            // Emits the instruction itself, so the opcode and operand steps below must be skipped.
            encode_call(static_cast<uint16_t>(base), *first);
            return;
        case SP_JUMP:
            external_target_check(*first);
            encode_jump(static_cast<uint16_t>(base), *first);
            return;
        case SP_BRANCH:
            // The target is the last operand: CJNE A,#5,L has it in the second expression, DJNZ
            // R2,L in the first.
            external_target_check(row.operands[1] != OPD_NONE ? *second : *first);
            break;
        case SP_MOVX:
            if (control_settings().no_external_memory) {
                report_error(E_NO_EXTERNAL_MEMORY);
                // Nothing is emitted, so the refused instruction takes no room in the segment.
                return;
            }
            break;
        case SP_BAD_WITH:
            if (base == row.bad_base) report_error(E_BAD_OPERAND);
            break;
        case SP_JMP_INDIRECT:
            if (base != SELECT_JMP) report_error(E_BAD_OPERAND);
            break;
        case SP_BYPASS:
            if (control_settings().bypass[1]) emit_byte(0x00);
            break;
        default:
            break;
    }

    int opcode = 0;
    switch (row.opcode) {
        case OPC_BASE:
            opcode = base;
            break;
        case OPC_FIXED:
            opcode = row.k;
            break;
        case OPC_BASE_PLUS:
            // XCH has base 0C8H, so XCH A,direct is 0C8H - 3 = 0C5H.
            opcode = base + row.k;
            break;
        case OPC_BASE_OR:
            // SETB has base 0D0H: SETB C is 0D0H | 3 = 0D3H and SETB bit is 0D2H.
            opcode = base | row.k;
            break;
        case OPC_BASE_OR_N:
            // Works because the low three bits of such a base are 0: DEC R3 is 18H | 3 = 1BH.
            opcode = base | static_cast<int>(reg & 0xFF);
            break;
        case OPC_FIXED_OR_N:
            opcode = row.k | static_cast<int>(reg & 0xFF);
            break;
        case OPC_BASE_IND:
            // DEC @R1 is 18H - 2 + 1 = 17H.
            opcode = base - 2 + indirect_register(reg);
            break;
        case OPC_FIXED_IND:
            opcode = row.k + indirect_register(reg);
            break;
    }
    emit_byte(static_cast<uint8_t>(opcode));
    // Has to happen before the loop, which goes through the operands against their written order:
    // MOV 30H,40H becomes 85H 40H 30H.
    if (row.special == SP_MOV_DIR_DIR) swap_last_externals();

    for (Operand which : row.operands) {
        switch (which) {
            case OPD_NONE:
                break;
            case OPD_BYTE1:
            case OPD_BYTE2:
                byte_operand(operand(first, second, which));
                break;
            case OPD_REL1:
            case OPD_REL2:
                relative_branch(operand(first, second, which));
                break;
            case OPD_WORD1:
                if (!is_plain_absolute(*first)) record_fixup(*first, FIX_WORD);
                // Takes the low 16 bits without a range check, unlike byte_operand.
                emit_word(static_cast<uint16_t>(first->value));
                break;
        }
    }
    // Compared by value, so MOV A,0E0H is reported as well as MOV A,ACC. The bytes have already
    // been emitted, so the instruction keeps its length.
    if (row.special == SP_MOV_A_DIRECT && first->value == 0xE0) report_error(E_MOV_A_ACC);
}

}  // namespace kelvar
