// Where the program's own directory is, from which the SFR search finds
// "../include/", and how a relative path is taken from a directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvar {

// How the program's directory meets the file system: the element separator of
// PATH, the suffix of programs, the directory separator put after a PATH element,
// the existence test of a candidate, and where the directory comes from when no
// candidate exists (none: the directory is empty).
struct PathConventions {
    char list_separator;
    const char* program_suffix;
    char element_separator;
    bool (*exists)(const std::string& path);
    std::optional<std::string> (*fallback_directory)();
    // Where a program file really is: a program started through a symbolic link
    // finds ../include/ beside the file the link names. None: the name as it stands.
    std::string (*resolve_program)(const std::string& file);
};
const PathConventions& windows_conventions();
const PathConventions& native_conventions();

// The directory the program was started from, in backslash form (empty for the
// current directory), joined with `relative_path` when one is given.
std::string find_program_directory(const std::string& argument0, const std::string& program_name,
                                   const std::optional<std::string>& relative_path,
                                   const std::optional<std::string>& path_variable,
                                   const PathConventions& conventions);

// `relative_path` taken from `directory`: "./" and "../" components are resolved
// as far as the directory allows; drive and network prefixes are kept.
std::string join_path(std::string_view directory, std::string_view relative_path);

}  // namespace kelvar
