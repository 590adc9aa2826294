// The start-up step, the version texts, and the location of the program's own
// directory, from which the SFR search finds "../include/".
#include "driver/startup.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/command_files.h"
#include "core/platform.h"
#include "driver/command_line.h"

#ifndef KELVAR_RELEASE_VERSION
#define KELVAR_RELEASE_VERSION "1"
#endif
#ifndef KELVAR_RELEASE_REVISION
#define KELVAR_RELEASE_REVISION "0"
#endif
#ifndef KELVAR_PACKAGE_VERSION
#define KELVAR_PACKAGE_VERSION "1.0"
#endif

namespace kelvar {

namespace {

constexpr const char* TITLE = "MARVEN 8051 assembler";
constexpr const char* BUILD = "064";
constexpr std::size_t BANNER_TITLE_FIELD = 32;
constexpr std::size_t LISTING_LINE_ROOM = 76;  // title and version text, their blank apart

// Characters that end the directory part of a program name.
bool is_directory_end(char c) {
    return c == '\\' || c == '/' || c == ':';
}

std::string version_text() {
    return std::string("v") + KELVAR_RELEASE_VERSION + "r" + KELVAR_RELEASE_REVISION + " Build " +
           BUILD;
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

// The options that answer a question and end the run: -V, -? and its long
// spelling --help, and --version, which names the package as its other programs do.
struct StopOptions {
    bool version = false;
    bool usage = false;
    bool package_version = false;
    bool any() const { return version || usage || package_version; }
};

// Notes the stop options among the arguments after argument 0.
StopOptions note_stop_options(const std::vector<std::string>& arguments) {
    StopOptions options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "-V") options.version = true;
        if (arguments[i] == "-?" || arguments[i] == "--help") options.usage = true;
        if (arguments[i] == "--version") options.package_version = true;
    }
    return options;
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

bool start_up(std::vector<std::string>& arguments) {
    expand_command_files(arguments);
    const StopOptions stop = note_stop_options(arguments);
    // --version alone answers on standard output only, as its other programs do.
    if (stop.version || stop.usage ||
        (!stop.package_version && environment_variable("COPYRIGHT") != "MARVEN")) {
        std::fputs(banner_line().c_str(), stderr);
    }
    if (stop.package_version) std::fputs(package_version_line().c_str(), stdout);
    if (stop.usage) write_usage(stdout);
    return !stop.any();
}

std::string package_version_line() {
    return std::string("kelvar ") + KELVAR_PACKAGE_VERSION + "\n";
}

std::string banner_line() {
    std::string title = TITLE;
    if (title.size() < BANNER_TITLE_FIELD) title.resize(BANNER_TITLE_FIELD, ' ');
    return title + version_text() + "\n";
}

std::string listing_version_line() {
    std::string version = version_text();
    std::string title = TITLE;
    // A version text too long for the line leaves no room for the title.
    if (version.size() > LISTING_LINE_ROOM) version.resize(LISTING_LINE_ROOM);
    if (title.size() > LISTING_LINE_ROOM - version.size()) {
        title.resize(LISTING_LINE_ROOM - version.size());
    }
    return title + " " + version + "\n";
}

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
