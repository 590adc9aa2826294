/*
 * Keeps the linker's message table and collects the messages of one run. A report looks up its
 * number for severity and text, fills in the arguments, and is stored as a finished line together
 * with its notes. Nothing is printed until write is called, so the counts and the list can be
 * consulted while the link goes on. A note belongs to the report just before it, which makes the
 * order of those two calls matter.
 */
#include "linker/link_diagnostics.h"

#include <array>
#include <cstdio>
#include <ostream>

namespace kelvar::link {
namespace {

// With bool underneath, the severity reads as the answer to whether a message is an error.
enum Severity : bool { WARNING = false, ERROR = true };

// Columns: number, severity, text; each {} is filled by the next argument.
struct MessageRow {
    int number;
    Severity severity;
    const char* text;
};

// The array size must equal the number of rows. Too many rows do not compile, but too large a size
// leaves rows with number 0 and a null text, which message_text would then read for number 0.
constexpr std::array<MessageRow, 48> MESSAGES{{
    {L100, ERROR, "cannot open {} ({})"},
    {L101, ERROR, "{} is neither an object module nor a library"},
    {L102, ERROR, "malformed object module: {}"},
    {L103, ERROR, "segment {}: {}"},
    {L104, ERROR, "relocation record {}: unsupported kind {}"},
    {W105, WARNING,
     "{} relocation records are padding; the module may have been assembled with errors"},
    {L106, ERROR, "relocation record {} refers to symbol record {}, which is {}"},
    {L107, ERROR, "relocation record {} completes {}, outside the segment's pieces"},
    {L108, ERROR, "relocation record {} completes {}, which several pieces of the segment cover"},
    {W109, WARNING, "segment {}: pieces {} overlap; the later bytes are kept"},
    {W110, WARNING, "{} is given twice; the second is ignored"},
    {W111, WARNING, "{} and {} both hold a module named {}"},
    {W112, WARNING, "segment {}: unknown attribute bits {} ignored"},
    {L113, ERROR, "relocation records {} and {} both complete {}"},
    {L114, ERROR, "malformed library: {}"},
    {L200, ERROR, "public {} is defined twice: at {} and in {} at {}"},
    {L201, ERROR, "external {} ({}) is not defined by any module"},
    {L202, ERROR, "external {} is {} here but {} in {}"},
    {W203, WARNING, "external {} is {} here but a number in {}"},
    {W204, WARNING, "external {} is {} here but {} in {}"},
    {W205, WARNING, "external {} is declared but never used and not defined"},
    {L206, ERROR, "the value of {} depends on itself"},
    {L207, ERROR, "--define {}: {}"},
    {L300, ERROR, "segment {} is {} here but {} in {}"},
    {L301, ERROR, "no room for segment {} ({}, {} {}, {}) in {}; {}"},
    {L302, ERROR, "absolute code at {} overlaps code of {} at {}"},
    {W303, WARNING, "absolute {} {} overlaps {}"},
    {L304, ERROR, "--at {}: {}"},
    {L305, ERROR, "segment {} is {} long; {} allows at most {}"},
    {L306, ERROR, "COMMON segment {} differs between {} and {} {}"},
    {W307, WARNING, "{} names no {} {}"},
    {W308, WARNING, "no code at the reset address 0000H"},
    {L309, ERROR, "absolute {} at {} lies outside {} {}"},
    {W310, WARNING, "calls form a cycle through {}; their OVERLAY data is not shared"},
    {L400, ERROR, "value {} of {} does not fit into a byte, at {}"},
    {L401, ERROR, "{} at {} cannot reach {} at {}: not in the 2 KB block {}"},
    {L402, ERROR, "relative jump at {} cannot reach {} at {}: distance {} outside -128..127"},
    {L403, ERROR, "byte {} of {}.{} is not bit-addressable, at {}"},
    {L500, ERROR, "cannot write {} ({})"},
    {L501, ERROR,
     "the absolute module would hold {} {} records (at most 65535); use --strip-debug or "
     "--no-locals"},
    {W502, WARNING,
     "{} output segments are more than 255; one segment per memory space is written instead"},
    {L503, ERROR, "output {} is also {}"},
    {L900, ERROR, "unknown option {}"},
    {L901, ERROR, "option {} needs a value"},
    {L902, ERROR, "{}: bad number {}"},
    {L903, ERROR, "{}: {}"},
    {L904, ERROR, "no input files"},
    {L999, ERROR, "internal error: {}"},
}};

// A linear search that returns the first match, so a number entered twice would use its earlier
// row.
const MessageRow* find_message(int number) {
    for (const MessageRow& row : MESSAGES) {
        if (row.number == number) return &row;
    }
    return nullptr;
}

}  // namespace

bool message_is_error(int number) {
    const MessageRow* row = find_message(number);
    return row != nullptr && row->severity == ERROR;
}

// Each pair of braces takes the next argument: "cannot open {} ({})" with a.obj and "denied" gives
// "cannot open a.obj (denied)". A missing argument leaves its field empty and surplus arguments
// are ignored. Braces inside an argument are copied as text and not filled again.
std::string message_text(int number, const std::vector<std::string>& arguments) {
    const MessageRow* row = find_message(number);
    if (row == nullptr) return {};
    std::string result;
    std::size_t next = 0;
    for (const char* at = row->text; *at != '\0'; ++at) {
        if (at[0] == '{' && at[1] == '}') {
            if (next < arguments.size()) result += arguments[next];
            ++next;
            // Steps over the closing brace; the loop's own increment steps over the opening one.
            ++at;
        } else {
            result += *at;
        }
    }
    return result;
}

// Replaces both settings, and only for later reports: messages already in the list keep their
// severity and stay.
void Diagnostics::configure(bool warnings_are_errors, std::set<int> silenced) {
    warnings_are_errors_ = warnings_are_errors;
    silenced_ = std::move(silenced);
}

bool Diagnostics::report(int number, const std::string& where,
                         const std::vector<std::string>& arguments) {
    // This is the severity from the table, before any promotion. Only warnings can be silenced,
    // and that test comes first, so a silenced warning does not turn into an error when warnings
    // count as errors.
    const bool error = message_is_error(number);
    if (!error && silenced_.count(number) != 0) {
        // Remembered so that notes meant for this message are dropped and do not end up under the
        // previous one.
        last_silenced_ = true;
        return false;
    }
    last_silenced_ = false;
    Diagnostic diagnostic;
    diagnostic.number = number;
    // A promoted warning raises the error count and so the exit status, but its line still says
    // "warning", because the text below uses the table's severity.
    diagnostic.error = error || warnings_are_errors_;
    // Holds L, up to six digits and the terminator. Warnings are printed with an L too, so W105
    // appears as L105.
    char code[8];
    std::snprintf(code, sizeof code, "L%03d", number);
    diagnostic.line = where + ": " + (error ? "error " : "warning ") + code + ": " +
                      message_text(number, arguments);
    if (diagnostic.error) {
        ++errors_;
    } else {
        ++warnings_;
    }
    list_.push_back(std::move(diagnostic));
    return true;
}

void Diagnostics::note(const std::string& text) {
    // An empty list is checked because back() on an empty vector is undefined.
    if (last_silenced_ || list_.empty()) return;
    list_.back().notes.push_back(text);
}

// Each count chooses its own singular or plural: one error and two warnings give "kelvar-link: 1
// error, 2 warnings".
std::string Diagnostics::closing_line() const {
    if (list_.empty()) return {};
    return "kelvar-link: " + std::to_string(errors_) + (errors_ == 1 ? " error, " : " errors, ") +
           std::to_string(warnings_) + (warnings_ == 1 ? " warning" : " warnings");
}

void Diagnostics::write(std::ostream& err) const {
    for (const Diagnostic& diagnostic : list_) {
        err << diagnostic.line << '\n';
        for (const std::string& text : diagnostic.notes)
            err << "  note: " << text << '\n';
    }
    if (!list_.empty()) err << closing_line() << '\n';
}

}  // namespace kelvar::link
