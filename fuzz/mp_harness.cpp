// kelvar-mp-fuzz-case: runs kelvar-mp in-process on one fuzz input.
//
//     kelvar-mp-fuzz-case <input-file>...
//
// Each input is split at the byte 01H into the files of one case: main.a51, a.inc, b.inc,
// sub/c.inc, sub/d.inc, written into a fresh directory, where kelvar-mp runs as
// "kelvar-mp -Isub -o out.i main.a51", twice. A run is a fault (abort) when the status is other
// than 0 or 1, the two runs differ, or a successful run's output holds a line longer than
// 1500 characters or a malformed line marker. Built with afl-clang-fast++ it is the target
// of fuzz/mp_run.sh; built with the sanitizers, CTest replays the kept corpus through it.
//
// Environment: KELVAR_FUZZ_TMP is where the case directories go (default TMPDIR or /tmp).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "preprocessor/output.h"
#include "preprocessor/processor.h"

namespace {

constexpr const char* FILES[] = {"main.a51", "a.inc", "b.inc", "sub/c.inc", "sub/d.inc"};

std::string read_file(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The error stream as the harness was started with; the runs' own go elsewhere.
int fault_stream = 2;

void fault(const char* what, const std::string& input) {
    dprintf(fault_stream, "kelvar-mp-fuzz-case: %s (%s)\n", what, input.c_str());
    std::abort();
}

// #line N "name": N from 1, the name in quotes with '"' doubled.
bool well_formed_marker(const std::string& line) {
    std::size_t at = 6;
    if (line.compare(0, 6, "#line ") != 0 || at >= line.size() || line[at] < '1' || line[at] > '9')
        return false;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
        ++at;
    if (line.compare(at, 2, " \"") != 0 || line.back() != '"') return false;
    for (at += 2; at + 1 < line.size(); ++at)
        if (line[at] == '"' && line[++at] != '"') return false;
    return at == line.size() - 1;
}

struct Outcome {
    int status;
    std::string output;
};

Outcome run_once() {
    std::remove("out.i");
    const int status = kelvar::mp::mp_main({"-Isub", "-o", "out.i", "main.a51"});
    return Outcome{status, status == 0 ? read_file("out.i") : std::string()};
}

void run_case(const std::string& input) {
    const std::string bytes = read_file(input);
    const char* base = std::getenv("KELVAR_FUZZ_TMP");
    if (base == nullptr) base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/kelvar-mp-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fault("cannot make a directory", input);
    const std::filesystem::path directory = pattern;
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::create_directory(directory / "sub");
    std::size_t start = 0;
    for (const char* name : FILES) {
        std::size_t stop = bytes.find('\x01', start);
        if (stop == std::string::npos) stop = bytes.size();
        std::ofstream(directory / name, std::ios::binary)
            << bytes.substr(std::min(start, bytes.size()), stop - std::min(start, bytes.size()));
        start = stop + 1;
    }
    std::filesystem::current_path(directory);
    const Outcome first = run_once();
    const Outcome second = run_once();
    std::filesystem::current_path(home);
    std::filesystem::remove_all(directory);
    if (first.status != 0 && first.status != 1) fault("exit status other than 0 or 1", input);
    if (first.status != second.status || first.output != second.output)
        fault("two runs differ", input);
    std::istringstream lines(first.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > 1500) fault("output line longer than 1500 characters", input);
        if (line.compare(0, 5, "#line") == 0 && !well_formed_marker(line))
            fault("malformed line marker", input);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelvar-mp-fuzz-case <input-file>...\n");
        return 2;
    }
    // The diagnostics of the runs are not the harness's business.
    fault_stream = dup(2);
    if (std::getenv("KELVAR_FUZZ_SHOW") == nullptr) std::freopen("/dev/null", "w", stderr);
    static char error_buffer[1 << 16];
    std::setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);
    // Runaway expansions end at a tenth of the usual limit.
    kelvar::mp::set_output_limit(100000);
    for (int i = 1; i < argc; ++i)
        run_case(argv[i]);
    return 0;
}
