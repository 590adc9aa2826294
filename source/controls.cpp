#include "source/controls.h"

#include <cstdio>
#include <iterator>
#include <string_view>

#include "core/diagnostics.h"
#include "core/pass.h"
#include "core/settings.h"
#include "core/source_position.h"
#include "source/line_reader.h"
#include "source/scanner.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

// The control table: long and short names of one form are neighbours with the
// same code. Columns: name, code (number in bits 8-12, then the class bits).
// clang-format off
ControlEntry table[] = {
    {"SKIP", 0x4030, 0, nullptr},
    {"LA", 0x1385, 0, nullptr}, {"LISTALL", 0x1385, 0, nullptr},
    {"NOLA", 0x1384, 0, nullptr}, {"NOLISTALL", 0x1384, 0, nullptr},
    {"OP", 0x1541, 0, nullptr}, {"OPTIMIZE", 0x1541, 0, nullptr},
    {"NOOP", 0x1540, 0, nullptr}, {"NOOPTIMIZE", 0x1540, 0, nullptr},
    {"DI", 0x1648, 0, nullptr}, {"DEBUGINFO", 0x1648, 0, nullptr},
    {"CASE", 0x1781, 0, nullptr}, {"CA", 0x1781, 0, nullptr},
    {"NOCASE", 0x1780, 0, nullptr}, {"NOCA", 0x1780, 0, nullptr},
    {"SMALLROM", 0x1B80, 0, nullptr}, {"SR", 0x1B80, 0, nullptr},
    {"NOEXTERNALMEMORY", 0x1C80, 0, nullptr}, {"NOEM", 0x1C80, 0, nullptr},
    {"ASMLINEINFO", 0x1A01, 0, nullptr}, {"AL", 0x1A01, 0, nullptr},
    {"NOASMLINEINFO", 0x1A00, 0, nullptr}, {"NOAL", 0x1A00, 0, nullptr},
    {"REGADDR", 0x1D01, 0, nullptr}, {"RA", 0x1D01, 0, nullptr},
    {"NOREGADDR", 0x1D00, 0, nullptr}, {"NORA", 0x1D00, 0, nullptr},
    {"DA", 0x1294, 0, nullptr}, {"DATE", 0x1294, 0, nullptr},
    {"DB", 0x0181, 0, nullptr}, {"DEBUG", 0x0181, 0, nullptr},
    {"NODB", 0x0180, 0, nullptr}, {"NODEBUG", 0x0180, 0, nullptr},
    {"EJ", 0x0204, 0, nullptr}, {"EJECT", 0x0204, 0, nullptr},
    {"EP", 0x4395, 0, nullptr}, {"ERRORPRINT", 0x4395, 0, nullptr},
    {"NOEP", 0x0384, 0, nullptr}, {"NOERRORPRINT", 0x0384, 0, nullptr},
    {"GE", 0x0020, 0, nullptr}, {"GEN", 0x0020, 0, nullptr}, {"GO", 0x0020, 0, nullptr},
    {"GENONLY", 0x0020, 0, nullptr}, {"NOGE", 0x0020, 0, nullptr}, {"NOGEN", 0x0020, 0, nullptr},
    {"IC", 0x1410, 0, nullptr}, {"INCLUDE", 0x1410, 0, nullptr},
    {"LI", 0x0645, 0, nullptr}, {"LIST", 0x0645, 0, nullptr},
    {"NOLI", 0x0644, 0, nullptr}, {"NOLIST", 0x0644, 0, nullptr},
    {"MR", 0x40A8, 0, nullptr}, {"MACRO", 0x40A8, 0, nullptr},
    {"NOMR", 0x00A0, 0, nullptr}, {"NOMACRO", 0x00A0, 0, nullptr},
    {"OJ", 0x4791, 0, nullptr}, {"OBJECT", 0x4791, 0, nullptr},
    {"NOOJ", 0x0780, 0, nullptr}, {"NOOBJECT", 0x0780, 0, nullptr},
    {"PI", 0x0885, 0, nullptr}, {"PAGING", 0x0885, 0, nullptr},
    {"NOPI", 0x0884, 0, nullptr}, {"NOPAGING", 0x0884, 0, nullptr},
    {"PL", 0x0F8C, 0, nullptr}, {"PAGELENGTH", 0x0F8C, 0, nullptr},
    {"PW", 0x108C, 0, nullptr}, {"PAGEWIDTH", 0x108C, 0, nullptr},
    {"PR", 0x4995, 0, nullptr}, {"PRINT", 0x4995, 0, nullptr},
    {"NOPR", 0x0984, 0, nullptr}, {"NOPRINT", 0x0984, 0, nullptr},
    {"SA", 0x0A04, 0, nullptr}, {"SAVE", 0x0A04, 0, nullptr},
    {"RS", 0x0B04, 0, nullptr}, {"RESTORE", 0x0B04, 0, nullptr},
    {"RB", 0x0C91, 0, nullptr}, {"REGISTERBANK", 0x0C91, 0, nullptr},
    {"NORB", 0x0C80, 0, nullptr}, {"NOREGISTERBANK", 0x0C80, 0, nullptr},
    {"SB", 0x0D81, 0, nullptr}, {"SYMBOLS", 0x0D81, 0, nullptr},
    {"NOSB", 0x0D80, 0, nullptr}, {"NOSYMBOLS", 0x0D80, 0, nullptr},
    {"TT", 0x1154, 0, nullptr}, {"TITLE", 0x1154, 0, nullptr},
    {"WF", 0x00B0, 0, nullptr}, {"WORKFILES", 0x00B0, 0, nullptr},
    {"XR", 0x19A1, 0, nullptr}, {"XREF", 0x19A1, 0, nullptr},
    {"NOXR", 0x19A0, 0, nullptr}, {"NOXREF", 0x19A0, 0, nullptr},
    {"MOD51", 0x1840, 0, nullptr}, {"MO", 0x1840, 0, nullptr},
    {"NOMOD51", 0x1841, 0, nullptr}, {"NOMO", 0x1841, 0, nullptr},
    {"BYPASS", 0x1E88, 0, nullptr}, {"BP", 0x1E88, 0, nullptr},
    {"MESSAGE", 0x1F10, 0, nullptr}, {"MSG", 0x1F10, 0, nullptr},
};
// clang-format on
constexpr int TABLE_SIZE = static_cast<int>(std::size(table));
static_assert(std::size(table) == 99, "the control table has 99 entries");

constexpr int MAX_CONTROL_NAME = 31;

// The numbers of the controls that have an effect of their own.
enum ControlNumber {
    CN_DEBUG = 0x01,
    CN_OBJECT = 0x07,
    CN_REGISTERBANK = 0x0C,
    CN_SYMBOLS = 0x0D,
    CN_INCLUDE = 0x14,
    CN_OPTIMIZE = 0x15,
    CN_DEBUGINFO = 0x16,
    CN_CASE = 0x17,
    CN_MOD51 = 0x18,
    CN_XREF = 0x19,
    CN_ASMLINEINFO = 0x1A,
    CN_SMALLROM = 0x1B,
    CN_NOEXTERNALMEMORY = 0x1C,
    CN_REGADDR = 0x1D,
    CN_BYPASS = 0x1E,
    CN_MESSAGE = 0x1F,
};

struct ControlState {
    ControlSettings settings;
    bool primary_controls_allowed = true;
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
    return c < 0 && c >= -128;
}

int next_non_blank(bool fold) {
    int c = next_char(fold);
    while (c == ' ' || c == '\t' || is_reported_byte(c))
        c = next_char(fold);
    return c;
}

ControlEntry* find_entry(std::string_view name) {
    for (ControlEntry& e : table) {
        if (name == e.name) return &e;
    }
    return nullptr;
}

// After a faulty numeric argument: drop text up to a ")", or give the line end back.
void skip_argument(int c) {
    while (c != ')') {
        if (c == '\n' || c == 0 || c == END_OF_SOURCE) {
            unget_char(c);
            return;
        }
        c = next_char(false);
    }
}

void apply_effect(ControlEntry* entry) {
    RunSettings& run = settings();
    ControlSettings& s = controls.settings;
    const bool positive = entry->code & CC_POSITIVE;
    const int pass = assembly_pass();
    switch (control_number(entry->code)) {
        case CN_DEBUG:
            s.debug_on = positive;
            run.ControlFlags = positive ? run.DefaultControlFlags : 0x0141;
            break;
        case CN_OBJECT:
            if (pass != 0) break;
            if (positive && entry->string_arg) {
                run.ObjectName = trimmed_copy(*entry->string_arg);
            } else {
                run.ObjectName.reset();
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
            run.DefaultControlFlags = entry->number_arg | 0x0141;
            if (run.DefaultControlFlags & (CF_DEBUG_RECORDS | CF_LINE_RECORDS))
                run.AsmLineInfo = false;
            if (s.debug_on) run.ControlFlags = run.DefaultControlFlags;
            break;
        case CN_CASE:
            set_fold_case(positive ? 0 : 0xFFFFFFFFu);
            break;
        case CN_MOD51:
            set_mod51_names(!positive);
            break;
        case CN_ASMLINEINFO:
            if (positive) {
                run.AsmLineInfo = true;
                run.ControlFlags &= static_cast<uint16_t>(~(CF_DEBUG_RECORDS | CF_LINE_RECORDS));
            } else {
                run.AsmLineInfo = false;
                if (s.debug_on) run.ControlFlags = run.DefaultControlFlags;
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
            if (entry->number_arg < s.bypass.size()) s.bypass[entry->number_arg] = true;
            break;
        case CN_MESSAGE:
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

ControlSettings& control_settings() {
    return controls.settings;
}

bool in_control_line() {
    return controls.in_control_line;
}

Token scan_control() {
    controls.in_control_line = true;
    unget_char(next_non_blank(true));

    // The name, folded whatever the case setting, and the character that ends it.
    char name[MAX_CONTROL_NAME + 1];
    int held = 0;
    int read = 0;
    int first = 0;
    int last = 0;
    bool last_held = false;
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
    if (first == '\n' || first == END_OF_SOURCE) {
        controls.in_control_line = false;
        return '\n';
    }
    if (first == ';') {
        set_in_comment(true);
        int c = next_char(false);
        while (c != '\n' && c != 0 && c != END_OF_SOURCE)
            c = next_char(false);
        set_in_comment(false);
        controls.in_control_line = false;
        return '\n';
    }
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
            entry->string_arg = &string_buffer();
        }
    }
    token_value().control = entry;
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
        if (!controls.primary_controls_allowed) report_warning(W_PRIMARY_NOT_HERE, 0, entry->name);
        if (code & CC_APPLIED) {
            report_warning(W_PRIMARY_ALREADY_SET, 0, entry->name);
        } else {
            const int i = static_cast<int>(entry - table);
            const ControlCode plain = code & static_cast<ControlCode>(~CC_APPLIED);
            for (int j : {i - 1, i + 1}) {
                if (j >= 0 && j < TABLE_SIZE &&
                    (table[j].code & static_cast<ControlCode>(~CC_APPLIED)) == plain) {
                    table[j].code |= CC_APPLIED;
                }
            }
        }
        entry->code |= CC_APPLIED;
    } else if (current_line() != 0) {
        if ((code & CC_COMMAND_LINE) && controls.command_line_seen[number]) return false;
    } else {
        controls.command_line_seen[number] = true;
    }
    if (code & CC_LISTING) return true;
    apply_effect(entry);
    return false;
}

uint32_t control_id(const ControlEntry* entry) {
    return static_cast<uint32_t>(entry - table);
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
    for (ControlEntry& e : table)
        e.code &= static_cast<ControlCode>(~CC_APPLIED);
}

std::string trimmed_copy(const StringBuffer& text) {
    std::string_view s(text.text, text.length);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

int control_table_size() {
    return TABLE_SIZE;
}

const ControlEntry& control_table_entry(int index) {
    return table[index];
}

}  // namespace kelvar
