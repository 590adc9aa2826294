// Running one of the tool chain's programs (or an oracle) from a test: in its own directory and
// process group, standard input from a file, standard output and error caught in files, killed
// with everything it started once its time is up.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelvar::testsupport {

// How a program run ended. `failure` is set when it could not start, was killed by a signal or
// ran out of time; otherwise `status` is its exit status.
struct RunOutcome {
    int status = -1;
    std::string out;
    std::string err;
    std::string failure;

    bool ok() const { return failure.empty() && status == 0; }
    // The failure or the exit status, followed by whatever the program printed.
    std::string describe() const;
};

struct RunRequest {
    std::vector<std::string> argv;  // argv[0] is the program's path; no search of PATH
    std::vector<std::string> environment;
    std::filesystem::path directory;  // the run's working directory
    std::filesystem::path input = "/dev/null";
    std::filesystem::path out_path;  // where standard output and error are caught
    std::filesystem::path err_path;
    int timeout_seconds = 30;
};

RunOutcome run_program(const RunRequest& request);

}  // namespace kelvar::testsupport
