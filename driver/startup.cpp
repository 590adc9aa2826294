// The start-up step every run passes through: command files, the banner, -V, -?,
// --help and --version.
#include "driver/startup.h"

#include <cstdio>
#include <string>

#include "core/command_files.h"
#include "core/platform.h"
#include "core/version.h"
#include "driver/command_line.h"

namespace kelvar {

namespace {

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

}  // namespace

bool start_up(std::vector<std::string>& arguments) {
    expand_command_files(arguments);
    const StopOptions stop = note_stop_options(arguments);
    // --version alone answers on standard output only, as the other programs do.
    if (stop.version || stop.usage ||
        (!stop.package_version && environment_variable("COPYRIGHT") != "MARVEN")) {
        std::fputs(banner_line().c_str(), stderr);
    }
    if (stop.package_version) std::fputs(package_version_line("kelvar").c_str(), stdout);
    if (stop.usage) write_usage(stdout);
    return !stop.any();
}

}  // namespace kelvar
