/*
 * Keeps the symbols that conditions can ask about in one shared record: numeric entries, #define
 * texts and, as a fallback, the predefined names of the assembler. Definitions and lookups both go
 * through key(), so the case setting in force at that moment decides the spelling used; entries
 * stored earlier are not respelled when it changes. reset_symbols() drops the entries and texts
 * together with the case and MOD51 settings, so a new run has to start with it.
 */
#include "preprocessor/mp_symbols.h"

#include <algorithm>
#include <bitset>
#include <unordered_map>

#include "core/predefined_names.h"
#include "core/text.h"
#include "preprocessor/line_scanner.h"

namespace kelvar::mp {
namespace {

struct Entry {
    NameState state = NameState::Absent;
    std::uint16_t value = 0;
    std::string reason;
    bool equate = false;
};

struct SymbolState {
    bool case_sensitive = false;
    bool mod51 = true;
    std::unordered_map<std::string, Entry> entries;
    std::unordered_map<std::string, std::string> texts;
    // The first letters (in upper case) of the defined texts: most names of a line
    // are ruled out without a lookup.
    std::bitset<256> text_initials;
    std::bitset<81> text_lengths;  // and their lengths (names keep 80 characters)
};
SymbolState symbols;

// The assembler keeps 80 characters of a name.
std::string key(std::string_view name) {
    const std::string_view kept = name.substr(0, 80);
    return symbols.case_sensitive ? std::string(kept) : upper(kept);
}

// An entry made by EQU blocks later definitions of the name, whatever their kind, until
// remove_symbol() erases it. With A EQU 1 followed by A SET 2 the value stays 1, while A SET 1
// followed by A EQU 2 gives 2 and fixes it.
void define(std::string_view name, Entry entry, DefinitionKind kind) {
    Entry& slot = symbols.entries[key(name)];
    if (slot.state != NameState::Absent && slot.equate) return;
    entry.equate = kind == DefinitionKind::Equate;
    slot = std::move(entry);
}

}  // namespace

void reset_symbols() {
    symbols = SymbolState{};
}
void set_case_sensitive(bool on) {
    symbols.case_sensitive = on;
}
void set_mod51(bool on) {
    symbols.mod51 = on;
}
bool mod51() {
    return symbols.mod51;
}

void define_constant(std::string_view name, std::uint16_t value, DefinitionKind kind) {
    define(name, Entry{NameState::Constant, value, "", false}, kind);
}

void define_not_constant(std::string_view name, const std::string& reason, DefinitionKind kind) {
    define(name, Entry{NameState::NotConstant, 0, reason, false}, kind);
}

void remove_symbol(std::string_view name) {
    symbols.entries.erase(key(name));
}

// The name must not be empty, since its first character is read. The two filters are set here and
// remove_text() leaves them set, which costs a wasted lookup but no wrong answer, because
// text_of() still searches the map.
void define_text(std::string_view name, const std::string& text) {
    symbols.texts[key(name)] = text;
    symbols.text_initials.set(static_cast<unsigned char>(to_upper_ascii(name[0])));
    symbols.text_lengths.set(std::min<std::size_t>(name.size(), 80));
}
void remove_text(std::string_view name) {
    symbols.texts.erase(key(name));
}

// The pointer refers to the stored text, so it holds only until that name is redefined or removed
// or the table is reset.
const std::string* text_of(std::string_view name) {
    if (symbols.texts.empty() || name.empty() ||
        !symbols.text_initials.test(static_cast<unsigned char>(to_upper_ascii(name[0]))) ||
        !symbols.text_lengths.test(std::min<std::size_t>(name.size(), 80)))
        return nullptr;
    const auto found = symbols.texts.find(key(name));
    return found == symbols.texts.end() ? nullptr : &found->second;
}

bool any_texts() {
    return !symbols.texts.empty();
}

NameValue lookup_symbol(std::string_view name) {
    const auto found = symbols.entries.find(key(name));
    if (found != symbols.entries.end())
        return NameValue{found->second.state, found->second.value, found->second.reason};
    // A definition of the run wins over the predefined name, so the table is asked second and only
    // under MOD51.
    std::uint16_t value = 0;
    if (symbols.mod51 && predefined_value(name, value))
        return NameValue{NameState::Constant, value, ""};
    return NameValue{};
}

bool symbol_known(std::string_view name) {
    if (symbols.entries.count(key(name)) || text_of(name)) return true;
    std::uint16_t value = 0;
    return symbols.mod51 && predefined_value(name, value);
}

namespace {

// The predefined names by their upper-case spelling, indexed once: every line passed
// on asks whether its first word is one.
const PredefinedName* predefined_row(std::string_view name) {
    static const std::size_t longest = [] {
        std::size_t length = 0;
        for (int i = 0; i < PREDEFINED_COUNT; ++i)
            length = std::max(length, std::string_view(PREDEFINED_NAMES[i].name).size());
        return length;
    }();
    static const std::unordered_map<std::string, const PredefinedName*> index = [] {
        std::unordered_map<std::string, const PredefinedName*> rows;
        for (int i = 0; i < PREDEFINED_COUNT; ++i)
            rows.emplace(PREDEFINED_NAMES[i].name, &PREDEFINED_NAMES[i]);
        return rows;
    }();
    // Names longer than the longest row are refused before upper() builds a string.
    if (name.empty() || name.size() > longest) return nullptr;
    const auto found = index.find(upper(name));
    return found == index.end() ? nullptr : found->second;
}

// The predefined registers, vectors and bits: the rows with a memory type.
const PredefinedName* predefined_symbol(std::string_view name) {
    const PredefinedName* row = predefined_row(name);
    return row != nullptr && row->mem_type != PMT_NONE ? row : nullptr;
}

}  // namespace

bool predefined_value(std::string_view name, std::uint16_t& value) {
    const PredefinedName* row = predefined_symbol(name);
    if (row == nullptr) return false;
    value = row->value;
    return true;
}

// Rows without a memory type count as keywords and predefined_value() answers for the rest, so a
// name in the table satisfies exactly one of the two.
bool assembler_keyword(std::string_view name) {
    const PredefinedName* row = predefined_row(name);
    return row != nullptr && row->mem_type == PMT_NONE;
}

bool register_name(std::string_view name) {
    const PredefinedName* row = predefined_row(name);
    if (row == nullptr) return false;
    return row->token == tok::A || row->token == tok::AB || row->token == tok::C ||
           row->token == tok::DPTR || row->token == tok::PC || row->token == tok::REG;
}

}  // namespace kelvar::mp
