// What the whole-program tests of the linker share: running the tool chain's programs and the
// simulator in a case directory with a hard time limit, and reading Intel HEX into a byte image
// so that two images are compared byte for byte, whatever their record layout.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace kelvar::linktest {

namespace fs = std::filesystem;

// How a program run ended: its exit status, outputs, or why it could not be judged.
using RunResult = testsupport::RunOutcome;

// Runs argv[0] (a path) in `dir` with standard input from `input`, killed after
// `timeout_seconds`. COPYRIGHT=MARVEN keeps the assembler's banner out of the outputs.
RunResult run_program(const std::vector<std::string>& argv, const fs::path& dir,
                      int timeout_seconds = 30, const fs::path& input = "/dev/null");

// The programs under test and the oracles. An empty path: not available.
struct Tools {
    std::string kelvar;
    std::string dump;
    std::string link;  // empty when this tree builds no linker
    std::string as31;
    std::string s51;
    std::string ar;
};
const Tools& tools();

// The linker's path, or a failure text: the tree builds no linker (`skip` set), or it does but
// the program is missing.
struct LinkerCheck {
    bool skip = false;
    std::string problem;
};
LinkerCheck check_linker();

std::optional<std::string> read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& text);

// A fresh, empty directory for one case under the build's scratch folder.
fs::path fresh_directory(const std::string& name);

// The CODE image of a HEX file: one cell per address, -1 where no record put a byte.
struct Image {
    std::vector<int16_t> cells = std::vector<int16_t>(65536, -1);
    bool operator==(const Image&) const = default;
};

// Reads Intel HEX into a fresh image (data and end records; checksums checked). Returns an
// error text on a bad file, or when two records put different bytes on one address.
std::optional<std::string> parse_hex(const std::string& text, Image& image);

// The image of a binary file loaded at address 0; `fill` bytes are kept (they are bytes the
// file holds).
Image binary_image(const std::string& bytes);

// An empty text when the images are equal, else the first addresses where they differ.
std::string compare_images(const Image& left, const std::string& left_name, const Image& right,
                           const std::string& right_name);

// Assembles `source` in `dir`; an empty text on success, else what went wrong.
std::string assemble(const fs::path& dir, const std::string& source);

// The kelvar source in the dialect of the as31 assembler, for twins written in the subset both
// read: CSEG AT/ORG, EQU, DATA and BIT with numeric values, DB, DW, END, LOW() and HIGH().
std::string as31_dialect(const std::string& source);

// Words of a text, split at blanks, tabs and line ends; '#' starts a comment to the line end.
std::vector<std::string> split_words(const std::string& text);

}  // namespace kelvar::linktest
