// The message table and the line forms. The standard form matches the assembler's
// "**** ERROR nn (file, line #n): text"; the compact form (-ne) is
// "kelvar-mp Ennn: file: line n: text" in lower case, as the assembler writes it.
#include "preprocessor/mp_diagnostics.h"

#include <cctype>
#include <cstdio>
#include <iterator>

namespace kelvar::mp {
namespace {

// Error and Fatal are both counted, and Fatal also ends in an exception; warnings can be switched
// off and are saved for later; notes explain the diagnostic above them.
enum class MessageKind { Error, Fatal, Warning, Note };

// number, kind, text ("%s" stands for the argument)
struct Message {
    int number;
    MessageKind kind;
    const char* text;
};

// Gaps in the numbers are allowed, but 132, 190 and 191 must stay: report uses the entries found
// for them without a null test.
constexpr Message MESSAGES[] = {
    {101, MessageKind::Error, "CANNOT OPEN %s"},
    {102, MessageKind::Error, "INCLUDE FILE NOT FOUND: %s"},
    {103, MessageKind::Error, "FILE INCLUDES ITSELF: %s"},
    {104, MessageKind::Error, "INCLUDES NESTED DEEPER THAN 32"},
    {105, MessageKind::Error, "LINE LONGER THAN 1500 CHARACTERS%s"},
    {106, MessageKind::Error, "ILLEGAL MACRO NAME: %s"},
    {107, MessageKind::Error, "MISSING ENDM FOR %s"},
    {108, MessageKind::Error, "ENDM WITHOUT MACRO, REPT, IRP OR IRPC"},
    {109, MessageKind::Error, "TOO MANY ARGUMENTS FOR MACRO %s"},
    {110, MessageKind::Error, "MACRO CALLS NESTED DEEPER THAN 64: %s"},
    {111, MessageKind::Error, "LOCAL NOT AT THE START OF A MACRO BODY"},
    {112, MessageKind::Error, "ILLEGAL PARAMETER NAME: %s"},
    {113, MessageKind::Error, "DUPLICATE PARAMETER NAME: %s"},
    {114, MessageKind::Error, "TOO MANY PARAMETERS OR LOCAL NAMES: %s"},
    {115, MessageKind::Error, "EXITM OUTSIDE A MACRO OR REPETITION"},
    {116, MessageKind::Error, "UNTERMINATED < IN ARGUMENTS"},
    {117, MessageKind::Error, "REPETITION COUNT OUT OF RANGE: %s"},
    {118, MessageKind::Error, "SYNTAX ERROR IN %s"},
    {120, MessageKind::Error, "CONDITION CANNOT BE EVALUATED: %s"},
    {121, MessageKind::Error, "UNDEFINED SYMBOL IN CONDITION: %s"},
    {122, MessageKind::Error, "SYNTAX ERROR IN CONDITION: %s"},
    {123, MessageKind::Error, "ATTEMPT TO DIVIDE BY ZERO IN CONDITION"},
    {124, MessageKind::Error, "%s WITHOUT IF"},
    {125, MessageKind::Error, "%s DOES NOT CLOSE THIS CONDITIONAL"},
    {126, MessageKind::Error, "%s AFTER ELSE"},
    {127, MessageKind::Error, "CONDITIONAL NOT CLOSED: %s"},
    {128, MessageKind::Error, "CONDITIONALS NESTED DEEPER THAN 255"},
    {130, MessageKind::Error, "UNKNOWN DIRECTIVE: %s"},
    {131, MessageKind::Error, "FUNCTION-LIKE #DEFINE NOT SUPPORTED: %s"},
    {132, MessageKind::Error, "%s"},
    {134, MessageKind::Fatal, "OUTPUT WOULD OVERWRITE AN INPUT: %s"},
    {135, MessageKind::Fatal, "CAN'T CREATE %s"},
    {136, MessageKind::Fatal, "WRITE ERROR ON %s"},
    {137, MessageKind::Fatal, "ASSEMBLER NOT FOUND: %s"},
    {138, MessageKind::Fatal, "EXPANSION TOO LARGE: %s"},
    {139, MessageKind::Error, "UNTERMINATED /* COMMENT"},
    {140, MessageKind::Error, "LABEL NOT ALLOWED ON %s"},
    {143, MessageKind::Error, "SFR FILE NOT FOUND: %s"},
    {145, MessageKind::Fatal, "%s"},
    {150, MessageKind::Warning, "CHECK LEFT OUT: %s"},
    {151, MessageKind::Warning, "MACRO %s REDEFINED"},
    {152, MessageKind::Warning, "INCLUDE NAME MATCHED WITHOUT REGARD TO CASE: %s"},
    {153, MessageKind::Warning, "SEVERAL FILES MATCH %s; THE FIRST IS USED"},
    {154, MessageKind::Warning, "FILE NAME SHORTENED IN LINE MARKERS: %s"},
    {155, MessageKind::Warning, "MORE THAN 65535 LINES IN %s; THE ASSEMBLER WRAPS LINE NUMBERS"},
    {156, MessageKind::Warning, "PARAMETER %s HIDES A REGISTER OR KEYWORD"},
    {157, MessageKind::Warning, "DEFINITIONS REPEATING PREDEFINED NAMES LEFT OUT IN %s"},
    {158, MessageKind::Warning, "TEXT AFTER END IGNORED"},
    {159, MessageKind::Warning, "%s"},
    {190, MessageKind::Note, "IN EXPANSION OF MACRO %s"},
    {191, MessageKind::Note, "%s FURTHER CALL LEVELS NOT SHOWN"},
};

// A runaway recursion can report an error at every level of thousands of expansions:
// the chains of notes are bounded, per diagnostic and per run.
constexpr std::size_t MAX_NOTES_SHOWN = 8;  // innermost levels, then the outermost
constexpr int MAX_CHAINS_SHOWN = 20;        // diagnostics followed by their notes

// Each number stands once, in ascending order, as the manual lists them.
constexpr bool numbers_ascend() {
    // Begins at the second entry, since each is compared with the one before it. The '>=' rejects
    // equal numbers as well as falling ones, so find_message never has two entries to choose from.
    for (std::size_t i = 1; i < std::size(MESSAGES); ++i)
        if (MESSAGES[i - 1].number >= MESSAGES[i].number) return false;
    return true;
}
static_assert(numbers_ascend(), "the message table is ordered by number");

struct DiagnosticsState {
    bool compact = false;
    bool warnings_shown = true;
    // Errors and fatal errors together; warnings and notes are not counted.
    int errors = 0;
    // Diagnostics that came with notes, counted even after the limit is reached and their notes
    // are no longer printed.
    int chains = 0;
    // Held in the standard form even when the compact one is printed, until take_warning_lines
    // collects them.
    std::vector<std::string> warning_lines;
};
DiagnosticsState diagnostics;

const Message* find_message(int number) {
    for (const Message& message : MESSAGES)
        if (message.number == number) return &message;
    return nullptr;
}

// Fills only the first "%s" and does not look at the argument again, so an argument that itself
// contains "%s" is kept as it is. A text without the mark, such as that of 123, drops the
// argument.
std::string format_text(const Message& message, const std::string& argument) {
    std::string text = message.text;
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

// Fatal falls to the default and reads as ERROR, as it does in kind_letter; the printed line does
// not set it apart.
const char* kind_word(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return "WARNING";
        case MessageKind::Note:
            return "NOTE";
        default:
            return "ERROR";
    }
}

char kind_letter(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return 'W';
        case MessageKind::Note:
            return 'N';
        default:
            return 'E';
    }
}

std::string standard_line(MessageKind kind, int number, const std::string& text,
                          const Place& place) {
    std::string line = "**** ";
    line += kind_word(kind);
    line += ' ';
    line += std::to_string(number);
    line += " (";
    if (place.line == 0) {
        line += "command line";
    } else {
        if (!place.file.empty()) line += place.file + ", ";
        line += "line #" + std::to_string(place.line);
    }
    line += "): " + text;
    return line;
}

std::string compact_line(MessageKind kind, int number, const std::string& text,
                         const Place& place) {
    char head[32];
    std::snprintf(head, sizeof head, "kelvar-mp %c%03d: ", kind_letter(kind), number);
    std::string line = head;
    if (place.line == 0) {
        line += "(command line): ";
    } else {
        if (!place.file.empty()) line += place.file + ": ";
        line += "line " + std::to_string(place.line) + ": ";
    }
    // Lowers the message with its argument already filled in, so symbol names in it lose their
    // case too, while the file name above keeps its own. The cast is needed because tolower is
    // undefined for negative char values.
    for (char c : text)
        line += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return line;
}

void write_line(MessageKind kind, int number, const std::string& text, const Place& place) {
    const std::string line = diagnostics.compact ? compact_line(kind, number, text, place)
                                                 : standard_line(kind, number, text, place);
    // The finished line is passed as data and not as the format, so a '%' in a file name or
    // argument prints as itself.
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

void reset_diagnostics(bool compact, bool warnings_shown) {
    // The fresh state must come before the two flags, or it would overwrite them. It also drops
    // uncollected warning lines and sets both counts back to zero.
    diagnostics = DiagnosticsState{};
    diagnostics.compact = compact;
    diagnostics.warnings_shown = warnings_shown;
}

// Prints one diagnostic, then its notes, and throws FatalStop for a fatal number, so code after
// such a call does not run. Notes are expected innermost level first.
void report(int number, const std::string& argument, const Place& place,
            const std::vector<std::pair<Place, std::string>>& notes) {
    const Message* message = find_message(number);
    // An unlisted number takes the entry of 132, whose text is the bare argument. It therefore
    // counts as an error, but the line still shows the number the caller gave.
    if (message == nullptr) message = find_message(132);
    const std::string text = format_text(*message, argument);
    if (message->kind == MessageKind::Warning) {
        // Leaves before anything is stored, so a hidden warning is missing from warning_lines too,
        // and its notes neither print nor use up a chain.
        if (!diagnostics.warnings_shown) return;
        write_line(message->kind, number, text, place);
        diagnostics.warning_lines.push_back(standard_line(message->kind, number, text, place));
    } else {
        ++diagnostics.errors;
        write_line(message->kind, number, text, place);
    }
    // The count rises only for diagnostics that have notes. After the limit the diagnostic itself
    // is still printed, without its chain.
    if (!notes.empty() && diagnostics.chains++ < MAX_CHAINS_SHOWN) {
        const Message* note = find_message(190);
        const auto write_note = [&](const std::pair<Place, std::string>& level) {
            write_line(MessageKind::Note, 190, format_text(*note, "\"" + level.second + "\""),
                       level.first);
        };
        // Nine notes still print in full, as the eight innermost plus the outermost already make
        // nine and nothing would be left out.
        if (notes.size() <= MAX_NOTES_SHOWN + 1) {
            for (const auto& level : notes)
                write_note(level);
        } else {
            for (std::size_t i = 0; i < MAX_NOTES_SHOWN; ++i)
                write_note(notes[i]);
            // The extra one is the outermost level, printed last. Of 20 notes, 8 are shown, 11 are
            // summed up in one line and the last follows.
            const std::size_t left_out = notes.size() - MAX_NOTES_SHOWN - 1;
            // The summary carries the place of the first level it leaves out.
            write_line(MessageKind::Note, 191,
                       format_text(*find_message(191), std::to_string(left_out)),
                       notes[MAX_NOTES_SHOWN].first);
            write_note(notes.back());
        }
    }
    // Thrown last, so that the message, its count and its notes are all done before the stack
    // unwinds.
    if (message->kind == MessageKind::Fatal) throw FatalStop{};
}

// Gives the raw table text with any "%s" still in it, or null for an unlisted number.
const char* message_text(int number) {
    const Message* message = find_message(number);
    return message ? message->text : nullptr;
}

int error_count() {
    return diagnostics.errors;
}

std::vector<std::string> take_warning_lines() {
    std::vector<std::string> lines;
    // Swapping with an empty vector hands each warning over once; a second call returns only those
    // reported since.
    lines.swap(diagnostics.warning_lines);
    return lines;
}

}  // namespace kelvar::mp
