// Each line goes through the same steps, in this order: a false branch (only
// conditionals count), '#' directives, '$' control lines, conditional directives, a
// macro definition, a repetition block, a macro call, END, and otherwise an ordinary
// line that is passed on after #define substitution and whose definitions are noted.
#include "preprocessor/processor.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/control_names.h"
#include "core/platform.h"
#include "core/sfr_lines.h"
#include "core/version.h"
#include "preprocessor/conditionals.h"
#include "preprocessor/expressions.h"
#include "preprocessor/line_scanner.h"
#include "preprocessor/macros.h"
#include "preprocessor/mp_diagnostics.h"
#include "preprocessor/mp_symbols.h"
#include "preprocessor/options.h"
#include "preprocessor/output.h"
#include "preprocessor/run_assembler.h"
#include "preprocessor/source_files.h"

namespace kelvar::mp {
namespace {

// The source file counts as one level, so include_file() allows 32 files nested below it; up to 64
// expansions may be open at once. The last limit bounds the recursion of #define substitution.
constexpr std::size_t MAX_INCLUDE_DEPTH = 32;
constexpr std::size_t MAX_EXPANSION_DEPTH = 64;
constexpr std::size_t MAX_DEFINE_DEPTH = 32;

// One control of a '$' line.
struct Control {
    std::string name;
    std::optional<std::string> argument;
    std::string text;  // as written
};

// A source of lines: a file, or an expansion of a macro or repetition block.
struct Frame {
    bool file = true;
    // Taken from a counter and not reused within a run. Open conditionals and a running collection
    // carry it, which is how finish_frame() finds what this frame left open.
    int id = 0;
    // A file: its lines, the name markers give it and the shift set by an input marker.
    std::shared_ptr<const std::vector<LogicalLine>> lines;
    std::string display;
    // Names the real file for the cycle check; an input marker changes display but not this.
    std::string resolved;
    long line_shift = 0;
    // An expansion: the body, the names substituted in each iteration, where it was
    // called from, and whether it ends the NOLIST region of a NOGEN expansion.
    std::shared_ptr<const std::vector<BodyLine>> body;
    // One list of name and text pairs for each pass through the body: a macro call has one list,
    // REPT 3 has three.
    std::vector<std::vector<std::pair<std::string, std::string>>> iterations;
    std::size_t iteration = 0;
    std::string name;  // the macro's name; empty for a repetition
    Place call;
    std::optional<Place> call_line;  // --call-lines: every line gets this origin
    bool nolist = false;
    // Set by EXITM or when the nesting limit is hit. next_line() then gives no more lines,
    // remaining iterations included, and finish_frame() stays silent about blocks left open.
    bool exited = false;
    // Owns the text that a Line refers to; the next call of next_line() for this frame overwrites
    // it.
    std::string current;  // the expansion's line being processed
    // Passed to the include search as the place of the including file; an expansion takes the
    // directory of the file that defined the macro or block.
    std::string directory;
    std::size_t next = 0;
    // The controls of a '$' line still to run after the include it named: they run
    // when the included file ends, so the controls of one line act in written order.
    std::vector<Control> pending_controls;
    Place pending_place;
};

// A line as the dispatch takes it.
// The text is the frame's own (a file's line, or the expansion's current line), which
// stays in place while the line is processed: frames live in a deque.
struct Line {
    const std::string& text;
    Place origin;
};

// A definition or block being collected up to its ENDM.
struct Collection {
    enum class What { Macro, Rept, Irp, Irpc } what;
    std::shared_ptr<Macro> macro;
    // Counts open blocks, this one included: nested MACRO, REPT, IRP and IRPC lines raise it and
    // each ENDM lowers it, so only the matching ENDM ends the collection.
    int depth = 1;
    // The id of the frame the opening line came from. The ENDM must come from the same frame,
    // otherwise finish_frame() reports 107.
    int frame = 0;
    std::string opening;  // the MACRO/REPT line, for error 107
    Place opened;
    // True until the first line that is neither blank, a comment nor LOCAL; after it a LOCAL line
    // is plain body text.
    bool locals_allowed = true;
    std::vector<std::vector<std::pair<std::string, std::string>>> iterations;
    std::string iteration_name;
};

// A file read once per run: its lines and its resolved name. An include of it again
// (a header included by several modules, or from a macro body) reads nothing.
struct ReadFile {
    std::shared_ptr<const std::vector<LogicalLine>> lines;
    std::string resolved;
};

enum class CondListing { Cond, NoCond };

// Everything that lasts for one run of this code. mp_main() replaces it whole, so a second run in
// the same process starts empty.
struct ProcessorState {
    Settings settings;
    SearchRules rules;
    // A stack with the innermost source of lines at the back. A deque keeps references to the
    // other frames valid when one is pushed or popped at the end, which run_controls() relies on.
    std::deque<Frame> frames;
    int next_frame_id = 1;
    // While this is set, process() hands each line to collect() and no directive in it is acted
    // on.
    std::optional<Collection> collection;
    bool ended = false;
    bool warned_after_end = false;
    bool nogen = false;
    CondListing cond_listing = CondListing::Cond;
    std::vector<std::string> files_read;  // for the dependency rule and error 134
    std::vector<std::string> resolved_read;
    std::vector<std::string> predefined_warned;  // files that had warning 157
    // Keyed by the path as the search gave it. Map nodes do not move, so pointers to its entries
    // stay valid as files are added.
    std::map<std::string, ReadFile> read_files;
};
ProcessorState state;

// --- helpers -----------------------------------------------------------------

std::vector<std::pair<Place, std::string>> call_notes() {
    // Runs from the innermost frame outwards. Repetition blocks have no name and are left out, so
    // an error in a REPT inside a macro M names only M.
    std::vector<std::pair<Place, std::string>> notes;
    for (auto frame = state.frames.rbegin(); frame != state.frames.rend(); ++frame)
        if (!frame->file && !frame->name.empty())
            notes.emplace_back(frame->call, upper(frame->name));
    return notes;
}

void error_at(int number, const std::string& argument, const Place& place) {
    report(number, argument, place, call_notes());
}

// Called after the line that caused a warning has been written, so the comment follows that line.
// Taking the warnings also clears them, so each is written once.
void flush_warnings() {
    for (const std::string& line : take_warning_lines()) {
        std::string comment = ";" + line;
        if (comment.size() > MAX_LINE_LENGTH) comment.resize(MAX_LINE_LENGTH);
        write_extra(comment);
    }
}

void emit(const std::string& text, const Place& origin) {
    write_line(text, origin);
    flush_warnings();
}

// A line that is only a comment in the output; cut to the line limit.
void emit_comment(const std::string& text, const Place& origin) {
    write_line(text, origin, ';', MAX_LINE_LENGTH - 1);
    flush_warnings();
}

// `changed`: the text is not the line as read (substitution made it), so the input
// check has not seen it.
void emit_code(const std::string& text, const Place& origin, bool changed) {
    if (changed && text.size() > MAX_LINE_LENGTH) error_at(105, " AFTER EXPANSION", origin);
    emit(text, origin);
}

int expansion_depth() {
    int depth = 0;
    for (const Frame& frame : state.frames)
        depth += frame.file ? 0 : 1;
    return depth;
}

int include_depth() {
    int depth = 0;
    for (const Frame& frame : state.frames)
        depth += frame.file ? 1 : 0;
    return depth;
}

// --- #define substitution and conditions --------------------------------------

std::string substitute_defines(const std::string& text, std::vector<std::string>& active,
                               std::size_t depth) {
    // Copies the text token by token and replaces names outside quotes and comments, going into
    // each replacement in turn. active holds the names being replaced, so a name met inside its
    // own text stays as it is: with A defined as B+1 and B as A, the text A becomes A+1.
    if (!any_texts() || depth > MAX_DEFINE_DEPTH) return text;
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
            ++i;
            continue;
        }
        if (c == ';') {
            out += text.substr(i);
            break;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            ++i;
            continue;
        }
        // A number is taken whole, so the FFH of 0FFH is not looked up as a name.
        if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t end = i + 1;
            while (end < text.size() && is_name_char(text[end]))
                ++end;
            out += text.substr(i, end - i);
            i = end;
            continue;
        }
        if (is_name_start(c)) {
            std::size_t end = i + 1;
            while (end < text.size() && is_name_char(text[end]))
                ++end;
            const std::string name = text.substr(i, end - i);
            const std::string* replacement = text_of(name);
            bool blocked = false;
            for (const std::string& open : active)
                blocked = blocked || same_word(open, name);
            // Once the result of this level has passed the line limit no more names are replaced
            // in it, which holds back texts that multiply, such as A as B B and B as C C.
            if (replacement && !blocked && out.size() <= MAX_LINE_LENGTH) {
                active.push_back(name);
                out += substitute_defines(*replacement, active, depth + 1);
                active.pop_back();
            } else {
                out += name;
            }
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Whether a name of the line's code is a #define text; most lines name none.
bool names_a_text(const std::string& text, std::size_t code_end) {
    // Splits the text as the substitution does, into names, numbers and quoted strings, so a name
    // inside a string or a number does not count. It stops at the first hit.
    bool any = false;
    for (std::size_t i = 0; i < code_end && !any;) {
        if (is_name_start(text[i])) {
            std::size_t end = i + 1;
            while (end < code_end && is_name_char(text[end]))
                ++end;
            any = text_of(std::string_view(text).substr(i, end - i)) != nullptr;
            i = end;
        } else if (is_digit(text[i])) {
            while (i < code_end && is_name_char(text[i]))
                ++i;
        } else if (text[i] == '\'' || text[i] == '"') {
            const char quote = text[i++];
            while (i < code_end && text[i] != quote)
                ++i;
            ++i;
        } else {
            ++i;
        }
    }
    return any;
}

std::string substitute_defines(const std::string& text) {
    // A line that names no text is returned after one scan, without being rebuilt.
    if (!names_a_text(text, comment_start(text))) return text;
    std::vector<std::string> active;
    return substitute_defines(text, active, 0);
}

NameValue condition_lookup(std::string_view name) {
    return lookup_symbol(name);
}

// `defined NAME` and `defined(NAME)` of #if and #elif become 0FFFFH or 0.
std::string replace_defined(const std::string& text) {
    // Must run before #define substitution, which would otherwise replace the name being asked
    // about: with X defined as 5, defined(X) would become defined(5). A form without a name or a
    // closing parenthesis is left unchanged for evaluate() to judge. Macros count as defined as
    // well.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (is_name_start(text[i])) {
            std::size_t end = i + 1;
            while (end < text.size() && is_name_char(text[end]))
                ++end;
            const std::string word = text.substr(i, end - i);
            if (same_word(word, "defined")) {
                std::size_t at = end;
                while (at < text.size() && is_blank(text[at]))
                    ++at;
                const bool paren = at < text.size() && text[at] == '(';
                if (paren) ++at;
                while (at < text.size() && is_blank(text[at]))
                    ++at;
                std::size_t stop = at;
                while (stop < text.size() && is_name_char(text[stop]))
                    ++stop;
                if (stop > at) {
                    const std::string name = text.substr(at, stop - at);
                    std::size_t close = stop;
                    while (close < text.size() && is_blank(text[close]))
                        ++close;
                    if (!paren || (close < text.size() && text[close] == ')')) {
                        const bool known = symbol_known(name) || find_macro(name) != nullptr;
                        out += known ? "0FFFFH" : "0";
                        i = paren ? close + 1 : stop;
                        continue;
                    }
                }
            }
            out += word;
            i = end;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// Evaluates a condition; on failure reports the error (unless `quiet`) and gives
// false. `failed` tells the caller which kind of failure it was.
bool condition_value(const std::string& text, const Place& place, int* failed = nullptr) {
    const std::string expanded = substitute_defines(text);
    const Evaluation result = evaluate(expanded, condition_lookup, true);
    // Only the low 16 bits count, so a result of 10000H is false.
    if (result.ok) return static_cast<std::uint16_t>(result.value) != 0;
    if (failed) {
        *failed = result.error;
        return false;
    }
    error_at(result.error, result.argument, place);
    return false;
}

// --- frames ----------------------------------------------------------------

std::optional<Line> next_line(Frame& frame) {
    if (frame.file) {
        if (frame.next >= frame.lines->size()) return std::nullopt;
        const LogicalLine& line = (*frame.lines)[frame.next++];
        return Line{line.text, Place{frame.display, line.line + frame.line_shift}};
    }
    if (frame.exited) return std::nullopt;
    // Steps to the next iteration at the end of the body. With a body of two lines and three
    // iterations the calls give six lines and then nothing; an empty body runs through its
    // iterations here without giving one.
    while (frame.next >= frame.body->size()) {
        if (frame.iteration + 1 >= frame.iterations.size()) return std::nullopt;
        ++frame.iteration;
        frame.next = 0;
    }
    const BodyLine& body = (*frame.body)[frame.next++];
    static const std::vector<std::pair<std::string, std::string>> no_names;
    const auto& names = frame.iterations.empty() ? no_names : frame.iterations[frame.iteration];
    // Body lines are stored unsubstituted; the names of the current iteration go in only now.
    frame.current = substitute(body.text, names);
    const Place& origin = frame.call_line ? *frame.call_line : body.origin;
    // Arguments holding parameters of an outer call can double a line at every level:
    // an overlong line is cut at once, which also keeps such growth from running away.
    if (frame.current.size() > MAX_LINE_LENGTH) {
        error_at(105, " AFTER EXPANSION", origin);
        frame.current.resize(MAX_LINE_LENGTH);
    }
    return Line{frame.current, origin};
}

void finish_frame() {
    Frame& frame = state.frames.back();
    const Place end_place =
        frame.file ? Place{frame.display, static_cast<long>(frame.lines->size())} : frame.call;
    // A block must end in the frame that opened it: without this check the collection would go on
    // swallowing lines of the calling file.
    if (state.collection && state.collection->frame == frame.id) {
        error_at(107, state.collection->opening, state.collection->opened);
        state.collection.reset();
    }
    // The conditionals of the frame are closed even after EXITM, so they cannot affect the lines
    // that follow; only the messages are left out then.
    const std::vector<std::string> open = close_frame_conditionals(frame.id);
    if (!frame.exited)
        for (const std::string& block : open)
            error_at(127, block, end_place);
    // Copied because pop_back() destroys the frame. $RESTORE must come after the last line of the
    // expansion to end the $SAVE NOLIST written by push_expansion().
    const bool nolist = frame.nolist;
    state.frames.pop_back();
    if (nolist) write_extra("$RESTORE");
}

const ReadFile* read_once(const std::string& path) {
    // Only a successful read is stored, so a file that failed is tried again at its next include.
    // A path is added to files_read at that first reading and not at later includes, so the
    // dependency rule does not repeat it.
    if (const auto found = state.read_files.find(path); found != state.read_files.end())
        return &found->second;
    auto lines = std::make_shared<std::vector<LogicalLine>>();
    if (!read_source_file(path, path, *lines)) return nullptr;
    ReadFile file{std::move(lines), resolved_file(native_path(path))};
    state.files_read.push_back(path);
    state.resolved_read.push_back(file.resolved);
    return &state.read_files.emplace(path, std::move(file)).first->second;
}

bool open_file_frame(const std::string& path, const Place& place, bool is_source) {
    const ReadFile* file = read_once(path);
    if (file == nullptr) {
        if (is_source)
            report(101, path, Place{});
        else
            error_at(101, path, place);
        return false;
    }
    if (file->lines->size() > 65535) report(155, path, place);
    Frame frame;
    frame.file = true;
    frame.id = state.next_frame_id++;
    frame.lines = file->lines;
    frame.display = path;
    frame.resolved = file->resolved;
    frame.directory = directory_of(path);
    state.frames.push_back(std::move(frame));
    return true;
}

// --- inclusion ----------------------------------------------------------------

void include_file(const std::string& name, bool angle, const Place& place) {
    // Opens a frame and returns: the lines of the included file are read by run_lines() once the
    // including line is done. A failed include leaves the stack as it was, which run_controls()
    // tests.
    if (trim(name).empty()) {
        error_at(102, "(NO NAME)", place);
        return;
    }
    if (include_depth() > static_cast<int>(MAX_INCLUDE_DEPTH)) {
        error_at(104, "", place);
        return;
    }
    // The directory of the file the line came from; for a macro body, of its definition.
    const std::string directory = state.frames.back().directory;
    const SearchResult found = find_include(trim(name), angle, directory, state.rules);
    if (!found.path && found.not_a_file) {
        error_at(101, *found.not_a_file + " (NOT A FILE)", place);
        return;
    }
    if (!found.path) {
        error_at(102, trim(name) + " (SEARCHED: " + found.tried + ")", place);
        return;
    }
    if (found.case_matched) report(152, trim(name) + " -> " + *found.path, place);
    if (found.several) report(153, trim(name), place);
    // Files are compared by resolved name, so another spelling that resolves to the same file is
    // still caught. Only open files count, and a second include after the first has ended is
    // allowed. If a.src includes b.inc and b.inc includes a.src, the message shows a.src > b.inc >
    // a.src.
    const std::string resolved = resolved_file(native_path(*found.path));
    bool cycle = false;
    std::string chain;
    for (const Frame& frame : state.frames) {
        if (!frame.file) continue;
        if (!chain.empty()) chain += " > ";
        chain += frame.display;
        cycle = cycle || frame.resolved == resolved;
    }
    if (cycle) {
        error_at(103, chain + " > " + *found.path, place);
        return;
    }
    open_file_frame(*found.path, place, false);
    flush_warnings();
}

// --- conditionals ---------------------------------------------------------------

// The block up to the ENDIF of a failed IF holds only $ERROR, $WARNING, #error or
// #warning lines and comments: a check on values only the assembler knows.
bool static_check_follows() {
    const Frame& frame = state.frames.back();
    // Looks ahead on a copy of the position, so the lines are still processed normally afterwards.
    // Only the current frame is searched, and in an expansion the body is seen before its names
    // are substituted.
    std::size_t at = frame.next;
    bool any = false;
    for (;;) {
        std::string text;
        if (frame.file) {
            if (at >= frame.lines->size()) return false;
            text = (*frame.lines)[at++].text;
        } else {
            if (at >= frame.body->size()) return false;
            text = (*frame.body)[at++].text;
        }
        const std::string code = trim(std::string_view(text).substr(0, comment_start(text)));
        if (code.empty()) continue;
        const std::string word = upper(code.substr(0, code.find_first_of(" \t(")));
        if (word == "$ERROR" || word == "$WARNING" || word == "#ERROR" || word == "#WARNING" ||
            (code[0] == '$' && (upper(trim(code.substr(1))).rfind("ERROR", 0) == 0 ||
                                upper(trim(code.substr(1))).rfind("WARNING", 0) == 0))) {
            any = true;
            continue;
        }
        // An IF with an empty block is no such check: at least one message line must have been
        // seen. Any other word, ELSE included, ends the search with false.
        if (word == "ENDIF" || word == "$ENDIF" || word == "#ENDIF" ||
            (code[0] == '$' && upper(trim(code.substr(1))) == "ENDIF"))
            return any;
        return false;
    }
}

// Opens, continues or closes a block. `word` is the directive as the messages name
// it, `condition` the text of an IF or ELSEIF.
enum class CondStep {
    Open,
    OpenDefined,
    OpenNotDefined,
    OpenBlank,
    OpenNotBlank,
    OpenSame,
    OpenDifferent,
    ElseIf,
    Else,
    Close
};

void conditional(Family family, CondStep step, const std::string& word, const std::string& operand,
                 const Line& line, bool ignore_case = false) {
    std::string argument;
    int error = 0;
    // Read before the block is opened, since opening it can change the answer. In a false branch
    // the operand of an IF word is not evaluated or reported on, but the block is still opened, so
    // that its ENDIF finds a partner.
    const bool active = conditions_active();
    auto open = [&](bool value) {
        error =
            open_conditional(family, word, line.origin, value, state.frames.back().id, argument);
    };
    switch (step) {
        case CondStep::Open: {
            bool value = false;
            if (active) {
                int failed = 0;
                value = condition_value(operand, line.origin, &failed);
                // For errors 120 and 121 message 150 replaces the error when the block holds only
                // a check. The value stays false in both cases, so the block is skipped.
                if (failed == 120 || failed == 121) {
                    if (static_check_follows()) {
                        report(150, trim(operand), line.origin);
                    } else {
                        // condition_value() gave back only the error number; the second evaluation
                        // supplies the text that belongs in the message.
                        const Evaluation again =
                            evaluate(substitute_defines(operand), condition_lookup, true);
                        error_at(again.error, again.argument, line.origin);
                    }
                } else if (failed) {
                    const Evaluation again =
                        evaluate(substitute_defines(operand), condition_lookup, true);
                    error_at(again.error, again.argument, line.origin);
                }
            }
            open(value);
            break;
        }
        case CondStep::OpenDefined:
        case CondStep::OpenNotDefined: {
            const std::string name = trim(operand);
            bool known = false;
            if (active) {
                if (name.empty() || !is_name_start(name[0])) error_at(122, name, line.origin);
                known = symbol_known(name) || find_macro(name) != nullptr;
            }
            open(step == CondStep::OpenDefined ? known : !known);
            break;
        }
        case CondStep::OpenBlank:
        case CondStep::OpenNotBlank: {
            const Arguments split = split_arguments(operand);
            // Starts true, so IFB without any operand is true; one argument with text makes it
            // false.
            bool blank = true;
            for (const std::string& value : split.values)
                blank = blank && trim(value).empty();
            open(step == CondStep::OpenBlank ? blank : !blank);
            break;
        }
        case CondStep::OpenSame:
        case CondStep::OpenDifferent: {
            const Arguments split = split_arguments(operand);
            bool same = false;
            if (split.values.size() == 2) {
                // For the arguments ab and AB, IFIDN is false and IFIDNI true. Without exactly two
                // arguments same stays false, so IFDIF opens as true.
                same = ignore_case ? same_word(split.values[0], split.values[1])
                                   : split.values[0] == split.values[1];
            } else if (active) {
                error_at(122, trim(operand), line.origin);
            }
            open(step == CondStep::OpenSame ? same : !same);
            break;
        }
        case CondStep::ElseIf: {
            bool value = false;
            // Evaluated only when else_if_needs_condition() asks for it; otherwise an expression
            // that would fail causes no error.
            if (else_if_needs_condition(state.frames.back().id))
                value = condition_value(operand, line.origin);
            error = else_conditional(family, word, true, value, state.frames.back().id, argument);
            break;
        }
        case CondStep::Else:
            error = else_conditional(family, word, false, true, state.frames.back().id, argument);
            break;
        case CondStep::Close:
            error = close_conditional(family, word, state.frames.back().id, argument);
            break;
    }
    if (error) error_at(error, argument, line.origin);
    // The directive is written as a comment in true and false branches alike, which keeps the line
    // count in step with the source.
    emit_comment(line.text, line.origin);
}

// A statement-level conditional word, when the line is one.
std::optional<CondStep> statement_conditional(const std::string& word, bool& ignore_case) {
    struct Row {
        const char* word;
        CondStep step;
        bool ignore_case;
    };
    // Must hold the same words as the Conditional rows of classify(): process() uses the result
    // without testing whether there is one.
    static constexpr Row WORDS[] = {
        {"IF", CondStep::Open, false},
        {"IFDEF", CondStep::OpenDefined, false},
        {"IFNDEF", CondStep::OpenNotDefined, false},
        {"IFB", CondStep::OpenBlank, false},
        {"IFNB", CondStep::OpenNotBlank, false},
        {"IFIDN", CondStep::OpenSame, false},
        {"IFDIF", CondStep::OpenDifferent, false},
        {"IFIDNI", CondStep::OpenSame, true},
        {"IFDIFI", CondStep::OpenDifferent, true},
        {"ELSEIF", CondStep::ElseIf, false},
        {"ELSE", CondStep::Else, false},
        {"ENDIF", CondStep::Close, false},
    };
    for (const Row& row : WORDS)
        if (same_word(word, row.word)) {
            ignore_case = row.ignore_case;
            return row.step;
        }
    return std::nullopt;
}

std::optional<CondStep> c_conditional(const std::string& word) {
    if (same_word(word, "if")) return CondStep::Open;
    if (same_word(word, "ifdef")) return CondStep::OpenDefined;
    if (same_word(word, "ifndef")) return CondStep::OpenNotDefined;
    if (same_word(word, "elif")) return CondStep::ElseIf;
    if (same_word(word, "else")) return CondStep::Else;
    if (same_word(word, "endif")) return CondStep::Close;
    return std::nullopt;
}

std::optional<CondStep> control_conditional(const std::string& word) {
    if (same_word(word, "IF")) return CondStep::Open;
    if (same_word(word, "ELSEIF")) return CondStep::ElseIf;
    if (same_word(word, "ELSE")) return CondStep::Else;
    if (same_word(word, "ENDIF")) return CondStep::Close;
    return std::nullopt;
}

// --- '#' directives -----------------------------------------------------------

std::size_t first_non_blank(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && is_blank(text[at]))
        ++at;
    return at;
}

// "#line N "name"" or "# N "name" ..." read as an input marker.
bool input_marker(const std::string& text, std::size_t at, Frame& frame, const Line& line) {
    std::size_t i = at + 1;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    if (text.compare(i, 4, "line") == 0) i += 4;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    // Every digit is read, so that the name after an absurd number is still seen; the
    // value stops growing at eight digits.
    long number = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (number < 10000000) number = number * 10 + (text[i] - '0');
    // Line 0 stands for the command line to the assembler: no source line has it.
    if (number == 0) return false;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    std::optional<std::string> name;
    if (i < text.size() && text[i] == '"') {
        std::string value;
        ++i;
        for (; i < text.size(); ++i) {
            if (text[i] == '"') {
                // A doubled quote stands for one '"', as marker_text() writes it.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    value += '"';
                    ++i;
                    continue;
                }
                break;
            }
            value += text[i];
        }
        name = value;
    }
    if (frame.file) {
        // The line after the marker is line `number`.
        const long physical = line.origin.line - frame.line_shift;
        frame.line_shift = number - (physical + 1);
        // Only the reported name changes; includes and the cycle check go on using the directory
        // and resolved name of the real file.
        if (name) frame.display = *name;
    }
    return true;
}

void hash_directive(const Line& line, std::size_t at) {
    const std::string& text = line.text;
    std::size_t i = at + 1;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    std::size_t end = i;
    while (end < text.size() && is_name_char(text[end]))
        ++end;
    const std::string word = text.substr(i, end - i);
    const std::string rest = text.substr(end);
    // A marker in a macro body says nothing of the origin: it stays a comment.
    const bool marker =
        word == "line" || (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])));
    if (marker && !state.frames.back().file) return emit_comment(text, line.origin);
    // Markers are handled before the false-branch test, so line numbers stay right after skipped
    // text. They write nothing themselves: the next line written gets a marker if its place has
    // changed.
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
        if (!input_marker(text, at, state.frames.back(), line))
            error_at(118, "#" + word, line.origin);
        return;
    }
    if (word == "line") {
        if (!input_marker(text, at, state.frames.back(), line)) error_at(118, "#line", line.origin);
        return;
    }
    // Conditionals also come before the false-branch test, since a skipped region must still count
    // its nested blocks and find its end.
    if (const auto step = c_conditional(word)) {
        std::string operand = trim(std::string_view(rest).substr(0, comment_start(rest)));
        if (*step == CondStep::Open || *step == CondStep::ElseIf) {
            // In a false branch the text of an #if is not evaluated, so it is left as it is.
            if (conditions_active() || *step == CondStep::ElseIf)
                operand = replace_defined(operand);
            if (*step == CondStep::Open && conditions_active() && operand.empty())
                error_at(122, "#" + word, line.origin);
        }
        conditional(Family::C, *step, "#" + word, operand, line);
        return;
    }
    if (!conditions_active()) {
        emit_comment(text, line.origin);
        return;
    }
    if (same_word(word, "include")) {
        // Written before the file is opened, so the comment stands ahead of the included lines.
        emit_comment(text, line.origin);
        const std::string operand = trim(rest);
        if (operand.size() >= 2 && operand[0] == '"') {
            const std::size_t close = operand.find('"', 1);
            if (close != std::string::npos)
                return include_file(operand.substr(1, close - 1), false, line.origin);
        } else if (operand.size() >= 2 && operand[0] == '<') {
            const std::size_t close = operand.find('>', 1);
            if (close != std::string::npos)
                return include_file(operand.substr(1, close - 1), true, line.origin);
        }
        error_at(118, "#include", line.origin);
        return;
    }
    if (same_word(word, "define") || same_word(word, "undef")) {
        emit_comment(text, line.origin);
        std::size_t n = 0;
        while (n < rest.size() && is_blank(rest[n]))
            ++n;
        std::size_t name_stop = n;
        if (n < rest.size() && is_name_start(rest[n]))
            for (name_stop = n + 1; name_stop < rest.size() && is_name_char(rest[name_stop]);)
                ++name_stop;
        const std::string name = rest.substr(n, name_stop - n);
        if (name.empty()) return error_at(118, "#" + word, line.origin);
        if (same_word(word, "undef")) {
            // Removes the text only; a condition symbol of the same name stays.
            remove_text(name);
            return;
        }
        // A '(' right behind the name would be a parameter list, which is refused. #define X (1)
        // has a blank there and gives the text (1); #define X alone gives an empty text, which is
        // enough for #ifdef.
        if (name_stop < rest.size() && rest[name_stop] == '(')
            return error_at(131, name, line.origin);
        const std::string body = rest.substr(name_stop);
        define_text(name, trim(std::string_view(body).substr(0, comment_start(body))));
        return;
    }
    if (same_word(word, "error") || same_word(word, "warning")) {
        emit_comment(text, line.origin);
        report(same_word(word, "error") ? 132 : 159, trim(rest), line.origin, call_notes());
        flush_warnings();
        return;
    }
    emit_comment(text, line.origin);
    error_at(130, "#" + word, line.origin);
}

// --- '$' control lines --------------------------------------------------------------

// The controls of a '$' line: names, each with an optional parenthesised argument
// in which "))" stands for ')'. Stops at a comment.
std::vector<Control> parse_controls(const std::string& text, std::size_t at, bool& well_formed) {
    std::vector<Control> controls;
    well_formed = true;
    // For $TITLE(a))b) XREF this gives TITLE with the argument a)b and the written text
    // TITLE(a))b), then XREF. Blanks or commas separate controls, and blanks may stand before the
    // '('.
    std::size_t i = at + 1;
    for (;;) {
        while (i < text.size() && (is_blank(text[i]) || text[i] == ','))
            ++i;
        if (i >= text.size() || text[i] == ';') break;
        if (!is_name_start(text[i])) {
            well_formed = false;
            break;
        }
        const std::size_t start = i;
        std::size_t end = i + 1;
        while (end < text.size() && is_name_char(text[end]))
            ++end;
        Control control{text.substr(i, end - i), std::nullopt, ""};
        i = end;
        // A second index looks past the blanks, so without a '(' they stay out of the control's
        // written text.
        std::size_t look = i;
        while (look < text.size() && is_blank(text[look]))
            ++look;
        if (look < text.size() && text[look] == '(') {
            std::string argument;
            i = look + 1;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == ')') {
                    if (i + 1 < text.size() && text[i + 1] == ')') {
                        argument += ')';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                argument += text[i++];
            }
            if (!closed) well_formed = false;
            control.argument = argument;
        }
        control.text = text.substr(start, i - start);
        controls.push_back(std::move(control));
    }
    return controls;
}

bool own_control(const std::string& name) {
    // The conditional words are listed so that one standing behind another control is recognised:
    // run_controls() answers it with error 118, since only a $IF at the start of the line takes a
    // condition. The remaining words are carried out there.
    static constexpr const char* NAMES[] = {"IF",   "ELSEIF", "ELSE",    "ENDIF",
                                            "SET",  "RESET",  "ERROR",   "WARNING",
                                            "COND", "NOCOND", "CONDONLY"};
    for (const char* own : NAMES)
        if (same_word(name, own)) return true;
    return false;
}

bool include_control(const std::string& name) {
    return same_word(name, "INCLUDE") || same_word(name, "IC");
}

// A control of the assembler's table, which makes an indented '$' line a control line.
bool assembler_control(const std::string& name) {
    for (const ControlName& control : CONTROL_NAMES)
        if (same_word(name, control.name)) return true;
    return false;
}

void note_control(const std::string& name) {
    // Controls on a source line are still passed to the assembler. They are noted because they
    // change how names are looked up here and whether an expansion is wrapped in NOLIST.
    if (same_word(name, "CASE") || same_word(name, "CA")) set_case_sensitive(true);
    if (same_word(name, "NOCASE") || same_word(name, "NOCA")) set_case_sensitive(false);
    if (same_word(name, "MOD51") || same_word(name, "MO")) set_mod51(true);
    if (same_word(name, "NOMOD51") || same_word(name, "NOMO")) set_mod51(false);
    if (same_word(name, "NOGEN") || same_word(name, "NOGE")) state.nogen = true;
    if (same_word(name, "GEN") || same_word(name, "GE") || same_word(name, "GENONLY") ||
        same_word(name, "GO"))
        state.nogen = false;
}

// $SET(name[=expr], ...) and $RESET(name, ...).
void set_controls(const Control& control, bool reset, const Place& place) {
    const Arguments items = split_arguments(control.argument.value_or(""));
    if (items.values.empty()) return error_at(118, "$" + upper(control.name), place);
    // Items are independent: a bad one is reported and the others still count. $SET(A, B=3) makes
    // A 0FFFFH and B 3; $RESET(A) makes A 0, so it is false in a condition but still known to
    // IFDEF.
    for (const std::string& item : items.values) {
        const std::size_t equals = item.find('=');
        const std::string name = trim(item.substr(0, equals));
        if (name.empty() || !is_name_start(name[0]) || (reset && equals != std::string::npos)) {
            error_at(118, "$" + upper(control.name), place);
            continue;
        }
        std::uint16_t value = reset ? 0 : 0xFFFF;
        if (equals != std::string::npos) {
            const Evaluation result =
                evaluate(substitute_defines(item.substr(equals + 1)), condition_lookup, true);
            if (!result.ok) {
                error_at(result.error, result.argument, place);
                continue;
            }
            value = static_cast<std::uint16_t>(result.value);
        }
        define_constant(name, value, DefinitionKind::Redefinable);
    }
}

// The preprocessor's own controls of a '$' line, in written order. An
// include opens its file at once: the controls after it wait in the including frame.
void run_controls(std::vector<Control> controls, const Place& place) {
    for (std::size_t index = 0; index < controls.size(); ++index) {
        const Control& control = controls[index];
        const std::string& name = control.name;
        if (include_control(name)) {
            // include_file() shows failure only by leaving the stack as it was, so the depth is
            // compared. On success the rest of the line is stored and picked up by run_lines()
            // when the included file has ended: in $INCLUDE(a.inc) SET(X=1), the lines of a.inc do
            // not yet see X set.
            const std::size_t depth = state.frames.size();
            Frame& including = state.frames.back();
            include_file(control.argument.value_or(""), false, place);
            if (state.frames.size() > depth && index + 1 < controls.size()) {
                including.pending_controls.assign(controls.begin() + static_cast<long>(index) + 1,
                                                  controls.end());
                including.pending_place = place;
                return;
            }
        } else if (same_word(name, "SET") || same_word(name, "RESET")) {
            set_controls(control, same_word(name, "RESET"), place);
        } else if (same_word(name, "ERROR") || same_word(name, "WARNING")) {
            report(same_word(name, "ERROR") ? 132 : 159, control.argument.value_or(""), place,
                   call_notes());
            flush_warnings();
        } else if (same_word(name, "COND")) {
            state.cond_listing = CondListing::Cond;
        } else if (same_word(name, "NOCOND") || same_word(name, "CONDONLY")) {
            state.cond_listing = CondListing::NoCond;
        } else if (own_control(name)) {
            // Reached by IF, ELSEIF, ELSE and ENDIF when they are not first on the line. Controls
            // of the assembler match no case here, as control_line() has already passed them on.
            error_at(118, "$" + upper(name), place);
        }
    }
}

// A '$' line: true when it was one (else the '$' is the location counter).
bool control_line(const Line& line, std::size_t at) {
    const std::string& text = line.text;
    bool well_formed = true;
    std::vector<Control> controls = parse_controls(text, at, well_formed);
    // With '$' in the first column and no control name the line is passed on as it stands; with an
    // indented '$' it is left to the statement code.
    if (controls.empty()) return at == 0 ? (emit(text, line.origin), true) : false;
    const std::string& first = controls.front().name;
    // An indented '$' begins a control line only before a word of one of these two lists, so an
    // expression is not mistaken for one.
    if (at > 0 && !own_control(first) && !assembler_control(first)) return false;
    // A $IF or $ELSEIF takes the rest of the line as its condition.
    if (const auto step = control_conditional(first)) {
        std::string operand;
        if (*step == CondStep::Open || *step == CondStep::ElseIf) {
            std::size_t name_at = text.find_first_not_of(" \t", at + 1);
            const std::size_t after = name_at + first.size();
            operand = trim(std::string_view(text).substr(
                after, comment_start(text) - std::min(after, comment_start(text))));
        }
        conditional(Family::Control, *step, "$" + upper(first), operand, line);
        return true;
    }
    // In a false branch the line goes back to process(), which writes it as a skipped line.
    if (!conditions_active()) return false;
    bool own = false;
    std::string passed;
    std::vector<const Control*> includes;
    for (const Control& control : controls) {
        if (own_control(control.name) || include_control(control.name)) {
            own = true;
            continue;
        }
        // Noted for the whole line before the preprocessor's own controls run, so $SET(a=1) CASE
        // already stores the name in its written case.
        note_control(control.name);
        if (!passed.empty()) passed += ' ';
        passed += control.text;
    }
    if (!own) {
        // An indented line is rebuilt from its controls with the '$' in the first column, and a
        // comment behind them is dropped.
        emit(at == 0 ? text : "$" + passed, line.origin);
        return true;
    }
    // $XREF SET(A=1) takes three steps: the whole line as a comment, then $XREF alone for the
    // assembler, then the setting of A. The writing comes first, so that an included file follows
    // it.
    emit_comment(text, line.origin);
    if (!passed.empty()) emit("$" + passed, line.origin);
    run_controls(std::move(controls), line.origin);
    return true;
}

// --- macros and repetitions -------------------------------------------------------

bool directive_word(const std::string& word) {
    // A macro with such a name, REPT for example, could not be called, since process() handles the
    // directive before it looks for a macro.
    static constexpr const char* WORDS[] = {
        "MACRO", "ENDM", "LOCAL", "REPT",  "IRP",    "IRPC",   "EXITM",  "IF",   "IFDEF", "IFNDEF",
        "IFB",   "IFNB", "IFIDN", "IFDIF", "IFIDNI", "IFDIFI", "ELSEIF", "ELSE", "ENDIF"};
    for (const char* directive : WORDS)
        if (same_word(word, directive)) return true;
    return false;
}

// The words the line dispatch acts on when they stand first.
enum class Word { None, Conditional, Block, Exitm, Local, Endm, End };

Word classify(const std::string& upper_word) {
    // Every such word is 2 to 6 letters and begins with one of these.
    if (upper_word.size() < 2 || upper_word.size() > 6) return Word::None;
    const char first = upper_word[0];
    if (first != 'I' && first != 'E' && first != 'R' && first != 'L') return Word::None;
    static const std::unordered_map<std::string, Word> WORDS = {
        {"IF", Word::Conditional},
        {"IFDEF", Word::Conditional},
        {"IFNDEF", Word::Conditional},
        {"IFB", Word::Conditional},
        {"IFNB", Word::Conditional},
        {"IFIDN", Word::Conditional},
        {"IFDIF", Word::Conditional},
        {"IFIDNI", Word::Conditional},
        {"IFDIFI", Word::Conditional},
        {"ELSEIF", Word::Conditional},
        {"ELSE", Word::Conditional},
        {"ENDIF", Word::Conditional},
        {"REPT", Word::Block},
        {"IRP", Word::Block},
        {"IRPC", Word::Block},
        {"EXITM", Word::Exitm},
        {"LOCAL", Word::Local},
        {"ENDM", Word::Endm},
        {"END", Word::End},
    };
    const auto found = WORDS.find(upper_word);
    return found == WORDS.end() ? Word::None : found->second;
}

bool block_word(const std::string& word) {
    return same_word(word, "REPT") || same_word(word, "IRP") || same_word(word, "IRPC");
}

bool valid_name(const std::string& name) {
    if (name.empty() || !is_name_start(name[0])) return false;
    for (std::size_t i = 1; i < name.size(); ++i)
        if (!is_name_char(name[i])) return false;
    return true;
}

void begin_definition(const Line& line, const Statement& statement) {
    // Errors in the opening line are reported but the collection still starts, so the body up to
    // ENDM is taken in instead of being processed as ordinary lines.
    emit_comment(line.text, line.origin);
    auto macro = std::make_shared<Macro>();
    macro->name = statement.first;
    // Lets an include in the body be searched from the file of the definition, not of the call.
    macro->directory = state.frames.back().directory;
    if (!statement.labels.empty()) error_at(140, "MACRO", line.origin);
    std::uint16_t predefined = 0;
    if (directive_word(statement.first) || assembler_keyword(statement.first) ||
        predefined_value(statement.first, predefined))
        error_at(106, statement.first, line.origin);
    // The parameters: after the word MACRO, by commas or blanks, each with an
    // optional default.
    const std::size_t macro_at = line.text.find_first_not_of(" \t", statement.rest_at);
    // Five is the length of MACRO, which is known to stand here because process() tested the
    // second word.
    const std::size_t params_at = macro_at + 5;
    const std::string params = line.text.substr(
        params_at, statement.code_end > params_at ? statement.code_end - params_at : 0);
    // M MACRO A B, C=5 gives the pieces A B and C=5. A piece without '=' may name several
    // parameters, one with '=' names a single one, so A and B have no default and C has 5.
    for (const std::string& piece : split_arguments(params, true).values) {
        const std::size_t equals = piece.find('=');
        std::vector<std::string> names;
        std::optional<std::string> default_text;
        if (equals != std::string::npos) {
            names.push_back(trim(piece.substr(0, equals)));
            const Arguments value = split_arguments(piece.substr(equals + 1));
            default_text = value.values.empty() ? std::string() : value.values.front();
        } else {
            std::size_t i = 0;
            while (i < piece.size()) {
                while (i < piece.size() && is_blank(piece[i]))
                    ++i;
                std::size_t end = i;
                while (end < piece.size() && !is_blank(piece[end]))
                    ++end;
                if (end > i) names.push_back(piece.substr(i, end - i));
                i = end;
            }
            // An empty piece, as between two commas, becomes an empty name so that the check below
            // reports 112 for it.
            if (names.empty()) names.push_back("");
        }
        for (const std::string& name : names) {
            if (!valid_name(name)) {
                error_at(112, name.empty() ? "(EMPTY)" : name, line.origin);
                continue;
            }
            bool duplicate = false;
            for (const std::string& existing : macro->parameters)
                duplicate = duplicate || same_word(existing, name);
            if (duplicate) {
                error_at(113, name, line.origin);
                continue;
            }
            if (macro->parameters.size() >= MAX_PARAMETERS) {
                error_at(114, name, line.origin);
                continue;
            }
            if (assembler_keyword(name)) report(156, name, line.origin);
            macro->parameters.push_back(name);
            macro->defaults.push_back(default_text);
        }
    }
    flush_warnings();
    state.collection = Collection{Collection::What::Macro,
                                  macro,
                                  1,
                                  state.frames.back().id,
                                  trim(line.text),
                                  line.origin,
                                  true,
                                  {},
                                  ""};
}

void begin_block(const Line& line, const Statement& statement) {
    emit_comment(line.text, line.origin);
    if (!statement.labels.empty()) error_at(140, upper(statement.first), line.origin);
    Collection collection{Collection::What::Rept,
                          std::make_shared<Macro>(),
                          1,
                          state.frames.back().id,
                          trim(line.text),
                          line.origin,
                          true,
                          {},
                          ""};
    collection.macro->directory = state.frames.back().directory;
    const std::string operand = trim(std::string_view(line.text).substr(
        statement.rest_at, statement.code_end - statement.rest_at));
    const std::string word = upper(statement.first);
    if (word == "REPT") {
        const Evaluation count = evaluate(substitute_defines(operand), condition_lookup, true);
        // Stays zero after an error: the block is still collected up to its ENDM but end_block()
        // expands nothing. REPT 0 does the same.
        long times = 0;
        if (!count.ok) {
            error_at(count.error, count.argument, line.origin);
        } else if (count.value < 0 || count.value > 65535) {
            error_at(117, operand, line.origin);
        } else {
            times = count.value;
        }
        collection.iterations.assign(static_cast<std::size_t>(times), {});
    } else {
        collection.what = word == "IRP" ? Collection::What::Irp : Collection::What::Irpc;
        const std::size_t comma = operand.find(',');
        const std::string name = trim(operand.substr(0, comma));
        if (comma == std::string::npos || !valid_name(name)) {
            error_at(118, word, line.origin);
        } else {
            std::string list = trim(operand.substr(comma + 1));
            std::vector<std::string> items;
            if (word == "IRP") {
                // IRP X,<1,2> gives two passes, with X as 1 and then as 2.
                if (list.size() >= 2 && list.front() == '<' && list.back() == '>')
                    list = list.substr(1, list.size() - 2);
                const Arguments split = split_arguments(list);
                if (split.unterminated) error_at(116, "", line.origin);
                items = split.values;
            } else {
                // In angle brackets each character counts: IRPC C,<A B> makes three passes, the
                // second with a blank, while IRPC C,A B makes two.
                if (list.size() >= 2 && list.front() == '<' && list.back() == '>') {
                    list = list.substr(1, list.size() - 2);
                } else {
                    std::string kept;
                    for (char c : list)
                        if (!is_blank(c)) kept += c;
                    list = kept;
                }
                for (char c : list)
                    items.emplace_back(1, c);
            }
            for (const std::string& item : items)
                collection.iterations.push_back({{name, item}});
        }
    }
    state.collection = std::move(collection);
}

// Nesting too deep is a runaway recursion: every open expansion ends, not only the
// innermost, or a recursion that calls itself twice would report the error 2^64 times.
void abandon_expansions() {
    // The frames stay on the stack and are finished one by one by run_lines(). A file included
    // from within an expansion is not marked, so its remaining lines are still read.
    for (Frame& frame : state.frames)
        if (!frame.file) frame.exited = true;
}

// Pushes an expansion of `body` with the names of each iteration.
void push_expansion(std::shared_ptr<const std::vector<BodyLine>> body,
                    std::vector<std::vector<std::pair<std::string, std::string>>> iterations,
                    const std::string& name, const Line& call, const std::string& directory) {
    Frame frame;
    frame.file = false;
    frame.id = state.next_frame_id++;
    frame.body = std::move(body);
    frame.iterations = std::move(iterations);
    frame.name = name;
    frame.call = call.origin;
    frame.directory = directory;
    // Taken before the push. Only the outermost expansion writes the NOLIST wrapping, so one $SAVE
    // meets one $RESTORE however deep the calls go.
    const bool outermost = expansion_depth() == 0;
    if (state.settings.call_lines) {
        // A nested expansion inherits the call line of the one around it, so its lines point at
        // the outer call. If the frame below is a file included by a macro, it has no such line
        // and the call's own place is used.
        frame.call_line =
            outermost ? call.origin : state.frames.back().call_line.value_or(call.origin);
    }
    if (outermost && state.nogen) {
        write_extra("$SAVE NOLIST");
        frame.nolist = true;
    }
    state.frames.push_back(std::move(frame));
}

void end_block() {
    // Moved out and cleared first, so that state no longer counts as collecting when the expansion
    // is pushed.
    Collection collection = std::move(*state.collection);
    state.collection.reset();
    if (collection.what == Collection::What::Macro) {
        if (define_macro(collection.macro))
            report(151, upper(collection.macro->name), collection.opened);
        flush_warnings();
        return;
    }
    if (collection.iterations.empty()) return;
    // LOCAL names of a block get new names in each iteration.
    if (!collection.macro->locals.empty())
        for (auto& names : collection.iterations)
            for (const std::string& local : collection.macro->locals)
                names.emplace_back(local, next_local_name());
    if (expansion_depth() >= static_cast<int>(MAX_EXPANSION_DEPTH)) {
        error_at(110, "REPT", collection.opened);
        abandon_expansions();
        return;
    }
    auto body = std::make_shared<const std::vector<BodyLine>>(collection.macro->body);
    Line call{collection.opening, collection.opened};
    push_expansion(body, std::move(collection.iterations), "", call, collection.macro->directory);
}

// A LOCAL line at the start of a body: its names are noted.
bool local_line(const std::string& text, Collection& collection, const Place& place) {
    // LOCAL EQU 5 defines a symbol called LOCAL, and a label before the word rules it out too;
    // such lines are body text. The names may be separated by commas or blanks, so LOCAL A B, C
    // notes three.
    const Statement statement = split_statement(text);
    if (!same_word(statement.first, "LOCAL") || !statement.labels.empty() ||
        is_defining_word(statement.second))
        return false;
    const std::string list = text.substr(statement.rest_at, statement.code_end - statement.rest_at);
    for (const std::string& item : split_arguments(list).values) {
        std::size_t i = 0;
        while (i < item.size()) {
            while (i < item.size() && is_blank(item[i]))
                ++i;
            std::size_t end = i;
            while (end < item.size() && !is_blank(item[end]))
                ++end;
            if (end > i) {
                const std::string name = item.substr(i, end - i);
                if (!valid_name(name))
                    error_at(112, name, place);
                else if (collection.macro->locals.size() >= MAX_PARAMETERS)
                    error_at(114, name, place);
                else
                    collection.macro->locals.push_back(name);
            }
            i = end;
        }
    }
    return true;
}

void collect(const Line& line) {
    // Nothing in a body is acted on here, not even conditionals: nested definitions and blocks are
    // kept as lines and collected anew when the body is expanded.
    Collection& collection = *state.collection;
    emit_comment(line.text, line.origin);
    const Statement statement = split_statement(line.text);
    // A word before a defining word is a symbol name: REPT EQU 3 opens nothing.
    const bool opens = (block_word(statement.first) && !is_defining_word(statement.second)) ||
                       same_word(statement.second, "MACRO");
    const bool closes = same_word(statement.first, "ENDM") && !is_defining_word(statement.second);
    // Only lines before the first real statement of the body itself can hold LOCAL names. The line
    // also stays in the body, so that expanded_local() can show the names it received.
    if (collection.depth == 1 && collection.locals_allowed) {
        const std::string code = trim(std::string_view(line.text).substr(0, statement.code_end));
        if (code.empty()) {
            collection.macro->body.push_back(
                BodyLine{strip_double_comment(line.text), line.origin});
            return;
        }
        if (local_line(line.text, collection, line.origin)) {
            collection.macro->body.push_back(
                BodyLine{strip_double_comment(line.text), line.origin});
            return;
        }
        collection.locals_allowed = false;
    }
    if (opens) ++collection.depth;
    // A MACRO holding a REPT has depth 2 inside it: the first ENDM brings 1 and is kept as body
    // text, the second brings 0 and is not. end_block() clears the collection, so the reference
    // must not be used after it.
    if (closes && --collection.depth == 0) return end_block();
    collection.macro->body.push_back(BodyLine{strip_double_comment(line.text), line.origin});
}

void macro_call(const Line& line, const Statement& statement, std::shared_ptr<const Macro> macro) {
    const std::string& text = line.text;
    // The ';' goes in front of the macro name only, so a label stays active: L1: M 1,2 is written
    // as L1: ;M 1,2.
    emit(text.substr(0, statement.first_at) + ";" + text.substr(statement.first_at), line.origin);
    if (expansion_depth() >= static_cast<int>(MAX_EXPANSION_DEPTH)) {
        error_at(110, upper(macro->name), line.origin);
        abandon_expansions();
        return;
    }
    const Arguments arguments = split_arguments(
        std::string_view(text).substr(statement.rest_at, statement.code_end - statement.rest_at));
    if (arguments.unterminated) error_at(116, "", line.origin);
    // Too many arguments are reported, but the expansion goes on with those that have a parameter.
    if (arguments.values.size() > macro->parameters.size())
        error_at(109, upper(macro->name), line.origin);
    std::vector<std::pair<std::string, std::string>> names;
    for (std::size_t i = 0; i < macro->parameters.size(); ++i) {
        std::string value = i < arguments.values.size() ? arguments.values[i] : std::string();
        // %N+1 with N equal to 4 passes the text 5. The number is written in decimal and cut to 16
        // bits, so %0-1 passes 65535. After an error the argument stays as written.
        if (!value.empty() && value[0] == '%') {
            const Evaluation result =
                evaluate(substitute_defines(value.substr(1)), condition_lookup, true);
            if (result.ok)
                value = std::to_string(static_cast<std::uint16_t>(result.value));
            else
                error_at(result.error, result.argument, line.origin);
        }
        // Tested after the '%' step, so a default beginning with '%' is passed as text. A blank
        // argument counts as missing.
        if (trim(value).empty() && macro->defaults[i]) value = *macro->defaults[i];
        names.emplace_back(macro->parameters[i], value);
    }
    // New names for each call keep the labels of two expansions of one macro apart.
    for (const std::string& local : macro->locals)
        names.emplace_back(local, next_local_name());
    // Points at the body but shares ownership of the whole macro, so a body that redefines its own
    // macro does not lose the lines still to be read.
    auto body = std::shared_ptr<const std::vector<BodyLine>>(macro, &macro->body);
    push_expansion(body, {names}, macro->name, line, macro->directory);
}

// A LOCAL line met in an expansion: written with the names it was given.
// A LOCAL line met outside the start of a body; in an expansion it is the body's own
// LOCAL line, written with the names it was given.
void expanded_local(const Line& line) {
    // Within an expansion the names were already collected by local_line(), so the line is only
    // shown.
    if (state.frames.back().file) error_at(111, "", line.origin);
    emit_comment(line.text, line.origin);
}

void exit_expansion(const Line& line) {
    emit_comment(line.text, line.origin);
    // The nearest expansion is marked even when the EXITM stands in a file it included; that file
    // is still read to its end. In a repetition block the remaining iterations end too, while an
    // enclosing macro goes on.
    for (auto frame = state.frames.rbegin(); frame != state.frames.rend(); ++frame) {
        if (!frame->file) {
            frame->exited = true;
            return;
        }
    }
    error_at(115, "", line.origin);
}

// --- ordinary lines ---------------------------------------------------------------

// The definitions of a line passed on, noted in the order the assembler reads them.
void note_definitions(const std::string& text, const Statement& statement) {
    // Labels are noted even if nothing follows them on the line. They are fixed like EQU names and
    // have no value here, so a lookup gives the stored reason instead of a number.
    for (const std::string& label : statement.labels)
        define_not_constant(label, "A LABEL", DefinitionKind::Equate);
    if (statement.first.empty()) return;
    if (same_word(statement.first, "EXTRN") || same_word(statement.first, "EXTERN")) {
        // EXTRN CODE(a, b), DATA(c)
        const std::string rest =
            text.substr(statement.rest_at, statement.code_end - statement.rest_at);
        // Each parenthesised list is read in turn, here a and b, then c. A list without ')' runs
        // to the end of the code and is the last.
        std::size_t open = rest.find('(');
        while (open != std::string::npos) {
            const std::size_t close = rest.find(')', open);
            const std::string list = rest.substr(
                open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
            for (const std::string& name : split_arguments(list).values)
                if (valid_name(name))
                    define_not_constant(name, "AN EXTERNAL", DefinitionKind::Equate);
            if (close == std::string::npos) break;
            open = rest.find('(', close);
        }
        return;
    }
    const std::string& second = statement.second;
    if (second.empty()) return;
    if (same_word(second, "SEGMENT")) {
        define_not_constant(statement.first, "A SEGMENT NAME", DefinitionKind::Equate);
        return;
    }
    static constexpr const char* TYPED[] = {"EQU",   "SET",  "DATA", "IDATA",
                                            "XDATA", "CODE", "BIT",  "NUMBER"};
    bool typed = false;
    for (const char* word : TYPED)
        typed = typed || same_word(second, word);
    if (!typed) return;
    const DefinitionKind kind =
        same_word(second, "EQU") ? DefinitionKind::Equate : DefinitionKind::Redefinable;
    const std::size_t second_at = text.find_first_not_of(" \t", statement.rest_at) + second.size();
    const std::string expression =
        trim(std::string_view(text).substr(second_at, statement.code_end - second_at));
    // An alias such as CNT EQU R7 has no number, so it is settled before evaluate() sees the
    // register name.
    if (register_name(expression)) {
        define_not_constant(statement.first, "A REGISTER ALIAS", kind);
        return;
    }
    // The old value is still in force here, so N SET N+1 with N equal to 2 stores 3. A failure is
    // kept as a reason and not reported, because the assembler may know the value.
    const Evaluation result = evaluate(expression, condition_lookup, false);
    if (result.ok)
        define_constant(statement.first, static_cast<std::uint16_t>(result.value), kind);
    else
        define_not_constant(statement.first,
                            "DEFINED BY AN EXPRESSION ONLY THE ASSEMBLER CAN EVALUATE", kind);
}

// While MOD51 is in force, "name DATA|BIT|CODE|EQU value" for a predefined name with
// exactly that value changes nothing, and the assembler would refuse it: such header
// lines become comments, with one warning per file.
bool repeats_predefined(const std::string& text, const Statement& statement, const Line& line) {
    if (state.settings.keep_predefined || !mod51()) return false;
    std::uint16_t predefined = 0;
    if (!statement.labels.empty() || !predefined_value(statement.first, predefined)) return false;
    static constexpr const char* WORDS[] = {"DATA", "BIT", "CODE", "EQU"};
    bool defining = false;
    for (const char* word : WORDS)
        defining = defining || same_word(statement.second, word);
    if (!defining) return false;
    const std::size_t second_at =
        text.find_first_not_of(" \t", statement.rest_at) + statement.second.size();
    const Evaluation value =
        evaluate(std::string_view(text).substr(second_at, statement.code_end - second_at),
                 condition_lookup, false);
    // Both sides are compared as 16-bit values. For a name predefined as 80H, DATA 80H becomes a
    // comment and DATA 81H is passed on.
    if (!value.ok || static_cast<std::uint16_t>(value.value) != predefined) return false;
    bool warned = false;
    for (const std::string& file : state.predefined_warned)
        warned = warned || file == line.origin.file;
    if (!warned) {
        state.predefined_warned.push_back(line.origin.file);
        report(157, line.origin.file, line.origin);
    }
    emit_comment(text, line.origin);
    return true;
}

bool has_text(const std::string& text) {
    // True for a comment alone as well, since a ';' before the end of the text is enough.
    const std::string code = trim(std::string_view(text).substr(0, comment_start(text)));
    return !code.empty() || comment_start(text) < text.size();
}

void after_end(const Line& line) {
    if (state.warned_after_end) return;
    const std::size_t at = first_non_blank(line.text);
    // A line with '#' in the first column, such as a marker, passes without the warning.
    if (at < line.text.size() && line.text[0] == '#') return;
    if (has_text(line.text)) {
        state.warned_after_end = true;
        report(158, "", line.origin);
    }
}

void process(const Line& line) {
    // Collection is tested first, so an END or a directive inside a body is stored and takes
    // effect only when the body is expanded.
    if (state.collection) return collect(line);
    if (state.ended) return after_end(line);
    const std::string& text = line.text;
    const std::size_t at = first_non_blank(text);
    // A '#' must be followed by a letter, a digit or a blank to start a directive; otherwise the
    // line goes on as a statement.
    if (at < text.size() && text[at] == '#' && at + 1 < text.size() &&
        (std::isalnum(static_cast<unsigned char>(text[at + 1])) || is_blank(text[at + 1]))) {
        return hash_directive(line, at);
    }
    if (at < text.size() && text[at] == '$' && control_line(line, at)) return;
    const Statement statement = split_statement(text);
    const bool defining = is_defining_word(statement.second);
    // The first word is looked up once; the directive words count only in statement
    // position and not before a defining word.
    const std::string key = upper(statement.first);
    const Word word = defining || key.empty() ? Word::None : classify(key);
    if (word == Word::Conditional) {
        bool ignore_case = false;
        const auto step = statement_conditional(key, ignore_case);
        if (!statement.labels.empty() && conditions_active()) error_at(140, key, line.origin);
        const std::string operand = trim(std::string_view(text).substr(
            statement.rest_at, statement.code_end - statement.rest_at));
        // Handled before the false-branch test for the same reason as the '#' forms: nested blocks
        // must be counted.
        return conditional(Family::Statement, *step, key, operand, line, ignore_case);
    }
    if (!conditions_active()) {
        // Either way one line is written for one line skipped, so the place count holds and no
        // marker is needed behind a false branch.
        if (state.cond_listing == CondListing::Cond)
            emit_comment(text, line.origin);
        else
            emit(std::string(), line.origin);
        return;
    }
    if (defining && same_word(statement.second, "MACRO") && !statement.first.empty())
        return begin_definition(line, statement);
    switch (word) {
        case Word::Block:
            return begin_block(line, statement);
        case Word::Exitm:
            return exit_expansion(line);
        case Word::Local:
            return expanded_local(line);
        case Word::Endm:
            error_at(108, "", line.origin);
            return emit_comment(text, line.origin);
        default:
            break;
    }
    // A line such as M EQU 5 defines M even if a macro has that name. Arguments go into the call
    // as written; #define texts in them are replaced later, when the expanded lines are processed,
    // except that a '%' argument is substituted at once.
    if (!defining && !key.empty())
        if (auto macro = find_macro(key)) return macro_call(line, statement, macro);
    std::optional<std::string> substituted;
    if (any_texts() && names_a_text(text, statement.code_end))
        substituted = substitute_defines(text);
    const std::string& passed = substituted ? *substituted : text;
    // For a file line the length alone decides: a substitution that leaves the length as it was
    // cannot pass a limit the line met when read. Lines of an expansion count as changed in any
    // case.
    const bool changed = !state.frames.back().file || passed.size() != text.size();
    // The statement of the text passed on: the one read above unless a #define changed it.
    const Statement passed_statement = passed == text ? statement : split_statement(passed);
    if (word == Word::End) {
        // END itself is written and its label noted before state.ended stops normal processing.
        // The open frames, files and expansions alike, then give up their conditionals here, so
        // finish_frame() finds none later.
        emit_code(passed, line.origin, changed);
        note_definitions(passed, passed_statement);
        state.ended = true;
        // Nothing after END is read, so what is open now stays open.
        for (auto frame = state.frames.rbegin(); frame != state.frames.rend(); ++frame)
            for (const std::string& block : close_frame_conditionals(frame->id))
                error_at(127, block, line.origin);
        return;
    }
    // Returns before the definition is noted, so the predefined entry goes on answering for the
    // name.
    if (repeats_predefined(passed, passed_statement, line)) return;
    note_definitions(passed, passed_statement);
    emit_code(passed, line.origin, changed);
}

void run_lines() {
    // Control passes between frames here: process() may push one, and the next turn reads from it
    // until it ends, then returns to the frame below at the line after the call. The run ends when
    // the source frame itself is finished.
    while (!state.frames.empty()) {
        Frame& frame = state.frames.back();
        // Seen only when the frame is on top again, after the included file has ended. The list is
        // swapped out first, because another include among these controls stores the rest in it
        // again.
        if (!frame.pending_controls.empty()) {
            std::vector<Control> pending;
            pending.swap(frame.pending_controls);
            run_controls(std::move(pending), frame.pending_place);
            continue;
        }
        std::optional<Line> line = next_line(frame);
        if (!line) {
            finish_frame();
            continue;
        }
        // After END the rest of an expansion is dropped silently; lines of files go to process()
        // for the warning about text after END.
        if (state.ended && !frame.file) continue;
        process(*line);
    }
}

// --- the run ------------------------------------------------------------------------

void apply_defines() {
    for (const DefineOption& define : state.settings.defines) {
        if (define.undefine) {
            remove_symbol(define.name);
            continue;
        }
        std::uint16_t value = 1;
        if (define.value) {
            const Evaluation result = evaluate(*define.value, condition_lookup, true);
            if (!result.ok) {
                report(result.error, result.argument, Place{});
                continue;
            }
            value = static_cast<std::uint16_t>(result.value);
        }
        define_constant(define.name, value, DefinitionKind::Redefinable);
    }
}

// -C<cpu>: the names of reg<cpu>.sfr, searched in the -I directories and then beside
// the program, as the assembler searches it, become constants.
void read_sfr_names(const std::string& cpu) {
    const std::string name = "reg" + cpu + ".sfr";
    std::vector<std::string> directories = state.settings.include_directories;
    if (state.rules.program_include) directories.push_back(*state.rules.program_include);
    for (const std::string& directory : directories) {
        const std::string path = join_path(directory, name);
        std::vector<LogicalLine> lines;
        FILE* stream = open_for_reading(native_path(path), "r");
        // The first directory that has the file decides; later ones are not tried.
        if (stream == nullptr) continue;
        std::vector<std::pair<std::string, std::uint16_t>> bytes;
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, stream)) {
            const auto declaration = parse_sfr_line(buffer);
            if (!declaration || assembler_keyword(declaration->name)) continue;
            std::uint32_t value = declaration->number;
            if (declaration->form == SFR_LINE_BIT_OF_BYTE) {
                const NameValue byte = lookup_symbol(declaration->byte_name);
                if (assembler_keyword(declaration->byte_name)) continue;
                // A bit's address is its byte's address with the low three bits cleared, plus the
                // bit number: bit 3 of a byte at 90H is 93H. The byte must have been declared on
                // an earlier line or be predefined for lookup_symbol() to find it.
                value = (byte.value & ~7u) + declaration->number;
            }
            define_constant(declaration->name, static_cast<std::uint16_t>(value),
                            DefinitionKind::Redefinable);
        }
        std::fclose(stream);
        // Counts as an input: it appears in the make rule and may not be overwritten by the
        // output.
        state.files_read.push_back(path);
        state.resolved_read.push_back(resolved_file(native_path(path)));
        return;
    }
    report(143, name, Place{});
}

void note_assembler_controls() {
    // The words after -- are read as if each were a '$' line, so NOMOD51 or CASE given there holds
    // here from the first source line.
    for (const std::string& argument : state.settings.assembler_arguments) {
        bool well_formed = true;
        for (const Control& control : parse_controls("$" + argument, 0, well_formed))
            note_control(control.name);
    }
    // A NOGEN among the arguments has no effect on the wrapping of expansions.
    state.nogen = false;
}

std::string output_name() {
    if (state.settings.output) return *state.settings.output;
    return state.settings.base + ".i";
}

// Two names of one file, whether it exists yet or not.
bool same_file(const std::string& a, const std::string& b) {
    // weakly_canonical() resolves the part of a path that exists and tidies the rest, so ./x.d and
    // x.d match before either file has been written. If that fails the spellings are compared.
    const auto full = [](const std::string& name, std::error_code& error) {
        return std::filesystem::weakly_canonical(
            std::filesystem::absolute(native_path(name), error), error);
    };
    std::error_code error_a, error_b;
    const auto first = full(a, error_a);
    const auto second = full(b, error_b);
    return error_a || error_b ? a == b : first == second;
}

void check_not_an_input(const std::string& path) {
    if (path == "-") return;
    const std::string resolved = resolved_file(native_path(path));
    for (const std::string& input : state.resolved_read)
        if (input == resolved) report(134, path, Place{});
}

int run() {
    const Settings& settings = state.settings;
    state.rules.directories = settings.include_directories;
    state.rules.aliases = settings.aliases;
    if (const auto directory = executable_directory())
        state.rules.program_include = *directory + "../include/";
    const std::string output = output_name();
    reset_output(settings.markers, output);
    // The order matters from here: the -C names come before the -D options, whose expressions may
    // use them, and both come before the source is read.
    if (settings.cpu) read_sfr_names(*settings.cpu);
    apply_defines();
    note_assembler_controls();
    if (!open_file_frame(settings.source, Place{}, true)) return 1;
    // Tests the source itself before any work; the same test after run_lines() also knows the
    // included files.
    check_not_an_input(output);
    run_lines();
    if (state.collection) {
        error_at(107, state.collection->opening, state.collection->opened);
        state.collection.reset();
    }
    // After a reported error nothing is written, neither the output nor the rule.
    if (error_count() > 0) return 1;
    // A -MT target is written as given, so that it may hold make variables; the
    // default one is a file name and is escaped like the dependencies.
    const std::string target = settings.make_target.value_or(escape_make(settings.base + ".obj"));
    const std::string rule = dependency_rule(target, state.files_read, settings.make_phony);
    // The whole source was still expanded, since only that shows which files are included; its
    // text is dropped.
    if (settings.make_only) {
        const std::string make_file = settings.make_file.value_or("-");
        check_not_an_input(make_file);
        write_file_atomically(make_file, rule);
        return 0;
    }
    check_not_an_input(output);
    if (settings.make_as_well) {
        const std::string make_file = settings.make_file.value_or(settings.base + ".d");
        check_not_an_input(make_file);
        // The expansion would be renamed over the rule, or the rule over it.
        if (output != "-" && same_file(make_file, output))
            report(135, make_file + ": IT IS ALSO THE OUTPUT", Place{});
        write_file_atomically(make_file, rule);
        // A rule is never left without the expansion it describes.
        try {
            commit_output(output);
        } catch (const FatalStop&) {
            // The exception is passed on after the removal, so mp_main() still ends with status 1.
            std::remove(native_path(make_file).c_str());
            throw;
        }
    } else {
        commit_output(output);
    }
    if (!settings.assemble) return 0;
    const auto assembler = find_assembler();
    if (!assembler) report(137, "kelvar", Place{});
    std::vector<std::string> arguments;
    if (settings.compact) arguments.push_back("-ne");
    if (settings.cpu) {
        arguments.push_back("-C" + *settings.cpu);
        // The directories go along only with -C, whose register file the assembler looks for in
        // them.
        for (const std::string& directory : settings.include_directories)
            arguments.push_back("-I" + directory);
    }
    arguments.push_back(output);
    // The user's arguments come last, behind the file name, and the result of run_program() is the
    // status of the whole run.
    arguments.insert(arguments.end(), settings.assembler_arguments.begin(),
                     settings.assembler_arguments.end());
    return run_program(*assembler, arguments);
}

// The help and version texts: a full disk or closed pipe is an error like any other.
int print_or_fail(const std::string& text) {
    // The flush is part of the test, because buffered output may fail only when it is written out.
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    // The help and version actions return before mp_main() sets the diagnostics up, so it is done
    // here. Status 1 is returned whether or not report() throws.
    reset_diagnostics(false, true);
    try {
        report(136, "standard output", Place{});
    } catch (const FatalStop&) {
    }
    return 1;
}

}  // namespace

int mp_main(const std::vector<std::string>& arguments) {
    state = ProcessorState{};
    state.settings = parse_options(arguments);
    const Settings& settings = state.settings;
    switch (settings.action) {
        case Settings::Action::Help:
            return print_or_fail(usage_text());
        case Settings::Action::Version:
            return print_or_fail(version_line() + "\n");
        case Settings::Action::PackageVersion:
            return print_or_fail(package_version_line("kelvar-mp"));
        case Settings::Action::UsageError:
            reset_diagnostics(false, true);
            try {
                report(145, settings.usage_error, Place{});
            } catch (const FatalStop&) {
            }
            std::fputs(usage_text(), stderr);
            return 1;
        case Settings::Action::Run:
            break;
    }
    reset_diagnostics(settings.compact, settings.warnings);
    reset_symbols();
    reset_macros();
    reset_conditionals();
    reset_search();
    install_signal_cleanup();
    try {
        return run();
    } catch (const FatalStop&) {
        return 1;
    }
}

}  // namespace kelvar::mp
