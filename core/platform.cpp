// The assembler's texts follow the conventions of a Windows console (backslash
// separators, ";" between PATH elements, text files with CR LF line ends); this layer
// meets the POSIX system the program actually runs on.
#include "core/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kelvar {

FILE* open_for_reading(const std::string& path, const char* mode) {
    FILE* stream = std::fopen(path.c_str(), mode);
    struct stat info {};
    // The check goes to the opened descriptor, not the name, so it judges the very file that the
    // stream reads. If fstat itself fails, the stream is still handed back.
    if (stream && fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}

bool file_exists(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link whose target is gone counts as not existing.
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool program_file_exists(const std::string& path) {
    struct stat info {};
    // Directories usually carry execute permission too, so the regular-file test has to come
    // before the access test.
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::string native_path(const std::string& path) {
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string resolved_file(const std::string& path) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? path : real.string();
}

std::optional<std::string> executable_directory() {
    std::error_code error;
    // The link exists only where a Linux-style /proc is mounted; elsewhere the read fails and the
    // caller gets no directory.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.has_parent_path()) return std::nullopt;
    std::string directory = program.parent_path().string();
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory;
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty gives an empty string, which stays distinct from an unset
    // one.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

unsigned long long current_time_milliseconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

namespace {

constexpr int CTRL_Z = 0x1A;
constexpr unsigned char BYTE_ORDER_MARK[] = {0xEF, 0xBB, 0xBF};

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    // Only A to Z are folded, whatever the locale; bytes of 0x80 and above must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : INTERRUPT_SIGNALS)
        sigaddset(&set, signal);
    return set;
}

}  // namespace

// Bytes are held as they are compared, since a stream cannot be relied on to take back three. With
// EF BB 41 the third differs, so all three stay held for raw_get; only a full match resets the
// count and drops them.
void TextReader::skip_mark() {
    at_start_ = false;
    held_count_ = held_next_ = 0;
    for (unsigned char expected : BYTE_ORDER_MARK) {
        const int c = std::getc(stream_);
        if (c == EOF) return;
        held_[held_count_++] = static_cast<unsigned char>(c);
        if (c != expected) return;
    }
    held_count_ = 0;
}

int TextReader::raw_get() {
    // The pending byte was read before anything still in the stream, so it must go out first. EOF
    // doubles as the mark for "none pending".
    if (pending_ != EOF) {
        const int c = pending_;
        pending_ = EOF;
        return c;
    }
    if (held_next_ < held_count_) return held_[held_next_++];
    return std::getc(stream_);
}

int TextReader::get() {
    if (at_start_) skip_mark();
    if (ended_) return EOF;
    const int c = raw_get();
    if (c == CTRL_Z) {
        // The flag makes the end stick: later calls return EOF although the stream may hold more
        // bytes.
        ended_ = true;
        return EOF;
    }
    if (c == '\r') {
        const int following = raw_get();
        if (following == '\n') return '\n';
        // The byte is delivered through get again, so it gets the same tests. In CR CR LF the
        // first CR is returned, the second becomes pending and then pairs with the LF. At the end
        // of the file this stores EOF, which means nothing is pending.
        pending_ = following;
    }
    return c;
}

// Gives the same text as repeated get calls, but takes the bulk with one fread and edits it in the
// caller's buffer. Removing characters only shortens the text, so it never outgrows the room.
std::size_t TextReader::read(char* out, std::size_t room) {
    if (at_start_) skip_mark();
    std::size_t n = 0;
    // Bytes already read ahead go first, one at a time.
    while (n < room && (pending_ != EOF || held_next_ < held_count_)) {
        const int c = get();
        if (c == EOF) return n;
        out[n++] = static_cast<char>(c);
    }
    if (n == room || ended_) return n;

    char* const start = out + n;
    char* end = start + std::fread(start, 1, room - n, stream_);
    // The cut comes before the carriage-return pass, so a CR just before the Ctrl-Z is kept and no
    // byte beyond it is fetched.
    if (char* z = static_cast<char*>(std::memchr(start, CTRL_Z, end - start))) {
        end = z;
        ended_ = true;
    }
    char* r = static_cast<char*>(std::memchr(start, '\r', end - start));
    if (r == nullptr) return n + (end - start);
    // Carriage returns before line feeds are squeezed out in place.
    char* w = r;
    // The write position w never passes r. For "a CR LF b", the CR is skipped, LF and b move down
    // one place, and 3 characters are returned.
    for (; r < end; ++r) {
        if (*r == '\r') {
            if (r + 1 < end) {
                if (r[1] == '\n') continue;
            } else if (!ended_) {
                // The block ends on it: the next byte of the file decides.
                const int following = std::getc(stream_);
                // The pair takes one place, the one the CR held, so the LF fits even when the
                // block filled the room.
                if (following == '\n') {
                    *w++ = '\n';
                    continue;
                }
                pending_ = following;
            }
        }
        *w++ = *r;
    }
    return n + (w - start);
}

bool TextReader::read_line(std::string& line, std::size_t limit) {
    line.clear();
    // With a limit of 5, "abcdefg" and its line feed arrive as "abcde" and then "fg" with the line
    // feed. A limit of 0 reads nothing and returns false.
    while (line.size() < limit) {
        const int c = get();
        if (c == EOF) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

void TextReader::rewind() {
    std::rewind(stream_);
    at_start_ = true;
    ended_ = false;
    pending_ = EOF;
    held_count_ = held_next_ = 0;
}

std::optional<std::string> find_ignoring_case(const std::string& directory,
                                              const std::string& name) {
    std::optional<std::string> found;
    std::error_code error;
    std::filesystem::directory_iterator entry(directory.empty() ? "." : directory, error);
    // A directory that cannot be opened sets the error and skips the loop; an error during the
    // walk ends it with the best match so far.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string candidate = entry->path().filename().string();
        std::error_code type_error;
        if (!equal_ignoring_case(candidate, name) || !entry->is_regular_file(type_error)) continue;
        // Directory order is unspecified, so the smallest name is kept to make the result
        // repeatable: "REG.INC" wins over "reg.inc" because R (52H) sorts before r (72H).
        if (!found || candidate < *found) found = candidate;
    }
    return found;
}

void open_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD changes nothing and fails with EBADF exactly when the descriptor is closed.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so /dev/null takes this one.
        if (::open("/dev/null", O_RDWR) != fd) ::_exit(1);
    }
}

void ignore_write_signals() {
    for (int signal : {SIGPIPE, SIGXFSZ}) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(signal, &ignore, nullptr);
    }
}

void install_interrupt_handler(void (*handler)(int)) {
    for (int signal : INTERRUPT_SIGNALS) {
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(signal, &ignore, &previous);
        // The call above both ignores the signal and reports the old disposition. If that was
        // already "ignore", as nohup sets for SIGHUP, it is left so.
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = handler;
        // One handler at a time: a second signal waits, and the first one ends the run.
        action.sa_mask = interrupt_set();
        sigaction(signal, &action, nullptr);
    }
}

// Inside the handler the signal is blocked, so the raise only leaves it pending; the unblocking
// then delivers it with the default action. The exit is a fallback, giving 130 for SIGINT (2).
void end_by_signal(int signal) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + signal);
}

InterruptsHeld::InterruptsHeld() {
    const sigset_t interrupts = interrupt_set();
    // Saving the old mask lets these objects nest: an inner one restores a mask that still blocks,
    // and only the outermost lets waiting signals through.
    sigprocmask(SIG_BLOCK, &interrupts, &previous_);
}

InterruptsHeld::~InterruptsHeld() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void hold_interrupts() {
    const sigset_t interrupts = interrupt_set();
    sigprocmask(SIG_BLOCK, &interrupts, nullptr);
}

int run_program(const std::string& path, const std::vector<std::string>& arguments) {
    // The strings are gathered completely before their addresses are taken, because a growing
    // vector could move them and leave argv dangling.
    std::vector<std::string> owned;
    owned.push_back(path);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Buffered output goes out before the fork, so it appears ahead of what the program writes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        // execv returns only on failure. The child then leaves by _exit, which runs no exit
        // handlers and flushes no stdio buffers copied from the parent.
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal handler may interrupt the wait while the child still runs, so only other errors
        // give up.
        if (errno != EINTR) return 127;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

}  // namespace kelvar
