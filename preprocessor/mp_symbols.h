// The condition symbols: -D names, $SET names, #define texts and the assembler's own
// definitions as they pass through the output, each constant, known but not
// constant (with the reason), or absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "preprocessor/expressions.h"

namespace kelvar::mp {

void reset_symbols();
// Names are folded to upper case until CASE is seen, as the assembler's user symbols.
void set_case_sensitive(bool on);
// While MOD51 is in force the predefined registers, vectors and bits are constants.
void set_mod51(bool on);
bool mod51();

// How a definition line named its symbol: EQU keeps its first value, the other
// defining words may be given again.
enum class DefinitionKind { Equate, Redefinable };
void define_constant(std::string_view name, std::uint16_t value, DefinitionKind kind);
void define_not_constant(std::string_view name, const std::string& reason, DefinitionKind kind);
void remove_symbol(std::string_view name);

// #define texts. A defined text also makes its name known to IFDEF.
void define_text(std::string_view name, const std::string& text);
void remove_text(std::string_view name);
const std::string* text_of(std::string_view name);
bool any_texts();

NameValue lookup_symbol(std::string_view name);
// IFDEF: any known state, a #define text or a predefined name under MOD51.
bool symbol_known(std::string_view name);
// A predefined name (any case) with its value, for the rule that leaves out header
// lines repeating it.
bool predefined_value(std::string_view name, std::uint16_t& value);
// A keyword of the assembler: directive, operator, register or instruction.
bool assembler_keyword(std::string_view name);
// A register an EQU can alias: R0-R7, A, C, AB, DPTR, PC.
bool register_name(std::string_view name);

}  // namespace kelvar::mp
