/*
 * Carries one run from the arguments to the exit status. The arguments are parsed first, then the
 * object file is read into memory, the text is built from that image, and only then is an output
 * file opened. Because the output comes last, a usage error, an unreadable input or a refused
 * module leaves an existing output file as it was.
 */
#include "dump/dump_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>

#include "core/version.h"
#include "dump/intel_hex.h"
#include "dump/object_dump.h"
#include "object/object_module.h"

namespace kelvar {
namespace {

constexpr const char* PROGRAM = "kelvar-dump";
constexpr const char* USAGE = "usage: kelvar-dump [--ihex] [-o file] objectfile";

// Returns the status 2 itself, so that the parsing loop can report a mistake and leave in one
// statement.
int usage_error(std::ostream& err, const std::string& message) {
    err << PROGRAM << ": " << message << '\n' << USAGE << '\n';
    return 2;
}

// Whether two names are one file, by its identity on the disk, so that a link or
// another spelling of the path is seen through.
bool same_file(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    // A name that stat cannot examine, such as an output not created yet, counts as a different
    // file.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

int run_dump(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    bool ihex = false;
    bool options_done = false;
    std::optional<std::string> output;
    std::optional<std::string> input;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is too short to be an option and is taken as a file name, as is every
        // argument after "--".
        const bool option = !options_done && argument.size() > 1 && argument[0] == '-';
        if (!option) {
            if (input) return usage_error(err, "more than one object file given");
            input = argument;
        } else if (argument == "--") {
            options_done = true;
        } else if (argument == "-h" || argument == "--help") {
            // Answers at once, so the order of arguments matters: "--help --bad" prints the usage
            // and returns 0, "--bad --help" returns 2.
            out << USAGE << '\n';
            return 0;
        } else if (argument == "--version") {
            out << package_version_line(PROGRAM);
            return 0;
        } else if (argument == "--ihex") {
            ihex = true;
        } else if (argument == "-o") {
            if (i + 1 == arguments.size()) return usage_error(err, "-o needs a file name");
            if (output) return usage_error(err, "-o given twice");
            // Takes the next argument whatever it looks like: "-o --ihex" names an output file
            // "--ihex".
            output = arguments[++i];
        } else {
            return usage_error(err, "unknown option " + argument);
        }
    }
    if (!input) return usage_error(err, "no object file given");

    std::vector<uint8_t> image;
    std::string problem;
    if (!object::read_object_file(*input, image, problem)) {
        err << PROGRAM << ": " << *input << ": " << problem << '\n';
        return 1;
    }
    // Must come before the output is opened, since opening with trunc would empty the object file.
    if (output && same_file(*output, *input)) {
        err << PROGRAM << ": " << *output << ": is the object file being read; not written over\n";
        return 1;
    }
    const DumpResult result = ihex ? object_to_ihex(image) : dump_object(image);
    if (!result.ok) {
        err << PROGRAM << ": " << *input << ": " << result.error << '\n';
        return 1;
    }
    if (!output) {
        out << result.text;
        // Pushes buffered text out now, so that a failed write shows in the stream state before
        // the status is chosen.
        out.flush();
        if (!out) {
            err << PROGRAM << ": write error on standard output\n";
            return 1;
        }
        return 0;
    }
    std::ofstream file(*output, std::ios::binary | std::ios::trunc);
    if (!file) {
        err << PROGRAM << ": " << *output << ": cannot create (" << std::strerror(errno) << ")\n";
        return 1;
    }
    file << result.text;
    // Closing writes what is still buffered and sets the fail state on an error, so the test has
    // to follow it.
    file.close();
    if (!file) {
        err << PROGRAM << ": " << *output << ": write error\n";
        return 1;
    }
    return 0;
}

}  // namespace kelvar
