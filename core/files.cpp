#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "core/platform.h"

namespace kelvar {
namespace {

struct FileState {
    // The files no output may be created over: the source, and the regular files
    // this run has created (object, listing, error file).
    std::vector<std::pair<dev_t, ino_t>> in_use;
    FILE* WorkFile = nullptr;
    std::string WorkFileName;
    bool work_file_created = false;  // the file is ours to remove, open or not
    bool stamp_fixed = false;
    std::string stamp;    // seven lowercase hexadecimal digits, fixed once per run
    std::string letters;  // the counter behind it
};
FileState files;

// The work file's name as the interrupt handler sees it: set once the file exists.
const char* volatile work_file_for_signal = nullptr;

// Every name of the counter is tried before make_temp_name gives up.
constexpr long MAX_TEMP_NAME_TRIES = 26L + 26L * 26 + 26L * 26 * 26 + 26L * 26 * 26 * 26;

// SIGINT and SIGTERM wait while the work file and the name the interrupt handler
// removes are out of step: a file created but not yet named there would be left
// behind, and a name taken back too late could remove another run's fresh file.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        sigprocmask(SIG_BLOCK, &interrupts, &previous_);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t previous_;
};

// Opens a fresh work file under `name`; false when the name is taken, fatal on any
// other refusal.
bool open_work_file(std::string& name) {
    const InterruptsHeld held;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        fatal_io("can't create %s", name);
    }
    files.WorkFileName = std::move(name);
    files.work_file_created = true;
    work_file_for_signal = files.WorkFileName.c_str();
    files.WorkFile = ::fdopen(fd, "w+b");
    if (!files.WorkFile) {
        ::close(fd);
        fatal_io("can't create %s", files.WorkFileName);
    }
    return true;
}

}  // namespace

FILE* open_source(const std::string& name, bool binary) {
    FILE* stream = open_for_reading(name, binary ? "rb" : "r");
    if (!stream) fatal_io("cannot open %s", name);
    struct stat status {};
    if (::fstat(::fileno(stream), &status) == 0) {
        files.in_use.emplace_back(status.st_dev, status.st_ino);
    }
    return stream;
}

FILE* create_file(const std::string& name, bool binary) {
    // An output file that is the source itself (a source named prog.lst, say), or
    // another output of this run (PRINT and ERRORPRINT naming one file), is refused
    // rather than emptied or written over from two places.
    struct stat status {};
    if (::stat(name.c_str(), &status) == 0) {
        for (const auto& file : files.in_use) {
            if (file == std::pair{status.st_dev, status.st_ino}) fatal_io("can't create %s", name);
        }
    }
    FILE* stream = std::fopen(name.c_str(), binary ? "w+b" : "w");
    if (!stream) fatal_io("can't create %s", name);
    if (::fstat(::fileno(stream), &status) == 0 && S_ISREG(status.st_mode))
        files.in_use.emplace_back(status.st_dev, status.st_ino);
    return stream;
}

void advance_temp_letters(std::string& letters) {
    for (size_t i = 0; i < 4; ++i) {
        if (i == letters.size()) {
            letters.push_back('a');
            return;
        }
        if (letters[i] != 'z') {
            ++letters[i];
            return;
        }
        letters[i] = 'a';
    }
}

std::string build_temp_name(const std::string& directory, const std::string& prefix,
                            const std::string& stamp, const std::string& suffix) {
    std::string name = directory;
    if (!name.empty()) {
        const char last = name.back();
        if (last != '\\' && last != '/' && last != ':') name.push_back('/');
    }
    name.append(prefix);
    // The prefix and the stamp with its letters make at most eight characters.
    const size_t room = prefix.size() < 8 ? 8 - prefix.size() : 0;
    name.append(stamp.size() > room ? stamp.substr(stamp.size() - room) : stamp);
    name.append(suffix);
    return name;
}

std::string make_temp_name(const std::optional<std::string>& directory, const std::string& prefix,
                           const std::string& suffix) {
    if (!files.stamp_fixed) {
        const unsigned long long stamp = (current_time_milliseconds() / 50) & 0x0FFFFFFFULL;
        char text[16];
        std::snprintf(text, sizeof text, "%07llx", stamp);
        files.stamp = text;
        files.stamp_fixed = true;
    }
    const std::string dir = directory.value_or("");
    for (long tries = 0; tries < MAX_TEMP_NAME_TRIES; ++tries) {
        advance_temp_letters(files.letters);
        std::string name = build_temp_name(dir, prefix, files.stamp + files.letters, suffix);
        if (!file_exists(name)) return name;
    }
    return build_temp_name(dir, prefix, files.stamp + files.letters, suffix);
}

void create_work_file() {
    const std::optional<std::string> directory = environment_variable("TMPDIR");
    // Created exclusively: a name that appears after the existence test, or a link
    // planted under it, is never opened; the next name is taken instead.
    for (long tries = 0; tries < MAX_TEMP_NAME_TRIES; ++tries) {
        std::string name = make_temp_name(directory, "as", ".tmp");
        if (open_work_file(name)) return;
    }
    fatal_io("can't create %s", build_temp_name(directory.value_or(""), "as", files.stamp, ".tmp"));
}

FILE* work_file() {
    return files.WorkFile;
}

const std::string& work_file_name() {
    return files.WorkFileName;
}

void reopen_work_file() {
    // A new stream on the file from its start; the old one is closed only once the
    // new one is open, so that after a refusal finish_run still has a stream to close.
    FILE* reopened = std::fopen(files.WorkFileName.c_str(), "rb");
    if (!reopened) fatal_io("can't reopen %s", files.WorkFileName);
    std::fclose(files.WorkFile);
    files.WorkFile = reopened;
}

void remove_work_file() {
    if (!files.work_file_created) return;
    const InterruptsHeld held;
    std::remove(files.WorkFileName.c_str());
    work_file_for_signal = nullptr;
    files.work_file_created = false;
    if (files.WorkFile) std::fclose(files.WorkFile);
    files.WorkFile = nullptr;
}

void remove_work_file_from_signal() {
    const char* name = work_file_for_signal;
    if (name) ::unlink(name);
}

void check_write(FILE* stream) {
    if (std::ferror(stream)) fatal_io("write error on output file");
}

}  // namespace kelvar
