// Where the program's own directory is, from which the SFR search finds
// "../include/", and how a relative path is taken from a directory.
#include "core/program_location.h"

#include <algorithm>
#include <string>

#include "core/platform.h"

namespace kelvar {
namespace {

// Characters that end the directory part of a program name.
bool is_directory_end(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// A path split into its drive ("X:") or network ("\\server") prefix and the rest,
// the rest with slashes for separators.
struct SplitPath {
    std::string prefix;
    std::string part;
};

SplitPath split_path(std::string_view path) {
    std::size_t prefix_length = 0;
    if (path.size() >= 2 && path[1] == ':') {
        prefix_length = 2;
    } else if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        prefix_length = std::min(path.find('\\', 2), path.size());
    }
    SplitPath split{std::string(path.substr(0, prefix_length)),
                    std::string(path.substr(prefix_length))};
    std::replace(split.part.begin(), split.part.end(), '\\', '/');
    return split;
}

// Where the last component of a path part (which is empty or ends in a slash) begins.
std::size_t last_component_start(const std::string& part) {
    if (part.size() < 2) return 0;
    const std::size_t slash = part.rfind('/', part.size() - 2);
    return slash == std::string::npos ? 0 : slash + 1;
}

// One "../" against the result so far.
void go_up(std::string& part) {
    for (;;) {
        if (part.empty() || part == "/") break;
        const std::size_t start = last_component_start(part);
        const std::string last = part.substr(start);
        if (last == "../") break;
        part.erase(start);
        // A "./" or an empty component is not a directory to leave: the "../" still
        // applies to what is before it.
        if (last != "./" && last != "/") return;
    }
    part += "../";
}

bool native_program_exists(const std::string& path) {
    return program_file_exists(path);
}
bool windows_program_exists(const std::string& path) {
    return file_exists(native_path(path));
}

constexpr PathConventions WINDOWS_CONVENTIONS{';',     ".exe", '\\', windows_program_exists,
                                              nullptr, nullptr};
constexpr PathConventions NATIVE_CONVENTIONS{
    ':', "", '/', native_program_exists, executable_directory, resolved_file};

}  // namespace

const PathConventions& windows_conventions() {
    return WINDOWS_CONVENTIONS;
}
const PathConventions& native_conventions() {
    return NATIVE_CONVENTIONS;
}

std::string find_program_directory(const std::string& argument0, const std::string& program_name,
                                   const std::optional<std::string>& relative_path,
                                   const std::optional<std::string>& path_variable,
                                   const PathConventions& conventions) {
    const std::string& name = argument0.empty() ? program_name : argument0;
    std::string directory;
    // The directory part of a program file's name, after its links are followed.
    auto directory_of = [&](const std::string& file) {
        const std::string real =
            conventions.resolve_program ? conventions.resolve_program(file) : file;
        const auto end = std::find_if(real.rbegin(), real.rend(), is_directory_end);
        return end == real.rend() ? std::string() : real.substr(0, real.rend() - end);
    };
    const auto last_end = std::find_if(name.rbegin(), name.rend(), is_directory_end);
    if (last_end != name.rend()) {
        directory = directory_of(name);
    } else if (!name.empty()) {
        const std::string file =
            name + (name.find('.') == std::string::npos ? conventions.program_suffix : "");
        // A candidate is a directory with its separator, followed by the file.
        auto try_element = [&](std::string element) {
            if (!element.empty() && !is_directory_end(element.back())) {
                element += conventions.element_separator;
            }
            if (!conventions.exists(element + file)) return false;
            directory = conventions.resolve_program ? directory_of(element + file) : element;
            return true;
        };
        // The current directory first, then every element of PATH.
        bool found = try_element("");
        const std::string path = path_variable.value_or("");
        for (std::size_t start = 0; !found && !path.empty();) {
            const std::size_t end = path.find(conventions.list_separator, start);
            found = try_element(path.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (!found && conventions.fallback_directory != nullptr) {
            directory = conventions.fallback_directory().value_or("");
        }
    }
    std::replace(directory.begin(), directory.end(), '/', '\\');
    if (relative_path) return join_path(directory, *relative_path);
    return directory;
}

std::string join_path(std::string_view directory, std::string_view relative_path) {
    const SplitPath base = split_path(directory);
    const SplitPath relative = split_path(relative_path);

    std::string prefix;
    std::string part;
    if (!relative.prefix.empty()) {
        prefix = relative.prefix;
    } else if (!relative.part.empty() && relative.part.front() == '/') {
        prefix = base.prefix;
    } else {
        prefix = base.prefix;
        part = base.part;
        if (!part.empty() && part.back() != '/') part += '/';
    }

    std::size_t start = 0;
    for (std::size_t slash; (slash = relative.part.find('/', start)) != std::string::npos;
         start = slash + 1) {
        const std::string_view component =
            std::string_view(relative.part).substr(start, slash + 1 - start);
        if (component == "./") continue;
        if (component == "../") {
            go_up(part);
        } else {
            part += component;
        }
    }
    part += relative.part.substr(start);

    std::replace(part.begin(), part.end(), '/', '\\');
    return prefix + part;
}

}  // namespace kelvar
