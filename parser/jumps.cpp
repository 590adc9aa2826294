/*
 * Encodes 8051 jumps and calls in a two-byte relative, two-byte in-block or three-byte long form.
 * encode_call and encode_jump measure the target from location_counter(), so they must run before
 * a byte of the instruction is emitted. An explicit mnemonic asks for its own form, while the
 * generic one hands the answer of short_form_possible to jump_size. Range errors wait for pass 2.
 */
#include "parser/jumps.h"

#include "core/diagnostics.h"
#include "core/pass.h"
#include "output/emission.h"
#include "output/fixups.h"
#include "output/segments.h"
#include "parser/instructions.h"
#include "parser/parser.h"
#include "source/controls.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

// The address after a two-byte instruction at `at` and `target` lie in one 2 KB block.
bool same_block(uint32_t at, int32_t target) {
    // An instruction at 07FEH ends at 0800H, so a target of 0900H is in its block and 0700H is
    // not.
    return (((at + 2) ^ static_cast<uint32_t>(target)) & 0xF800) == 0;
}

void long_form(uint8_t opcode, const ExprValue& target) {
    emit_byte(opcode);
    record_fixup(target, FIX_WORD);
    emit_word(static_cast<uint16_t>(target.value));
}

// Address bits 8-10 go into the top three bits of the opcode.
void in_block_form(uint8_t opcode, const ExprValue& target) {
    // The record is made before the opcode here, because the opcode itself holds address bits; the
    // other two forms make it after theirs. A call to 0345H with opcode 11H gives 60H | 11H = 71H,
    // then 45H.
    record_fixup(target, FIX_INBLOCK);
    const uint32_t v = static_cast<uint32_t>(target.value);
    emit_byte(static_cast<uint8_t>(((v >> 3) & 0xE0) | opcode));
    emit_byte(static_cast<uint8_t>(v));
}

// The displacement counts from the end of the two bytes, so -2 (0FEH) jumps to the instruction
// itself.
void relative_form(const ExprValue& target, int32_t displacement) {
    emit_byte(0x80);
    record_fixup(target, FIX_RELATIVE);
    emit_byte(static_cast<uint8_t>(displacement));
}

// An equality, not a mask test: an external with one more flag set is not exempt from the range
// checks of pass 2.
bool exactly_external(const ExprValue& target) {
    return target.flags == SF_EXTERN;
}

}  // namespace

bool short_form_possible(bool relative_ok, bool block_ok, uint16_t target_flags, int target_segment,
                         int current) {
    if (target_flags & (SF_EXTERN | SF_EXTALIAS)) return false;
    // The distance between two segments is fixed only when both are absolute.
    if (target_segment != current &&
        !(segment_is_absolute(target_segment) && segment_is_absolute(current)))
        return false;
    if (relative_ok) return true;
    if (!block_ok) return false;
    // An index outside the table yields no attributes and therefore no short form.
    const uint16_t attributes = target_segment >= 0 && target_segment < SEGMENT_TABLE_SIZE
                                    ? segment_at(target_segment).attributes
                                    : 0;
    if (attributes & (SA_ABSOLUTE | SA_INBLOCK)) return true;
    return (attributes & SA_INPAGE) && !control_settings().no_optimize;
}

void encode_call(uint16_t selector, ExprValue target) {
    const bool small_rom = control_settings().small_rom;
    if (small_rom && selector == SELECT_LCALL) selector = SELECT_ACALL;
    // Only the low two bits of the selector are replaced. The target is a copy, so the caller's
    // value keeps its own.
    target.selector = static_cast<uint16_t>((target.selector & ~3u) | SEL_CALL);
    const bool block_ok = same_block(location_counter(), target.value);
    const bool short_possible =
        short_form_possible(false, block_ok, target.flags, target.segment, current_segment_index());
    // The second argument matches the bytes a long form costs over a short one: 3 - 2 = 1, or 0
    // under small_rom, where both take two bytes.
    if (selector == SELECT_LCALL ||
        (selector == SELECT_CALL && !jump_size(short_possible, small_rom ? 0 : 1))) {
        if (small_rom) {
            in_block_form(0x11, target);
        } else {
            long_form(0x12, target);
        }
        return;
    }
    // An LCALL that small_rom turned into ACALL is checked here as well.
    if (assembly_pass() == 2 && selector == SELECT_ACALL && !exactly_external(target) && !block_ok)
        report_error(E_BAD_BRANCH_OFFSET);
    in_block_form(0x11, target);
}

void encode_jump(uint16_t selector, ExprValue target) {
    const bool small_rom = control_settings().small_rom;
    if (small_rom && selector == SELECT_LJMP) selector = SELECT_AJMP;
    target.selector = static_cast<uint16_t>(target.selector & ~3u);
    const uint32_t at = location_counter();
    // The difference of 32-bit signed values, wrapping as they do.
    int32_t d = static_cast<int32_t>(static_cast<uint32_t>(target.value) - (at + 2));
    // A forward target still holds its first-parse value in pass 1: the bytes saved
    // so far in this segment are taken off. A plain number stays where it is.
    if (assembly_pass() == 1 && d > 0 && !(target.flags & SF_LOCATION) && target.segment != 1) {
        if (const Segment* s = current_segment())
            d = static_cast<int32_t>(static_cast<uint32_t>(d) - s->shrink);
    }
    // From 0100H the displacement counts from 0102H: a target of 0181H gives 127 and fits, 0182H
    // gives 128 and does not.
    const bool relative_ok = d >= -128 && d <= 127;
    const bool block_ok = same_block(at, target.value);
    const bool short_possible = short_form_possible(relative_ok, block_ok, target.flags,
                                                    target.segment, current_segment_index());
    if (selector == SELECT_LJMP ||
        (selector == SELECT_JMP && !jump_size(short_possible, small_rom ? 0 : 1))) {
        if (small_rom) {
            in_block_form(0x01, target);
        } else {
            long_form(0x02, target);
        }
        return;
    }
    if (assembly_pass() == 2 && !exactly_external(target)) {
        if (selector == SELECT_SJMP && !relative_ok) report_error(E_BAD_BRANCH_OFFSET);
        if (selector == SELECT_AJMP && !block_ok) report_error(E_BAD_BRANCH_OFFSET);
    }
    // A relative displacement into another segment is known to nobody: the linker
    // gets no record for it. SJMP is checked like the conditional branches.
    if (selector == SELECT_SJMP && !is_external(target.flags)) check_relative_target(target);
    // Both remaining forms take two bytes, so this choice does not move the code that follows. An
    // SJMP out of range ends up in the in-block form and keeps its length.
    bool relative = relative_ok && selector != SELECT_AJMP;
    if (selector == SELECT_JMP) relative = jump_form_relative(relative);
    if (relative) {
        relative_form(target, d);
    } else {
        in_block_form(0x01, target);
    }
}

void external_target_check(const ExprValue& target) {
    if (assembly_pass() == 0 || !(target.flags & SF_EXTERN)) return;
    if (Symbol* symbol = last_code_external()) {
        // action_symbol_primary left this symbol while the operand was parsed. Clearing it keeps
        // one reference from vouching for a later branch too.
        symbol->flags |= SF_CALLED;
        set_last_code_external(nullptr);
    } else {
        report_error(E_CODE_ADDRESS_EXPECTED);
    }
}

}  // namespace kelvar
