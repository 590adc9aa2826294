// The small layer between the program and the machine it runs on: files read as
// text the way the console platform the tool was made for reads them, the program's
// own path texts against this file system, the standard streams, and the signals
// that end a run.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kelvar {

// Opens a file for reading. A directory does not open, as on the console the tool
// was made for: here its stream would open and then yield nothing, which would
// pass for an empty file.
FILE* open_for_reading(const std::string& path, const char* mode);
// Whether anything of that name exists (a file, a directory, ...).
bool file_exists(const std::string& path);
// Whether that name is a program this machine can start: a regular file that may be
// executed.
bool program_file_exists(const std::string& path);
// A path built with backslash separators, as the file system here wants it.
std::string native_path(const std::string& path);
// The file a name stands for once every symbolic link is followed (the name itself
// when that cannot be worked out).
std::string resolved_file(const std::string& path);
// The directory of the running executable, ending in a separator, when it can be had.
std::optional<std::string> executable_directory();
std::optional<std::string> environment_variable(const char* name);
// Milliseconds since the epoch, for the work file's stamp.
unsigned long long current_time_milliseconds();

// A stream read as text: a carriage return right before a line feed is dropped, a
// Ctrl-Z (1AH) ends the text, and a UTF-8 byte-order mark at its start is skipped.
// A carriage return not followed by a line feed stays. Every text input (source,
// SFR file, command file, standard input) is read through one of these; the work
// file and the object file are binary and are read as they stand.
class TextReader {
public:
    explicit TextReader(FILE* stream = nullptr) : stream_(stream) {}

    // Up to `room` characters of text into `out`; 0 at the end of the text.
    std::size_t read(char* out, std::size_t room);
    // The next character of the text (as an unsigned char), or EOF.
    int get();
    // One line: the characters up to and including the next line feed, at most
    // `limit` of them (a longer line is delivered in pieces). False at the end.
    bool read_line(std::string& line, std::size_t limit);
    // Back to the start of the file, whose mark is then skipped again.
    void rewind();
    FILE* stream() const { return stream_; }

private:
    int raw_get();
    void skip_mark();

    FILE* stream_;
    bool at_start_ = true;
    bool ended_ = false;          // a Ctrl-Z was read
    int pending_ = EOF;           // the byte read after a lone carriage return, delivered next
    unsigned char held_[3] = {};  // the first bytes when they were no mark, then
    int held_count_ = 0;          // delivered before the stream's own
    int held_next_ = 0;
};

// The entry of `directory` (empty: the current one) whose name is `name` when case is
// not told apart, as the file system of the console platform finds files; the first
// in byte order when several match. Only regular files count.
std::optional<std::string> find_ignoring_case(const std::string& directory,
                                              const std::string& name);

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no file the
// run opens later takes the place of a standard stream. Run before any file is
// opened.
void open_closed_standard_streams();

// Starts the program `path` with the arguments (no shell, argument 0 is the path),
// waits for it and returns its exit status; a program ended by a signal gives 128 plus
// the signal's number, one that cannot be started 127.
int run_program(const std::string& path, const std::vector<std::string>& arguments);

// The signals that end a run as an interruption (each ends a process by default).
inline constexpr int INTERRUPT_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                            SIGALRM, SIGUSR1, SIGUSR2};
// SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe or past the file-size
// limit then fails like any other write, as on the console platform, which has no
// such signals.
void ignore_write_signals();
// `handler` for every interrupt signal whose inherited disposition is not "ignored".
void install_interrupt_handler(void (*handler)(int));
// From a handler: the signal's default disposition back, and the signal raised
// again, so that the parent sees a process ended by it. Async-signal-safe.
[[noreturn]] void end_by_signal(int signal);
// The interrupt signals wait while the object is in scope (for good after
// hold_interrupts): a file and the name an interrupt would remove stay in step.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t previous_;
};
void hold_interrupts();

}  // namespace kelvar
