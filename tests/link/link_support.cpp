/*
 * Runs the tool programs in a case directory and turns their output files into memory images that
 * can be compared cell by cell. A caller first takes an emptied directory, then assembles sources
 * in it, runs the other tools and reads their HEX or binary results back. Failures mostly travel
 * as text: an empty string or an empty optional means success, so a test can print the text as it
 * stands. The tool paths are looked up once and shared by the whole process.
 */
#include "link_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#ifndef KELVAR_BINARY
#error "KELVAR_BINARY must name the assembler"
#endif
#ifndef KELVAR_DUMP_BINARY
#error "KELVAR_DUMP_BINARY must name the dumper"
#endif
#ifndef KELVAR_LINK_BINARY
// The linker's path may be left undefined, while a missing assembler or dumper path stops the
// compilation above.
#define KELVAR_LINK_BINARY ""
#endif
#ifndef LINK_SCRATCH_DIR
#error "LINK_SCRATCH_DIR must name a folder for the case directories"
#endif

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kelvar::linktest {

RunResult run_program(const std::vector<std::string>& argv, const fs::path& dir,
                      int timeout_seconds, const fs::path& input) {
    // The process id and the counter give every run its own output files, so several runs in one
    // directory, also from parallel test processes, do not overwrite each other.
    static int counter = 0;
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++counter);
    testsupport::RunRequest request;
    request.argv = argv;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "COPYRIGHT=", 10) != 0)
            request.environment.emplace_back(*variable);
    }
    request.environment.emplace_back("COPYRIGHT=MARVEN");
    request.directory = dir;
    request.input = input;
    request.out_path = dir / (".out-" + tag);
    request.err_path = dir / (".err-" + tag);
    request.timeout_seconds = timeout_seconds;
    RunResult result = testsupport::run_program(request);
    // The error code overload keeps a failed removal from throwing and hiding the result of the
    // run.
    std::error_code ignored;
    fs::remove(request.out_path, ignored);
    fs::remove(request.err_path, ignored);
    return result;
}

namespace {

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    // An empty entry in PATH, as between two colons, means the current directory.
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

}  // namespace

const Tools& tools() {
    // Initialised on the first call only, so a later change of PATH has no effect.
    static const Tools found = [] {
        Tools t;
        t.kelvar = KELVAR_BINARY;
        t.dump = KELVAR_DUMP_BINARY;
        t.link = KELVAR_LINK_BINARY;
        t.as31 = find_on_path("as31");
        t.s51 = find_on_path("s51");
        t.ar = find_on_path("ar");
        return t;
    }();
    return found;
}

// The problem text is filled both for a skip and for a failure, so callers must look at skip
// first. Both members keep their defaults when the linker can be run.
LinkerCheck check_linker() {
    LinkerCheck check;
    if (tools().link.empty()) {
        check.skip = true;
        check.problem = "this tree builds no kelvar-link: the linked side is not checked";
    } else if (access(tools().link.c_str(), X_OK) != 0) {
        check.problem =
            "kelvar-link is missing: " + tools().link + " (build the target kelvar-link)";
    }
    return check;
}

std::optional<std::string> read_file(const fs::path& path) {
    // Binary mode keeps carriage returns and raw image bytes unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The name may hold several levels, such as "equiv/" and a case name, and missing parents are
// created too. Clearing old content matters because the tests use fs::copy, which by default
// throws when the target file exists. Failing to create the directory throws.
fs::path fresh_directory(const std::string& name) {
    const fs::path dir = fs::path(LINK_SCRATCH_DIR) / name;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
    return dir;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The image is reset first and filled record by record, so after an error it holds the records
// read so far and should not be used.
std::optional<std::string> parse_hex(const std::string& text, Image& image) {
    image = Image{};
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    bool ended = false;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string where = "line " + std::to_string(number);
        if (ended) return where + ": a record after the end record";
        // The shortest record is a colon and five bytes, 11 characters. Two digits per byte plus
        // the colon make every valid length odd, which also keeps line[i + 1] below in range.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0)
            return where + ": not a HEX record";
        std::vector<int> bytes;
        for (std::size_t i = 1; i < line.size(); i += 2) {
            const int high = hex_digit(line[i]);
            const int low = hex_digit(line[i + 1]);
            if (high < 0 || low < 0) return where + ": not a hex digit";
            bytes.push_back(high * 16 + low);
        }
        // The checksum byte brings the sum of the whole record to 0 modulo 256. For
        // ":0100000005FA" it is 01 + 05 + FA = 100H, whose low byte is 0.
        int sum = 0;
        for (const int b : bytes)
            sum += b;
        if ((sum & 0xFF) != 0) return where + ": wrong checksum";
        const int count = bytes[0];
        // The five bytes beyond the data are the count, two for the address, the type and the
        // checksum. This check must precede the data loop, which trusts count when it indexes
        // bytes from 4 on.
        if (static_cast<int>(bytes.size()) != count + 5) return where + ": wrong length";
        const int address = bytes[1] * 256 + bytes[2];
        const int type = bytes[3];
        if (type == 1) {
            ended = true;
            continue;
        }
        if (type != 0) return where + ": record type " + std::to_string(type);
        for (int i = 0; i < count; ++i) {
            const int at = address + i;
            if (at > 0xFFFF) return where + ": beyond address FFFFH";
            // A cell still at -1 takes any byte, and a repeated address is accepted if it brings
            // the same value.
            int16_t& cell = image.cells[static_cast<std::size_t>(at)];
            if (cell >= 0 && cell != bytes[4 + i])
                return where + ": a second, different byte for an address";
            cell = static_cast<int16_t>(bytes[4 + i]);
        }
    }
    if (!ended) return "no end record";
    return std::nullopt;
}

Image binary_image(const std::string& bytes) {
    Image image;
    for (std::size_t i = 0; i < bytes.size() && i < image.cells.size(); ++i)
        image.cells[i] = static_cast<uint8_t>(bytes[i]);
    return image;
}

namespace {

std::string cell_text(int cell) {
    if (cell < 0) return "--";
    // Room for any int, not only a byte: a cell out of range shows whole, not cut.
    char text[9];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(cell));
    return text;
}

}  // namespace

std::string compare_images(const Image& left, const std::string& left_name, const Image& right,
                           const std::string& right_name) {
    std::string report;
    int shown = 0;
    int differing = 0;
    // Cells are compared as stored, so an absent byte differs from a present FF. All differences
    // are counted, but only the first 12 are listed. Both images must have the same number of
    // cells, as the left one's size bounds the index into the right.
    for (std::size_t at = 0; at < left.cells.size(); ++at) {
        if (left.cells[at] == right.cells[at]) continue;
        ++differing;
        if (shown < 12) {
            char line[96];
            std::snprintf(line, sizeof line, "  %04zXH: %s %s, %s %s\n", at, left_name.c_str(),
                          cell_text(left.cells[at]).c_str(), right_name.c_str(),
                          cell_text(right.cells[at]).c_str());
            report += line;
            ++shown;
        }
    }
    if (differing == 0) return "";
    return std::to_string(differing) + " addresses differ (-- = no byte):\n" + report;
}

std::string assemble(const fs::path& dir, const std::string& source) {
    const RunResult run = run_program({tools().kelvar, source}, dir);
    if (run.ok()) return "";
    std::string listing;
    // The listing is looked for under the source's name with the extension .lst, so absolute.src
    // gives absolute.lst; it is added only if it can be read.
    const fs::path list = dir / fs::path(source).replace_extension(".lst");
    if (auto text = read_file(list)) listing = "\n--- listing:\n" + *text;
    return "kelvar " + source + ": " + run.describe() + listing;
}

std::string as31_dialect(const std::string& source) {
    static const std::regex comment(R"(;.*$)");
    static const std::regex cseg(R"(^\s*(CSEG\s+AT|ORG)\s+(\S+)\s*$)", std::regex::icase);
    static const std::regex equate(R"(^(\w+)\s+(EQU|DATA|BIT|IDATA|XDATA|CODE)\s+(.+?)\s*$)",
                                   std::regex::icase);
    static const std::regex label_data(R"(^(\w+:)?\s+(DB|DW)\s+(.*)$)", std::regex::icase);
    static const std::regex end(R"(^\s+END\s*$)", std::regex::icase);
    static const std::regex low(R"(\bLOW\s*\(([^()]*)\))", std::regex::icase);
    static const std::regex high(R"(\bHIGH\s*\(([^()]*)\))", std::regex::icase);
    std::istringstream lines(source);
    std::string out;
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        // Comments go first because the patterns below are anchored at the line end and would not
        // match with one trailing.
        line = std::regex_replace(line, comment, "");
        // The operators are rewritten before the line is classified, so they are also translated
        // inside operands of ORG, EQU or DB. LOW(1234H) becomes ((1234H) & 0FFH). An argument with
        // parentheses of its own does not match and stays unchanged.
        line = std::regex_replace(line, low, "(($1) & 0FFH)");
        line = std::regex_replace(line, high, "(($1) >> 8)");
        if (std::regex_match(line, match, cseg)) {
            out += "        .org    " + match[2].str() + "\n";
        } else if (std::regex_match(line, match, equate)) {
            // The kind of symbol is lost here: "PORT DATA 90H" becomes ".equ PORT, 90H", just as
            // EQU would. The name must start in the first column.
            out += "        .equ    " + match[1].str() + ", " + match[3].str() + "\n";
        } else if (std::regex_match(line, match, label_data)) {
            std::string directive = match[2].str();
            for (char& c : directive)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The label is optional, and an unmatched group yields an empty string. "MSG: DB 1,2"
            // becomes "MSG:  .db  1,2".
            out += match[1].str() + "  ." + directive + "  " + match[3].str() + "\n";
        } else if (std::regex_match(line, end)) {
            out += "        .end\n";
        } else {
            // Everything else, instructions included, passes through without its comment.
            out += line + "\n";
        }
    }
    return out;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t hash = line.find('#');
        // The cut is made per line, so a comment ends with its line and the words of the next one
        // still count.
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string word;
        while (in >> word)
            words.push_back(word);
    }
    return words;
}

}  // namespace kelvar::linktest
