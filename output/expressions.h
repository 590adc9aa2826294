// Expression values: the 16-bit value the assembler knows, with what the linker
// needs to finish it (the segment or external it is relative to, which part of it
// an instruction takes) and what the checks need (number or address, memory type).
#pragma once

#include <cstdint>

#include "core/tokens.h"
#include "object/object_format.h"

namespace kelvar {

struct Symbol;

// Selectors: which part of a value a relocation takes.
using enum object::Selector;

struct ExprValue {
    uint16_t flags;
    int16_t segment;
    int32_t value;
    int8_t kind;
    uint8_t mem_type;
    uint16_t selector;
};

ExprValue number_value(int32_t value);
ExprValue placeholder_value();  // after a syntax error: the number 0, undefined
ExprValue symbol_reference(Symbol* symbol);
ExprValue location_value();                             // $
ExprValue register_address(int number, uint32_t bank);  // ARn under USING bank

// Computes `result` from `left` (none for a unary operator) and `right`.
void apply_operator(ExprValue& result, const ExprValue* left, Token op, const ExprValue& right);
uint16_t operator_value(uint16_t a, Token op, uint16_t b);
uint16_t unary_value(Token op, uint16_t a);
uint16_t combine_relocation(uint16_t left_flags, int left_segment, Token op, uint16_t right_flags,
                            int right_segment, uint16_t selector, int& result_segment);
void check_operand_types(const ExprValue& left, const ExprValue& right);
uint16_t symbol_value(Symbol* symbol);

// Pass 2: an absolute address out of range for its memory type is error 80.
void check_address(int32_t value, uint8_t mem_type, bool location_counter);
inline constexpr uint8_t MT_BITADDRESSABLE_DATA = 0x7E;  // location counter only

// The parser's current selector, cleared at the start of every operand.
uint16_t pending_selector();
void set_pending_selector(uint16_t selector);
// The operand value of the last HIGH or BANK, for the relocation record.
uint16_t remembered_high_operand();

// A completed operand: takes the current selector and checks absolute addresses.
ExprValue complete_operand(const ExprValue& expression);

bool is_plain_absolute(const ExprValue& value);
bool is_external(uint16_t flags);

}  // namespace kelvar
