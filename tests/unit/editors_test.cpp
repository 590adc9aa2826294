// The editor integration against the real programs: the problem matchers of the VS Code
// package and the Vim errorformat must read kelvar's own diagnostics in all three forms,
// kelvar-mp's and kelvar-link's, and the TextMate grammar must give the source
// language's tokens their scopes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/tokens.h"
#include "symbols/symbol_table.h"
#include "tests/unit/test_files.h"

namespace kelvar {
namespace {

using test::read_file;
using test::split_lines;

namespace fs = std::filesystem;

// The package files are read straight from the source tree, under a root that the build must
// define as KELVAR_SOURCE_DIR; every editor path in these tests is joined onto this one.
const fs::path EDITORS = fs::path(KELVAR_SOURCE_DIR) / "editors";

// ---- a small JSON reader: enough for the package files, strict about their syntax

struct Json {
    // NUL is the starting kind, and two places lean on that: read_value accepts "null" without
    // touching the value, and load_json returns a fresh Json after a failed read, which then
    // differs from the OBJECT a package file must be.
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    // A vector of pairs keeps the members in the order of the text and also keeps a repeated key,
    // where a map would drop one of the two.
    std::vector<std::pair<std::string, Json>> members;

    // Linear search that stops at the first member of that name, so the earlier of two equal keys
    // is found. On a value that is no object the list is empty and the result is null. The pointer
    // leads into this value and lasts as long as it does.
    const Json* get(const std::string& key) const {
        for (const auto& [name, value] : members) {
            if (name == key) return &value;
        }
        return nullptr;
    }
};

// Recursive descent over one cursor, at_. Each reading method moves the cursor past what it
// accepted and returns false at the first fault; nothing is rolled back after that, since a false
// travels up through all callers to document(). One reader therefore serves one call of
// document().
class JsonReader {
public:
    // The text is held by reference, so it must outlive the reader. A temporary string, as the
    // tests pass, lasts to the end of the full expression, which is why document() is called in
    // that same expression; the Json it returns owns its strings.
    explicit JsonReader(const std::string& text) : text_(text) {}

    // The whole text as one value, or nothing when it is not well-formed JSON.
    std::optional<Json> document() {
        Json value;
        if (!read_value(value)) return std::nullopt;
        skip_blanks();
        // Anything but blanks after the value is a fault: "[1] x" reads as a complete array and
        // fails here on the x.
        if (at_ != text_.size()) return std::nullopt;
        return value;
    }

private:
    void skip_blanks() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr)
            ++at_;
    }
    // Blanks before the wanted character are skipped even when it is not there. That does no harm,
    // because whatever is tried next at this place may have blanks before it too.
    bool take(char c) {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Compares at the cursor without skipping blanks, which read_value has done by then. What
    // follows the word is not looked at: for "truex" the x stays behind, and the caller's next
    // take() or the end check in document() refuses it.
    bool take_word(const char* word) {
        const std::size_t length = std::strlen(word);
        if (text_.compare(at_, length, word) != 0) return false;
        at_ += length;
        return true;
    }
    // Appends the decoded characters to `out`, so the caller must hand in an empty string. The
    // opening quote may have blanks before it; from there on every character counts.
    bool read_string(std::string& out) {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            // Raw control characters must be escaped in JSON, so a real tab inside a string is
            // refused. The cast matters where char is signed: the bytes of a UTF-8 letter would be
            // negative, hence below 0x20, and be refused as well.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character of the text has nothing to escape; without this
            // test the next line would read past the end.
            if (at_ == text_.size()) return false;
            const char e = text_[at_++];
            static const std::map<char, char> simple{{'"', '"'},  {'\\', '\\'}, {'/', '/'},
                                                     {'b', '\b'}, {'f', '\f'},  {'n', '\n'},
                                                     {'r', '\r'}, {'t', '\t'}};
            if (const auto found = simple.find(e); found != simple.end()) {
                out += found->second;
            } else if (e == 'u' && at_ + 4 <= text_.size() &&
                       text_.find_first_not_of("0123456789abcdefABCDEF", at_) >= at_ + 4) {
                const unsigned code = std::stoul(text_.substr(at_, 4), nullptr, 16);
                at_ += 4;
                out += code < 0x80 ? static_cast<char>(code) : '?';
            } else {
                return false;
            }
        }
        return false;
    }
    // The first character after the blanks decides the kind, and nested values come back here.
    // `value` must be newly made, because the text, items and members are added to and the kind is
    // left alone for null.
    bool read_value(Json& value) {
        skip_blanks();
        if (at_ == text_.size()) return false;
        const char c = text_[at_];
        if (c == '"') {
            value.kind = Json::STRING;
            return read_string(value.text);
        }
        if (c == '{') {
            ++at_;
            value.kind = Json::OBJECT;
            // The empty object is settled before the loop, since the loop demands a member on each
            // pass. For the same reason a comma before the closing brace is a fault: the next pass
            // finds no key.
            if (take('}')) return true;
            do {
                std::string key;
                Json member;
                if (!read_string(key) || !take(':') || !read_value(member)) return false;
                value.members.emplace_back(key, member);
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++at_;
            value.kind = Json::ARRAY;
            if (take(']')) return true;
            do {
                // Declared inside the loop so that each item starts empty; a reused one would
                // carry the text and items of the item before it.
                Json item;
                if (!read_value(item)) return false;
                value.items.push_back(item);
            } while (take(','));
            return take(']');
        }
        if (take_word("true") || take_word("false")) {
            value.kind = Json::BOOL;
            // The word has been taken, so its last two letters are just behind the cursor: "true"
            // ends in "ue" and "false" in "se". The u alone tells them apart, the e being common
            // to both.
            value.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
            return true;
        }
        if (take_word("null")) return true;
        // A leading zero stands alone in this pattern: of "01" it takes the 0, and the 1 left over
        // makes the caller fail, which is how "[01]" is refused. The expression is static because
        // building a regex is costly and values are many.
        static const std::regex number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
        std::smatch match;
        // A bounded copy keeps the cost of each number independent of the length of the text
        // behind it; a number of more than 40 characters would leave a rest that the caller
        // refuses. It needs a name because `match` holds iterators into it.
        const std::string rest = text_.substr(at_, 40);
        // match_continuous ties the match to the start of `rest`; otherwise the search would run
        // on and find a number further along, accepting whatever stands before it.
        if (!std::regex_search(rest, match, number, std::regex_constants::match_continuous)) {
            return false;
        }
        value.kind = Json::NUMBER;
        value.number = std::stod(match.str());
        at_ += match.length();
        return true;
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

// A malformed file is recorded as a failure but does not stop the test: the caller gets an empty
// value of kind NUL, in which get() finds no member.
Json load_json(const fs::path& path) {
    const std::string text = read_file(path);
    const std::optional<Json> value = JsonReader(text).document();
    if (!value) ADD_FAILURE() << path << " is not well-formed JSON";
    return value.value_or(Json{});
}

TEST(EditorFiles, JsonReaderRefusesFaults) {
    // One fault each: an object left open, a missing value, a comma with no item after it, a
    // missing colon, a raw tab in a string, text after the value, single quotes, and a leading
    // zero.
    for (const char* bad :
         {"{", "{\"a\":}", "[1,]", "{\"a\" 1}", "\"tab\there\"", "[1] x", "{'a':1}", "[01]"}) {
        EXPECT_FALSE(JsonReader(bad).document()) << bad;
    }
    const std::optional<Json> good =
        JsonReader(R"( {"a": [1, -2.5e3, "x\"\u0041"], "b": null} )").document();
    ASSERT_TRUE(good);
    EXPECT_EQ(good->get("a")->items[2].text, "x\"A");
    EXPECT_EQ(good->get("a")->items[1].number, -2500);
}

TEST(EditorFiles, PackageFilesAreWellFormed) {
    for (const char* file : {"vscode/package.json", "vscode/language-configuration.json",
                             "vscode/syntaxes/kelvar.tmLanguage.json"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(load_json(EDITORS / file).kind, Json::OBJECT);
    }
    const Json package = load_json(EDITORS / "vscode/package.json");
    const Json* grammars = package.get("contributes")->get("grammars");
    ASSERT_NE(grammars, nullptr);
    const Json& grammar = grammars->items.at(0);
    // The path in the package is relative to the directory of package.json, hence the join with
    // "vscode" before it is looked up.
    EXPECT_TRUE(fs::exists(EDITORS / "vscode" / grammar.get("path")->text));
    const Json syntax = load_json(EDITORS / "vscode" / grammar.get("path")->text);
    // VS Code ties the grammar to the language by this name, which is written once in the package
    // and once in the grammar file; the two must be changed together.
    EXPECT_EQ(syntax.get("scopeName")->text, grammar.get("scopeName")->text);
}

// What the extension packager asks for before it packages without a warning: a
// repository, a licence file and a list of what to leave out. File locations are
// detected, so that absolute paths and paths relative to the workspace both work.
TEST(EditorFiles, ExtensionPackagesWithoutWarnings) {
    const Json package = load_json(EDITORS / "vscode/package.json");
    const Json* repository = package.get("repository");
    ASSERT_NE(repository, nullptr);
    ASSERT_NE(repository->get("url"), nullptr);
    EXPECT_FALSE(repository->get("url")->text.empty());
    ASSERT_NE(package.get("license"), nullptr);
    EXPECT_TRUE(fs::exists(EDITORS / "vscode/LICENSE"));
    EXPECT_TRUE(fs::exists(EDITORS / "vscode/.vscodeignore"));
    for (const Json& matcher : package.get("contributes")->get("problemMatchers")->items) {
        SCOPED_TRACE(matcher.get("name")->text);
        const Json* location = matcher.get("fileLocation");
        ASSERT_NE(location, nullptr);
        // The location must be an array with the method first. A plain JSON string would leave
        // `items` empty, and this assertion then ends the test before the element is read.
        ASSERT_FALSE(location->items.empty());
        EXPECT_EQ(location->items[0].text, "autoDetect");
    }
}

// ---- running kelvar

struct Output {
    // Stays -1 for a run that did not exit by itself, a value no exit status can take, so a
    // comparison with an expected status fails.
    int status = -1;
    std::string err;
};

Output run_kelvar(const fs::path& directory, const std::string& arguments) {
    const fs::path err = directory / ".stderr";
    const std::string command = "cd '" + directory.string() + "' && env -u COPYRIGHT '" +
                                KELVAR_BINARY + "' " + arguments + " </dev/null 2>'" +
                                err.string() + "' >/dev/null";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not an exit status, and the macros take it apart; the
    // exit status is meaningful only when WIFEXITED holds.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err)};
}

// mkdtemp overwrites the six X in place with a name that was free and creates the directory, so it
// needs a writable buffer and not a literal. On failure the path is empty, which the tests assert
// against before they write anything; removing the directory is left to the caller.
fs::path make_directory() {
    std::string pattern = (fs::temp_directory_path() / "kelvar-editors-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// A faulty source with errors on lines of its own, after the first parse, and warnings
// from the command line; what each diagnostic must be read as.
const char* const FAULTY_SOURCE =
    "\tMOV\tA,@R2\n"
    "\tDB\t1,2\n"
    "X\tEQU\t5\n"
    "X\tEQU\t6\n"
    "\tSJMP\tNoWhere\n"
    "\tEND\n";
// The leading blank separates the controls from the file name they are appended to, and the quotes
// keep the shell from reading the parentheses. The two controls cause warnings 6 and 15, in that
// order.
const char* const FAULTY_CONTROLS = " 'PAGEWIDTH(40)' XREF";

// A diagnostic cut down to what the forms have in common, so that whole lists can be compared,
// order included, whatever the form they were read from.
struct Problem {
    char severity;  // 'E' or 'W'
    int code;
    std::string file;  // empty for the command line
    int line;          // 0 for the command line
    std::string message;
};
bool operator==(const Problem& a, const Problem& b) {
    return a.severity == b.severity && a.code == b.code && a.file == b.file && a.line == b.line &&
           a.message == b.message;
}
// GoogleTest prints the elements of two unequal vectors through this operator; without it a
// failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Problem& p) {
    return out << p.severity << p.code << " [" << p.file << "] " << p.line << ": " << p.message;
}

// The values index FORM_NAMES and FORM_OPTIONS, so the order here and in those arrays must stay
// the same. The options end in a blank because the quoted file name is put directly behind them.
enum Form { STANDARD, COMPACT, GNU };
constexpr Form FORMS[] = {STANDARD, COMPACT, GNU};
const char* const FORM_NAMES[] = {"standard form", "compact form", "GNU form"};
const char* const FORM_OPTIONS[] = {"", "-ne ", "-gnu "};

std::vector<Problem> expected_problems(const std::string& file, Form form) {
    std::vector<Problem> problems{
        {'W', 6, "", 0, "PAGEWIDTH TOO SMALL, SET TO 64"},
        {'W', 15, "", 0, "XREF/NOXREF CONTROLS NOT IMPLEMENTED"},
        {'E', 70, file, 1, "BAD REGISTER"},
        {'E', 7, file, 4, "SYMBOL ALREADY DEFINED"},
        {'E', 18, file, 7, "UNDEFINED SYMBOL: \"NOWHERE\", FIRST REFERENCED AT LINE 5"},
    };
    // The GNU form puts an undefined symbol on its first reference, as written there.
    if (form == GNU) problems.back() = {'E', 18, file, 5, "UNDEFINED SYMBOL: \"NoWhere\""};
    // The compact form writes its messages in lower case, the quoted symbol included. Only the
    // message is changed here; the file name must come back as it was given.
    if (form == COMPACT) {
        for (Problem& p : problems) {
            for (char& c : p.message)
                c = static_cast<char>(std::tolower(c));
        }
    }
    return problems;
}

// The error stream of the faulty source in one form.
std::string faulty_run(const fs::path& directory, const std::string& file, Form form) {
    // The unnamed stream is closed at the end of this statement, so the source is completely on
    // disk before kelvar opens it.
    std::ofstream(directory / file) << FAULTY_SOURCE;
    const Output output =
        run_kelvar(directory, std::string(FORM_OPTIONS[form]) + "'" + file + "'" + FAULTY_CONTROLS);
    // The source holds errors as well as warnings, and the exit status must be 1 in each form; the
    // check is not fatal, so the text is still compared afterwards.
    EXPECT_EQ(output.status, 1);
    return output.err;
}

// ---- the VS Code problem matchers

struct Matcher {
    std::string name;
    std::regex regexp;
    std::map<std::string, int> groups;  // severity, code, file, line, message
};

// Takes the expressions and group numbers from the package itself, so the tests try what VS Code
// will use and not a copy that could drift from it.
std::vector<Matcher> problem_matchers() {
    const Json package = load_json(EDITORS / "vscode/package.json");
    std::vector<Matcher> matchers;
    const Json* list = package.get("contributes")->get("problemMatchers");
    if (list == nullptr) return matchers;
    for (const Json& item : list->items) {
        const Json& pattern = *item.get("pattern");
        Matcher matcher{item.get("name")->text, std::regex(pattern.get("regexp")->text), {}};
        for (const char* key : {"severity", "code", "file", "line", "message"}) {
            // A pattern need not have all five groups, and one it lacks gets no entry in the map.
            // A reader that meets such a matcher must look the key up with find(), as at() would
            // throw.
            if (const Json* group = pattern.get(key)) {
                matcher.groups[key] = static_cast<int>(group->number);
            }
        }
        matchers.push_back(matcher);
    }
    return matchers;
}

TEST(ProblemMatchers, ReadAllThreeDiagnosticForms) {
    const std::vector<Matcher> matchers = problem_matchers();
    // The number of matchers is pinned, so that adding or removing one in the package means
    // looking at this test again.
    ASSERT_EQ(matchers.size(), 5u);
    const fs::path directory = make_directory();
    ASSERT_FALSE(directory.empty());
    // A file name with a blank and a comma, which the patterns must keep whole.
    const std::string file = "faulty, prog.src";
    for (Form form : FORMS) {
        SCOPED_TRACE(FORM_NAMES[form]);
        std::vector<Problem> found;
        for (const std::string& line : split_lines(faulty_run(directory, file, form))) {
            int matches = 0;
            for (const Matcher& matcher : matchers) {
                std::smatch match;
                // regex_match wants the whole line to fit, so a matcher that would pick a
                // diagnostic out of the middle of another line does not count as matching it.
                if (!std::regex_match(line, match, matcher.regexp)) continue;
                ++matches;
                auto group = [&](const char* key) { return match[matcher.groups.at(key)].str(); };
                const std::string line_number = group("line");
                // "E", "ERROR" and "error" all name an error.
                const char severity = static_cast<char>(std::toupper(group("severity").at(0)));
                const std::string code = group("code");
                // Letters sort after digits, so a code that starts with a letter loses it: both
                // "E070" and "070" give 70, since std::stoi reads decimal in spite of the leading
                // zero. An empty line number belongs to the command line and becomes 0, as in the
                // expected list.
                found.push_back({severity, std::stoi(code.substr(code[0] > '9' ? 1 : 0)),
                                 group("file"), line_number.empty() ? 0 : std::stoi(line_number),
                                 group("message")});
            }
            // The copies of source lines and the banner are no diagnostics.
            EXPECT_LE(matches, 1) << line;
        }
        EXPECT_EQ(found, expected_problems(file, form));
    }
    fs::remove_all(directory);
}

// The preprocessor's diagnostics: an error, a warning and an unknown directive, each
// on a line of its own, in either form.
const char* const FAULTY_MP_SOURCE =
    "START:  NOP\n"
    "IF START\n"
    "ENDIF\n"
    "$WARNING(look here)\n"
    "#foo\n"
    "        END\n";

std::vector<Problem> expected_mp_problems(const std::string& file, bool compact) {
    std::vector<Problem> problems{
        {'E', 120, file, 2, "CONDITION CANNOT BE EVALUATED: \"START\" IS A LABEL"},
        {'W', 159, file, 4, "look here"},
        {'E', 130, file, 5, "UNKNOWN DIRECTIVE: #foo"},
    };
    if (compact)
        for (Problem& p : problems)
            for (char& c : p.message)
                c = static_cast<char>(std::tolower(c));
    return problems;
}

// The counterpart of faulty_run for the preprocessor: writes the source, runs it in one form and
// returns the error stream. Here the status is only required to be nonzero, because the source
// contains errors.
std::string faulty_mp_run(const fs::path& directory, const std::string& file, bool compact) {
    std::ofstream(directory / file) << FAULTY_MP_SOURCE;
    const fs::path err = directory / ".stderr";
    const std::string command = "cd '" + directory.string() + "' && '" + KELVAR_MP_BINARY + "' " +
                                (compact ? "-ne " : "") + "'" + file + "' </dev/null 2>'" +
                                err.string() + "' >/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
    return read_file(err);
}

TEST(ProblemMatchers, ReadThePreprocessorsDiagnostics) {
    const std::vector<Matcher> matchers = problem_matchers();
    const fs::path directory = make_directory();
    ASSERT_FALSE(directory.empty());
    const std::string file = "faulty, prog.a51";
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact form" : "standard form");
        std::vector<Problem> found;
        for (const std::string& line : split_lines(faulty_mp_run(directory, file, compact))) {
            for (const Matcher& matcher : matchers) {
                std::smatch match;
                if (!std::regex_match(line, match, matcher.regexp)) continue;
                auto group = [&](const char* key) { return match[matcher.groups.at(key)].str(); };
                // The code group must start with its digits here, as std::stoi would throw on a
                // letter. Matches are not counted: a line taken by two matchers would be pushed
                // twice and make the lists differ.
                found.push_back({group("severity").at(0), std::stoi(group("code")), group("file"),
                                 std::stoi(group("line")), group("message")});
            }
        }
        EXPECT_EQ(found, expected_mp_problems(file, compact));
    }
    fs::remove_all(directory);
}

// Vim reads `errors` into its quickfix list after the `setup` commands; each entry
// becomes a line by the `entry` commands, which add to s:lines.
std::vector<std::string> vim_quickfix(const fs::path& directory, const std::string& errors,
                                      const std::string& setup, const std::string& entry) {
    std::ofstream(directory / "errors.err") << errors;
    // The setup commands come first because cgetfile reads the errors with the errorformat in
    // force at that moment. Unlike cfile it does not jump to the first error, so no source file is
    // opened on the way.
    std::ofstream(directory / "read.vim") << setup << "cgetfile errors.err\n"
                                          << "let s:lines = []\n"
                                          << "for e in getqflist()\n"
                                          << entry << "endfor\n"
                                          << "call writefile(s:lines, 'quickfix.txt')\n"
                                          << "qall!\n";
    // Vim starts without vimrc, plugins or viminfo, so the tester's own settings cannot change the
    // result, and runs the script in silent Ex mode with no terminal. The file names in the script
    // are relative, hence the cd.
    const std::string command =
        "cd '" + directory.string() +
        "' && vim -Nu NONE -i NONE -es -S read.vim </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return split_lines(read_file(directory / "quickfix.txt"));
}

// The quickfix entries as the kelvar compiler plugin of Vim makes them.
std::vector<std::string> kelvar_quickfix(const fs::path& directory, const std::string& errors) {
    // The directory goes to the front of runtimepath so that this compiler plugin is found before
    // one installed elsewhere. The entries that Vim could not read are written too, with valid as
    // 0; a banner or source copy that the errorformat fails to drop therefore shows up as an extra
    // line and fails the comparison.
    return vim_quickfix(
        directory, errors,
        "let &runtimepath = '" + (EDITORS / "vim").string() + ",' . &runtimepath\n" +
            "compiler kelvar\n",
        "  call add(s:lines, join([e.valid, e.type, e.nr, e.lnum, bufname(e.bufnr), e.text], "
        "'|'))\n");
}

// What kelvar_quickfix gives for one problem.
std::string quickfix_line(const Problem& p) {
    // The leading 1 is Vim's mark of a valid entry, and the fields must stand in the order that
    // kelvar_quickfix joins them. The first error of the faulty source gives
    // "1|E|70|1|faulty-prog.src|BAD REGISTER"; a problem of the command line has 0 and an empty
    // name.
    return "1|" + std::string(1, p.severity) + "|" + std::to_string(p.code) + "|" +
           std::to_string(p.line) + "|" + p.file + "|" + p.message;
}

TEST(VimErrorformat, ReadsThePreprocessorsDiagnostics) {
    if (std::system("command -v vim >/dev/null 2>&1") != 0) GTEST_SKIP() << "vim missing";
    const fs::path directory = make_directory();
    ASSERT_FALSE(directory.empty());
    const std::string file = "faulty-prog.a51";
    // Both forms go to Vim in one list, so the one errorformat has to tell them apart line by
    // line. The second run may overwrite the files of the first, as the text has been returned by
    // then.
    const std::string errors =
        faulty_mp_run(directory, file, false) + faulty_mp_run(directory, file, true);
    std::vector<std::string> expected;
    for (bool compact : {false, true})
        for (const Problem& p : expected_mp_problems(file, compact))
            expected.push_back(quickfix_line(p));
    EXPECT_EQ(kelvar_quickfix(directory, errors), expected);
    fs::remove_all(directory);
}

// The linker's messages: one on a source line (the module has line records), one that
// names only the object file and one from the command line.
const char* const FAULTY_LINK_SOURCE =
    "        NAME    X\n"
    "        EXTRN   CODE (VALUE, MISSING)\n"
    "XC      SEGMENT CODE\n"
    "        RSEG    XC\n"
    "        NOP\n"
    "        MOV     A,#VALUE\n"
    "        LCALL   MISSING\n"
    "        END\n";
const char* const LINK_PARTNER_SOURCE =
    "        NAME    Y\n"
    "        PUBLIC  VALUE\n"
    "PSEG    SEGMENT CODE\n"
    "        RSEG    PSEG\n"
    "        DS      100H\n"
    "VALUE:  RET\n"
    "        END\n";

// XC takes 0000H-0005H, so VALUE lies at 0106H; the MOV's immediate byte is at 0002H.
std::vector<Problem> expected_link_problems(const std::string& stem) {
    return {
        {'W', 307, "", 0, "--order names no segment NOPE"},
        {'E', 400, stem + ".src", 6,
         "value 0106H of VALUE does not fit into a byte, at XC+0002H (0002H)"},
        {'E', 201, stem + ".obj", 0, "external MISSING (CODE) is not defined by any module"},
    };
}

// Assembles both modules, then links them; the link needs the two object files, so the assemblies
// must succeed and are checked for status 0. Adding a line to either source, or an instruction
// before the MOV, shifts the line or the addresses in expected_link_problems.
std::string faulty_link_run(const fs::path& directory, const std::string& stem) {
    std::ofstream(directory / (stem + ".src")) << FAULTY_LINK_SOURCE;
    std::ofstream(directory / "y.src") << LINK_PARTNER_SOURCE;
    const fs::path err = directory / ".stderr";
    const std::string cd = "cd '" + directory.string() + "' && ";
    const std::string quiet = " </dev/null >/dev/null 2>&1";
    // This module gets DEBUG and ASMLINEINFO because a message about it has to be placed on a
    // source line; y.src is assembled without them. The stem is quoted since one test uses a name
    // with a blank.
    EXPECT_EQ(std::system((cd + "'" + KELVAR_BINARY + "' '" + stem +
                           ".src' DEBUG ASMLINEINFO NOPRINT" + quiet)
                              .c_str()),
              0);
    EXPECT_EQ(std::system((cd + "'" + KELVAR_BINARY + "' y.src NOPRINT" + quiet).c_str()), 0);
    // No segment is called NOPE, which brings the warning. The faulty module is named before
    // y.obj, and the expected addresses have its segment XC at 0000H with PSEG behind it.
    const std::string link = cd + "'" + KELVAR_LINK_BINARY + "' --order CODE=NOPE '" + stem +
                             ".obj' y.obj </dev/null >/dev/null 2>'" + err.string() + "'";
    EXPECT_NE(std::system(link.c_str()), 0);
    return read_file(err);
}

TEST(ProblemMatchers, ReadTheLinkersMessages) {
    const std::vector<Matcher> matchers = problem_matchers();
    const fs::path directory = make_directory();
    ASSERT_FALSE(directory.empty());
    const std::string stem = "faulty x";
    std::vector<Problem> found;
    for (const std::string& line : split_lines(faulty_link_run(directory, stem))) {
        int matches = 0;
        for (const Matcher& matcher : matchers) {
            std::smatch match;
            if (!std::regex_match(line, match, matcher.regexp)) continue;
            ++matches;
            // The matcher of messages without a source line has no line group.
            auto group = [&](const char* key) {
                const auto at = matcher.groups.find(key);
                return at == matcher.groups.end() ? std::string() : match[at->second].str();
            };
            const std::string line_number = group("line");
            // The linker's words are in lower case, so the severity is raised to the E or W of the
            // expected list. Its code has one character ahead of the number, which is cut off
            // before the conversion.
            found.push_back({static_cast<char>(std::toupper(group("severity").at(0))),
                             std::stoi(group("code").substr(1)), group("file"),
                             line_number.empty() ? 0 : std::stoi(line_number), group("message")});
        }
        // The notes and the count line are no messages of their own.
        EXPECT_LE(matches, 1) << line;
    }
    EXPECT_EQ(found, expected_link_problems(stem));
    fs::remove_all(directory);
}

TEST(VimErrorformat, ReadsTheLinkersMessages) {
    if (std::system("command -v vim >/dev/null 2>&1") != 0) GTEST_SKIP() << "vim missing";
    const fs::path directory = make_directory();
    ASSERT_FALSE(directory.empty());
    const std::string stem = "faulty-x";
    const std::string errors = faulty_link_run(directory, stem);
    // The linker writes "error" and "warning" in lower case, and so Vim keeps the type.
    std::vector<std::string> expected;
    // Taken by value because the severity is changed; the expected line for the warning then
    // begins with "1|w|307|0|".
    for (Problem p : expected_link_problems(stem)) {
        p.severity = static_cast<char>(std::tolower(p.severity));
        expected.push_back(quickfix_line(p));
    }
    EXPECT_EQ(kelvar_quickfix(directory, errors), expected);
    fs::remove_all(directory);
}

// ---- the Vim errorformat, read by Vim itself when it is installed

TEST(VimErrorformat, ReadsAllThreeDiagnosticForms) {
    if (std::system("command -v vim >/dev/null 2>&1") != 0) GTEST_SKIP() << "vim missing";
    const fs::path directory = make_directory();
    ASSERT_FALSE(directory.empty());
    const std::string file = "faulty-prog.src";
    // The three runs share one source file and one error file, which is possible because each call
    // has read its text back before it returns. The joined text keeps the order of FORMS, in which
    // the expected lines are built.
    const std::string errors = faulty_run(directory, file, STANDARD) +
                               faulty_run(directory, file, COMPACT) +
                               faulty_run(directory, file, GNU);
    std::vector<std::string> expected;
    for (Form form : FORMS)
        for (const Problem& p : expected_problems(file, form))
            expected.push_back(quickfix_line(p));
    EXPECT_EQ(kelvar_quickfix(directory, errors), expected);
    fs::remove_all(directory);
}

// ---- the GNU form as tools made for compilers read it

// The file-located problems of the GNU form: what a reader of "file:line: message"
// must find, the message being the rest of the line.
std::vector<std::string> gnu_located(const std::string& file) {
    // Problems of the command line have no "file:line:" in front and are left out, so three of the
    // five remain. The code is padded to three digits and put in brackets at the end: the first
    // line is "faulty-prog.src|1|error: BAD REGISTER [E070]".
    std::vector<std::string> lines;
    for (const Problem& p : expected_problems(file, GNU)) {
        if (p.line == 0) continue;
        char code[8];
        std::snprintf(code, sizeof code, "%c%03d", p.severity, p.code);
        lines.push_back(p.file + "|" + std::to_string(p.line) + "|" +
                        (p.severity == 'E' ? "error" : "warning") + ": " + p.message + " [" + code +
                        "]");
    }
    return lines;
}

// The pattern of compilers' problem matchers and CI annotators, the column optional.
TEST(GnuForm, ReadByAGccStyleExpression) {
    // The file name is matched lazily, so it ends at the first colon that is followed by a number
    // and another colon. Group 3 is the column, which is not compared; group 4 runs from the word
    // error or warning to the end of the line and takes in the bracketed code.
    const std::regex gcc(R"(^(.*?):(\d+):(?:(\d+):)?\s+((?:fatal\s+)?(?:warning|error):\s+.*)$)");
    const fs::path directory = make_directory();
    ASSERT_FALSE(directory.empty());
    const std::string file = "faulty-prog.src";
    std::vector<std::string> found;
    for (const std::string& line : split_lines(faulty_run(directory, file, GNU))) {
        std::smatch match;
        if (std::regex_match(line, match, gcc))
            found.push_back(match[1].str() + "|" + match[2].str() + "|" + match[4].str());
    }
    EXPECT_EQ(found, gnu_located(file));
    fs::remove_all(directory);
}

// Vim with no settings at all: its default errorformat takes "file:line:message".
TEST(GnuForm, ReadByVimsDefaultErrorformat) {
    if (std::system("command -v vim >/dev/null 2>&1") != 0) GTEST_SKIP() << "vim missing";
    const fs::path directory = make_directory();
    ASSERT_FALSE(directory.empty());
    const std::string file = "faulty-prog.src";
    // "set errorformat&" restores Vim's built-in value. That format has no rules to drop the other
    // lines, which stay in the list as invalid entries, so the script filters by e.valid; trim
    // removes the blank after the colon from the text.
    const std::vector<std::string> found =
        vim_quickfix(directory, faulty_run(directory, file, GNU), "set errorformat&\n",
                     "  if e.valid\n"
                     "    call add(s:lines, join([bufname(e.bufnr), e.lnum, trim(e.text)], '|'))\n"
                     "  endif\n");
    EXPECT_EQ(found, gnu_located(file));
    fs::remove_all(directory);
}

// ---- the TextMate grammar, run by a small tokenizer of its single-match rules

struct Rule {
    // A rule either has an expression of its own, with scopes for its groups, or stands for the
    // list in `patterns`; first_match looks at that list only when there is no expression.
    std::string name;
    std::optional<std::regex> match;
    std::map<int, std::pair<std::string, std::vector<Rule>>> captures;  // name, patterns
    std::vector<Rule> patterns;                                         // a rule of rules
};

// Oniguruma's leading "(?i)" becomes std::regex's icase flag; the rest of every
// expression must mean the same in both.
std::regex compile(std::string expression) {
    auto flags = std::regex::ECMAScript;
    // With position 0, rfind tests just the beginning of the string, so this is a prefix test.
    // "(?i)mov" becomes "mov" with icase set; the flag holds for the whole expression, which fits
    // a "(?i)" at its start.
    if (expression.rfind("(?i)", 0) == 0) {
        expression.erase(0, 4);
        flags |= std::regex::icase;
    }
    return std::regex(expression, flags);
}

// Declared ahead because make_rules and make_rule call each other: a rule may contain lists of
// rules, in its patterns and in its captures.
Rule make_rule(const Json& json, const Json& repository, int depth = 0);

std::vector<Rule> make_rules(const Json* list, const Json& repository, int depth) {
    std::vector<Rule> rules;
    // A missing list counts as an empty one, so callers can pass on the result of get() for an
    // optional key without a test.
    if (list == nullptr) return rules;
    for (const Json& item : list->items)
        rules.push_back(make_rule(item, repository, depth));
    return rules;
}

Rule make_rule(const Json& json, const Json& repository, int depth) {
    Rule rule;
    // Includes are expanded in place, so a rule that includes itself would go on without end; the
    // limit turns that into a failed test. Nested patterns and captures count as levels too, so a
    // grammar that is rightly nested deeper would need a higher limit.
    if (depth > 8) {
        ADD_FAILURE() << "includes nest too deep";
        return rule;
    }
    if (const Json* include = json.get("include")) {
        // An include is written with a "#" before the name of the repository rule, and the first
        // character is cut off to get the key. The rule found takes the place of the including
        // one, whose other keys are not read.
        const Json* target = repository.get(include->text.substr(1));
        if (target == nullptr) {
            ADD_FAILURE() << "no rule " << include->text;
            return rule;
        }
        return make_rule(*target, repository, depth + 1);
    }
    // The tokenizer below works within one line and knows no begin/end pairs. A rule of that kind
    // would be passed over without a word, so it is reported here.
    EXPECT_EQ(json.get("begin"), nullptr) << "the grammar's rules are single matches";
    if (const Json* name = json.get("name")) rule.name = name->text;
    if (const Json* match = json.get("match")) rule.match = compile(match->text);
    if (const Json* captures = json.get("captures")) {
        for (const auto& [number, capture] : captures->members) {
            const Json* name = capture.get("name");
            // The keys of "captures" are group numbers written as strings. A capture without a
            // name is stored with an empty one: it yields no token itself, but its patterns are
            // still applied to the text of the group.
            rule.captures[std::stoi(number)] = {
                name ? name->text : "", make_rules(capture.get("patterns"), repository, depth + 1)};
        }
    }
    rule.patterns = make_rules(json.get("patterns"), repository, depth + 1);
    return rule;
}

struct Token {
    std::string text;
    std::string scope;
};

// The earliest match of a rule (or of its patterns) at or after `from`.
bool first_match(const Rule& rule, const std::string& line, std::size_t from, std::smatch& match,
                 const Rule*& matched) {
    // When `from` is not the start of the line, match_prev_avail lets the expression look at the
    // character before it. Without the flag, ^ would match in mid-line and \b would see a word
    // start in the middle of a word. The positions in `match` count from `from`, not from the
    // start of the line.
    if (rule.match) {
        const auto flags =
            from > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
        if (!std::regex_search(line.begin() + static_cast<long>(from), line.end(), match,
                               *rule.match, flags)) {
            return false;
        }
        matched = &rule;
        return true;
    }
    bool found = false;
    for (const Rule& inner : rule.patterns) {
        std::smatch candidate;
        const Rule* which = nullptr;
        if (!first_match(inner, line, from, candidate, which)) continue;
        // Only a strictly earlier match replaces the one held, so of two rules that match at the
        // same character the one listed first wins, as in TextMate. With matches at 8, 3 and 3 the
        // second rule is taken. The positions can be compared because every candidate was searched
        // from the same `from`.
        if (!found || candidate.position(0) < match.position(0)) {
            match = candidate;
            matched = which;
            found = true;
        }
    }
    return found;
}

void tokenize(const std::vector<Rule>& rules, const std::string& line, std::vector<Token>& out) {
    // A nameless rule around the list lets first_match choose among them all. It is a local that
    // lives to the end of the function, so the `rule` pointer found below stays valid while its
    // captures are read.
    Rule all;
    all.patterns = rules;
    for (std::size_t at = 0; at < line.size();) {
        std::smatch match;
        const Rule* rule = nullptr;
        if (!first_match(all, line, at, match, rule)) break;
        // position(0) counts from `at`, where the search began, so `at` is added to get the place
        // in the line.
        const std::size_t start = at + static_cast<std::size_t>(match.position(0));
        // The token of the whole match goes in before those of its captures. When both have the
        // same text, scope_of, which takes the first, returns the scope of the rule.
        if (!rule->name.empty()) out.push_back({match.str(0), rule->name});
        for (const auto& [number, capture] : rule->captures) {
            if (!match[number].matched) continue;
            if (!capture.first.empty()) out.push_back({match[number].str(), capture.first});
            // The text of a group is tokenized as a line by itself, so ^ matches at its start and
            // the characters around it in the real line are not seen. With no patterns for the
            // group the call ends at once.
            tokenize(capture.second, match[number].str(), out);
        }
        // Goes on behind the match, but by at least one character: a match of length 4 at 8
        // continues at 12, an empty one at 8 continues at 9. Without the minimum an empty match
        // would be found again at the same place for ever.
        at = start + std::max<std::size_t>(match.length(0), 1);
    }
}

class Grammar : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so each builds its rules afresh. The rules hold copies
    // of all they need, so the Json may go when this returns; a failed assertion here keeps the
    // test body from running.
    void SetUp() override {
        const Json grammar = load_json(EDITORS / "vscode/syntaxes/kelvar.tmLanguage.json");
        const Json* repository = grammar.get("repository");
        ASSERT_NE(repository, nullptr);
        rules_ = make_rules(grammar.get("patterns"), *repository, 0);
    }
    // The scope of the first token spelled `text`, or "" when it has none.
    std::string scope_of(const std::string& line, const std::string& text) const {
        std::vector<Token> tokens;
        tokenize(rules_, line, tokens);
        for (const Token& token : tokens) {
            if (token.text == text) return token.scope;
        }
        // Tokens are added only with a non-empty scope, so an empty result can mean nothing but
        // that no token has exactly this text.
        return "";
    }
    std::vector<Rule> rules_;
};

TEST_F(Grammar, ScopesOfTheSourceLanguage) {
    struct Case {
        const char* line;
        const char* text;
        const char* scope;
    };
    // The text must equal a whole token, and the first one in the line counts: for LOOP that is
    // the label, not the operand. The numbers test the suffixes against hex digits: 1BH and 12DH
    // are hex although 1B and 12D could end as binary and decimal, 10B is binary, and 19Q is
    // illegal because 9 is no octal digit.
    const Case cases[] = {
        {"LOOP:   DJNZ    R7,LOOP ; again", "LOOP", "entity.name.label.asm51"},
        {"LOOP:   DJNZ    R7,LOOP ; again", "DJNZ", "keyword.other.instruction.asm51"},
        {"LOOP:   DJNZ    R7,LOOP ; again", "R7", "variable.language.register.asm51"},
        {"LOOP:   DJNZ    R7,LOOP ; again", "; again", "comment.line.semicolon.asm51"},
        {"l1: l2: nop", "l2", "entity.name.label.asm51"},
        {"        mov     a,#0FFH", "mov", "keyword.other.instruction.asm51"},
        {"        mov     a,#0FFH", "0FFH", "constant.numeric.hex.asm51"},
        {"        mov     a,#0FFH", "#", "keyword.operator.immediate.asm51"},
        {"        DB      0x1F,37Q,37o,11111B,31D,31", "0x1F", "constant.numeric.hex.asm51"},
        {"        DB      0x1F,37Q,37o,11111B,31D,31", "37Q", "constant.numeric.octal.asm51"},
        {"        DB      0x1F,37Q,37o,11111B,31D,31", "37o", "constant.numeric.octal.asm51"},
        {"        DB      0x1F,37Q,37o,11111B,31D,31", "11111B", "constant.numeric.binary.asm51"},
        {"        DB      0x1F,37Q,37o,11111B,31D,31", "31D", "constant.numeric.decimal.asm51"},
        {"        DB      0x1F,37Q,37o,11111B,31D,31", "31", "constant.numeric.decimal.asm51"},
        {"        DB      1BH,12DH,10B", "1BH", "constant.numeric.hex.asm51"},
        {"        DB      1BH,12DH,10B", "12DH", "constant.numeric.hex.asm51"},
        {"        DB      1BH,12DH,10B", "10B", "constant.numeric.binary.asm51"},
        {"        DB      19Q", "19Q", "invalid.illegal.numeric.asm51"},
        {"        MOV     A,FFH", "FFH", ""},  // a name, not a number
        {"        DB      'It''s;', 0", "'It''s;'", "string.quoted.single.asm51"},
        {"        DB      \"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\"", "string.quoted.double.asm51"},
        {"        DB      'a:b'", "'a:b'", "string.quoted.single.asm51"},
        {"        DB      'open", "'open", "invalid.illegal.unterminated-string.asm51"},
        {"$TITLE(A(B))) NOLIST ; c", "TITLE", "keyword.control.asm51"},
        {"$TITLE(A(B))) NOLIST ; c", "(A(B)))", "string.unquoted.argument.asm51"},
        {"$TITLE(A(B))) NOLIST ; c", "NOLIST", "keyword.control.asm51"},
        {"$TITLE(A(B))) NOLIST ; c", "; c", "comment.line.semicolon.asm51"},
        {"        JZ      $", "$", "variable.language.location-counter.asm51"},
        {" $NOLIST", "NOLIST", ""},  // not in column 1: no control line
        {"#line 100 \"main.a51\"", "line", "keyword.control.directive.line.asm51"},
        {"#line 100 \"main.a51\"", "100", "constant.numeric.decimal.asm51"},
        {"# 12 \"main.a51\"", "\"main.a51\"", "string.quoted.asm51"},
        {"VAR     DATA    30H", "DATA", "storage.type.segment.asm51"},
        {"        MOV     A,#HIGH X SHL 2", "HIGH", "keyword.operator.word.asm51"},
        {"        MOV     A,#HIGH X SHL 2", "SHL", "keyword.operator.word.asm51"},
        {"        MOV     A,#X<>2", "<>", "keyword.operator.asm51"},
        {"        SETB    ACC.7", "ACC", "support.variable.predefined.asm51"},
        {"        SETB    ACC.7", ".", "keyword.operator.asm51"},
        {"        ?LINE   12", "?LINE", "keyword.other.directive.debug.asm51"},
        {"SETX    SET     1", "SETX", ""},
        {"SETX    SET     1", "SET", "keyword.other.directive.asm51"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scope_of(c.line, c.text), c.scope) << c.line << "  [" << c.text << "]";
    }
}

// Every predefined name of the assembler has the scope of its group.
TEST_F(Grammar, EveryPredefinedName) {
    using namespace tok;
    // Called before the first record is asked for; the loop then walks through all
    // PREDEFINED_COUNT records, so a name added to the assembler but not to the grammar fails
    // here.
    link_predefined_names();
    for (int i = 0; i < PREDEFINED_COUNT; ++i) {
        const Symbol* record = predefined_record(i);
        ASSERT_NE(record, nullptr);
        // For a predefined name `flags` is compared with the token codes of core/tokens.h. Several
        // groups are tested as ranges, such as OP_NONE to OP_MOV, so they depend on the order of
        // the codes there: one inserted inside a range joins that group.
        const int token = record->flags;
        std::string scope = "keyword.other.directive.asm51";
        // Tested before the token ranges, so a name with a memory type gets the variable scope
        // whatever its token is. A name that fits no branch keeps the directive scope set above.
        if (record->mem_type != 0) {
            scope = "support.variable.predefined.asm51";
        } else if (token >= OP_NONE && token <= OP_MOV) {
            scope = "keyword.other.instruction.asm51";
        } else if (token >= A && token <= AREG) {
            scope = "variable.language.register.asm51";
        } else if ((token >= EQ && token <= BANK)) {
            scope = "keyword.operator.word.asm51";
        } else if (token == SEGATTR || token == OVERLAY || token == SEGTYPE || token == NUMBER) {
            scope = "storage.type.segment.asm51";
        } else if (token == DOLLAR) {
            scope = "variable.language.location-counter.asm51";
        } else if (token == QSYMB || token == QLINE || token == QFILE) {
            scope = "keyword.other.directive.debug.asm51";
        }
        // The blanks keep the name out of column 1, where "$" would open a control line and not be
        // the location counter.
        EXPECT_EQ(scope_of(std::string("        ") + record->name, record->name), scope)
            << record->name;
    }
}

}  // namespace
}  // namespace kelvar
