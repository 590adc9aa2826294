// The controls of the assembler, the settings written in "$" lines and on the
// command line: every name with its number and class. The control scanner builds its
// table from this list, and the preprocessor reads it to know the controls and what
// argument each takes.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace kelvar {

using ControlCode = uint16_t;

// Bits of a control's code.
enum : uint16_t {
    CC_POSITIVE = 0x0001,      // the positive form (LIST); 0 for the NO form
    CC_LISTING = 0x0004,       // applied by the listing
    CC_NUMBER_ARG = 0x0008,    // takes a numeric argument in parentheses
    CC_STRING_ARG = 0x0010,    // takes a text argument in parentheses
    CC_IGNORED = 0x0020,       // accepted and ignored
    CC_COMMAND_LINE = 0x0040,  // a use on the command line takes precedence
    CC_PRIMARY = 0x0080,       // only before the first statement, and only once
    CC_NUMBER_MASK = 0x1F00,   // the control number, shared by both forms
    CC_OPTIONAL_ARG = 0x4000,  // without its argument the control has no effect
};

// The number of a control, shared by its long and short names and both forms.
enum ControlNumber : uint8_t {
    CN_NONE = 0x00,
    CN_DEBUG = 0x01,
    CN_EJECT = 0x02,
    CN_ERRORPRINT = 0x03,
    CN_LIST = 0x06,
    CN_OBJECT = 0x07,
    CN_PAGING = 0x08,
    CN_PRINT = 0x09,
    CN_SAVE = 0x0A,
    CN_RESTORE = 0x0B,
    CN_REGISTERBANK = 0x0C,
    CN_SYMBOLS = 0x0D,
    CN_PAGELENGTH = 0x0F,
    CN_PAGEWIDTH = 0x10,
    CN_TITLE = 0x11,
    CN_DATE = 0x12,
    CN_LISTALL = 0x13,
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

// A code from its number and class bits.
constexpr ControlCode control_code(ControlNumber number, uint16_t classes) {
    return static_cast<ControlCode>((number << 8) | classes);
}

constexpr int control_number(ControlCode code) {
    return (code >> 8) & 0x1F;
}

// What a control takes in parentheses after its name.
enum class ControlArgument : uint8_t { NONE, NUMBER, TEXT, OPTIONAL_TEXT };

constexpr ControlArgument control_argument(ControlCode code) {
    if (code & CC_NUMBER_ARG) return ControlArgument::NUMBER;
    if (code & CC_STRING_ARG) {
        return (code & CC_OPTIONAL_ARG) ? ControlArgument::OPTIONAL_TEXT : ControlArgument::TEXT;
    }
    return ControlArgument::NONE;
}

// One name of a control. Long and short names of one form are neighbours with the
// same code; row 0 (SKIP) stands for a control that has no effect.
struct ControlName {
    const char* name;
    ControlCode code;
};

// clang-format off
inline constexpr ControlName CONTROL_NAMES[] = {
    {"SKIP", control_code(CN_NONE, CC_IGNORED | CC_STRING_ARG | CC_OPTIONAL_ARG)},
    {"LA", control_code(CN_LISTALL, CC_PRIMARY | CC_LISTING | CC_POSITIVE)},
    {"LISTALL", control_code(CN_LISTALL, CC_PRIMARY | CC_LISTING | CC_POSITIVE)},
    {"NOLA", control_code(CN_LISTALL, CC_PRIMARY | CC_LISTING)},
    {"NOLISTALL", control_code(CN_LISTALL, CC_PRIMARY | CC_LISTING)},
    {"OP", control_code(CN_OPTIMIZE, CC_COMMAND_LINE | CC_POSITIVE)},
    {"OPTIMIZE", control_code(CN_OPTIMIZE, CC_COMMAND_LINE | CC_POSITIVE)},
    {"NOOP", control_code(CN_OPTIMIZE, CC_COMMAND_LINE)},
    {"NOOPTIMIZE", control_code(CN_OPTIMIZE, CC_COMMAND_LINE)},
    {"DI", control_code(CN_DEBUGINFO, CC_COMMAND_LINE | CC_NUMBER_ARG)},
    {"DEBUGINFO", control_code(CN_DEBUGINFO, CC_COMMAND_LINE | CC_NUMBER_ARG)},
    {"CASE", control_code(CN_CASE, CC_PRIMARY | CC_POSITIVE)},
    {"CA", control_code(CN_CASE, CC_PRIMARY | CC_POSITIVE)},
    {"NOCASE", control_code(CN_CASE, CC_PRIMARY)},
    {"NOCA", control_code(CN_CASE, CC_PRIMARY)},
    {"SMALLROM", control_code(CN_SMALLROM, CC_PRIMARY)},
    {"SR", control_code(CN_SMALLROM, CC_PRIMARY)},
    {"NOEXTERNALMEMORY", control_code(CN_NOEXTERNALMEMORY, CC_PRIMARY)},
    {"NOEM", control_code(CN_NOEXTERNALMEMORY, CC_PRIMARY)},
    {"ASMLINEINFO", control_code(CN_ASMLINEINFO, CC_POSITIVE)},
    {"AL", control_code(CN_ASMLINEINFO, CC_POSITIVE)},
    {"NOASMLINEINFO", control_code(CN_ASMLINEINFO, 0)},
    {"NOAL", control_code(CN_ASMLINEINFO, 0)},
    {"REGADDR", control_code(CN_REGADDR, CC_POSITIVE)},
    {"RA", control_code(CN_REGADDR, CC_POSITIVE)},
    {"NOREGADDR", control_code(CN_REGADDR, 0)},
    {"NORA", control_code(CN_REGADDR, 0)},
    {"DA", control_code(CN_DATE, CC_PRIMARY | CC_LISTING | CC_STRING_ARG)},
    {"DATE", control_code(CN_DATE, CC_PRIMARY | CC_LISTING | CC_STRING_ARG)},
    {"DB", control_code(CN_DEBUG, CC_PRIMARY | CC_POSITIVE)},
    {"DEBUG", control_code(CN_DEBUG, CC_PRIMARY | CC_POSITIVE)},
    {"NODB", control_code(CN_DEBUG, CC_PRIMARY)},
    {"NODEBUG", control_code(CN_DEBUG, CC_PRIMARY)},
    {"EJ", control_code(CN_EJECT, CC_LISTING)},
    {"EJECT", control_code(CN_EJECT, CC_LISTING)},
    {"EP", control_code(CN_ERRORPRINT, CC_PRIMARY | CC_LISTING | CC_STRING_ARG | CC_OPTIONAL_ARG | CC_POSITIVE)},
    {"ERRORPRINT", control_code(CN_ERRORPRINT, CC_PRIMARY | CC_LISTING | CC_STRING_ARG | CC_OPTIONAL_ARG | CC_POSITIVE)},
    {"NOEP", control_code(CN_ERRORPRINT, CC_PRIMARY | CC_LISTING)},
    {"NOERRORPRINT", control_code(CN_ERRORPRINT, CC_PRIMARY | CC_LISTING)},
    {"GE", control_code(CN_NONE, CC_IGNORED)},
    {"GEN", control_code(CN_NONE, CC_IGNORED)},
    {"GO", control_code(CN_NONE, CC_IGNORED)},
    {"GENONLY", control_code(CN_NONE, CC_IGNORED)},
    {"NOGE", control_code(CN_NONE, CC_IGNORED)},
    {"NOGEN", control_code(CN_NONE, CC_IGNORED)},
    {"IC", control_code(CN_INCLUDE, CC_STRING_ARG)},
    {"INCLUDE", control_code(CN_INCLUDE, CC_STRING_ARG)},
    {"LI", control_code(CN_LIST, CC_COMMAND_LINE | CC_LISTING | CC_POSITIVE)},
    {"LIST", control_code(CN_LIST, CC_COMMAND_LINE | CC_LISTING | CC_POSITIVE)},
    {"NOLI", control_code(CN_LIST, CC_COMMAND_LINE | CC_LISTING)},
    {"NOLIST", control_code(CN_LIST, CC_COMMAND_LINE | CC_LISTING)},
    {"MR", control_code(CN_NONE, CC_PRIMARY | CC_IGNORED | CC_NUMBER_ARG | CC_OPTIONAL_ARG)},
    {"MACRO", control_code(CN_NONE, CC_PRIMARY | CC_IGNORED | CC_NUMBER_ARG | CC_OPTIONAL_ARG)},
    {"NOMR", control_code(CN_NONE, CC_PRIMARY | CC_IGNORED)},
    {"NOMACRO", control_code(CN_NONE, CC_PRIMARY | CC_IGNORED)},
    {"OJ", control_code(CN_OBJECT, CC_PRIMARY | CC_STRING_ARG | CC_OPTIONAL_ARG | CC_POSITIVE)},
    {"OBJECT", control_code(CN_OBJECT, CC_PRIMARY | CC_STRING_ARG | CC_OPTIONAL_ARG | CC_POSITIVE)},
    {"NOOJ", control_code(CN_OBJECT, CC_PRIMARY)},
    {"NOOBJECT", control_code(CN_OBJECT, CC_PRIMARY)},
    {"PI", control_code(CN_PAGING, CC_PRIMARY | CC_LISTING | CC_POSITIVE)},
    {"PAGING", control_code(CN_PAGING, CC_PRIMARY | CC_LISTING | CC_POSITIVE)},
    {"NOPI", control_code(CN_PAGING, CC_PRIMARY | CC_LISTING)},
    {"NOPAGING", control_code(CN_PAGING, CC_PRIMARY | CC_LISTING)},
    {"PL", control_code(CN_PAGELENGTH, CC_PRIMARY | CC_LISTING | CC_NUMBER_ARG)},
    {"PAGELENGTH", control_code(CN_PAGELENGTH, CC_PRIMARY | CC_LISTING | CC_NUMBER_ARG)},
    {"PW", control_code(CN_PAGEWIDTH, CC_PRIMARY | CC_LISTING | CC_NUMBER_ARG)},
    {"PAGEWIDTH", control_code(CN_PAGEWIDTH, CC_PRIMARY | CC_LISTING | CC_NUMBER_ARG)},
    {"PR", control_code(CN_PRINT, CC_PRIMARY | CC_LISTING | CC_STRING_ARG | CC_OPTIONAL_ARG | CC_POSITIVE)},
    {"PRINT", control_code(CN_PRINT, CC_PRIMARY | CC_LISTING | CC_STRING_ARG | CC_OPTIONAL_ARG | CC_POSITIVE)},
    {"NOPR", control_code(CN_PRINT, CC_PRIMARY | CC_LISTING)},
    {"NOPRINT", control_code(CN_PRINT, CC_PRIMARY | CC_LISTING)},
    {"SA", control_code(CN_SAVE, CC_LISTING)},
    {"SAVE", control_code(CN_SAVE, CC_LISTING)},
    {"RS", control_code(CN_RESTORE, CC_LISTING)},
    {"RESTORE", control_code(CN_RESTORE, CC_LISTING)},
    {"RB", control_code(CN_REGISTERBANK, CC_PRIMARY | CC_STRING_ARG | CC_POSITIVE)},
    {"REGISTERBANK", control_code(CN_REGISTERBANK, CC_PRIMARY | CC_STRING_ARG | CC_POSITIVE)},
    {"NORB", control_code(CN_REGISTERBANK, CC_PRIMARY)},
    {"NOREGISTERBANK", control_code(CN_REGISTERBANK, CC_PRIMARY)},
    {"SB", control_code(CN_SYMBOLS, CC_PRIMARY | CC_POSITIVE)},
    {"SYMBOLS", control_code(CN_SYMBOLS, CC_PRIMARY | CC_POSITIVE)},
    {"NOSB", control_code(CN_SYMBOLS, CC_PRIMARY)},
    {"NOSYMBOLS", control_code(CN_SYMBOLS, CC_PRIMARY)},
    {"TT", control_code(CN_TITLE, CC_COMMAND_LINE | CC_LISTING | CC_STRING_ARG)},
    {"TITLE", control_code(CN_TITLE, CC_COMMAND_LINE | CC_LISTING | CC_STRING_ARG)},
    {"WF", control_code(CN_NONE, CC_PRIMARY | CC_IGNORED | CC_STRING_ARG)},
    {"WORKFILES", control_code(CN_NONE, CC_PRIMARY | CC_IGNORED | CC_STRING_ARG)},
    {"XR", control_code(CN_XREF, CC_PRIMARY | CC_IGNORED | CC_POSITIVE)},
    {"XREF", control_code(CN_XREF, CC_PRIMARY | CC_IGNORED | CC_POSITIVE)},
    {"NOXR", control_code(CN_XREF, CC_PRIMARY | CC_IGNORED)},
    {"NOXREF", control_code(CN_XREF, CC_PRIMARY | CC_IGNORED)},
    {"MOD51", control_code(CN_MOD51, CC_COMMAND_LINE)},
    {"MO", control_code(CN_MOD51, CC_COMMAND_LINE)},
    {"NOMOD51", control_code(CN_MOD51, CC_COMMAND_LINE | CC_POSITIVE)},
    {"NOMO", control_code(CN_MOD51, CC_COMMAND_LINE | CC_POSITIVE)},
    {"BYPASS", control_code(CN_BYPASS, CC_PRIMARY | CC_NUMBER_ARG)},
    {"BP", control_code(CN_BYPASS, CC_PRIMARY | CC_NUMBER_ARG)},
    {"MESSAGE", control_code(CN_MESSAGE, CC_STRING_ARG)},
    {"MSG", control_code(CN_MESSAGE, CC_STRING_ARG)},
};
// clang-format on
inline constexpr int CONTROL_COUNT = static_cast<int>(std::size(CONTROL_NAMES));

// The row of `name` (upper case), or -1.
constexpr int find_control_name(std::string_view name) {
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        if (name == CONTROL_NAMES[i].name) return i;
    }
    return -1;
}

}  // namespace kelvar
