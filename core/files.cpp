#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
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
    std::string stamp;       // seven lowercase hexadecimal digits, fixed once per run
    std::string letters;     // the counter behind it
    std::string ObjectName;  // the object file pass 2 created, for the interrupt handler
};
FileState files;

// The names an interrupt removes: the work file once it exists, and the object file
// once pass 2 has created it. The interrupt signals wait while a file and its name
// here are out of step: a file created but not yet named would be left behind, and a
// name taken back too late could remove another run's fresh file.
const char* volatile work_file_for_signal = nullptr;
const char* volatile object_file_for_signal = nullptr;

// One round of the letter counter: every name it gives, each once.
constexpr long TEMP_NAME_ROUND = 26L + 26L * 26 + 26L * 26 * 26 + 26L * 26 * 26 * 26;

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

std::optional<std::string> make_temp_name(const std::optional<std::string>& directory,
                                          const std::string& prefix, const std::string& suffix,
                                          const std::function<bool(const std::string&)>& taken) {
    if (!files.stamp_fixed) {
        const unsigned long long stamp = (current_time_milliseconds() / 50) & 0x0FFFFFFFULL;
        char text[16];
        std::snprintf(text, sizeof text, "%07llx", stamp);
        files.stamp = text;
        files.stamp_fixed = true;
    }
    const std::string dir = directory.value_or("");
    for (long tries = 0; tries < TEMP_NAME_ROUND; ++tries) {
        advance_temp_letters(files.letters);
        std::string name = build_temp_name(dir, prefix, files.stamp + files.letters, suffix);
        if (!taken(name)) return name;
    }
    return std::nullopt;
}

std::optional<std::string> make_temp_name(const std::optional<std::string>& directory,
                                          const std::string& prefix, const std::string& suffix) {
    return make_temp_name(directory, prefix, suffix, file_exists);
}

void create_work_file() {
    const std::optional<std::string> directory = environment_variable("TMPDIR");
    // Each name is created exclusively, which is its existence test: a name that
    // appears meanwhile, or a link planted under it, is never opened; the next name
    // is taken instead. After a whole round of taken names the run gives up.
    std::string last;
    const auto taken = [&last](const std::string& name) {
        last = name;
        std::string claimed = name;
        return !open_work_file(claimed);
    };
    if (!make_temp_name(directory, "as", ".tmp", taken)) fatal_io("can't create %s", last);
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

FILE* create_object_file(const std::string& name) {
    const InterruptsHeld held;
    FILE* stream = create_file(name, true);
    // Only a plain file is removed: never a device such as /dev/null, a FIFO, or a
    // link (whose target the run has written).
    struct stat status {};
    if (::lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        files.ObjectName = name;
        object_file_for_signal = files.ObjectName.c_str();
    }
    return stream;
}

void remove_files_from_signal() {
    if (const char* name = work_file_for_signal) ::unlink(name);
    if (const char* name = object_file_for_signal) ::unlink(name);
}

void check_write(FILE* stream) {
    if (std::ferror(stream)) fatal_io("write error on output file");
}

}  // namespace kelvar
