// Whole runs of the assembler, watched from outside while they go on: where the
// work file is made and under which name, that it never outlives the run, how the run
// ends when a signal reaches it in each pass, and how it meets closed standard
// streams and outputs that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/test_files.h"

#ifndef KELVAR_BINARY
#error "KELVAR_BINARY must name the program under test"
#endif

namespace {

using kelvar::test::read_file;
using kelvar::test::write_file;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto RUN_LIMIT = std::chrono::seconds(120);

// A directory of its own for each test, removed afterwards.
class Scratch {
public:
    Scratch() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("kelvar-driver-" + std::to_string(::getpid()) + "-" +
                                             test->test_suite_name() + "-" + test->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path dir(const std::string& name) const {
        fs::create_directories(root_ / name);
        return root_ / name;
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// The sources: a long one whose passes each list far more than a pipe holds, and the
// small changes that give it an error in the first parse or in pass 2.
std::string long_source(int lines, const std::string& first_line = "") {
    // NODEBUG: no symbol record for every SET, so that the module stays within the
    // 65535 records an object file can count.
    std::string text = "$NODEBUG\n" + first_line + "V\tSET\t0\n";
    for (int i = 0; i < lines; ++i) {
        text += "V\tSET\tV+1-1+2-2+3-3\n";
    }
    return text + "\tEND\n";
}
// Lines of a mid-sized source: one pass lists far more than the pipe and the listing
// buffer hold, and its work file outgrows the file-size limit below.
constexpr int MEDIUM_LINES = 30000;
const std::string FIRST_PARSE_ERROR = "\t)\n";
const std::string SECOND_PASS_ERROR = "\tMOV\tA,#300\n";

struct RunSetup {
    fs::path cwd;
    std::vector<std::string> arguments;
    std::optional<std::string> tmpdir;
    std::vector<int> ignored_signals = {};  // inherited as ignored
    std::vector<int> closed = {};           // standard descriptors the run starts without
    bool error_to_closed_pipe = false;      // standard error is a pipe nobody reads
    rlim_t file_size_limit = RLIM_INFINITY;
};

// The signals that end a run as an interruption.
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

struct Outcome {
    bool exited = false;
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// A started run of the assembler with its standard streams in files of its
// directory.
class Assembly {
public:
    explicit Assembly(RunSetup setup) : setup_(std::move(setup)) {
        std::vector<std::string> environment = {"LANG=C", "COPYRIGHT=MARVEN"};
        for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name))
                environment.push_back(std::string(name) + "=" + value);
        }
        if (setup_.tmpdir) environment.push_back("TMPDIR=" + *setup_.tmpdir);
        std::vector<std::string> arguments = {KELVAR_BINARY};
        arguments.insert(arguments.end(), setup_.arguments.begin(), setup_.arguments.end());
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = (setup_.cwd / "run.out").string();
        const std::string err = (setup_.cwd / "run.err").string();

        int broken[2] = {-1, -1};
        if (setup_.error_to_closed_pipe && ::pipe(broken) != 0) ADD_FAILURE() << "no pipe";

        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(setup_.cwd.c_str()) != 0) ::_exit(126);
            const int in_fd = ::open("/dev/null", O_RDONLY);
            const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd = setup_.error_to_closed_pipe
                                   ? broken[1]
                                   : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
            if (setup_.error_to_closed_pipe) ::close(broken[0]);
            ::dup2(in_fd, 0);
            ::dup2(out_fd, 1);
            ::dup2(err_fd, 2);
            for (int fd : {in_fd, out_fd, err_fd})
                if (fd > 2) ::close(fd);
            for (int fd : setup_.closed)
                ::close(fd);
            for (int signal : INTERRUPTS)
                ::signal(signal, SIG_DFL);
            ::signal(SIGPIPE, SIG_DFL);
            for (int signal : setup_.ignored_signals)
                ::signal(signal, SIG_IGN);
            // SIGQUIT would leave a core file.
            const struct rlimit no_core = {0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            const struct rlimit file_size = {setup_.file_size_limit, setup_.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &file_size);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        for (int fd : broken)
            if (fd >= 0) ::close(fd);
    }
    ~Assembly() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (reaped_) return false;
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) keep(status);
        return !reaped_;
    }

    Outcome wait() {
        const auto deadline = Clock::now() + RUN_LIMIT;
        while (running() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            keep(status);
            ADD_FAILURE() << "the run did not end within its time";
        }
        outcome_.out = read_file(setup_.cwd / "run.out");
        if (!setup_.error_to_closed_pipe) outcome_.err = read_file(setup_.cwd / "run.err");
        return outcome_;
    }

private:
    void keep(int status) {
        reaped_ = true;
        outcome_.exited = WIFEXITED(status);
        outcome_.status = outcome_.exited ? WEXITSTATUS(status) : -1;
        outcome_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    RunSetup setup_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    Outcome outcome_;
};

// A file the running assembler holds open, as /proc shows it.
struct OpenFile {
    fs::path path;
    int access = 0;  // O_RDONLY, O_WRONLY or O_RDWR
    long long position = 0;
};

std::vector<OpenFile> open_files(pid_t pid) {
    std::vector<OpenFile> files;
    const fs::path fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fd_dir, error)) {
        std::error_code link_error;
        const fs::path target = fs::read_symlink(entry.path(), link_error);
        if (link_error || target.empty() || target.native()[0] != '/') continue;
        OpenFile file{target};
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           entry.path().filename().string());
        for (std::string key; info >> key;) {
            if (key == "pos:") info >> file.position;
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                file.access = static_cast<int>(std::stol(octal, nullptr, 8)) & O_ACCMODE;
            }
        }
        files.push_back(file);
    }
    return files;
}

bool is_work_file_name(const fs::path& path) {
    static const std::regex pattern("as[0-9a-f]{5}[a-z]\\.tmp");
    return std::regex_match(path.filename().string(), pattern);
}

std::optional<OpenFile> open_work_file(pid_t pid) {
    for (const OpenFile& file : open_files(pid)) {
        if (is_work_file_name(file.path)) return file;
    }
    return std::nullopt;
}

// Names that look like work files, left in a directory.
std::vector<std::string> work_files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (is_work_file_name(entry.path())) names.push_back(entry.path().filename().string());
    }
    return names;
}

// A listing that is a FIFO, read by the test: under LISTALL every pass lists from
// page 1, so the page headers tell the pass. The run cannot get further ahead of the
// reader than the pipe and its listing buffer hold, so once the reader stops, the run
// stays in the pass whose listing it is writing.
class ListingPipe {
public:
    explicit ListingPipe(const fs::path& path) {
        if (::mkfifo(path.c_str(), 0644) != 0) ADD_FAILURE() << "no FIFO " << path;
        // Opened for writing too: the run's own open does not wait, and a read waits
        // for text instead of seeing the end before the run has opened the FIFO.
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~ListingPipe() { close(); }
    ListingPipe(const ListingPipe&) = delete;
    ListingPipe& operator=(const ListingPipe&) = delete;

    // Reads until the listing of `pass` has begun.
    bool read_until_pass(int pass) {
        static const std::string page_one = "PAGE   1\n";
        for (int seen = 0;;) {
            const size_t at = text_.find(page_one);
            if (at != std::string::npos) {
                text_.erase(0, at + page_one.size());
                if (++seen == pass + 1) return true;
                continue;
            }
            if (text_.size() > page_one.size()) text_.erase(0, text_.size() - page_one.size());
            if (!read_some(std::chrono::duration_cast<std::chrono::milliseconds>(RUN_LIMIT)))
                return false;
        }
    }

    // Reads everything the run writes, until it ends.
    void drain(Assembly& run) {
        while (run.running() || read_some(std::chrono::milliseconds(0))) {
            read_some(std::chrono::milliseconds(20));
            text_.clear();
        }
    }

    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    bool read_some(std::chrono::milliseconds limit) {
        struct pollfd ready = {fd_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
        char buffer[1 << 14];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        text_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string text_;
};

// The work file of a run held in its first parse: the file is made before the first
// line is read, and the run cannot leave the pass while its listing is not read on.
std::optional<OpenFile> work_file_in_first_parse(Assembly& run, ListingPipe& listing) {
    if (!listing.read_until_pass(0)) return std::nullopt;
    return open_work_file(run.pid());
}

// Lines whose listing in one pass is far larger than the pipe and the listing buffer.
constexpr int LISTED_LINES = 20000;
const std::string OLD_OBJECT = "an object of an earlier run\n";

TEST(DriverNames, DerivedFromTheSourceArgument) {
    // A pass-2 error names the source in its diagnostic and still leaves the object
    // and the listing, so one run shows every derived name.
    struct Row {
        const char* argument;
        const char* source_file;  // created in the run directory
        const char* object;
        const char* listing;
        const char* module;
    };
    const Row rows[] = {
        {"prog", "prog.src", "prog.obj", "prog.lst", "prog"},
        {"src/prog.a51", "src/prog.a51", "prog.obj", "prog.lst", "prog"},
        {"c:\\work.dir\\prog", "c:\\work.dir\\prog.src", "prog.obj", "prog.lst", "prog"},
        {"prog.", "prog.", "prog.obj", "prog.lst", "prog"},
        {"dir/sub\\name", "dir/sub\\name.src", "sub\\name.obj", "sub\\name.lst", "sub\\name"},
    };
    Scratch scratch;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        const fs::path cwd = scratch.dir("run" + std::to_string(n++));
        fs::create_directories((cwd / row.source_file).parent_path());
        write_file(cwd / row.source_file, SECOND_PASS_ERROR + "\tEND\n");
        Assembly run({cwd, {row.argument}, std::nullopt});
        const Outcome outcome = run.wait();
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, std::string("0000: 742C           1  \tMOV\tA,#300\n") +
                                   "**** ERROR 66 (" + row.source_file +
                                   ", line #1): VALUE DOESN'T FIT\n");
        std::set<std::string> written;
        for (const auto& entry : fs::recursive_directory_iterator(cwd)) {
            if (entry.is_regular_file()) written.insert(fs::relative(entry.path(), cwd).string());
        }
        const std::set<std::string> expected = {row.source_file, row.object, row.listing, "run.out",
                                                "run.err"};
        EXPECT_EQ(written, expected);

        // The module name is the first name of the string section.
        const std::string object = read_file(cwd / row.object);
        EXPECT_NE(object.find(std::string(row.module) + '\0' + "CODE"), std::string::npos);
    }
}

TEST(DriverWorkFile, PlacedInTmpdir) {
    // The long directory gives a name well past 49 characters (the scratch root
    // alone has some 50); it is used whole.
    const std::string long_name(60, 'd');
    struct Row {
        std::optional<std::string> tmpdir;  // below the scratch root; absent: TMPDIR unset
        std::string expected_dir;           // below the scratch root; empty: the run directory
    };
    const Row rows[] = {
        {std::nullopt, ""},
        {"tmp", "tmp"},
        {"tmp/", "tmp"},
        {long_name, long_name},
    };
    Scratch scratch;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tmpdir.value_or("TMPDIR unset"));
        const fs::path cwd = scratch.dir("run" + std::to_string(n++));
        write_file(cwd / "test.src", long_source(MEDIUM_LINES));
        const fs::path expected_dir =
            row.expected_dir.empty() ? cwd : scratch.dir(row.expected_dir);
        std::optional<std::string> tmpdir;
        if (row.tmpdir) tmpdir = (scratch.root() / *row.tmpdir).string();
        ListingPipe listing(cwd / "test.lst");
        Assembly run({cwd, {"test.src", "LISTALL"}, tmpdir});
        const std::optional<OpenFile> work = work_file_in_first_parse(run, listing);
        listing.drain(run);
        const Outcome outcome = run.wait();
        ASSERT_TRUE(work) << "no work file seen";
        EXPECT_EQ(work->path.parent_path(), fs::canonical(expected_dir));
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_TRUE(work_files_in(expected_dir).empty());
        EXPECT_TRUE(fs::exists(cwd / "test.obj"));
    }
}

TEST(DriverWorkFile, TmpdirThatDoesNotExist) {
    Scratch scratch;
    const fs::path cwd = scratch.dir("run");
    write_file(cwd / "test.src", "\tNOP\n\tEND\n");
    const std::string missing = (scratch.root() / "none").string();
    for (const std::string& tmpdir : {missing, missing + "/"}) {
        SCOPED_TRACE(tmpdir);
        Assembly run({cwd, {"test.src"}, tmpdir});
        const Outcome outcome = run.wait();
        EXPECT_EQ(outcome.status, 1);
        const std::regex message("\"test\\.src\", line 0: can't create " + missing +
                                 "/as[0-9a-f]{5}a\\.tmp \\(fatal\\)\n");
        EXPECT_TRUE(std::regex_match(outcome.err, message)) << outcome.err;
        EXPECT_FALSE(fs::exists(cwd / "test.obj"));
        EXPECT_FALSE(fs::exists(cwd / "test.lst"));
    }
}

// The name a run whose stamp is `stamp` tries first.
std::string first_name(unsigned long stamp) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07lx", stamp & 0x0FFFFFFFUL);
    return std::string("as") + (digits + 2) + "a.tmp";
}

TEST(DriverWorkFile, TakesTheNextNameWhenTheFirstExists) {
    Scratch scratch;
    const fs::path tmp = scratch.dir("tmp");
    const fs::path cwd = scratch.dir("run");
    write_file(cwd / "test.src", long_source(MEDIUM_LINES));
    // Every first name of the time a run is given is taken: a run that starts later
    // fails by its time anyway.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const unsigned long now = static_cast<unsigned long>(ms / 50);
    const unsigned long stamps = std::chrono::milliseconds(RUN_LIMIT).count() / 50;
    std::map<std::string, std::string> taken;
    for (unsigned long stamp = now - 2; stamp < now + stamps; ++stamp) {
        taken[first_name(stamp)] = "taken by another run " + std::to_string(stamp) + "\n";
    }
    for (const auto& [name, text] : taken) {
        write_file(tmp / name, text);
    }

    ListingPipe listing(cwd / "test.lst");
    Assembly run({cwd, {"test.src", "LISTALL"}, tmp.string()});
    const std::optional<OpenFile> work = work_file_in_first_parse(run, listing);
    listing.drain(run);
    const Outcome outcome = run.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(work) << "no work file seen";
    std::string name = work->path.filename().string();
    ASSERT_EQ(name.substr(name.size() - 5), "b.tmp") << name;
    name.replace(name.size() - 5, 1, "a");
    EXPECT_EQ(taken.count(name), 1u) << name;
    for (const auto& [taken_name, text] : taken)
        EXPECT_EQ(read_file(tmp / taken_name), text);
    EXPECT_EQ(work_files_in(tmp).size(), taken.size());
}

TEST(DriverWorkFile, RemovedDuringTheFirstParse) {
    // Pass 1 cannot reopen it: a fatal message at the line where the first parse
    // ended (the END line is line 30003, after the control line and the first SET).
    Scratch scratch;
    const fs::path tmp = scratch.dir("tmp");
    const fs::path cwd = scratch.dir("run");
    write_file(cwd / "test.src", long_source(MEDIUM_LINES));
    ListingPipe listing(cwd / "test.lst");
    Assembly run({cwd, {"test.src", "LISTALL"}, tmp.string()});
    const std::optional<OpenFile> work = work_file_in_first_parse(run, listing);
    ASSERT_TRUE(work) << "no work file seen in the first parse";
    fs::remove(work->path);
    listing.drain(run);
    const Outcome outcome = run.wait();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "\"test.src\", line 30004: can't reopen " + work->path.string() + " (fatal)\n");
    EXPECT_FALSE(fs::exists(cwd / "test.obj"));
    EXPECT_TRUE(work_files_in(tmp).empty());
}

TEST(DriverWorkFile, RunsAtOnceNeverShareOne) {
    Scratch scratch;
    const fs::path tmp = scratch.dir("tmp");
    constexpr int RUNS = 4;
    std::vector<std::unique_ptr<ListingPipe>> listings;
    std::vector<std::unique_ptr<Assembly>> runs;
    for (int i = 0; i < RUNS; ++i) {
        const fs::path cwd = scratch.dir("run" + std::to_string(i));
        write_file(cwd / "test.src", long_source(MEDIUM_LINES));
        listings.push_back(std::make_unique<ListingPipe>(cwd / "test.lst"));
        runs.push_back(
            std::make_unique<Assembly>(RunSetup{cwd, {"test.src", "LISTALL"}, tmp.string()}));
    }
    // The work file of every run, seen while all of them are held in their first parse.
    std::set<fs::path> names;
    for (int i = 0; i < RUNS; ++i) {
        const std::optional<OpenFile> work = work_file_in_first_parse(*runs[i], *listings[i]);
        ASSERT_TRUE(work) << "no work file seen for run " << i;
        names.insert(work->path);
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(RUNS));
    for (int i = 0; i < RUNS; ++i) {
        listings[i]->drain(*runs[i]);
        EXPECT_EQ(runs[i]->wait().status, 0);
    }
    const std::string object = read_file(scratch.root() / "run0" / "test.obj");
    EXPECT_FALSE(object.empty());
    for (int i = 1; i < RUNS; ++i) {
        EXPECT_EQ(read_file(scratch.root() / ("run" + std::to_string(i)) / "test.obj"), object);
    }
    EXPECT_TRUE(work_files_in(tmp).empty());
}

TEST(DriverInterrupt, EndsByTheSignalAndRemovesWhatTheRunWasWriting) {
    Scratch scratch;
    int n = 0;
    for (int signal : INTERRUPTS) {
        for (int pass = 0; pass <= 2; ++pass) {
            SCOPED_TRACE("signal " + std::to_string(signal) + " in pass " + std::to_string(pass));
            const fs::path cwd = scratch.dir("run" + std::to_string(n));
            const fs::path tmp = scratch.dir("tmp" + std::to_string(n++));
            write_file(cwd / "test.src", long_source(LISTED_LINES));
            // An object the run has not yet touched stays; the one pass 2 is writing goes.
            write_file(cwd / "test.obj", OLD_OBJECT);
            ListingPipe listing(cwd / "test.lst");
            Assembly run({cwd, {"test.src", "LISTALL"}, tmp.string()});
            ASSERT_TRUE(listing.read_until_pass(pass)) << "the run was not seen in that pass";
            ::kill(run.pid(), signal);
            const Outcome outcome = run.wait();
            EXPECT_FALSE(outcome.exited) << "exit status " << outcome.status;
            EXPECT_EQ(outcome.signal, signal);
            EXPECT_EQ(outcome.err, "");
            EXPECT_TRUE(work_files_in(tmp).empty());
            if (pass == 2) {
                EXPECT_FALSE(fs::exists(cwd / "test.obj"));
            } else {
                EXPECT_EQ(read_file(cwd / "test.obj"), OLD_OBJECT);
            }
        }
    }
}

TEST(DriverInterrupt, RemovesNoObjectThatIsNoPlainFile) {
    // An object named through a link: the link stays (the file it names has been
    // written over, as the user asked).
    Scratch scratch;
    const fs::path cwd = scratch.dir("run");
    write_file(cwd / "test.src", long_source(LISTED_LINES));
    write_file(cwd / "target.obj", OLD_OBJECT);
    fs::create_symlink("target.obj", cwd / "link.obj");
    ListingPipe listing(cwd / "test.lst");
    Assembly run({cwd, {"test.src", "LISTALL", "OBJECT(link.obj)"}, cwd.string()});
    ASSERT_TRUE(listing.read_until_pass(2));
    ::kill(run.pid(), SIGINT);
    const Outcome outcome = run.wait();
    EXPECT_EQ(outcome.signal, SIGINT);
    EXPECT_TRUE(fs::is_symlink(cwd / "link.obj"));
    EXPECT_TRUE(work_files_in(cwd).empty());
}

TEST(DriverInterrupt, InheritedIgnoredSignalsStayIgnored) {
    Scratch scratch;
    int n = 0;
    for (int signal : INTERRUPTS) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const fs::path cwd = scratch.dir("run" + std::to_string(n));
        const fs::path tmp = scratch.dir("tmp" + std::to_string(n++));
        write_file(cwd / "test.src", long_source(LISTED_LINES));
        ListingPipe listing(cwd / "test.lst");
        Assembly run({cwd, {"test.src", "LISTALL", "NOOBJECT"}, tmp.string(), {signal}});
        ASSERT_TRUE(listing.read_until_pass(1));
        ::kill(run.pid(), signal);
        listing.drain(run);
        const Outcome outcome = run.wait();
        EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_TRUE(work_files_in(tmp).empty());
    }
}

TEST(DriverBrokenPipe, AListingNobodyReadsIsAWriteError) {
    // SIGPIPE is ignored: the failed write ends the run with the message.
    Scratch scratch;
    const fs::path cwd = scratch.dir("run");
    const fs::path tmp = scratch.dir("tmp");
    write_file(cwd / "test.src", long_source(LISTED_LINES));
    ListingPipe listing(cwd / "test.lst");
    Assembly run({cwd, {"test.src", "LISTALL"}, tmp.string()});
    ASSERT_TRUE(listing.read_until_pass(1));
    listing.close();
    const Outcome outcome = run.wait();
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 1);
    const std::regex message(
        "\"test\\.src\", line [0-9]+: write error on output file \\(fatal\\)\n");
    EXPECT_TRUE(std::regex_match(outcome.err, message)) << outcome.err;
    EXPECT_TRUE(work_files_in(tmp).empty());
    EXPECT_FALSE(fs::exists(cwd / "test.obj"));
}

TEST(DriverWriteErrors, TheFileSizeLimitIsAWriteError) {
    // SIGXFSZ is ignored: the file that reaches the limit fails as a write. Symbol
    // records make the object much larger than the work file; SET lines without them
    // make the work file the larger.
    std::string labels = "$DEBUG\n";
    for (int i = 0; i < 3000; ++i)
        labels += "L" + std::to_string(i) + ":\tNOP\n";
    struct Row {
        const char* what;
        std::string source;
        std::string message;
    };
    const Row rows[] = {
        {"object", labels + "\tEND\n",
         "\"test.src\", line 3003: write error on output file (fatal)\n"},
        {"work file", long_source(MEDIUM_LINES),
         "\"test.src\", line 30004: write error on output file (fatal)\n"},
    };
    Scratch scratch;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path cwd = scratch.dir("run" + std::to_string(n++));
        write_file(cwd / "test.src", row.source);
        RunSetup setup{cwd, {"test.src", "NOPRINT"}, std::nullopt};
        setup.file_size_limit = 40000;
        const Outcome outcome = Assembly(setup).wait();
        EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, row.message);
        EXPECT_TRUE(work_files_in(cwd).empty());
    }
}

TEST(DriverBrokenPipe, DiagnosticsNobodyReadsLeaveTheRunAsItWas) {
    // Writes to the error stream are not checked: the run goes on to its end.
    Scratch scratch;
    const fs::path cwd = scratch.dir("run");
    const fs::path tmp = scratch.dir("tmp");
    std::string source;
    for (int i = 0; i < 2000; ++i)
        source += SECOND_PASS_ERROR;
    write_file(cwd / "test.src", source + "\tEND\n");
    RunSetup setup{cwd, {"test.src"}, tmp.string()};
    setup.error_to_closed_pipe = true;
    Assembly run(setup);
    const Outcome outcome = run.wait();
    EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(work_files_in(tmp).empty());
    EXPECT_EQ(read_file(cwd / "test.obj").size(), fs::file_size(cwd / "test.obj"));
    EXPECT_GT(fs::file_size(cwd / "test.obj"), 4000u);
}

TEST(DriverStandardStreams, ClosedOnesTakeNoFileOfTheRun) {
    // A warning shown in the first parse ($XREF) and one shown in pass 2 (no END):
    // each would have gone into the file that took the closed descriptor.
    struct Row {
        std::vector<int> closed;
        std::string source;
    };
    const Row rows[] = {
        {{2}, "\tNOP\n"},
        {{2}, "$XREF\n\tNOP\n"},
        {{0, 1, 2}, "$XREF\n\tNOP\n"},
        {{1}, "$XREF\n\tNOP\n"},
    };
    Scratch scratch;
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source + " with " + std::to_string(row.closed.size()) + " closed");
        const fs::path reference = scratch.dir("reference" + std::to_string(n));
        const fs::path cwd = scratch.dir("run" + std::to_string(n++));
        write_file(reference / "test.src", row.source);
        write_file(cwd / "test.src", row.source);
        const Outcome expected = Assembly({reference, {"test.src"}, std::nullopt}).wait();
        ASSERT_EQ(expected.status, 0);
        ASSERT_NE(expected.err, "");
        RunSetup setup{cwd, {"test.src"}, std::nullopt};
        setup.closed = row.closed;
        const Outcome outcome = Assembly(setup).wait();
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(read_file(cwd / "test.obj"), read_file(reference / "test.obj"));
        EXPECT_EQ(read_file(cwd / "test.lst"), read_file(reference / "test.lst"));
        EXPECT_TRUE(work_files_in(cwd).empty());
    }
}

TEST(DriverTextInput, CrLfSourceGivesTheObjectAndListingOfItsLfTwin) {
    const std::string crlf =
        read_file(fs::path(KELVAR_SOURCE_DIR) / "tests/golden/text-crlf-source/test.src");
    ASSERT_NE(crlf.find("\r\n"), std::string::npos);
    const std::string lf = std::regex_replace(crlf, std::regex("\r\n"), "\n");
    Scratch scratch;
    std::vector<Outcome> outcomes;
    for (const auto& [name, text] : {std::pair{"crlf", crlf}, std::pair{"lf", lf}}) {
        const fs::path cwd = scratch.dir(name);
        write_file(cwd / "test.src", text);
        outcomes.push_back(Assembly({cwd, {"test.src"}, std::nullopt}).wait());
    }
    EXPECT_EQ(outcomes[0].status, 0);
    EXPECT_EQ(outcomes[0].err, outcomes[1].err);
    for (const char* file : {"test.obj", "test.lst"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(read_file(scratch.root() / "crlf" / file),
                  read_file(scratch.root() / "lf" / file));
    }
}

TEST(DriverErrorCount, ManyErrorsNeverCountBackToZero) {
    // 65536 errors: a 16-bit count that wrapped would read 0 and start pass 1.
    Scratch scratch;
    const fs::path cwd = scratch.dir("run");
    std::string source;
    for (int i = 0; i < 65536; ++i)
        source += "$FOO\n";
    write_file(cwd / "test.src", source + "\tEND\n");
    Assembly run({cwd, {"test.src"}, std::nullopt});
    const Outcome outcome = run.wait();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(fs::exists(cwd / "test.obj"));
    size_t reported = 0;
    for (size_t at = 0;
         (at = outcome.err.find("ILLEGAL CONTROL \"FOO\"\n", at)) != std::string::npos; ++at) {
        ++reported;
    }
    EXPECT_EQ(reported, 65536u);
}

}  // namespace
