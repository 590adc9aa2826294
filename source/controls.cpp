/*
 * Scans the controls of a "$" line into table entries and later carries out their effects.
 * scan_control takes characters from the line reader, stores an argument in the entry itself and
 * hands the entry out. apply_control decides from the entry's code, the line and the marks in
 * `controls` whether it counts, and apply_effect then changes the settings here or calls the
 * module that owns them. An entry keeps one argument only, so it has to be applied before the same
 * control is scanned again. The marks of primary controls must be cleared between passes.
 */
#include "source/controls.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/diagnostics.h"
#include "core/pass.h"
#include "core/settings.h"
#include "core/source_position.h"
#include "core/text.h"
#include "source/line_reader.h"
#include "source/scanner.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

// The run-time record of every control, in the order of the names of the bottom
// floor: its name and code as there, and the argument of its last use.
template <std::size_t... I>
constexpr std::array<ControlEntry, CONTROL_COUNT> make_entries(std::index_sequence<I...>) {
    // Name and code are const and cannot be assigned later, so the expansion builds all rows at
    // once, with no argument yet.
    return {{{CONTROL_NAMES[I].name, CONTROL_NAMES[I].code, 0, nullptr}...}};
}
std::array<ControlEntry, CONTROL_COUNT> table =
    make_entries(std::make_index_sequence<CONTROL_COUNT>());
constexpr int TABLE_SIZE = CONTROL_COUNT;
static_assert(TABLE_SIZE == 99, "the control table has 99 entries");

// A primary control marks the other name of its form as applied too: that name is
// its neighbour in the list, with the same code.
constexpr bool primary_names_are_paired() {
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        const ControlCode code = CONTROL_NAMES[i].code;
        if (!(code & CC_PRIMARY)) continue;
        const bool before = i > 0 && CONTROL_NAMES[i - 1].code == code;
        const bool after = i + 1 < CONTROL_COUNT && CONTROL_NAMES[i + 1].code == code;
        if (before == after) return false;
    }
    return true;
}
static_assert(primary_names_are_paired(),
              "every primary control has exactly one other name beside it in the list");
// scan_control puts this row in place of a faulty control. CC_IGNORED makes apply_control drop it
// without effect, and the optional string argument lets the scanner take in a "(...)" after an
// unknown name.
static_assert(CONTROL_NAMES[0].code ==
                  control_code(CN_NONE, CC_IGNORED | CC_STRING_ARG | CC_OPTIONAL_ARG),
              "row 0 is the control without effect that stands in for a faulty one");

constexpr int MAX_CONTROL_NAME = 31;

struct ControlState {
    ControlSettings settings;
    // Beside the table: which primary controls have been applied in this pass.
    std::array<bool, CONTROL_COUNT> applied{};
    bool primary_controls_allowed = true;
    // Indexed by control number, which the positive and negative forms share; it has room for
    // numbers 0 to 31.
    bool command_line_seen[32] = {};
    bool in_control_line = false;
};
ControlState controls;

bool is_letter_or_digit(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
int upper(int c) {
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// A byte of 0x80 or more has already been reported by the line reader; like the
// scanner, the control scanner passes over it as it does over blanks.
bool is_reported_byte(int c) {
    // next_char delivers bytes as signed values, so 0xE9 arrives as -23.
    return c < 0 && c >= -128;
}

// The character found is consumed; callers that only want to skip blanks give it back with
// unget_char.
int next_non_blank(bool fold) {
    int c = next_char(fold);
    while (c == ' ' || c == '\t' || is_reported_byte(c))
        c = next_char(fold);
    return c;
}

ControlEntry* find_entry(std::string_view name) {
    // The comparison is exact, so the caller has to pass the name in the case of the table.
    for (ControlEntry& e : table) {
        if (name == e.name) return &e;
    }
    return nullptr;
}

// After a faulty numeric argument: drop text up to a ")", or give the line end back.
void skip_argument(int c) {
    // `c` is a character already read. The ")" is consumed, but a line end is given back so that
    // the next scan_control call finds it and leaves the control line.
    while (c != ')') {
        if (c == '\n' || c == 0 || c == END_OF_SOURCE) {
            unget_char(c);
            return;
        }
        c = next_char(false);
    }
}

void apply_effect(ControlEntry* entry) {
    const RunSettings& run = settings();
    ControlSettings& s = controls.settings;
    const bool positive = entry->code & CC_POSITIVE;
    const int pass = assembly_pass();
    switch (control_number(entry->code)) {
        case CN_DEBUG:
            s.debug_on = positive;
            // Without debugging only the flags in CF_ALWAYS stay active.
            set_control_flags(positive ? run.DefaultControlFlags : CF_ALWAYS);
            break;
        case CN_OBJECT:
            // The object name is settled in the first pass; later passes leave it alone.
            if (pass != 0) break;
            if (positive && entry->string_arg) {
                set_object_name(trimmed_copy(*entry->string_arg));
            } else {
                set_object_name(std::nullopt);
            }
            break;
        case CN_REGISTERBANK:
            if (!positive) {
                s.banks_used = 0;
                break;
            }
            if (entry->string_arg) {
                for (int i = 0; i < entry->string_arg->length; ++i) {
                    const char c = entry->string_arg->text[i];
                    if (c < '0' || c > '9') continue;
                    if (c > '3') report_error(E_BAD_REGISTER_BANK);
                    // Banks add up over several uses. Starting from the initial 1, the text "1,3"
                    // adds 2 and 8 and gives 11; characters other than digits are passed over.
                    s.banks_used |= 1u << (c - '0');
                }
            }
            break;
        case CN_SYMBOLS:
            if (positive) report_warning(W_NO_SYMBOL_TABLE, 2);
            break;
        case CN_INCLUDE:
            report_error(E_INCLUSION_NOT_HERE);
            break;
        case CN_OPTIMIZE:
            s.no_optimize = !positive;
            break;
        case CN_DEBUGINFO:
            // The default is set before the tests below because they read it. While debugging is
            // off the active flags stay as they are, and a later DEBUG picks up the new default.
            set_default_control_flags(entry->number_arg | CF_ALWAYS);
            if (run.DefaultControlFlags & (CF_DEBUG_RECORDS | CF_LINE_RECORDS))
                set_asm_line_info(false);
            if (s.debug_on) set_control_flags(run.DefaultControlFlags);
            break;
        case CN_CASE:
            // All bits set means that letters are folded; the line reader compares the whole mask.
            set_fold_case(positive ? 0 : 0xFFFFFFFFu);
            break;
        case CN_MOD51:
            set_mod51_names(!positive);
            break;
        case CN_ASMLINEINFO:
            if (positive) {
                set_asm_line_info(true);
                // Only the active flags lose their debug and line records. The default keeps them,
                // so the negative form can restore them below.
                set_control_flags(static_cast<uint16_t>(run.ControlFlags &
                                                        ~(CF_DEBUG_RECORDS | CF_LINE_RECORDS)));
            } else {
                set_asm_line_info(false);
                if (s.debug_on) set_control_flags(run.DefaultControlFlags);
            }
            break;
        case CN_SMALLROM:
            s.small_rom = true;
            break;
        case CN_NOEXTERNALMEMORY:
            s.no_external_memory = true;
            break;
        case CN_REGADDR:
            s.no_reg_addr = positive ? 0 : 0xFFFFFFFFu;
            break;
        case CN_BYPASS:
            // A number beyond the 100 places of the array is ignored without a message.
            if (entry->number_arg < s.bypass.size()) s.bypass[entry->number_arg] = true;
            break;
        case CN_MESSAGE:
            // Limited to the first pass, or the text would appear again in each later one. It is
            // written by its stored length, so it needs no closing zero.
            if (pass == 0 && entry->string_arg) {
                std::fwrite(entry->string_arg->text, 1, entry->string_arg->length, stderr);
                std::fputc('\n', stderr);
            }
            break;
        default:
            report_warning(W_UNEXPECTED_CONTROL, 0);
            break;
    }
}

}  // namespace

const ControlSettings& control_settings() {
    return controls.settings;
}

void note_bank_used(uint32_t bank) {
    // The remainder keeps the shift within the 32 bits: bank 33 marks bit 1.
    controls.settings.banks_used |= 1u << (bank % 32);
}

void reset_optimize() {
    controls.settings.no_optimize = false;
}

bool in_control_line() {
    return controls.in_control_line;
}

Token scan_control(ControlEntry*& control) {
    controls.in_control_line = true;
    unget_char(next_non_blank(true));

    // The name, folded whatever the case setting, and the character that ends it.
    char name[MAX_CONTROL_NAME + 1];
    int held = 0;
    int read = 0;
    int first = 0;
    int last = 0;
    bool last_held = false;
    // The character that ends the name is stored as well and taken off again below. It needs one
    // of the 31 places, so the longest name that passes without an error has 30 characters.
    for (;;) {
        const int c = upper(next_char(false));
        if (read++ == 0) first = c;
        last = c;
        if (held == MAX_CONTROL_NAME) {
            report_error(E_ILLEGAL_CONTROL, std::string_view(name, MAX_CONTROL_NAME));
            last_held = false;
        } else {
            name[held++] = static_cast<char>(c);
            last_held = true;
        }
        if (!is_letter_or_digit(c)) break;
    }
    // On this path and the comment path `control` is not set; the caller may use it only when
    // CONTROL is returned.
    if (first == '\n' || first == END_OF_SOURCE) {
        controls.in_control_line = false;
        return '\n';
    }
    if (first == ';') {
        // Comment mode keeps the line reader from reporting bytes of 0x80 or more in the comment
        // text.
        set_in_comment(true);
        int c = next_char(false);
        while (c != '\n' && c != 0 && c != END_OF_SOURCE)
            c = next_char(false);
        set_in_comment(false);
        controls.in_control_line = false;
        return '\n';
    }
    // After "DEBUG;" six characters are read, the ';' goes back and five are kept. A lone
    // character that cannot start a name has `read` at 1 and stays consumed; giving it back would
    // bring the scanner to the same place forever.
    if (read > 1) {
        unget_char(last);
        if (last_held) --held;
    }
    const std::string_view text(name, static_cast<size_t>(held));
    ControlEntry* entry = find_entry(text);
    if (!entry) {
        report_error(E_ILLEGAL_CONTROL, text);
        entry = &table[0];
    }
    if (entry->code & (CC_NUMBER_ARG | CC_STRING_ARG)) {
        unget_char(next_non_blank(true));
        const int open = next_char(false);
        if (open != '(' && (entry->code & CC_OPTIONAL_ARG)) {
            unget_char(open);
            entry = &table[0];
        } else if (entry->code & CC_NUMBER_ARG) {
            int c = next_non_blank(true);
            bool ok = false;
            uint32_t number = 0;
            if (c >= '0' && c <= '9') {
                // scan_number gets the first digit, which is already read. The argument counts
                // only if a ")" follows it, blanks allowed.
                number = scan_number(c);
                c = next_non_blank(true);
                ok = c == ')';
            }
            if (ok) {
                entry->number_arg = static_cast<uint16_t>(number);
            } else {
                skip_argument(c);
                report_error(E_NUMERIC_ARGUMENT_EXPECTED, text);
                entry = &table[0];
            }
        } else {
            scan_string(')');
            // The entry holds the address of the scanner's buffer, not a copy of the text.
            entry->string_arg = &string_buffer();
        }
    }
    control = entry;
    return tok::CONTROL;
}

bool apply_control(ControlEntry* entry) {
    const ControlCode code = entry->code;
    const int number = control_number(code);
    if (code & CC_IGNORED) {
        if (number == CN_XREF) report_warning(W_NO_XREF, 0);
        return false;
    }
    if (code & CC_PRIMARY) {
        // A primary control that comes late or twice is only warned about; it still goes on to
        // take effect.
        if (!controls.primary_controls_allowed) report_warning(W_PRIMARY_NOT_HERE, 0, entry->name);
        const int i = static_cast<int>(entry - table.data());
        if (controls.applied[i]) {
            report_warning(W_PRIMARY_ALREADY_SET, 0, entry->name);
        } else {
            for (int j : {i - 1, i + 1}) {
                // The neighbour with the same code is the other name of this form, so using either
                // name later in the pass gives the "already set" warning.
                if (j >= 0 && j < TABLE_SIZE && table[j].code == code) controls.applied[j] = true;
            }
        }
        controls.applied[i] = true;
    } else if (current_line() != 0) {
        if ((code & CC_COMMAND_LINE) && controls.command_line_seen[number]) return false;
    } else {
        controls.command_line_seen[number] = true;
    }
    // Listing controls must leave here, as apply_effect has no case for them and would warn.
    if (code & CC_LISTING) return true;
    apply_effect(entry);
    return false;
}

uint32_t control_id(const ControlEntry* entry) {
    // The number is the row in the table, so the pointer must come from this table;
    // control_from_id reverses it.
    return static_cast<uint32_t>(entry - table.data());
}

ControlEntry* control_from_id(uint32_t id) {
    return id < static_cast<uint32_t>(TABLE_SIZE) ? &table[id] : nullptr;
}

bool primary_controls_allowed() {
    return controls.primary_controls_allowed;
}

void set_primary_controls_allowed(bool allowed) {
    controls.primary_controls_allowed = allowed;
}

void clear_primary_marks() {
    // Marks left over would make the next pass warn about each primary control it applies again.
    controls.applied.fill(false);
}

std::string trimmed_copy(const StringBuffer& text) {
    return std::string(trim_blanks(std::string_view(text.text, text.length)));
}

int control_table_size() {
    return TABLE_SIZE;
}

const ControlEntry& control_table_entry(int index) {
    // The index is not checked and must be from 0 to control_table_size() - 1.
    return table[index];
}

}  // namespace kelvar
