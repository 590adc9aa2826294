// The command line of kelvar-mp, the settings it gives, and the usage and version
// texts.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvar::mp {

// A -D or -U, in command-line order.
struct DefineOption {
    std::string name;
    std::optional<std::string> value;  // the expression; absent means 1
    bool undefine = false;
};

struct Settings {
    enum class Action { Run, Version, PackageVersion, Help, UsageError };
    Action action = Action::Run;
    std::string usage_error;  // argument of message 145

    std::string source;  // the source as the assembler would name it
    std::string base;    // the name outputs are made from
    std::vector<std::string> include_directories;
    std::vector<DefineOption> defines;
    std::optional<std::string> cpu;
    std::vector<std::pair<std::string, std::string>> aliases;
    std::optional<std::string> output;
    bool markers = true;
    bool assemble = false;
    bool make_only = false;     // -M
    bool make_as_well = false;  // -MD
    std::optional<std::string> make_file;
    std::optional<std::string> make_target;
    bool make_phony = false;
    bool call_lines = false;
    bool keep_predefined = false;
    bool compact = false;
    bool warnings = true;
    std::vector<std::string> assembler_arguments;
};

Settings parse_options(const std::vector<std::string>& arguments);
const char* usage_text();
std::string version_line();

}  // namespace kelvar::mp
