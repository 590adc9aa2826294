// Command files. Every argument that begins with "-f" is replaced, in place, by the
// arguments read from the file it names; the sweep is repeated until no "-f" is
// left, so command files may name further command files.
#include "core/command_files.h"

#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>

#include "core/platform.h"

namespace kelvar {

namespace {

constexpr const char* HANDLER_NAME = "qdx_argfile";
constexpr const char* STANDARD_INPUT_NAME = "-";
constexpr const char* PROMPT = "Enter command line options:          \n";
constexpr int MAX_SWEEPS = 25;  // so command files nest 24 levels deep
constexpr std::size_t MAX_ARGUMENT = 4096;
// The nesting limit bounds depth, not breadth: a file that names itself twice doubles
// the list at every sweep. The expanded list is bounded too, and a list past the
// bound is out of memory as far as the run is concerned.
constexpr std::size_t MAX_EXPANDED_ARGUMENTS = 65536;
constexpr std::size_t MAX_EXPANDED_TEXT = std::size_t{16} << 20;

constexpr int NO_MORE_ARGUMENTS = -1;

// The error codes of the handler.
enum : int {
    CF_OK = 0,
    CF_OPEN_FAILED = 1,
    CF_MISSING_QUOTE = 2,
    CF_NO_MEMORY = 3,
    CF_NO_FILE_NAME = 4,
    CF_CLOSE_FAILED = 5,
    CF_TOO_DEEP = 6,
    CF_TOO_LONG = 7,
};

// Message of each code; %s is the file name (codes 1 and 5 only).
constexpr const char* MESSAGES[] = {
    "",
    "error for file \"%s\"",
    "missing terminating quote",
    "not enough memory available",
    "option -f used without file",
    "error while reading file \"%s\"",
    "maximum nesting of command files reached",
    "argument too long",
};
static_assert(sizeof(MESSAGES) / sizeof(MESSAGES[0]) == CF_TOO_LONG + 1,
              "one message for every error code");

// The one handler of command-file errors: a line on standard error and the end of
// the process. Code 0 is no error and writes nothing.
void command_file_error(int code, std::string_view file_name = {}) {
    if (code == CF_OK) return;
    const bool known = code > CF_OK && code <= CF_TOO_LONG;
    std::string message = known ? MESSAGES[code] : "unknown error";
    if (const auto at = message.find("%s"); at != std::string::npos) {
        message.replace(at, 2, file_name);
    }
    std::fprintf(stderr, "%s: %s\n", HANDLER_NAME, message.c_str());
    std::exit(1);
}

int next_char(TextReader& stream) {
    return stream.get();
}

bool is_separator(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Appends one character, unless the argument is already full.
bool store(std::string& argument, char c) {
    if (argument.size() >= MAX_ARGUMENT) return false;
    argument += c;
    return true;
}

// Reads a quoted part after its opening quote, up to and including the closing one.
int read_quoted(TextReader& stream, int quote, std::string& argument) {
    for (;;) {
        const int c = next_char(stream);
        if (c == EOF) return CF_MISSING_QUOTE;
        if (c == quote) return CF_OK;
        if (c == '\r') continue;
        if (c == '\n') {
            if (!store(argument, ' ')) return CF_TOO_LONG;
            continue;
        }
        if (c != '\\') {
            if (!store(argument, static_cast<char>(c))) return CF_TOO_LONG;
            continue;
        }
        const int escaped = next_char(stream);
        if (escaped == EOF) return CF_MISSING_QUOTE;
        if (escaped == '\n') continue;
        if (!store(argument, '\\')) return CF_TOO_LONG;
        // A backslash before the closing quote is kept: a quoted path may end in one.
        if (escaped == quote) return CF_OK;
        if (!store(argument, static_cast<char>(escaped))) return CF_TOO_LONG;
    }
}

// Collects one argument whose first character `c` has been read.
int read_unquoted(TextReader& stream, int c, std::string& argument, bool& quoted) {
    while (c != EOF && !is_separator(c)) {
        if (c == '"' || c == '\'') {
            quoted = true;
            if (const int code = read_quoted(stream, c, argument); code != CF_OK) return code;
            c = next_char(stream);
            continue;
        }
        if (c == '\\') {
            const int following = next_char(stream);
            if (following == '\n') {
                // Joined lines: the indentation of the next line is not part of the word.
                do {
                    c = next_char(stream);
                } while (c == ' ' || c == '\t' || c == '\r');
                continue;
            }
            if (!store(argument, '\\')) return CF_TOO_LONG;
            c = following;
            continue;
        }
        if (!store(argument, static_cast<char>(c))) return CF_TOO_LONG;
        c = next_char(stream);
    }
    return CF_OK;
}

// Replaces the "-f" arguments of one sweep; returns whether there was any.
bool expansion_sweep(std::vector<std::string>& arguments) {
    std::vector<std::string> expanded;
    expanded.reserve(arguments.size() * 2);
    std::size_t text = 0;  // characters of the expanded list so far
    bool replaced = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.compare(0, 2, "-f") != 0) {
            expanded.push_back(argument);
            text += argument.size();
            continue;
        }
        std::string name = argument.substr(2);
        if (name.empty()) {
            if (i + 1 >= arguments.size()) command_file_error(CF_NO_FILE_NAME);
            name = arguments[++i];
        }
        const bool from_input = name == STANDARD_INPUT_NAME;
        FILE* stream = stdin;
        if (from_input) {
            std::fputs(PROMPT, stdout);
            std::fflush(stdout);
        } else {
            stream = open_for_reading(name, "r");
            if (stream == nullptr) command_file_error(CF_OPEN_FAILED, name);
        }
        TextReader reader(stream);
        std::string read;
        int code;
        while ((code = read_command_file_argument(reader, read)) == CF_OK) {
            text += read.size();
            if (expanded.size() >= MAX_EXPANDED_ARGUMENTS || text > MAX_EXPANDED_TEXT) {
                command_file_error(CF_NO_MEMORY);
            }
            expanded.push_back(read);
        }
        if (code != NO_MORE_ARGUMENTS) command_file_error(code);
        if (!from_input && std::fclose(stream) != 0) command_file_error(CF_CLOSE_FAILED, name);
        replaced = true;
    }
    arguments = std::move(expanded);
    return replaced;
}

}  // namespace

int read_command_file_argument(TextReader& stream, std::string& argument) {
    for (;;) {
        argument.clear();
        int c;
        do {
            c = next_char(stream);
        } while (is_separator(c));
        if (c == EOF) return NO_MORE_ARGUMENTS;
        bool quoted = false;
        if (const int code = read_unquoted(stream, c, argument, quoted); code != CF_OK) {
            return code;
        }
        // An argument is text: a zero byte ends it, as it ends a program argument.
        // (Kept, it would name one file to the file system and another to the
        // assembler's own name rules.)
        if (const size_t zero = argument.find('\0'); zero != std::string::npos) {
            argument.resize(zero);
        }
        // Only an empty quoted part makes an empty argument; a word that was nothing
        // but a joined line break is no argument at all.
        if (!argument.empty() || quoted) return CF_OK;
    }
}

void expand_command_files(std::vector<std::string>& arguments) {
    try {
        for (int sweep = 1;; ++sweep) {
            if (sweep > MAX_SWEEPS) command_file_error(CF_TOO_DEEP);
            if (!expansion_sweep(arguments)) return;
        }
    } catch (const std::bad_alloc&) {
        command_file_error(CF_NO_MEMORY);
    }
}

}  // namespace kelvar
