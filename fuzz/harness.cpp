// kelvar-fuzz-case: runs one fuzz case against the real kelvar, kelvar-dump or kelvar-link.
//
//     kelvar-fuzz-case <target> <bin-dir> <input-file>
//
// The input is turned into the files of one case (a source, command-line controls, a command
// file, an SFR file, an object module, or a module or archive to link) in a fresh directory,
// the program from <bin-dir> runs there, and the directory is removed afterwards. Started by
// afl-fuzz, the harness answers the fork-server handshake itself: it forks once per input, and the
// child builds the case and execs the instrumented program, which reports its coverage into the
// fuzzer's shared map. Run by hand, it runs the case once and ends the way the program ended (a
// crash is raised again), which is how saved inputs are replayed.
//
// Besides crashes, a run is a fault when the assembler exits with a status other than 0 or 1,
// leaves its work file behind, or writes a different object module when the listing is turned
// off (NOPRINT); when the linker exits with a status other than 0 or 1, leaves its absolute
// module, HEX or binary after an error, or writes an absolute module whose HEX (through
// kelvar-dump) differs from its own or that does not link again to the same image.
// KELVAR_FUZZ_CHECKS=0 turns these checks off, and a failed check aborts. A program that
// writes a file of more than 64 MB is stopped by SIGXFSZ.
//
// Environment: KELVAR_FUZZ_TMP is where the case directories go (default: TMPDIR or /tmp);
// KELVAR_FUZZ_KEEP=1 keeps the directory of a run by hand and prints its name;
// KELVAR_FUZZ_MEMORY_MB limits the address space of the programs (off by default; it must stay
// off for sanitizer builds).

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kelvar {
namespace {

// The descriptors through which afl-fuzz talks to a fork server.
constexpr int FORKSRV_CONTROL_FD = 198;
constexpr int FORKSRV_STATUS_FD = 199;

enum class Target { Source, Controls, CommandFile, Sfr, Object, Link };

struct TargetEntry {
    std::string_view name;
    Target target;
};

constexpr TargetEntry TARGETS[] = {
    {"source", Target::Source}, {"controls", Target::Controls}, {"cmdfile", Target::CommandFile},
    {"sfr", Target::Sfr},       {"object", Target::Object},     {"link", Target::Link},
};

// The largest file a program may write in a case.
constexpr rlim_t FILE_SIZE_LIMIT = rlim_t{64} << 20;

// The longest control line the assembler accepts from its arguments: "$", then every control
// followed by one blank.
constexpr std::size_t CONTROL_LINE_LIMIT = 256;

// The fixed program behind the control lines of the controls target: one of everything that a
// control can change (segments, externals, debug records, bank registers, MUL, MOVX, generic
// jumps and calls, strings and words), so that the controls act on something.
constexpr std::string_view CONTROLS_BODY =
    "        NAME    FUZZCTL\n"
    "CODESEG SEGMENT CODE\n"
    "VARS    SEGMENT DATA\n"
    "FLAGS   SEGMENT BIT\n"
    "        EXTRN   CODE (EXTFN), DATA (EXTVAR)\n"
    "        PUBLIC  START, COUNT\n"
    "        RSEG    VARS\n"
    "COUNT:  DS      2\n"
    "        RSEG    FLAGS\n"
    "READY:  DBIT    1\n"
    "        RSEG    CODESEG\n"
    "        USING   1\n"
    "START:  MOV     SP,#5FH\n"
    "        ?FILE   \"fuzz.src\"\n"
    "        ?LINE   20\n"
    "        MOV     R0,#COUNT\n"
    "        MOV     A,@R0\n"
    "        PUSH    AR2\n"
    "        MUL     AB\n"
    "        MOVX    A,@DPTR\n"
    "        SETB    READY\n"
    "        JNB     READY,START\n"
    "        CALL    EXTFN\n"
    "        CALL    LOCAL\n"
    "        JMP     START\n"
    "LOCAL:  MOV     DPTR,#TABLE\n"
    "        MOVC    A,@A+DPTR\n"
    "        MOV     EXTVAR,A\n"
    "        LJMP    LOCAL\n"
    "        RET\n"
    "TABLE:  DB      'AB', 1, 2, HIGH TABLE, 'TEXT'\n"
    "        DW      START, TABLE\n"
    "        ?SYMB   \"TABLE\", TABLE, 1, 2\n"
    "        CSEG    AT 0\n"
    "        LJMP    START\n"
    "        END\n";

// The program that the SFR target assembles: it uses names that the derivative files define
// (and predefined ones they may redefine), then redefines one of them as the language allows.
constexpr std::string_view SFR_SOURCE =
    "        CSEG    AT 0\n"
    "        MOV     T2CON,#0\n"
    "        MOV     RCAP2L,A\n"
    "        SETB    TR2\n"
    "        CLR     TF2\n"
    "        JNB     EXF2,$\n"
    "        MOV     P1,ACC\n"
    "        SETB    EA\n"
    "        MOV     PSW,#0\n"
    "T2CON   SET     0C8H\n"
    "        MOV     T2CON,#1\n"
    "        END\n";

// Files that the command files of the cmdfile target can name: a source, an SFR directory and a
// second command file.
constexpr std::string_view CMDFILE_SOURCE =
    "        CSEG    AT 0\n"
    "START:  MOV     T2CON,#1\n"
    "        SETB    TR2\n"
    "        CALL    START\n"
    "        DB      'OK'\n"
    "        END\n";
constexpr std::string_view CMDFILE_SFR =
    "_sfrbyte T2CON _at( 0xC8 );\n"
    "_sfrbit TR2 _atbit( T2CON, 2 );\n";
constexpr std::string_view CMDFILE_MORE = "-Iinc -C52 DEBUG\n";

// The fixed partners of the link target's input. The input is linked with PARTNER, which
// defines publics of every memory type under the names that the seeds' externals use and needs
// nothing, and then as a library (or a module) after CALLER, which needs DELAY and defines
// COUNT, so that an archive holding the twomod utility has a member to pull.
constexpr std::string_view LINK_PARTNER_SOURCE =
    "        NAME    PARTNER\n"
    "        PUBLIC  DELAY, EXTFN, TABLE, EXTD, XBUF, EBIT, BREADY, BSTATE, BFN\n"
    "PCODE   SEGMENT CODE\n"
    "PBYTES  SEGMENT DATA BITADDRESSABLE\n"
    "PXD     SEGMENT XDATA\n"
    "PBITS   SEGMENT BIT\n"
    "        RSEG    PBYTES\n"
    "EXTD:   DS      1\n"
    "BSTATE: DS      2\n"
    "        RSEG    PXD\n"
    "XBUF:   DS      4\n"
    "        RSEG    PBITS\n"
    "EBIT:   DBIT    1\n"
    "BREADY: DBIT    1\n"
    "        RSEG    PCODE\n"
    "DELAY:  DJNZ    R7,DELAY\n"
    "        RET\n"
    "EXTFN:  MOV     A,EXTD\n"
    "BFN:    RET\n"
    "TABLE:  DB      1, 2, 3\n"
    "        END\n";
constexpr std::string_view LINK_CALLER_SOURCE =
    "        NAME    CALLER\n"
    "        EXTRN   CODE (DELAY)\n"
    "        PUBLIC  COUNT\n"
    "CVARS   SEGMENT DATA\n"
    "        RSEG    CVARS\n"
    "COUNT:  DS      1\n"
    "        CSEG    AT 0\n"
    "        LCALL   DELAY\n"
    "        END\n";

struct Settings {
    Target target = Target::Source;
    std::string bin_dir;
    std::string input_path;
    std::string base;  // where this process makes its case directories
    bool checks = true;
    bool keep = false;
    std::optional<rlim_t> memory_limit;
    std::vector<std::string> environment;  // what the programs get
    std::string link_partner;              // the partner modules of the link target
    std::string link_caller;
};

Settings settings;

// One program run of a case: its arguments (the program path first) and its standard input.
struct Command {
    std::vector<std::string> arguments;
    std::string stdin_path = "/dev/null";
};

// How a command ended.
struct Outcome {
    bool signalled = false;
    int code = 0;  // the signal or the exit status
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "kelvar-fuzz-case: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void setup_error(const std::string& message) {
    std::fprintf(stderr, "kelvar-fuzz-case: %s (%s)\n", message.c_str(), std::strerror(errno));
    std::exit(99);
}

std::string read_file(const std::string& path) {
    std::string data;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) setup_error("cannot open " + path);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) setup_error("cannot read " + path);
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

void write_file(const std::string& path, std::string_view data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) setup_error("cannot create " + path);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) setup_error("cannot write " + path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void make_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) setup_error("cannot create directory " + path);
}

// Removes a directory and everything in it; a missing one is fine.
void remove_tree(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        ::unlink(path.c_str());
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = path + "/" + name;
        struct stat info;
        if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            remove_tree(child);
        } else {
            ::unlink(child.c_str());
        }
    }
    ::closedir(dir);
    ::rmdir(path.c_str());
}

std::set<std::string> directory_entries(const std::string& path) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

// Splits text at blanks and tabs, dropping empty pieces. A word ends at a zero byte, as the
// program will see it.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool cut = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            cut = false;
        } else if (c == '\0') {
            cut = true;
        } else if (!cut) {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string program_path(std::string_view name) {
    return settings.bin_dir + "/" + std::string(name);
}

Outcome run_command(const Command& command, const std::string& dir) {
    // The child reports a failed exec through this pipe; a successful exec closes it.
    int exec_pipe[2];
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) setup_error("pipe failed");
    const pid_t runner = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) setup_error("fork failed");
    if (pid == 0) {
        ::close(exec_pipe[0]);
        // An instrumented program that finds the fuzzer's descriptors open would take over the
        // fork-server protocol; the link target's partners are assembled while they are open.
        ::close(FORKSRV_CONTROL_FD);
        ::close(FORKSRV_STATUS_FD);
        // The program must not outlive a runner that the fuzzer killed for taking too long.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != runner) ::_exit(1);
        int problem = 0;
        const int in = ::open(command.stdin_path.c_str(), O_RDONLY);
        if (::chdir(dir.c_str()) != 0 || in < 0 || ::dup2(in, 0) < 0) problem = errno;
        if (in > 0) ::close(in);
        if (problem == 0) {
            // A few bytes of input never need large files: an output that keeps growing (a file
            // read while it is written) ends with SIGXFSZ at once instead of filling the disk.
            const rlimit file_limit{FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
            ::setrlimit(RLIMIT_FSIZE, &file_limit);
            if (settings.memory_limit) {
                const rlimit limit{*settings.memory_limit, *settings.memory_limit};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            std::vector<char*> argv;
            for (const std::string& argument : command.arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const std::string& variable : settings.environment)
                envp.push_back(const_cast<char*>(variable.c_str()));
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            problem = errno;
        }
        [[maybe_unused]] const ssize_t ignored = ::write(exec_pipe[1], &problem, sizeof problem);
        ::_exit(1);
    }
    ::close(exec_pipe[1]);
    int problem = 0;
    const ssize_t got = ::read(exec_pipe[0], &problem, sizeof problem);
    ::close(exec_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) setup_error("waitpid failed");
    }
    if (got == static_cast<ssize_t>(sizeof problem)) {
        errno = problem;
        setup_error("cannot run " + command.arguments.front());
    }
    if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

// A program that died from a signal makes the runner die from the same signal, so that the
// fuzzer sees the crash as the program's.
void pass_on_crash(const Outcome& outcome) {
    if (!outcome.signalled) return;
    ::signal(outcome.code, SIG_DFL);
    ::raise(outcome.code);
    ::_exit(128 + outcome.code);
}

void check_status(const Outcome& outcome, std::string_view program) {
    if (outcome.code != 0 && outcome.code != 1)
        fail(std::string(program) + " exited with status " + std::to_string(outcome.code));
}

bool is_work_file_name(const std::string& name) {
    // "as", six stamp characters (lowercase hexadecimal digits or counter letters), ".tmp"
    if (name.size() != 12 || name.compare(0, 2, "as") != 0 || name.compare(8, 4, ".tmp") != 0)
        return false;
    for (std::size_t i = 2; i < 8; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

bool mentions_tmp(std::string_view input) {
    for (std::size_t i = 0; i + 4 <= input.size(); ++i) {
        if (input[i] != '.') continue;
        std::string word(input.substr(i + 1, 3));
        for (char& c : word)
            c = static_cast<char>(c | 0x20);
        if (word == "tmp") return true;
    }
    return false;
}

// After a run that ended normally no work file may be left: every end of a run deletes it.
void check_work_file(const std::string& dir, std::string_view input) {
    if (mentions_tmp(input)) return;  // the input may name an output file like a work file
    for (const std::string& name : directory_entries(dir)) {
        if (is_work_file_name(name)) fail("work file " + name + " left behind");
    }
}

// The case as files in a directory and the commands that run it.
struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // relative path, contents
    std::vector<std::string> directories;                    // made before the files
    std::vector<Command> commands;
    bool assembler = true;         // the commands run kelvar (else kelvar-dump or kelvar-link)
    bool linker = false;           // the first command is a link, checked by check_link
    bool compare_noprint = false;  // rerun the first command with NOPRINT and compare objects
    std::size_t noprint_at = 0;    // where NOPRINT goes among the arguments; 0 at the end
};

bool control_line_fits(const std::vector<std::string>& arguments) {
    // Arguments after the program: options begin with '-', the first other one is the source,
    // the rest are controls.
    std::size_t length = 1;
    bool source_seen = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.rfind("-f", 0) == 0) return false;  // a command file may add anything
        if (!argument.empty() && argument[0] == '-') continue;
        if (!source_seen) {
            source_seen = true;
            continue;
        }
        if (length + argument.size() > CONTROL_LINE_LIMIT) return false;
        length += argument.size() + 1;
    }
    return true;
}

Case build_case(Target target, const std::string& input, const std::string& dir) {
    Case c;
    const std::string kelvar = program_path("kelvar");
    switch (target) {
        case Target::Source:
            c.files = {{"prog.src", input}};
            c.commands = {{{kelvar, "prog.src"}}};
            c.compare_noprint = true;
            break;
        case Target::Controls: {
            // The first line holds the controls of the command line; every further line is a
            // control line ('$' is put in front where it is missing) at the top of the source.
            const std::size_t end = input.find('\n');
            const std::string first = input.substr(0, end);
            std::string source;
            if (end != std::string::npos) {
                std::size_t start = end + 1;
                while (start < input.size()) {
                    std::size_t stop = input.find('\n', start);
                    if (stop == std::string::npos) stop = input.size();
                    const std::string_view line(input.data() + start, stop - start);
                    if (line.empty() || line[0] != '$') source += '$';
                    source.append(line);
                    source += '\n';
                    start = stop + 1;
                }
            }
            source.append(CONTROLS_BODY);
            c.files = {{"prog.src", source}};
            std::vector<std::string> arguments = {kelvar, "prog.src"};
            for (std::string& word : split_words(first))
                arguments.push_back(std::move(word));
            c.commands = {{arguments}};
            // NOPRINT goes first: after the fuzzed controls it could become the text argument
            // of one written without its parentheses.
            c.noprint_at = 2;
            std::vector<std::string> with_noprint = arguments;
            with_noprint.insert(with_noprint.begin() + 2, "NOPRINT");
            c.compare_noprint = control_line_fits(with_noprint);
            break;
        }
        case Target::CommandFile:
            c.directories = {"inc"};
            c.files = {{"opts", input},
                       {"prog.src", std::string(CMDFILE_SOURCE)},
                       {"inc/reg52.sfr", std::string(CMDFILE_SFR)},
                       {"more", std::string(CMDFILE_MORE)}};
            // A "-f -" in the file reads the same text once more from standard input.
            c.commands = {{{kelvar, "-f", "opts"}, dir + "/opts"}};
            break;
        case Target::Sfr:
            c.directories = {"inc"};
            c.files = {{"inc/regx.sfr", input}, {"prog.src", std::string(SFR_SOURCE)}};
            c.commands = {{{kelvar, "-Iinc", "-Cx", "prog.src"}}};
            c.compare_noprint = true;
            break;
        case Target::Object: {
            const std::string dump = program_path("kelvar-dump");
            c.assembler = false;
            c.files = {{"m.obj", input}};
            c.commands = {{{dump, "m.obj"}}, {{dump, "--ihex", "-o", "m.hex", "m.obj"}}};
            break;
        }
        case Target::Link: {
            // The input is one module or an archive: the linker tells them by content.
            c.assembler = false;
            c.linker = true;
            const std::string link = program_path("kelvar-link");
            c.files = {{"in.obj", input},
                       {"partner.obj", settings.link_partner},
                       {"caller.obj", settings.link_caller}};
            c.commands = {{{link, "in.obj", "partner.obj", "-o", "out.abs", "--hex=out.hex",
                            "--bin=out.bin", "-m"}},
                          {{link, "caller.obj", "in.obj", "-o", "lib.abs", "--hex=lib.hex",
                            "--bin=lib.bin", "-m"}}};
            break;
        }
    }
    return c;
}

void lay_out(const Case& c, const std::string& dir) {
    remove_tree(dir);
    make_directory(dir);
    for (const std::string& sub : c.directories)
        make_directory(dir + "/" + sub);
    for (const auto& [path, contents] : c.files)
        write_file(dir + "/" + path, contents);
}

// Turning the listing off must not change the object module. Compared only when the first run
// succeeded and wrote nothing but prog.obj and at most prog.lst, so that controls that rename
// or add output files cannot make two runs differ for a good reason.
void compare_without_listing(const Case& c, const std::string& dir, const std::string& input,
                             const std::set<std::string>& before) {
    std::set<std::string> written;
    for (const std::string& name : directory_entries(dir)) {
        if (!before.count(name)) written.insert(name);
    }
    if (!written.count("prog.obj")) return;
    for (const std::string& name : written) {
        if (name != "prog.obj" && name != "prog.lst") return;
    }
    const std::string object = read_file(dir + "/prog.obj");

    const std::string other = dir + "-noprint";
    lay_out(c, other);
    Command command = c.commands.front();
    std::vector<std::string>& arguments = command.arguments;
    arguments.insert(c.noprint_at == 0 ? arguments.end() : arguments.begin() + c.noprint_at,
                     "NOPRINT");
    const Outcome outcome = run_command(command, other);
    pass_on_crash(outcome);
    check_status(outcome, "kelvar");
    check_work_file(other, input);
    if (outcome.code != 0) fail("the run with NOPRINT failed where the run with a listing passed");
    struct stat info;
    if (::stat((other + "/prog.obj").c_str(), &info) != 0)
        fail("the run with NOPRINT wrote no object module");
    if (read_file(other + "/prog.obj") != object)
        fail("the object module differs when the listing is turned off");
}

bool file_exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The bytes that the data records of Intel HEX text put on each address (-1: none), so that two
// HEX files are compared whatever their record layout. A malformed record ends the image.
std::vector<int> hex_image(const std::string& text) {
    std::vector<int> image(65536, -1);
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    const auto byte_at = [&](const std::string& line, std::size_t i) {
        if (i + 1 >= line.size() || digit(line[i]) < 0 || digit(line[i + 1]) < 0) return -1;
        return digit(line[i]) * 16 + digit(line[i + 1]);
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.size() < 11 || line[0] != ':' || byte_at(line, 7) != 0) continue;
        const int count = byte_at(line, 1);
        const int address = byte_at(line, 3) * 256 + byte_at(line, 5);
        for (int i = 0; i < count && address + i < 65536; ++i)
            image[static_cast<std::size_t>(address + i)] = byte_at(line, 9 + 2 * i);
    }
    return image;
}

// A link that failed leaves no program output; one that passed wrote an absolute module whose
// HEX, through kelvar-dump, is the linker's own, and which links again to the same image. `base`
// names the outputs of the link.
void check_link(const std::string& dir, const Outcome& outcome, const std::string& base) {
    const std::string path = dir + "/" + base;
    if (outcome.code != 0) {
        for (const char* suffix : {".abs", ".hex", ".bin"}) {
            if (file_exists(path + suffix)) fail("the link failed but left " + base + suffix);
        }
        return;
    }
    for (const char* suffix : {".abs", ".hex", ".bin", ".map"}) {
        if (!file_exists(path + suffix)) fail("the link passed but wrote no " + base + suffix);
    }
    const Outcome dump = run_command(
        {{program_path("kelvar-dump"), "--ihex", "-o", base + "-dump.hex", base + ".abs"}}, dir);
    pass_on_crash(dump);
    if (dump.code != 0) fail("kelvar-dump --ihex cannot read " + base + ".abs");
    if (read_file(path + "-dump.hex") != read_file(path + ".hex"))
        fail("kelvar-dump --ihex of " + base + ".abs differs from the linker's HEX");
    const Outcome again = run_command({{program_path("kelvar-link"), base + ".abs", "-o",
                                        base + "-again.abs", "--hex=" + base + "-again.hex"}},
                                      dir);
    pass_on_crash(again);
    check_status(again, "kelvar-link");
    if (again.code != 0) fail(base + ".abs does not link again");
    if (hex_image(read_file(path + "-again.hex")) != hex_image(read_file(path + ".hex")))
        fail("linking " + base + ".abs again changes the image");
}

// Builds the case in dir, runs it and checks it. Returns the exit status for the fuzzer; a
// crash or a failed check does not return.
int run_case(const std::string& dir) {
    const std::string input = read_file(settings.input_path);
    const Case c = build_case(settings.target, input, dir);
    lay_out(c, dir);
    const std::set<std::string> before = directory_entries(dir);
    int status = 0;
    for (std::size_t i = 0; i < c.commands.size(); ++i) {
        const Command& command = c.commands[i];
        const Outcome outcome = run_command(command, dir);
        pass_on_crash(outcome);
        if (settings.checks) {
            check_status(outcome, c.assembler ? "kelvar"
                                  : c.linker  ? "kelvar-link"
                                              : "kelvar-dump");
            if (c.assembler) check_work_file(dir, input);
            if (c.linker) check_link(dir, outcome, i == 0 ? "out" : "lib");
            if (i == 0 && c.compare_noprint && outcome.code == 0)
                compare_without_listing(c, dir, input, before);
        }
        if (outcome.code != 0) status = outcome.code;
    }
    return status;
}

// Runs one case in a child, so that the directory can be removed whatever the case did.
pid_t start_case(const std::string& dir) {
    const pid_t pid = ::fork();
    if (pid < 0) setup_error("fork failed");
    if (pid == 0) {
        ::close(FORKSRV_CONTROL_FD);
        ::close(FORKSRV_STATUS_FD);
        ::_exit(run_case(dir));
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) setup_error("waitpid failed");
    }
    return status;
}

bool write_word(int fd, uint32_t value) {
    return ::write(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// The classic fork-server protocol: a hello word, then per input a request word, the pid of the
// child and its wait status.
[[noreturn]] void serve_fuzzer() {
    for (uint64_t counter = 0;; ++counter) {
        uint32_t request = 0;
        if (::read(FORKSRV_CONTROL_FD, &request, sizeof request) != sizeof request) ::_exit(0);
        const std::string dir = settings.base + "/r" + std::to_string(counter % 1000);
        const pid_t pid = start_case(dir);
        if (!write_word(FORKSRV_STATUS_FD, static_cast<uint32_t>(pid))) ::_exit(1);
        const int status = wait_for(pid);
        remove_tree(dir);
        remove_tree(dir + "-noprint");
        if (!write_word(FORKSRV_STATUS_FD, static_cast<uint32_t>(status))) ::_exit(1);
    }
}

int run_once() {
    const std::string dir = settings.base + "/case";
    const int status = wait_for(start_case(dir));
    if (settings.keep) {
        std::fprintf(stderr, "kelvar-fuzz-case: case directory %s\n", dir.c_str());
    } else {
        remove_tree(dir + "-noprint");
        remove_tree(dir);
        ::rmdir(settings.base.c_str());
    }
    if (WIFSIGNALED(status)) {
        const int signal_number = WTERMSIG(status);
        std::fprintf(stderr, "kelvar-fuzz-case: the run died from signal %d (%s)\n", signal_number,
                     ::strsignal(signal_number));
        ::signal(signal_number, SIG_DFL);
        ::raise(signal_number);
        return 128 + signal_number;
    }
    return WEXITSTATUS(status);
}

std::vector<std::string> program_environment() {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text = *variable;
        if (text.rfind("TMPDIR=", 0) == 0 || text.rfind("COPYRIGHT=", 0) == 0) continue;
        variables.emplace_back(text);
    }
    // No banner on ordinary runs, and the work file goes into the case directory.
    variables.emplace_back("COPYRIGHT=MARVEN");
    return variables;
}

// Assembles one partner module of the link target, before the first case.
std::string assemble_partner(std::string_view source) {
    const std::string dir = settings.base + "/partner";
    make_directory(dir);
    write_file(dir + "/partner.src", source);
    const Outcome outcome = run_command({{program_path("kelvar"), "partner.src"}}, dir);
    if (outcome.signalled || outcome.code != 0) {
        errno = 0;
        setup_error("cannot assemble a partner module in " + dir);
    }
    std::string object = read_file(dir + "/partner.obj");
    remove_tree(dir);
    return object;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kelvar-fuzz-case <target> <bin-dir> <input-file>\n"
                 "targets: source controls cmdfile sfr object link\n");
    return 2;
}

int harness_main(int argc, char** argv) {
    if (argc != 4) return usage();
    const TargetEntry* entry = nullptr;
    for (const TargetEntry& candidate : TARGETS) {
        if (candidate.name == argv[1]) entry = &candidate;
    }
    if (entry == nullptr) return usage();
    settings.target = entry->target;
    settings.bin_dir = argv[2];
    settings.input_path = argv[3];
    if (const char* checks = std::getenv("KELVAR_FUZZ_CHECKS"))
        settings.checks = std::string_view(checks) != "0";
    if (const char* keep = std::getenv("KELVAR_FUZZ_KEEP"))
        settings.keep = std::string_view(keep) == "1";
    if (const char* megabytes = std::getenv("KELVAR_FUZZ_MEMORY_MB"))
        settings.memory_limit = static_cast<rlim_t>(std::atol(megabytes)) << 20;
    if (settings.input_path.empty() || settings.input_path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) setup_error("getcwd failed");
        settings.input_path = std::string(cwd) + "/" + settings.input_path;
    }
    if (settings.bin_dir.empty() || settings.bin_dir[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) setup_error("getcwd failed");
        settings.bin_dir = std::string(cwd) + "/" + settings.bin_dir;
    }
    settings.environment = program_environment();

    const char* tmp = std::getenv("KELVAR_FUZZ_TMP");
    if (tmp == nullptr) tmp = std::getenv("TMPDIR");
    std::string base =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelvar-fuzz.XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) setup_error("cannot create a directory under " + base);
    settings.base = base;
    if (settings.target == Target::Link) {
        settings.link_partner = assemble_partner(LINK_PARTNER_SOURCE);
        settings.link_caller = assemble_partner(LINK_CALLER_SOURCE);
    }

    if (write_word(FORKSRV_STATUS_FD, 0)) serve_fuzzer();
    return run_once();
}

}  // namespace
}  // namespace kelvar

int main(int argc, char** argv) {
    return kelvar::harness_main(argc, argv);
}
