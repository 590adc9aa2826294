// Reading source files into logical lines (text-mode rules, the line limit, C
// comments and '\' continuation) and the search for include files.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvar::mp {

// One line as the processor takes it, with the number of its first physical line.
struct LogicalLine {
    std::string text;
    long line = 0;
};

constexpr std::size_t MAX_LINE_LENGTH = 1500;

// Reads a file as bytes: a CR before LF is dropped, Ctrl-Z ends the file and a UTF-8
// byte order mark at its start is skipped. `display` names the file in diagnostics.
// Returns false when the file cannot be opened (nothing is reported then).
bool read_source_file(const std::string& path, const std::string& display,
                      std::vector<LogicalLine>& lines);
// The same rules applied to text already in memory.
void split_source_text(const std::string& bytes, const std::string& display,
                       std::vector<LogicalLine>& lines);

struct SearchRules {
    std::vector<std::string> directories;                      // -I, in order
    std::vector<std::pair<std::string, std::string>> aliases;  // -A name=file
    std::optional<std::string> program_include;                // ../include/ beside the program
};

struct SearchResult {
    std::optional<std::string> path;  // the file as opened: directory as given + name
    std::string tried;                // the directories tried, for error 102
    bool case_matched = false;        // found only without regard to case (warning 152)
    bool several = false;             // several entries matched that way (warning 153)
    // The first candidate that exists but is no regular file (a directory, a device):
    // when nothing is found, the reason is that it cannot be opened (error 101).
    std::optional<std::string> not_a_file;
};

// `from_directory` is the directory of the including file (for "..." and $INCLUDE);
// `angle` skips it.
// Forgets the directory listings of an earlier run.
void reset_search();
SearchResult find_include(const std::string& name, bool angle, const std::string& from_directory,
                          const SearchRules& rules);
std::string directory_of(const std::string& path);
std::string join_path(const std::string& directory, const std::string& name);

}  // namespace kelvar::mp
