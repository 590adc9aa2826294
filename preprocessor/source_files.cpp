/*
 * Turns source bytes into logical lines and finds include files on disk. A file is read whole and
 * cut at its newlines; strip_c_comments cleans each physical line and says whether the next one is
 * to be joined to it. The include search builds a list of directories and stops at the first that
 * yields a file, by exact name or by a name differing in case. Directory listings stay in the
 * shared `search` until reset_search, so files created in between are not seen by the case-blind
 * match.
 */
#include "preprocessor/source_files.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "core/platform.h"
#include "preprocessor/line_scanner.h"
#include "preprocessor/mp_diagnostics.h"

namespace kelvar::mp {
namespace {

// Removes C comments from one physical line. `in_block` carries an open /* across
// lines. They count outside strings, ';' comments and the parenthesised arguments of
// a '$' control line. Sets `continued` when the last character outside strings and
// ';' comments is a backslash, which is then removed.
std::string strip_c_comments(std::string&& line, bool& in_block, bool& continued) {
    // Most lines hold neither a '/' nor a backslash: nothing to do.
    bool plain = !in_block;
    for (std::size_t i = 0; plain && i < line.size(); ++i)
        plain = line[i] != '/' && line[i] != '\\';
    if (plain) {
        continued = false;
        return std::move(line);
    }
    std::string out;
    out.reserve(line.size());
    char quote = 0;
    bool comment = false;
    int parens = 0;
    std::size_t first = 0;
    while (first < line.size() && is_blank(line[first]))
        ++first;
    // A line that starts inside an open block comment does not count as a control line, even when
    // a '$' follows the closing mark.
    const bool control = !in_block && first < line.size() && line[first] == '$';
    std::size_t last_code = std::string::npos;  // position in `out` of the last code char
    bool opened_here = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (in_block) {
            if (c == '*' && next == '/') {
                in_block = false;
                ++i;
                // An inline comment stands for one blank, so that it still parts words.
                if (opened_here) out += ' ';
            }
            continue;
        }
        if (comment) {
            out += c;
            continue;
        }
        if (quote) {
            out += c;
            // There is no escape character in strings; a doubled quote closes the string and opens
            // it again at once, which copies the same text.
            if (c == quote) quote = 0;
            last_code = out.size() - 1;
            continue;
        }
        // The depth is counted outside strings only. It keeps the slashes of a file name, so
        // "$INCLUDE(a//b)" passes through whole.
        if (control) {
            if (c == '(') ++parens;
            if (c == ')' && parens > 0) --parens;
        }
        if (parens == 0 && c == '/' && next == '*') {
            in_block = true;
            opened_here = true;
            ++i;
            continue;
        }
        if (parens == 0 && c == '/' && next == '/') break;
        if (c == ';') comment = true;
        if (c == '\'' || c == '"') quote = c;
        out += c;
        // The ';' has already set `comment` here, so neither it nor the text after it counts as
        // code.
        if (!comment && !is_blank(c)) last_code = out.size() - 1;
    }
    // The backslash must be the very last character kept: a blank after it prevents joining, but
    // "x \// note" still joins because the // part was never copied. The npos test comes first
    // since size() - 1 wraps to the same value when `out` is empty.
    continued = last_code != std::string::npos && last_code == out.size() - 1 && !comment &&
                !quote && out[last_code] == '\\';
    if (continued) out.pop_back();
    return out;
}

}  // namespace

void split_source_text(const std::string& bytes, const std::string& display,
                       std::vector<LogicalLine>& lines) {
    std::size_t at = 0;
    std::size_t end = bytes.size();
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
    const std::size_t eof_mark = bytes.find('\x1A', at);
    if (eof_mark != std::string::npos) end = eof_mark;
    long number = 0;
    bool in_block = false;
    long block_started = 0;
    bool joining = false;
    while (at < end) {
        std::size_t stop = bytes.find('\n', at);
        // A newline beyond the Ctrl-Z must not carry the last line past `end`.
        if (stop == std::string::npos || stop > end) stop = end;
        std::string physical = bytes.substr(at, stop - at);
        // A newline at the very end starts no further line: "a\nb\n" gives two lines, not three.
        at = stop < end ? stop + 1 : end;
        if (!physical.empty() && physical.back() == '\r') physical.pop_back();
        ++number;
        // The length is that of the physical line, after the CR is dropped and before comments are
        // removed. A logical line joined from several may therefore be longer.
        if (physical.size() > MAX_LINE_LENGTH) report(105, "", Place{display, number});
        const bool was_in_block = in_block;
        bool continued = false;
        std::string text = strip_c_comments(std::move(physical), in_block, continued);
        if (in_block && !was_in_block) block_started = number;
        if (joining) {
            // `joining` is only set after a line has been stored in this call, so back() exists.
            // The joined line keeps the number of its first part.
            lines.back().text += text;
        } else {
            lines.push_back(LogicalLine{std::move(text), number});
        }
        joining = continued;
    }
    if (in_block) report(139, "", Place{display, block_started});
}

bool read_source_file(const std::string& path, const std::string& display,
                      std::vector<LogicalLine>& lines) {
    // Binary mode brings CR and Ctrl-Z through unchanged, which split_source_text has to see
    // itself.
    FILE* stream = open_for_reading(native_path(path), "rb");
    if (stream == nullptr) return false;
    std::string bytes;
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, count);
    // fread returns 0 both at the end and on an error, so the stream is asked before it is closed.
    // A failed read adds no lines.
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) return false;
    split_source_text(bytes, display, lines);
    return true;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    // The slash stays on the result: "inc/a.h" gives "inc/", and a bare name gives an empty
    // string, which join_path leaves out again.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string join_path(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    const char last = directory.back();
    return last == '/' || last == '\\' ? directory + name : directory + "/" + name;
}

namespace {

bool regular_file(const std::string& path) {
    // The error_code form makes a missing or unreadable path count as "no" instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(native_path(path), error);
}

std::string last_component(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool absolute(const std::string& name) {
    return !name.empty() &&
           (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
}

// The names in each directory listed so far: the files do not change during a run,
// and a search repeated for every include of a header would list it each time.
struct SearchState {
    std::map<std::string, std::vector<std::string>> entries;
};
SearchState search;

// The key is the directory as spelled, so two spellings of one directory are listed separately. A
// directory that cannot be opened is remembered as empty. The reference stays valid while other
// directories are added, as map entries do not move.
const std::vector<std::string>& directory_entries(const std::string& directory) {
    const auto found = search.entries.find(directory);
    if (found != search.entries.end()) return found->second;
    std::vector<std::string> names;
    std::error_code error;
    const std::string listed = directory.empty() ? "." : native_path(directory);
    for (std::filesystem::directory_iterator it(listed, error), stop; !error && it != stop;
         it.increment(error))
        names.push_back(it->path().filename().string());
    return search.entries.emplace(directory, std::move(names)).first->second;
}

// The candidate `directory` + `name`: exact, or else its last component matched
// without regard to case among the directory's entries (the first in byte order).
std::optional<std::string> try_candidate(const std::string& directory, const std::string& name,
                                         SearchResult& result) {
    const std::string exact = join_path(directory, name);
    if (regular_file(exact)) return exact;
    std::error_code error;
    // `result` is shared by the whole search, so the first such candidate is kept while later
    // directories are tried.
    if (!result.not_a_file && std::filesystem::exists(native_path(exact), error))
        result.not_a_file = exact;
    // Directories within the name must match as the file system has them; only the last part is
    // compared loosely. With "inc" and "sys/Defs.h", the listing is that of "inc/sys/".
    const std::string inner = directory_of(exact);
    const std::string wanted = last_component(name);
    std::vector<std::string> matches;
    for (const std::string& entry : directory_entries(inner))
        if (same_word(entry, wanted) && regular_file(inner + entry)) matches.push_back(entry);
    if (matches.empty()) return std::nullopt;
    // Directory iteration has no fixed order; sorting makes the choice repeatable, with "Defs.h"
    // before "defs.h".
    std::sort(matches.begin(), matches.end());
    result.case_matched = true;
    result.several = matches.size() > 1;
    return inner + matches.front();
}

}  // namespace

void reset_search() {
    search = SearchState{};
}

SearchResult find_include(const std::string& given, bool angle, const std::string& from_directory,
                          const SearchRules& rules) {
    SearchResult result;
    std::string name = given;
    // The comparison uses `given`, not the replaced name, so aliases do not chain. With several
    // matches the last one wins, and the directory part of the given name is dropped too.
    for (const auto& [alias, file] : rules.aliases)
        if (same_word(last_component(given), alias)) name = file;
    if (absolute(name)) {
        result.tried = "(absolute name)";
        result.path = try_candidate("", name, result);
        return result;
    }
    // The order is the including file's directory, the -I directories, the current directory as an
    // empty string, then the program's include directory.
    std::vector<std::string> directories;
    if (!angle) directories.push_back(from_directory);
    for (const std::string& directory : rules.directories)
        directories.push_back(directory);
    directories.push_back("");
    if (rules.program_include) directories.push_back(*rules.program_include);
    std::vector<std::string> seen;
    for (const std::string& directory : directories) {
        // The source's own directory and the current one are often the same.
        bool repeated = false;
        for (const std::string& earlier : seen)
            repeated = repeated || earlier == directory;
        if (repeated) continue;
        seen.push_back(directory);
        if (!result.tried.empty()) result.tried += ", ";
        result.tried += directory.empty() ? "." : directory;
        result.path = try_candidate(directory, name, result);
        // A match that differs in case in an earlier directory wins over an exact one in a later
        // directory.
        if (result.path) return result;
    }
    return result;
}

}  // namespace kelvar::mp
