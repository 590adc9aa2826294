// The scanner's decisions token by token, and the replay of the recorded tokens:
// passes 1 and 2 must see exactly the tokens and values of the first parse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/tokens.h"
#include "source/controls.h"
#include "source/line_reader.h"
#include "source/scanner.h"
#include "source/work_file.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

// Uppercase without leading zeros, so 0 gives "0" and 256 gives "100"; the expected token strings
// below depend on that form.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// Says for which tokens describe() may print the number of the token value. The default branch
// compares codes, so it relies on the instruction tokens lying between OP_NONE and OP_MOV.
bool has_keyword_value(Token token) {
    switch (token) {
        case tok::REG:
        case tok::AREG:
        case tok::SEGTYPE:
        case tok::ABSSEG:
        case tok::SEGATTR:
        case tok::DS:
        case tok::EQU:
        case tok::LOW:
        case tok::HIGH:
        case tok::BANK:
            return true;
        default:
            return token >= tok::OP_NONE && token <= tok::OP_MOV;
    }
}

// REG and AREG are also in has_keyword_value(), so they print a name and a value, as in "REG(R7
// 7)"; the others print just the name, as in "DPTR(DPTR)".
bool names_register(Token token) {
    return token == tok::A || token == tok::AB || token == tok::C || token == tok::DPTR ||
           token == tok::PC || token == tok::REG || token == tok::AREG;
}

// The current token with what the parser reads of it.
std::string describe(Token token) {
    // The value belongs to the token read last, so describe() has to run before the next token is
    // fetched.
    const TokenValue& v = token_value();
    // Tested before the one-character case below, which would otherwise put a raw newline into the
    // text.
    if (token == '\n') return "NL";
    if (token < 0x100) return std::string(1, static_cast<char>(token));
    std::string text = token_name(token);
    switch (token) {
        case tok::CONSTANT:
            return text + "(" + hex(v.number) + ")";
        case tok::STRING: {
            // The text of a string is in the shared buffer and not in the token value. It is taken
            // by its length, so an empty string prints as "STRING()".
            const StringBuffer& s = string_buffer();
            return text + "(" + std::string(s.text, s.length) + ")";
        }
        case tok::IDENTIFIER:
            text = predefined_index(v.symbol) >= 0 ? "PREDEFINED(" : "IDENTIFIER(";
            text += v.symbol->name;
            return text + ")";
        case tok::CONTROL: {
            const ControlEntry* c = v.control;
            text += '(';
            text += c->name;
            // Numbers print in hexadecimal: PL(30) becomes "CONTROL(PL 1E)".
            if ((c->code & CC_NUMBER_ARG) != 0) text += " " + hex(c->number_arg);
            if ((c->code & CC_STRING_ARG) != 0 && c->string_arg) {
                text += " " + std::string(c->string_arg->text, c->string_arg->length);
            }
            return text + ")";
        }
        default:
            break;
    }
    if (names_register(token)) {
        // the record that an equate to this register would name
        const Symbol* r = predefined_record(predef_index());
        text += '(';
        text += r ? r->name : "?";
        // Keyword values are compared by their low 16 bits, while a CONSTANT above prints all 32.
        if (has_keyword_value(token)) text += " " + hex(v.number & 0xFFFF);
        return text + ")";
    }
    if (has_keyword_value(token)) text += "(" + hex(v.number & 0xFFFF) + ")";
    return text;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

// Each test scans into a work file of its own.
class Frontend : public testing::Test {
protected:
    // The old TMPDIR is copied into a string first, because setenv() may invalidate the pointer
    // from getenv(). The new value is in place before the work file is created, and a work file
    // left from before is removed first.
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
        setenv("TMPDIR", testing::TempDir().c_str(), 1);
        link_predefined_names();
        remove_work_file();
        create_work_file();
        begin_replay();
    }
    void TearDown() override {
        // These two settings outlive a test. Resetting them here restores folding and the
        // predefined names even when a failed ASSERT ends a test early.
        set_fold_case(0xFFFFFFFFu);
        set_mod51_names(true);
        remove_work_file();
        for (FILE* f : sources_)
            std::fclose(f);
        // An unset TMPDIR and an empty one are different states: the variable is removed again
        // only if it did not exist before.
        if (old_tmpdir_) {
            setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    // Scans `text` as the first parse does, ending every line as the parser would.
    std::vector<std::string> scan(const std::string& text) {
        // One name per process: the tests of this file run in parallel processes.
        const std::string path =
            testing::TempDir() + "frontend_tokens_" + std::to_string(::getpid()) + ".src";
        // Binary mode writes bytes such as 0xFF and a missing last newline exactly as the case
        // gives them.
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        FILE* source = std::fopen(path.c_str(), "r");
        // The stream stays open after scan() returns, and TearDown() closes it.
        sources_.push_back(source);
        // A test may call scan() several times, so pushed-back input, the column and the end state
        // of the previous text are cleared before the first token is read.
        start_line_reader(source, "");
        clear_pushback();
        reset_column();
        set_end_state(0);
        std::vector<std::string> tokens;
        for (Token t = scan_token(); t != 0; t = scan_token()) {
            // Described at once, since the next scan_token() may overwrite the string buffer.
            tokens.push_back(describe(t));
            // The scanner treats "$" and "#line" specially in column 1, so the column has to start
            // anew after every newline token.
            if (t == '\n') reset_column();
        }
        std::remove(path.c_str());
        return tokens;
    }

    // Call it after scan(): the recording is finished before the file is reopened and read from
    // its start. It uses the same describe() as scan(), so equal strings mean equal tokens and
    // equal printed values.
    std::vector<std::string> replay() {
        finish_recording();
        reopen_work_file();
        begin_replay();
        std::vector<std::string> tokens;
        for (Token t = replay_token(); t != 0; t = replay_token())
            tokens.push_back(describe(t));
        return tokens;
    }

private:
    std::vector<FILE*> sources_;
    std::optional<std::string> old_tmpdir_;
};

// A null `tokens` marks the case whose expected text is built in the test.
struct ScanCase {
    const char* comment;
    std::string source;
    const char* tokens;
};

TEST_F(Frontend, ScannerTokens) {
    // In the radix case a final H decides: 0BH is B and 12DH is 12D, so B and D are digits there,
    // while 11111B is binary and 31D decimal, both 1F.
    const ScanCase cases[] = {
        {"two-character operators are single tokens, a blank splits them", " <> <= >= < > >< = <\n",
         "NE LE GE LT GT GT LT EQ LT NL"},
        {"operator keywords give the same codes", " NE LE GE LT GT EQ\n", "NE LE GE LT GT EQ NL"},
        {"every radix, and a constant keeps 32 bits",
         " 0x1f 1FH 31D 37Q 37O 11111B 0BH 1B2H 12DH 12345678H 0FFFFFFFFH\n",
         "CONSTANT(1F) CONSTANT(1F) CONSTANT(1F) CONSTANT(1F) CONSTANT(1F) CONSTANT(1F) "
         "CONSTANT(B) CONSTANT(1B2) CONSTANT(12D) CONSTANT(12345678) CONSTANT(FFFFFFFF) NL"},
        {"quotes: doubled, the other kind as text, empty", " 'It''s' \"a'b\" '' \"\"\"\" 'a;b'\n",
         "STRING(It's) STRING(a'b) STRING() STRING(\") STRING(a;b) NL"},
        {"a comment is the end of the line, bytes above 7FH and all",
         " 1 ; text \xE9\xFF\n; \x80\n", "CONSTANT(1) NL NL"},
        {"registers, with the record an equate would name", " A AB C DPTR PC R0 r1 R7 AR0 ar7\n",
         "A(A) AB(AB) C(C) DPTR(DPTR) PC(PC) REG(R0 100) REG(R1 101) REG(R7 7) AREG(AR0 100) "
         "AREG(AR7 7) NL"},
        {"$ alone, names that begin with $ ? or _", " $ $X ?SYMB ?X _a\n",
         "DOLLAR IDENTIFIER($X) QSYMB IDENTIFIER(?X) IDENTIFIER(_A) NL"},
        {"keywords carry their values", " mov Djnz CSEG DATA INBLOCK DBIT SET High\n",
         "OP_MOV(0) OP_DJNZ(D8) ABSSEG(78) SEGTYPE(7A) SEGATTR(10) DS(1) EQU(1) HIGH(8) NL"},
        {"under NOCASE one symbol whatever the spelling", " label Label LABEL\n",
         "IDENTIFIER(LABEL) IDENTIFIER(LABEL) IDENTIFIER(LABEL) NL"},
        {"predefined names while MOD51 is on", " ACC b Timer0 cy\n",
         "PREDEFINED(ACC) PREDEFINED(B) PREDEFINED(TIMER0) PREDEFINED(CY) NL"},
        {"the line marker word is dropped only in column 1 and in lower case",
         "#line 5 \"f\"\n# 6 'g'\n #line\n#LINE\n",
         "# CONSTANT(5) STRING(f) NL # CONSTANT(6) STRING(g) NL # IDENTIFIER(LINE) NL "
         "# IDENTIFIER(LINE) NL"},
        {"$ in column 1 starts a control line, after a blank it is the location counter",
         "$PL(30) TITLE(a b)\n $\n", "CONTROL(PL 1E) CONTROL(TITLE a b) NL DOLLAR NL"},
        {"a name is cut to 80 characters", " " + std::string(85, 'N') + "\n", nullptr},
        {"a last line without a newline ends as if it had one", " 1\n 2",
         "CONSTANT(1) NL CONSTANT(2) NL"},
    };
    for (const ScanCase& c : cases) {
        const std::vector<std::string> tokens = scan(c.source);
        if (c.tokens) {
            EXPECT_EQ(join(tokens), c.tokens) << c.comment;
        } else {
            // The source has 85 letters, and the five beyond the limit must vanish instead of
            // forming a second token.
            EXPECT_EQ(join(tokens), "IDENTIFIER(" + std::string(80, 'N') + ") NL") << c.comment;
        }
    }
}

TEST_F(Frontend, CaseAndMod51ChangeTheLookup) {
    set_fold_case(0);
    EXPECT_EQ(join(scan(" label Label mov Mov ACC acc\n")),
              "IDENTIFIER(label) IDENTIFIER(Label) OP_MOV(0) OP_MOV(0) PREDEFINED(ACC) "
              "PREDEFINED(ACC) NL")
        << "CASE keeps user names apart but finds keywords and predefined names in any case";
    set_fold_case(0xFFFFFFFFu);
    // This scan has to come before the last one: it enters TMOD as a user symbol, so that the last
    // scan has two candidates for the name.
    set_mod51_names(false);
    EXPECT_EQ(join(scan(" TMOD\n")), "IDENTIFIER(TMOD) NL") << "NOMOD51: an ordinary new symbol";
    set_mod51_names(true);
    EXPECT_EQ(join(scan(" TMOD\n")), "PREDEFINED(TMOD) NL")
        << "with MOD51 on again the predefined name comes before the user symbol";
}

TEST_F(Frontend, RegisterAliasOnlyAfterAKeyword) {
    // The first scan creates the symbol, which is then turned into an alias by hand because no
    // parser runs here.
    std::vector<std::string> first = scan(" FRONTEND_ALIAS\n");
    ASSERT_EQ(join(first), "IDENTIFIER(FRONTEND_ALIAS) NL");
    Symbol* alias = find_user_symbol("FRONTEND_ALIAS");
    ASSERT_NE(alias, nullptr);
    alias->kind = KIND_REGISTER_ALIAS;
    alias->segment = 1;
    // The alias stores the index of the keyword record for R5, not the register number itself.
    alias->value = static_cast<uint16_t>(find_keyword_record(tok::REG, 5));
    // The same name is tried at the start of a line, after MOV and at the start of the next line.
    // Only the middle one becomes R5, so the effect of the keyword must not last beyond the
    // newline.
    EXPECT_EQ(join(scan("FRONTEND_ALIAS MOV FRONTEND_ALIAS\n FRONTEND_ALIAS\n")),
              "IDENTIFIER(FRONTEND_ALIAS) OP_MOV(0) REG(R5 5) NL IDENTIFIER(FRONTEND_ALIAS) NL");
}

TEST_F(Frontend, ReplayGivesBackWhatTheScannerReturned) {
    // A string of 198 characters has a length byte above 7FH; a control's text must
    // come back although later strings overwrote the scanner's buffer.
    const std::string long_text(198, 'L');
    const std::string source =
        "$TITLE(first title) PL(40) NOMOD51\n"
        " DB '" +
        long_text +
        "', 'x', ''\n"
        " MOV A,@R1 ; comment\n"
        " DW 12345678H, 0FFFFFFFFH, 1 <> 2 SHL 3 MOD 4\n"
        " CJNE R0,#LOW 5,$\n"
        " XYZ EQU AR3\n"
        " ACC SET R7 AB C DPTR PC\n"
        "$MOD51\n"
        " ACC CSEG INPAGE\n";
    const std::vector<std::string> scanned = scan(source);
    // Guards the fixed indexes below. Index 5 is the long string: three controls, a newline and DB
    // come before it.
    ASSERT_GT(scanned.size(), 40u);
    EXPECT_EQ(scanned[0], "CONTROL(TITLE first title)");
    EXPECT_EQ(scanned[5], "STRING(" + long_text + ")");
    EXPECT_EQ(replay(), scanned);
}

}  // namespace
}  // namespace kelvar
