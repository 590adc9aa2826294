#include "preprocessor/run_assembler.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "core/platform.h"

namespace kelvar::mp {

std::optional<std::string> find_assembler() {
    if (const auto directory = executable_directory()) {
        const std::string beside = *directory + "kelvar";
        if (program_file_exists(beside)) return beside;
    }
    const auto path = environment_variable("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    while (start <= path->size()) {
        std::size_t stop = path->find(':', start);
        if (stop == std::string::npos) stop = path->size();
        std::string directory = path->substr(start, stop - start);
        if (directory.empty()) directory = ".";
        const std::string candidate = directory + "/kelvar";
        if (program_file_exists(candidate)) return candidate;
        start = stop + 1;
    }
    return std::nullopt;
}

int run_program(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<std::string> owned;
    owned.push_back(path);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace kelvar::mp
