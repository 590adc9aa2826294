/*
 * Runs a program in a child process with its input and outputs tied to files, waits for it up to a
 * time limit, and reads the outputs back. A pipe that closes at the exec separates a program that
 * could not start from one that ran and failed. The child leads its own process group, so that
 * processes it started can be killed with it. The outcome carries either a failure text or an exit
 * status.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace kelvar::testsupport {

namespace {

// The pointers lead into the strings of texts, which must outlive them unchanged. The null at the
// end is what execve stops at.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Gives an empty string when the file cannot be opened.
std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string RunOutcome::describe() const {
    std::string text = failure.empty() ? "exit status " + std::to_string(status) : failure;
    if (!out.empty()) text += "\n--- standard output:\n" + out;
    if (!err.empty()) text += "\n--- standard error:\n" + err;
    return text;
}

RunOutcome run_program(const RunRequest& request) {
    RunOutcome outcome;
    const std::string program = request.argv.empty() ? "" : request.argv.front();
    // Copies, because execve wants writable pointers, and made before the fork, because the child
    // must not allocate memory.
    std::vector<std::string> argv_texts = request.argv;
    std::vector<std::string> env_texts = request.environment;
    std::vector<char*> argv = c_strings(argv_texts);
    std::vector<char*> envp = c_strings(env_texts);
    const std::string directory_text = request.directory.string();

    // Opened before the child changes directory, so relative paths count from the caller's.
    // Close-on-exec leaves the program only the copies that dup2 makes.
    const int input_fd = open(request.input.c_str(), O_RDONLY | O_CLOEXEC);
    const int out_fd =
        open(request.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd =
        open(request.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The -1 lets the cleanup below skip a pipe that was never made.
    int report[2] = {-1, -1};
    if (program.empty() || input_fd < 0 || out_fd < 0 || err_fd < 0 ||
        pipe2(report, O_CLOEXEC) != 0) {
        outcome.failure = "cannot prepare the run of " + program + ": " +
                          (program.empty() ? "no program named" : std::strerror(errno));
        for (const int fd : {input_fd, out_fd, err_fd, report[0], report[1]}) {
            if (fd >= 0) close(fd);
        }
        return outcome;
    }

    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to the exec.
        setpgid(0, 0);
        int error = 0;
        if (chdir(directory_text.c_str()) != 0 || dup2(input_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
            dup2(err_fd, 2) < 0) {
            error = errno;
        } else {
            // Searches no PATH, and a relative program name counts from the new directory. It
            // returns only on failure.
            execve(argv[0], argv.data(), envp.data());
            error = errno;
        }
        if (write(report[1], &error, sizeof error) < 0) _exit(126);
        _exit(127);
    }
    // Saved because the close calls may change errno.
    const int fork_error = errno;
    // The parent must drop its write end, or the read below would never see the pipe close.
    for (const int fd : {input_fd, out_fd, err_fd, report[1]})
        close(fd);
    if (child < 0) {
        close(report[0]);
        outcome.failure = "cannot start " + program + ": " + std::strerror(fork_error);
        return outcome;
    }
    // Set on both sides, so the group exists whichever process runs first.
    setpgid(child, child);

    // The report pipe closes at the exec; an error number arrives when the exec failed.
    int exec_error = 0;
    ssize_t got;
    do {
        got = read(report[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);

    int wait_status = 0;
    bool timed_out = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout_seconds);
    while (waitpid(child, &wait_status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The group first, then the child itself in case it has no group of its own; the
            // blocking wait then collects it.
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            waitpid(child, &wait_status, 0);
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(-child, SIGKILL);  // whatever the program left running

    outcome.out = read_whole(request.out_path);
    outcome.err = read_whole(request.err_path);
    // The order matters: a failed exec also ends in exit status 127, and a timeout also shows as
    // signal 9, so both are checked before the wait status is read.
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        outcome.failure = "cannot run " + program + ": " + std::strerror(exec_error);
    } else if (timed_out) {
        outcome.failure = program + " still running after " +
                          std::to_string(request.timeout_seconds) + " seconds: killed";
    } else if (WIFSIGNALED(wait_status)) {
        outcome.failure = program + " killed by signal " + std::to_string(WTERMSIG(wait_status)) +
                          " (" + strsignal(WTERMSIG(wait_status)) + ")";
    } else {
        outcome.status = WEXITSTATUS(wait_status);
    }
    return outcome;
}

}  // namespace kelvar::testsupport
