// Every name the assembler knows: the fixed predefined names (directives,
// operators, registers, instructions, the basic special function registers,
// vectors and bits) and the user symbols. Records are never removed; a user symbol
// is created the first time its name is met and serves all passes.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/predefined_names.h"
#include "core/tokens.h"
#include "object/object_format.h"

namespace kelvar {

// Attribute bits of a symbol (the same bit set as the flags of an expression value).
enum : uint16_t {
    SF_PUBLIC = 0x0040,
    SF_EXTERN = 0x0080,
    SF_DERIVED = 0x0100,
    SF_LOCATION = 0x0200,
    SF_EXTALIAS = 0x0400,
    SF_SEGNAME = 0x0800,
    SF_SET = 0x1000,
    SF_CALLED = 0x4000,
};

// Memory types, shared by symbols, expression values and segments.
using enum object::MemoryType;

// Kinds of a symbol; 2 to 4 are also the kinds of an expression value.
enum : uint8_t {
    KIND_KEYWORD = 0,
    KIND_REGISTER_ALIAS = 1,
    KIND_SEGMENT = 2,
    KIND_NUMBER = 3,
    KIND_ADDRESS = 4,
};

// The record of a predefined name or a user symbol.
struct Symbol {
    Symbol* next;     // next record in the same hash chain
    uint16_t flags;   // attribute bits; the token code in keyword records
    int16_t segment;  // 0 undefined, 1 absolute, else a segment-table index
    uint16_t value;
    char* name;  // held in the name pool
    uint8_t kind;
    uint8_t mem_type;    // 0 in keyword records, never 0 in predefined symbols
    uint8_t unassigned;  // bit 0: no value given yet in the first parse
    int16_t first_line;  // where the name was first met
    // The name as written where it was first met, when case folding changed it
    // (none otherwise); diagnostics that quote the user's own spelling show it.
    const char* spelling;
    uint32_t id;          // identity of the record in the work file
    Symbol* index_next;   // next record in the same bucket of the name index
    uint32_t index_hash;  // the whole name's hash when it entered the name index
};

uint8_t hash_name(std::string_view name);

// Enters the predefined names into their hash table (program start).
void link_predefined_names();

Symbol* new_symbol(int segment);
char* copy_name(std::string_view text);
// Creates a user symbol with `name` and enters it at the head of its chain.
Symbol* create_user_symbol(std::string_view name);
// The user symbol named exactly `name`, or none.
Symbol* find_user_symbol(std::string_view name);

// What a name stands for: its record (none for a keyword) and token. A keyword or a
// register also has its position in the predefined-name table (-1 for others) and
// gives the token's number its low half. Small enough to come back in registers.
struct NameMeaning {
    Symbol* record;
    Token token;
    uint16_t number;
    int16_t predef_index;

    bool is_keyword() const { return record == nullptr; }
};
static_assert(sizeof(NameMeaning) <= 2 * sizeof(void*));
// The scanner's lookup (first parse); a name not met before becomes an undefined
// user symbol. `folded`: the name is already in upper case (NOCASE).
// `after_keyword`: a keyword stood before it on the line, so that a register alias
// stands for its register.
// `spelling`: the name as written in the source, kept for a new symbol.
NameMeaning lookup_name(std::string_view name, bool folded, bool after_keyword,
                        std::string_view spelling = {});
// The name of a user symbol as it was first written.
const char* written_name(const Symbol* symbol);
// The same for names read from SFR files: a record, or none for a keyword.
Symbol* find_or_create_symbol(std::string_view name, bool folded);

// Moves a record to the chain of its (changed) name.
void rechain_user_symbol(Symbol* symbol, uint8_t old_chain);

Symbol* predefined_record(int index);
int predefined_index(const Symbol* record);
// The keyword record whose token and value are these (register tokens of the replay).
int find_keyword_record(Token token, uint16_t value);

// The record behind a work-file identity, or none.
Symbol* symbol_from_id(uint32_t id);

// The head of user chain `chain` (0 to 255).
Symbol* user_chain(int chain);

// End of passes 1 and 2: every user symbol has a definition by now (an internal
// fault otherwise).
void check_symbols_defined();

// User records created by a reference and not yet defined.
uint16_t undefined_count();
void add_undefined_count(int delta);

// MOD51: whether the predefined special function registers, vectors and bits are known.
bool mod51_names();
void set_mod51_names(bool on);

}  // namespace kelvar
