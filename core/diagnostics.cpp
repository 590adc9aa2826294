/*
 * Keeps one pending diagnostic and its text in a shared state and turns it into a line in one of
 * three layouts. Each report first flushes its predecessor, then fills the message buffer, then
 * marks the new entry pending. Flushing calls the sink's hook before the line, builds the line,
 * writes it to the error stream if it is to be shown, and hands it to the hook after it. Fatal
 * file messages bypass this path and go straight to standard error. Both kinds of fatal end meet
 * in end_run, where the error count decides the exit status unless the sink ends the run itself.
 */
#include "core/diagnostics.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/pass.h"
#include "core/settings.h"
#include "core/source_position.h"

namespace kelvar {
namespace {

// One more than the highest number in the list, since the tables are indexed by number. A list
// entry beyond the size stops compilation, because the tables are built as constant expressions.
constexpr int ERROR_TABLE_SIZE = 97;
constexpr int WARNING_TABLE_SIZE = 17;

// The list has gaps, and their slots stay null from the value initialisation: there is no error 2,
// so error_text(2) returns null.
constexpr std::array<const char*, ERROR_TABLE_SIZE> make_error_texts() {
    std::array<const char*, ERROR_TABLE_SIZE> texts{};
#define KELVAR_ERROR_TEXT(number, name, text) texts[number] = text;
    KELVAR_ERRORS(KELVAR_ERROR_TEXT)
#undef KELVAR_ERROR_TEXT
    return texts;
}
constexpr std::array<const char*, WARNING_TABLE_SIZE> make_warning_texts() {
    std::array<const char*, WARNING_TABLE_SIZE> texts{};
#define KELVAR_WARNING_TEXT(number, name, text) texts[number] = text;
    KELVAR_WARNINGS(KELVAR_WARNING_TEXT)
#undef KELVAR_WARNING_TEXT
    return texts;
}
constexpr auto error_texts = make_error_texts();
constexpr auto warning_texts = make_warning_texts();

// The diagnostic that has been reported but not yet written out.
struct PendingDiagnostic {
    bool pending = false;
    // Either "ERROR" or "WARNING"; the GNU and compact forms compare this text to choose between E
    // and W.
    const char* kind = "";
    int number = 0;
    // When false, the line is still built and passed to the sink, but not written to the error
    // stream.
    bool shown = false;
    unsigned gnu_line = 0;  // the line the GNU form names, when not the current one
};

struct DiagnosticState {
    // Counted up to INT16_MAX and no further, so that it can never wrap back to 0.
    int16_t ErrorCount = 0;
    // The text of the pending diagnostic. It is overwritten by the next format_message, so a
    // report has to flush before it formats.
    std::string MessageBuffer;
    PendingDiagnostic pending;
    FILE* ErrorPrintFile = nullptr;
    DiagnosticSink sink;
};
DiagnosticState diagnostics;

void count_error() {
    if (diagnostics.ErrorCount < INT16_MAX) ++diagnostics.ErrorCount;
}

// The table text with its "%s" replaced by the argument.
void format_message(const char* text, std::string_view argument) {
    std::string& out = diagnostics.MessageBuffer;
    out.clear();
    for (const char* p = text; *p; ++p) {
        // Looking at p[1] stays inside the text, as a '%' at the very end is followed by the
        // terminator; such a lone '%' is copied as it is.
        if (p[0] == '%' && p[1] == 's') {
            out.append(argument);
            ++p;
        } else {
            out.push_back(*p);
        }
    }
}

// The GNU form: "file:line: " (the program's name for the command line), the kind
// in lower case, the message as it is, and the number in brackets.
std::string gnu_diagnostic_line() {
    const RunSettings& run = settings();
    const PendingDiagnostic& d = diagnostics.pending;
    const unsigned line = d.gnu_line != 0 ? d.gnu_line : current_line();
    std::string out;
    if (line == 0) {
        out.append(run.ProgramName).append(": ");
    } else {
        out.append(current_file_known() ? current_file_name() : run.ProgramName);
        out.append(":").append(std::to_string(line)).append(": ");
    }
    const bool error = std::strcmp(d.kind, "ERROR") == 0;
    char number[16];
    std::snprintf(number, sizeof number, "%c%03d", error ? 'E' : 'W', d.number);
    out.append(error ? "error: " : "warning: ").append(diagnostics.MessageBuffer);
    out.append(" [").append(number).append("]\n");
    return out;
}

std::string diagnostic_line() {
    const RunSettings& run = settings();
    if (run.GnuDiagnostics) return gnu_diagnostic_line();
    const PendingDiagnostic& d = diagnostics.pending;
    const unsigned line = current_line();
    std::string out;
    char number[16];
    if (!run.CompactDiagnostics) {
        // The number is padded to two places: error 7 gives "**** ERROR  7 (prog.a51, line #12):
        // SYMBOL ALREADY DEFINED".
        std::snprintf(number, sizeof number, "%2d", d.number);
        out.append("**** ").append(d.kind).append(" ").append(number).append(" (");
        if (line == 0) {
            out.append("command line");
        } else {
            if (current_file_known()) out.append(current_file_name()).append(", ");
            out.append("line #").append(std::to_string(line));
        }
        out.append("): ").append(diagnostics.MessageBuffer).append("\n");
    } else {
        std::snprintf(number, sizeof number, "%03d", d.number);
        out.append(run.ProgramName).append(" ");
        out.append(std::strcmp(d.kind, "ERROR") == 0 ? "E" : "W").append(number).append(": ");
        if (line == 0) {
            out.append("(command line): ");
        } else {
            if (current_file_known()) out.append(current_file_name()).append(": ");
            out.append("line ").append(std::to_string(line)).append(": ");
        }
        // The message itself is turned to lower case, so the listing's copy is too.
        for (char& c : diagnostics.MessageBuffer) {
            // This also lowers a symbol or control name inserted for "%s"; the file name keeps its
            // case because it is already in `out`.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        out.append(diagnostics.MessageBuffer).append("\n");
    }
    return out;
}

[[noreturn]] void end_run() {
    if (diagnostics.sink.end_run) diagnostics.sink.end_run();
    std::exit(diagnostics.ErrorCount != 0 ? 1 : 0);
}

// Sets every field, so that a GNU line left by an earlier report cannot carry over. A caller with
// its own line has to store it after this call.
void make_pending(const char* kind, int number, bool shown) {
    diagnostics.pending = {true, kind, number, shown, 0};
}

}  // namespace

void install_diagnostic_sink(const DiagnosticSink& sink) {
    diagnostics.sink = sink;
}

int error_count() {
    return diagnostics.ErrorCount;
}

FILE* error_print_file() {
    return diagnostics.ErrorPrintFile ? diagnostics.ErrorPrintFile : stderr;
}

// Call this before anything is written to the stream, as setvbuf is only valid then. Null switches
// back to standard error; the previous stream is not closed here.
void set_error_print_file(FILE* stream) {
    // A line at a time, as on standard error, so that a failed write shows at once.
    if (stream) std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
    diagnostics.ErrorPrintFile = stream;
}

const char* error_text(int number) {
    return number >= 0 && number < ERROR_TABLE_SIZE ? error_texts[number] : nullptr;
}

const char* warning_text(int number) {
    return number >= 0 && number < WARNING_TABLE_SIZE ? warning_texts[number] : nullptr;
}

// The text is copied into the message buffer, so the caller's view need not outlive the call,
// although the line is written later.
void report_error(ErrorNumber number, std::string_view text) {
    flush_diagnostic();
    format_message(error_texts[number], text);
    make_pending("ERROR", number, true);
    count_error();
}

void report_error(ErrorNumber number, std::string_view text, const GnuView& gnu) {
    if (!settings().GnuDiagnostics) {
        report_error(number, text);
        return;
    }
    flush_diagnostic();
    const char* table = error_texts[number];
    format_message(table, gnu.text);
    // With "%s" in the table text the argument is already in place. Without it, SYNTAX ERROR and
    // the text "FOO" become "SYNTAX ERROR: FOO".
    if (std::strstr(table, "%s") == nullptr && !gnu.text.empty())
        diagnostics.MessageBuffer.append(": ").append(gnu.text);
    make_pending("ERROR", number, true);
    diagnostics.pending.gnu_line = gnu.line;
    count_error();
}

void report_warning(WarningNumber number, int pass, std::string_view text) {
    flush_diagnostic();
    format_message(warning_texts[number], text);
    // Once an error has been counted the warning is shown in whatever pass it arises, since the
    // pass it was meant for may not be started. Warnings do not raise the error count.
    make_pending("WARNING", number, pass == assembly_pass() || diagnostics.ErrorCount > 0);
}

void report_fatal(ErrorNumber number, std::string_view text) {
    // This also counts the error, so the default exit status is 1.
    report_error(number, text);
    if (diagnostics.sink.before_fatal_end) diagnostics.sink.before_fatal_end();
    // Written out here unless the sink's end of pass already did.
    flush_diagnostic();
    end_run();
}

void flush_diagnostic() {
    PendingDiagnostic& d = diagnostics.pending;
    if (!d.pending) return;
    // Cleared before the hooks run, so that a hook which flushes again returns at once instead of
    // writing the diagnostic twice. The other fields remain readable through `d`.
    d.pending = false;
    FILE* stream = error_print_file();
    const DiagnosticSink& sink = diagnostics.sink;
    // The GNU form is read by programs: the stream gets the diagnostic lines alone,
    // without the copy of the source line.
    if (sink.before_diagnostic)
        sink.before_diagnostic(stream, d.shown && !settings().GnuDiagnostics);
    // Built even when not shown, because the sink's second hook receives it either way.
    const std::string line = diagnostic_line();
    if (d.shown) {
        std::fwrite(line.data(), 1, line.size(), stream);
        // A failed write to an error file ends the run through fatal_io, which reports on standard
        // error.
        if (stream != stderr) check_write(stream);
    }
    if (sink.after_diagnostic) sink.after_diagnostic(line);
}

// Builds its own line and leaves the pending diagnostic and the message buffer untouched. Standard
// output is flushed first so that earlier output precedes the message.
void fatal_io(const char* format, std::string_view argument1, std::string_view argument2) {
    std::fflush(stdout);
    std::string out;
    if (settings().GnuDiagnostics) {
        // "file:line: fatal error: " as compilers write it.
        if (current_file_known() && current_line() != 0) {
            out.append(current_file_name()).append(":");
            out.append(std::to_string(current_line())).append(": ");
        } else {
            out.append(current_file_known() ? current_file_name() : settings().ProgramName);
            out.append(": ");
        }
        out.append("fatal error: ");
    } else if (current_file_known()) {
        out.append("\"").append(current_file_name()).append("\", line ");
        out.append(std::to_string(current_line())).append(": ");
    } else {
        out.append(settings().ProgramName).append(": ");
    }
    int argument = 0;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            // The first "%s" takes argument1 and a later one argument2. In the classic form,
            // "cannot open %s" with x.inc gives "cannot open x.inc (fatal)" after the position.
            out.append(argument++ == 0 ? argument1 : argument2);
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    out.append(settings().GnuDiagnostics ? "\n" : " (fatal)\n");
    std::fwrite(out.data(), 1, out.size(), stderr);
    // Counted before end_run, whose default exit status depends on it.
    count_error();
    end_run();
}

void internal_fault() {
    fatal_io("assertion failed");
}

}  // namespace kelvar
