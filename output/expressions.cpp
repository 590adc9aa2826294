/*
 * Works out assembler expressions in two strands: the 16-bit number, and the flags and segment
 * that tell the linker how to finish it. apply_operator joins them, taking the number from
 * operator_value or unary_value and the relocation from combine_relocation. LOW, HIGH, BANK and
 * segment names leave a selector in shared state, which complete_operand copies into the finished
 * operand, so it has to be cleared before the next operand begins. Reading an external symbol also
 * queues it for a later fixup, and an operator that makes the external vanish from the result must
 * drop it from the queue again.
 */
#include "output/expressions.h"

#include "core/diagnostics.h"
#include "core/pass.h"
#include "output/emission.h"
#include "output/fixups.h"
#include "output/object_writer.h"
#include "output/segments.h"
#include "source/controls.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

struct ExpressionState {
    uint16_t pending_selector = 0;
    uint16_t remembered_high = 0;
};
ExpressionState expressions;

// The relocation rules compare flags for exact values, so a bit that concerns the symbol alone
// would make a constant look relocatable if it reached an expression.
constexpr uint16_t SYMBOL_ONLY_FLAGS = 0x2000 | SF_CALLED;

int32_t sign_extend16(uint16_t value) {
    return static_cast<int16_t>(value);
}

// Both tests matter: an SF_DERIVED value also lies in segment 1, and an undefined one has flags 0
// but segment 0.
bool absolute(uint16_t flags, int segment) {
    return segment == 1 && flags == 0;
}

bool multiplicative(Token op) {
    switch (op) {
        case '*':
        case '/':
        case tok::MOD:
        case tok::SHL:
        case tok::SHR:
        case tok::AND:
        case tok::OR:
        case tok::XOR:
        case tok::NOT:
        case tok::UNARY_SIGN:
            return true;
        default:
            return false;
    }
}

bool comparison(Token op) {
    return op == tok::EQ || op == tok::NE || op == tok::LT || op == tok::LE || op == tok::GT ||
           op == tok::GE;
}

// The flags of a difference or comparison agree when SF_LOCATION is left aside.
bool same_relocation(uint16_t left_flags, int left_segment, uint16_t right_flags) {
    // The last test refuses two undefined operands, whose flags would otherwise agree. Segments
    // are not compared here; apply_operator does that for two addresses.
    return (left_flags & ~SF_LOCATION) == (right_flags & ~SF_LOCATION) &&
           !(left_flags == 0 && left_segment == 0);
}

}  // namespace

bool is_external(uint16_t flags) {
    return flags & (SF_EXTERN | SF_EXTALIAS);
}

bool is_plain_absolute(const ExprValue& value) {
    return absolute(value.flags, value.segment);
}

ExprValue number_value(int32_t value) {
    return {0, 1, value, KIND_NUMBER, 0, 0};
}

// Segment 0 keeps the value undefined through further operators: adding 1 to it gives flags 0 and
// segment 0 again.
ExprValue placeholder_value() {
    return {0, 0, 0, KIND_NUMBER, 0, 0};
}

ExprValue symbol_reference(Symbol* symbol) {
    const uint16_t value = symbol_value(symbol);
    return {static_cast<uint16_t>(symbol->flags & ~SYMBOL_ONLY_FLAGS),
            symbol->segment,
            value,
            static_cast<int8_t>(symbol->kind),
            symbol->mem_type,
            0};
}

ExprValue location_value() {
    const Segment* s = current_segment();
    return {SF_LOCATION,
            static_cast<int16_t>(current_segment_index()),
            static_cast<int32_t>(location_counter()),
            KIND_ADDRESS,
            static_cast<uint8_t>(s ? s->type : 0),
            0};
}

ExprValue register_address(int number, uint32_t bank) {
    const uint32_t banks_used = control_settings().banks_used;
    // Wraps as 32-bit arithmetic: USING takes any number, after its error 42.
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(number) + 8u * bank);
    // AR3 under bank 2 is 3 + 8 * 2 = 19. While no bank is in use the address is marked derived,
    // so is_plain_absolute refuses it.
    return {static_cast<uint16_t>(banks_used == 0 ? SF_DERIVED : 0),
            1,
            value,
            KIND_ADDRESS,
            MT_DATA,
            0};
}

uint16_t symbol_value(Symbol* symbol) {
    uint16_t value = symbol->value;
    // The value field of an external holds its number, which the fixup reads later, so the
    // expression itself counts from 0. The first parse makes no fixups and therefore queues
    // nothing.
    if (symbol->flags & (SF_EXTERN | SF_EXTALIAS)) {
        value = 0;
        if (assembly_pass() != 0) queue_external(symbol);
    }
    // A segment name must have its extent start record; bit 0 of the state tells that it has been
    // dealt with, so a second mention writes no other.
    if (symbol->kind == KIND_SEGMENT) {
        expressions.pending_selector = SEL_SEGMENT;
        const int segment = symbol->segment;
        if (segment >= 2 && !(segment_at(segment).state & 1)) {
            check_segment_extent(segment, true, false, RecordSelection::BY_CONTROLS);
        }
    }
    return value;
}

// Operands are unsigned, and the 32-bit result is cut to 16 bits: 5 - 7 gives 0xFFFE, and 0xFFFF
// LT 1 is false.
uint16_t operator_value(uint16_t a, Token op, uint16_t b) {
    const uint32_t x = a;
    uint32_t y = b;
    // Dividing by 1 instead lets every pass go on: 7 / 0 yields 7 and 7 MOD 0 yields 0, with the
    // error held until pass 2.
    if ((op == '/' || op == tok::MOD) && y == 0) {
        if (assembly_pass() == 2) report_error(E_DIVIDE_BY_ZERO);
        y = 1;
    }
    uint32_t r = 0;
    switch (op) {
        case '*':
            r = x * y;
            break;
        case '/':
            r = x / y;
            break;
        case tok::MOD:
            r = x % y;
            break;
        case '+':
            r = x + y;
            break;
        case '-':
            r = x - y;
            break;
        case tok::SHL:
            // C++ leaves a 32-bit shift by 32 or more undefined, hence the remainder: 1 SHL 33
            // gives 2, while 1 SHL 16 is cut to 0.
            r = x << (y % 32);
            break;
        case tok::SHR:
            r = x >> (y % 32);
            break;
        case tok::AND:
            r = x & y;
            break;
        case tok::OR:
            r = x | y;
            break;
        case tok::XOR:
            r = x ^ y;
            break;
        case tok::EQ:
            r = x == y ? 0xFFFF : 0;
            break;
        case tok::NE:
            r = x != y ? 0xFFFF : 0;
            break;
        case tok::LT:
            r = x < y ? 0xFFFF : 0;
            break;
        case tok::LE:
            r = x <= y ? 0xFFFF : 0;
            break;
        case tok::GT:
            r = x > y ? 0xFFFF : 0;
            break;
        case tok::GE:
            r = x >= y ? 0xFFFF : 0;
            break;
        default:
            internal_fault();
    }
    return static_cast<uint16_t>(r);
}

uint16_t unary_value(Token op, uint16_t a) {
    switch (op) {
        case '+':
            return a;
        case '-':
            return static_cast<uint16_t>(-a);
        case tok::NOT:
            return static_cast<uint16_t>(~a);
        case tok::LOW:
            return a & 0xFF;
        case tok::HIGH:
            return (a >> 8) & 0xFF;
        case tok::BANK:
            return 0;
        default:
            internal_fault();
    }
}

// Returns the flags of the result and sets its segment; the comma expressions below assign the
// segment first and then return what follows the comma. A refused combination gives flags 0 in
// segment 0, an undefined value. The incoming selector serves just to refuse LOW or HIGH applied
// to a part already taken.
uint16_t combine_relocation(uint16_t lf, int ls, Token op, uint16_t rf, int rs, uint16_t selector,
                            int& result_segment) {
    if ((op == tok::LOW || op == tok::HIGH) && (selector == SEL_LOW || selector == SEL_HIGH)) {
        report_error(E_LOW_HIGH_NOT_ALLOWED);
    }
    // An operand in an absolute segment is treated as a plain number from here on, so it may be
    // multiplied, which a relocatable address may not.
    if (!is_external(lf) && segment_is_absolute(ls)) lf = 0, ls = 1;
    if (!is_external(rf) && segment_is_absolute(rs)) rf = 0, rs = 1;
    // A relocation record has room for one external number, so a sum or difference of two
    // externals cannot be expressed.
    if ((lf & SF_EXTERN) && (rf & SF_EXTERN)) {
        report_error(E_TOO_MANY_EXTERNALS);
        result_segment = 0;
        return 0;
    }
    // These flags tell how a symbol was declared, not where it lies; left in, they would keep a
    // PUBLIC constant from counting as absolute.
    lf &= static_cast<uint16_t>(~(SF_PUBLIC | SF_SET));
    rf &= static_cast<uint16_t>(~(SF_PUBLIC | SF_SET));
    const bool left_abs = absolute(lf, ls);
    const bool right_abs = absolute(rf, rs);
    if (multiplicative(op)) {
        if (left_abs && right_abs) return result_segment = 1, 0;
        // A derived value, such as a difference of two labels, may be scaled by a number, but it
        // has to stand on the left.
        if (lf == SF_DERIVED && ls == 1 && right_abs) return result_segment = 1, SF_DERIVED;
    } else if (op == '+') {
        if (left_abs) return result_segment = rs, rf;
        if (right_abs) return result_segment = ls, lf;
    } else if (op == '-') {
        // A number minus a label matches neither rule and falls through to the error, because no
        // relocation subtracts an address.
        if (right_abs) return result_segment = ls, lf;
        if (same_relocation(lf, ls, rf)) return result_segment = 1, SF_DERIVED;
    } else if (comparison(op)) {
        if (left_abs && right_abs) return result_segment = 1, 0;
        if (left_abs || right_abs) return result_segment = 1, SF_DERIVED;
        if (same_relocation(lf, ls, rf)) return result_segment = 1, SF_DERIVED;
    } else if (op == tok::LOW || op == tok::HIGH || op == tok::BANK) {
        return result_segment = rs, rf;
    } else {
        internal_fault();
    }
    if (assembly_pass() != 0) report_error(E_ILLEGAL_OPERATOR);
    result_segment = 0;
    return 0;
}

void check_operand_types(const ExprValue& left, const ExprValue& right) {
    if (assembly_pass() != 2 || left.kind == KIND_NUMBER || right.kind == KIND_NUMBER) return;
    if (left.kind != right.kind) {
        report_error(E_INCOMPATIBLE_TYPES);
    } else if ((left.kind == KIND_SEGMENT || left.kind == KIND_ADDRESS) &&
               left.mem_type != right.mem_type) {
        report_error(E_INCOMPATIBLE_SEGMENTS);
    }
}

namespace {

// An external that an operator turns into an absolute value (compared with a
// number, say) reaches no fixup: its queued reference is dropped, so that the later
// fixups of the statement take their own externals.
void drop_absorbed_externals(int external_operands, uint16_t result_flags) {
    if (is_external(result_flags)) return;
    for (int i = 0; i < external_operands; ++i)
        drop_last_external();
}

}  // namespace

// The result may be the same object as an operand, because neither operand is read after the
// assignment. Externals are counted beforehand for the same reason.
void apply_operator(ExprValue& result, const ExprValue* left, Token op, const ExprValue& right) {
    int segment = 0;
    if (left) {
        const int external_operands = is_external(left->flags) + is_external(right.flags);
        check_operand_types(*left, right);
        if (left->kind == KIND_ADDRESS && right.kind == KIND_ADDRESS && left->segment != 0 &&
            right.segment != 0 && left->segment != right.segment) {
            report_error(E_INVALID_RELOCATION);
        }
        const uint16_t value = operator_value(static_cast<uint16_t>(left->value), op,
                                              static_cast<uint16_t>(right.value));
        const uint16_t flags =
            combine_relocation(left->flags, left->segment, op, right.flags, right.segment,
                               expressions.pending_selector, segment);
        int8_t kind = KIND_NUMBER;
        uint8_t mem_type = 0;
        // Offsetting an address by a number leaves an address of the same memory type; the
        // difference of two addresses is a number, as is the result of any other binary operator.
        if (op == '+' || op == '-') {
            if (left->kind == KIND_NUMBER && right.kind != KIND_NUMBER) {
                kind = right.kind, mem_type = right.mem_type;
            } else if (right.kind == KIND_NUMBER && left->kind != KIND_NUMBER) {
                kind = left->kind, mem_type = left->mem_type;
            }
        }
        result = {flags, static_cast<int16_t>(segment), value, kind, mem_type, 0};
        drop_absorbed_externals(external_operands, flags);
        return;
    }
    const int external_operands = is_external(right.flags);
    const uint16_t operand = static_cast<uint16_t>(right.value);
    // Unary results are sign-extended while binary ones are not: -2 stays -2, but 5 - 7 becomes
    // 65534.
    const int32_t value = sign_extend16(unary_value(op, operand));
    const Token rule_op = (op == '+' || op == '-') ? tok::UNARY_SIGN : op;
    const uint16_t flags = combine_relocation(0, 1, rule_op, right.flags, right.segment,
                                              expressions.pending_selector, segment);
    result = {flags, static_cast<int16_t>(segment), value, right.kind, right.mem_type, 0};
    drop_absorbed_externals(external_operands, flags);
    // For a plain absolute operand unary_value has already taken the part: LOW 0x1234 is 0x34, and
    // a selector would ask the linker to do it again.
    if ((op == tok::LOW || op == tok::HIGH || op == tok::BANK) && !is_plain_absolute(result)) {
        expressions.pending_selector = op == tok::LOW    ? SEL_LOW
                                       : op == tok::HIGH ? SEL_HIGH
                                                         : SEL_BANK;
        // The whole operand is kept, since the result 0x12 of HIGH 0x1234 no longer shows the low
        // byte 0x34.
        if (op != tok::LOW) expressions.remembered_high = operand;
    }
}

void check_address(int32_t value, uint8_t mem_type, bool location_counter) {
    if (assembly_pass() != 2) return;
    int32_t limit;
    switch (mem_type) {
        case MT_CODE:
        case MT_XDATA:
            limit = 65536;
            break;
        case MT_BIT:
        case MT_DATA:
            // On the 8051, direct addresses from 0x80 up reach special function registers, which
            // an operand may name but a segment cannot fill.
            limit = location_counter ? 128 : 256;
            break;
        case MT_IDATA:
            limit = 256;
            break;
        case MT_BITADDRESSABLE_DATA:
            limit = 16;
            break;
        default:
            return;
    }
    // The limit itself passes because the location counter points behind the last byte: a DATA
    // segment filled with 128 bytes leaves it at 128.
    if (value < 0 || value > limit) report_error(E_INVALID_ADDRESS);
}

uint16_t pending_selector() {
    return expressions.pending_selector;
}

void set_pending_selector(uint16_t selector) {
    expressions.pending_selector = selector;
}

uint16_t remembered_high_operand() {
    return expressions.remembered_high;
}

// Call it once the operand is fully evaluated and before the selector is cleared for the next.
// Relocatable and external values skip the range check, as their final address is the linker's to
// settle.
ExprValue complete_operand(const ExprValue& expression) {
    ExprValue value = expression;
    value.selector = expressions.pending_selector;
    if (!is_external(value.flags) && segment_is_absolute(value.segment)) {
        check_address(value.value, value.mem_type, false);
    }
    return value;
}

}  // namespace kelvar
