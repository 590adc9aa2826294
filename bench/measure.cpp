// kelvar-bench-measure: times a whole command over several runs.
//
//     kelvar-bench-measure <runs> <directory> <program> [argument]...
//
// Runs the program in <directory> once to warm the caches and then <runs> times, with standard
// input from /dev/null and its output discarded, and prints one line:
//
//     <minimum seconds> <median seconds> <peak resident kilobytes> <exit status>
//
// The time is the wall-clock time from fork to the end of the process; the peak is the largest
// resident set of any run, as the kernel reports it for the finished process. The exit status is
// that of the last run (a signal n shows as 128 + n).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvar {
namespace {

struct Run {
    double seconds = 0;
    long peak_kilobytes = 0;
    int status = 0;
};

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool run_once(const char* directory, char** argv, Run& result) {
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(directory) != 0) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return false;
    }
    result.seconds = now() - start;
    result.peak_kilobytes = usage.ru_maxrss;
    result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return true;
}

int measure_main(int argc, char** argv) {
    if (argc < 4 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr,
                     "usage: kelvar-bench-measure <runs> <directory> <program> [argument]...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    // The program runs in <directory>: a relative path to it is taken from here.
    char program[PATH_MAX];
    if (std::strchr(argv[3], '/') != nullptr && realpath(argv[3], program) != nullptr)
        argv[3] = program;
    Run run;
    if (!run_once(argv[2], argv + 3, run)) {
        std::perror("kelvar-bench-measure");
        return 1;
    }
    std::vector<double> times;
    long peak = run.peak_kilobytes;
    for (int i = 0; i < runs; ++i) {
        if (!run_once(argv[2], argv + 3, run)) {
            std::perror("kelvar-bench-measure");
            return 1;
        }
        times.push_back(run.seconds);
        peak = std::max(peak, run.peak_kilobytes);
    }
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("%.6f %.6f %ld %d\n", times.front(), median, peak, run.status);
    return 0;
}

}  // namespace
}  // namespace kelvar

int main(int argc, char** argv) {
    return kelvar::measure_main(argc, argv);
}
