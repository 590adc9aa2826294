// Every message of the linker: one table of numbers, severities and texts, the
// reporting of a run, its counts and its exit status.
#pragma once

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

namespace kelvar::link {

// The message numbers; the table in the source gives each its severity and text.
enum Message : int {
    L100 = 100,
    L101 = 101,
    L102 = 102,
    L103 = 103,
    L104 = 104,
    W105 = 105,
    L106 = 106,
    L107 = 107,
    L108 = 108,
    W109 = 109,
    W110 = 110,
    W111 = 111,
    W112 = 112,
    L113 = 113,
    L114 = 114,
    L200 = 200,
    L201 = 201,
    L202 = 202,
    W203 = 203,
    W204 = 204,
    W205 = 205,
    L206 = 206,
    L207 = 207,
    L300 = 300,
    L301 = 301,
    L302 = 302,
    W303 = 303,
    L304 = 304,
    L305 = 305,
    L306 = 306,
    W307 = 307,
    W308 = 308,
    W310 = 310,
    L309 = 309,
    L400 = 400,
    L401 = 401,
    L402 = 402,
    L403 = 403,
    L500 = 500,
    L501 = 501,
    W502 = 502,
    L503 = 503,
    L900 = 900,
    L901 = 901,
    L902 = 902,
    L903 = 903,
    L904 = 904,
    L999 = 999,
};

// One reported message: where it belongs, its finished line and its notes.
struct Diagnostic {
    int number = 0;
    bool error = false;
    std::string line;  // "<where>: error L201: ..."
    std::vector<std::string> notes;
};

// The messages of one run, in the order they were reported.
class Diagnostics {
public:
    // Warnings count as errors; warnings of these numbers are not reported.
    void configure(bool warnings_are_errors, std::set<int> silenced);
    // Reports message `number` at `where` ("file [MODULE]" or "kelvar-link"); the
    // arguments replace the {} fields of its text in order. Returns false when the
    // message was silenced.
    bool report(int number, const std::string& where, const std::vector<std::string>& arguments);
    // A note under the last message reported (nothing when it was silenced).
    void note(const std::string& text);

    int errors() const { return errors_; }
    int warnings() const { return warnings_; }
    const std::vector<Diagnostic>& all() const { return list_; }
    // Every message with its notes, then the closing count line when there was any.
    void write(std::ostream& err) const;
    std::string closing_line() const;

private:
    bool warnings_are_errors_ = false;
    std::set<int> silenced_;
    bool last_silenced_ = false;
    int errors_ = 0;
    int warnings_ = 0;
    std::vector<Diagnostic> list_;
};

// The severity of a message number: true for an error; false for warnings and for
// numbers not in the table.
bool message_is_error(int number);
// The text of a message with its fields filled; empty for a number not in the table.
std::string message_text(int number, const std::vector<std::string>& arguments);

}  // namespace kelvar::link
