// The start-up step every run passes through: command files, the banner, -V and -?.
#include "driver/startup.h"

#include <cstdio>
#include <string>

#include "core/command_files.h"
#include "core/platform.h"
#include "core/version.h"
#include "driver/command_line.h"

namespace kelvar {

namespace {

// Notes -V and -? among the arguments after argument 0; returns whether either is there.
bool note_stop_options(const std::vector<std::string>& arguments, bool& version, bool& usage) {
    version = false;
    usage = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "-V") version = true;
        if (arguments[i] == "-?") usage = true;
    }
    return version || usage;
}

}  // namespace

bool start_up(std::vector<std::string>& arguments) {
    expand_command_files(arguments);
    bool version = false;
    bool usage = false;
    const bool stop = note_stop_options(arguments, version, usage);
    if (stop || environment_variable("COPYRIGHT") != "MARVEN") {
        std::fputs(banner_line().c_str(), stderr);
    }
    if (usage) write_usage(stdout);
    return !stop;
}

}  // namespace kelvar
