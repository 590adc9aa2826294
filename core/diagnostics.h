// Every condition the assembler reports goes through here: numbered errors and
// warnings that belong to a source line, fatal errors, and fatal file messages.
// A diagnostic is held back until its line has been written, so that the error
// stream and the listing show each line followed by its own diagnostics.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kelvar {

// number, name, text
// clang-format off
#define KELVAR_ERRORS(X)                                                                     \
    X(0, INTERNAL_ERROR, "INTERNAL ERROR")                                                   \
    X(1, SYNTAX_ERROR, "SYNTAX ERROR")                                                       \
    X(3, NUMBER_OVERFLOW, "ARITHMETIC OVERFLOW IN NUMERIC CONSTANT")                         \
    X(4, DIVIDE_BY_ZERO, "ATTEMPT TO DIVIDE BY ZERO")                                        \
    X(5, FORWARD_REFERENCE, "EXPRESSION WITH FORWARD REFERENCE NOT ALLOWED")                 \
    X(7, ALREADY_DEFINED, "SYMBOL ALREADY DEFINED")                                          \
    X(12, BAD_DIGIT, "ILLEGAL CHARACTER IN NUMERIC CONSTANT")                                \
    X(15, ILLEGAL_CHARACTER, "ILLEGAL CHARACTER")                                            \
    X(17, LOCATION_OVERFLOW, "ARITHMETIC OVERFLOW IN LOCATION COUNTER")                      \
    X(18, UNDEFINED_SYMBOL, "UNDEFINED SYMBOL: %s")                                          \
    X(19, BYTE_RANGE, "VALUE WILL NOT FIT INTO A BYTE")                                      \
    X(20, INVALID_IN_SEGMENT, "OPERATION INVALID IN THIS SEGMENT")                           \
    X(21, UNTERMINATED_STRING, "UNTERMINATED STRING")                                        \
    X(22, LONG_STRING, "STRING LONGER THAN TWO CHARACTERS NOT ALLOWED IN THIS CONTEXT")      \
    X(27, ABSOLUTE_EXPECTED, "ABSOLUTE EXPRESSION EXPECTED")                                 \
    X(28, NOT_CURRENT_SEGMENT, "REFERENCE NOT TO CURRENT SEGMENT")                           \
    X(31, EXTERNAL_NOT_ALLOWED, "EXTERNAL REFERENCE NOT ALLOWED IN THIS CONTEXT")            \
    X(32, SEGMENT_NOT_ALLOWED, "SEGMENT REFERENCE NOT ALLOWED IN THIS CONTEXT")              \
    X(33, TOO_MANY_SEGMENTS, "TOO MANY RELOCATABLE SEGMENTS")                                \
    X(35, BELOW_SEGMENT_BASE, "LOCATION COUNTER MAY NOT POINT BELOW SEGMENT BASE")           \
    X(36, CODE_ADDRESS_EXPECTED, "CODE SEGMENT ADDRESS EXPECTED")                            \
    X(37, DATA_ADDRESS_EXPECTED, "DATA SEGMENT ADDRESS EXPECTED")                            \
    X(39, BIT_ADDRESS_EXPECTED, "BIT SEGMENT ADDRESS EXPECTED")                              \
    X(40, NOT_BITADDRESSABLE_SEGMENT, "BYTES OF BIT ADDRESS NOT IN BITADDRESSABLE DATA SEGMENT") \
    X(42, BAD_REGISTER_BANK, "BAD REGISTER BANK NUMBER")                                     \
    X(43, INVALID_SIMPLE_RELOCATION, "INVALID SIMPLE RELOCATABLE EXPRESSION")                \
    X(44, INVALID_RELOCATION, "INVALID RELOCATION EXPRESSION")                               \
    X(45, INPAGE_OVERFLOW, "INPAGE RELOCATED SEGMENT OVERFLOW (SEGMENT \"%s\")")             \
    X(46, INBLOCK_OVERFLOW, "INBLOCK RELOCATED SEGMENT OVERFLOW (SEGMENT \"%s\")")           \
    X(48, ILLEGAL_RELOCATION_TYPE, "ILLEGAL RELOCATION FOR THIS SEGMENT TYPE")               \
    X(50, OUT_OF_MEMORY, "OUT OF MEMORY")                                                    \
    X(52, DUPLICATE_SEGMENT, "DUPLICATE SEGMENT NAME, SEGMENT ALREADY DEFINED")              \
    X(53, ILLEGAL_SEGMENT_NAME, "ILLEGAL SEGMENT NAME, SYMBOL ALREADY DEFINED")              \
    X(54, SEGMENT_NOT_DECLARED, "SEGMENT NAME USED BEFORE DECLARATION")                      \
    X(55, NUMERIC_ARGUMENT_EXPECTED, "NUMERICAL ARGUMENT EXPECTED FOR CONTROL \"%s\"")       \
    X(56, STRING_ARGUMENT_EXPECTED, "STRING ARGUMENT EXPECTED FOR CONTROL \"%s\"")           \
    X(57, ILLEGAL_CONTROL, "ILLEGAL CONTROL \"%s\"")                                         \
    X(58, ALREADY_EXTERNAL, "LABEL ALREADY DECLARED EXTERNAL")                               \
    X(59, ALREADY_LOCAL, "LABEL \"%s\" ALREADY DECLARED LOCAL")                              \
    X(60, INCOMPATIBLE_TYPES, "INCOMPATIBLE EXPRESSION TYPES")                               \
    X(61, INCOMPATIBLE_SEGMENTS, "INCOMPATIBLE SEGMENT TYPES")                               \
    X(62, WRONG_TYPE, "WRONG EXPRESSION TYPE")                                               \
    X(63, LOW_HIGH_NOT_ALLOWED, "LOW/HIGH NOT ALLOWED HERE")                                 \
    X(64, INCLUSION_NOT_HERE, "FILE INCLUSION MUST BE DONE BY THE MACRO PROCESSOR")          \
    X(65, PARSER_TERMINATED, "UNRECOVERABLE SYNTAX ERROR, PARSER TERMINATED")                \
    X(66, VALUE_DOES_NOT_FIT, "VALUE DOESN'T FIT")                                           \
    X(67, BAD_BRANCH_OFFSET, "BAD BRANCH OFFSET")                                            \
    X(69, BAD_OPERAND, "BAD OPERAND")                                                        \
    X(70, BAD_REGISTER, "BAD REGISTER")                                                      \
    X(72, ILLEGAL_EQUATE, "ILLEGAL EQUATE")                                                  \
    X(74, ILLEGAL_OPERATOR, "ILLEGAL OPERATOR")                                              \
    X(77, NOT_BIT_ADDRESSABLE, "NON-BIT ADDRESSABLE BYTE")                                   \
    X(79, RELOCATION_OVERFLOW, "RELOCATION OVERFLOW")                                        \
    X(80, INVALID_ADDRESS, "INVALID ADDRESS FOR THIS MEMORY TYPE")                           \
    X(81, OVERLAY_CODE, "OVERLAY NOT POSSIBLE FOR CODE SEGMENT")                             \
    X(82, PHASING_ERROR, "PHASING ERROR")                                                    \
    X(83, INVALID_ATTRIBUTES, "INVALID SEGMENT ATTRIBUTES")                                  \
    X(84, TOO_MANY_EXTERNALS, "TOO MANY EXTERNALS IN EXPRESSION")                            \
    X(85, TOO_MANY_CONTROLS, "TOO MANY CONTROLS ON COMMAND LINE")                            \
    X(86, STRING_TOO_LONG, "STRING TOO LONG")                                                \
    X(87, BAD_BIT_NUMBER, "BAD BIT NUMBER")                                                  \
    X(88, SHORT_OVERFLOW, "SHORT RELOCATED SEGMENT OVERFLOW (SEGMENT \"%s\")")               \
    X(89, OVERLAY_WITH_PAGE, "OVERLAY CANNOT BE COMBINED WITH PAGE AND INPAGE")              \
    X(90, REDEFINITION_USE_SET, "ILLEGAL EQUATE: REDEFINITION OF SYMBOL, USE SET")           \
    X(92, NO_EXTERNAL_MEMORY, "NO EXTERNAL MEMORY, OPERATION NOT ALLOWED")                   \
    X(93, SFR_FILE_NOT_FOUND, "SFR include file \"%s\" not found")                           \
    X(94, MOV_A_ACC, "MOV A,ACC IS AN INVALID INSTRUCTION")                                  \
    X(95, LINE_TOO_LONG, "maximum line length (%s) exceeded")                                \
    X(96, REGISTER_ADDRESS_NOT_ALLOWED, "using absolute register addresses not allowed")

#define KELVAR_WARNINGS(X)                                                   \
    X(2, OVERLAPPING_RANGES, "OVERLAPPING RANGES IN SEGMENT")                \
    X(3, PRIMARY_NOT_HERE, "PRIMARY CONTROL \"%s\" NOT VALID ON THIS PLACE") \
    X(4, PRIMARY_ALREADY_SET, "PRIMARY CONTROL \"%s\" ALREADY SET")          \
    X(5, UNEXPECTED_CONTROL, "UNEXPECTED CONTROL (INTERNAL ERROR)")          \
    X(6, PAGEWIDTH_TOO_SMALL, "PAGEWIDTH TOO SMALL, SET TO 64")              \
    X(7, NO_END_STATEMENT, "PREMATURE END-OF-FILE (NO END STATEMENT)")       \
    X(8, TEXT_AFTER_END, "TEXT FOUND BEYOND END STATEMENT - IGNORED")        \
    X(9, NO_SYMBOL_TABLE, "SYMBOL TABLE GENERATION NOT IMPLEMENTED")         \
    X(12, BIT_TABLE_OVERFLOW, "BIT TABLE OVERFLOW")                          \
    X(15, NO_XREF, "XREF/NOXREF CONTROLS NOT IMPLEMENTED")                   \
    X(16, ADDRESS_OCCUPIED, "absolute code address %s")
// clang-format on

enum ErrorNumber : int {
#define KELVAR_ERROR_NAME(number, name, text) E_##name = number,
    KELVAR_ERRORS(KELVAR_ERROR_NAME)
#undef KELVAR_ERROR_NAME
};

enum WarningNumber : int {
#define KELVAR_WARNING_NAME(number, name, text) W_##name = number,
    KELVAR_WARNINGS(KELVAR_WARNING_NAME)
#undef KELVAR_WARNING_NAME
};

// Errors counted so far; decides whether the next pass starts and the exit status.
int error_count();

void report_error(ErrorNumber number, std::string_view text = {});
// How the GNU form shows a report that it places or words otherwise than the two
// classic forms: the line it belongs to (0: the current line) and the argument of
// the table text, which follows a text without "%s" after a colon.
struct GnuView {
    unsigned line = 0;
    std::string_view text;
};
void report_error(ErrorNumber number, std::string_view text, const GnuView& gnu);
// `pass` is the pass in which the warning is meant to be shown.
void report_warning(WarningNumber number, int pass, std::string_view text = {});
[[noreturn]] void report_fatal(ErrorNumber number, std::string_view text = {});

// File-system failures and internal consistency checks: a message on standard
// error and the end of the run. `format` holds at most two "%s".
[[noreturn]] void fatal_io(const char* format, std::string_view argument1 = {},
                           std::string_view argument2 = {});
[[noreturn]] void internal_fault();  // fatal_io("assertion failed")

// Writes out the pending diagnostic, if any.
void flush_diagnostic();

// What the program does around a diagnostic, installed by its driver before anything
// is reported; a step left empty is skipped. The assembler's listing shows each
// diagnostic after its line, and its pass sequence ends the run.
struct DiagnosticSink {
    // Before a diagnostic line is written: the listing puts out the current line,
    // on `stream` too when the diagnostic is `shown` there.
    void (*before_diagnostic)(FILE* stream, bool shown) = nullptr;
    // The diagnostic line as written, for the listing.
    void (*after_diagnostic)(std::string_view line) = nullptr;
    // A fatal error ends the pass before the run ends (the listing's end of pass).
    void (*before_fatal_end)() = nullptr;
    // The single end of the run; without it the process exits with status 1 when an
    // error was counted, 0 otherwise. It must not return.
    void (*end_run)() = nullptr;
};
void install_diagnostic_sink(const DiagnosticSink& sink);

// The stream that receives diagnostics: standard error unless ERRORPRINT named a file.
FILE* error_print_file();
void set_error_print_file(FILE* stream);

// The texts of the tables, for tests and documentation checks.
const char* error_text(int number);
const char* warning_text(int number);

}  // namespace kelvar
