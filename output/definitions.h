// Labels, equates, register aliases, EXTRN and PUBLIC: the redefinition rules
// (settled in the first parse) and the phase checks of passes 1 and 2.
#pragma once

#include <cstdint>

namespace kelvar {

struct Symbol;
struct ExprValue;
enum class RecordSelection : uint8_t;

// In passes 1 and 2 a definition is passed on as a symbol record as `selection`
// says: when the controls ask for the symbol's class, or always.
void define_symbol(Symbol* symbol, uint16_t flags, int segment, bool is_set, uint16_t record_value,
                   RecordSelection selection);
bool define_value(Symbol* symbol, uint16_t value, bool redefinable);
// `expression` absent: an equate to the register at predef_index.
void define_equate(Symbol* symbol, const ExprValue* expression, uint8_t mem_type, bool is_set,
                   RecordSelection selection);
void define_label(Symbol* symbol);
// A label the assembler generates itself: no diagnostics, no effect on the
// undefined count or on where primary controls are allowed.
void define_generated_label(Symbol* symbol, uint16_t flags, int segment);
void declare_external(Symbol* symbol, int external_segment);
void declare_public(Symbol* symbol);

// Takes a symbol out of the count of undefined symbols (the first parse): once per
// symbol, however often it is defined or declared a segment.
void count_out_undefined(Symbol* symbol);

// After the first parse: error 18 for every undefined symbol, in chain order.
void report_undefined_symbols();

}  // namespace kelvar
