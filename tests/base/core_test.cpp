// The bottom floor on its own: this program links only kelvar_base, so a module of
// core/ that still calls up into the assembler does not link here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/control_names.h"
#include "core/diagnostics.h"
#include "core/sfr_lines.h"
#include "core/source_position.h"

namespace kelvar {
namespace {

std::vector<std::string> sink_calls;

void note_before(FILE*, bool shown) {
    sink_calls.push_back(shown ? "before shown" : "before hidden");
}
void note_after(std::string_view line) {
    sink_calls.push_back("after " + std::string(line));
}

std::string read_all(FILE* stream) {
    std::rewind(stream);
    std::string text;
    for (int c; (c = std::fgetc(stream)) != EOF;)
        text.push_back(static_cast<char>(c));
    return text;
}

// A diagnostic passes through the installed steps around its line, and the line goes
// to the diagnostics stream between them.
TEST(DiagnosticSink, StepsRunAroundTheLine) {
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    set_error_print_file(stream);
    set_current_line(0);
    DiagnosticSink sink;
    sink.before_diagnostic = note_before;
    sink.after_diagnostic = note_after;
    install_diagnostic_sink(sink);
    sink_calls.clear();

    report_error(E_ILLEGAL_CONTROL, "FOO");
    EXPECT_TRUE(sink_calls.empty()) << "held back until its line is written";
    flush_diagnostic();
    const std::string line = "**** ERROR 57 (command line): ILLEGAL CONTROL \"FOO\"\n";
    EXPECT_EQ(sink_calls, (std::vector<std::string>{"before shown", "after " + line}));
    EXPECT_EQ(read_all(stream), line);

    install_diagnostic_sink({});
    set_error_print_file(nullptr);
    std::fclose(stream);
}

// Without a sink a program still gets its messages and the exit status of the run.
TEST(DiagnosticSink, NoneInstalledStillEndsTheRun) {
    install_diagnostic_sink({});
    EXPECT_EXIT(report_fatal(E_OUT_OF_MEMORY), testing::ExitedWithCode(1), "OUT OF MEMORY");
    EXPECT_EXIT(fatal_io("can't open %s", "x.obj"), testing::ExitedWithCode(1),
                "can't open x.obj \\(fatal\\)");
}

// What the preprocessor learns of a control from its name.
TEST(ControlNames, ArgumentOfEveryKind) {
    const struct {
        const char* name;
        ControlArgument argument;
    } rows[] = {
        {"LIST", ControlArgument::NONE},           {"NOLI", ControlArgument::NONE},
        {"PAGEWIDTH", ControlArgument::NUMBER},    {"DEBUGINFO", ControlArgument::NUMBER},
        {"TITLE", ControlArgument::TEXT},          {"REGISTERBANK", ControlArgument::TEXT},
        {"PRINT", ControlArgument::OPTIONAL_TEXT}, {"OBJECT", ControlArgument::OPTIONAL_TEXT},
    };
    for (const auto& row : rows) {
        const int i = find_control_name(row.name);
        ASSERT_GE(i, 0) << row.name;
        EXPECT_EQ(control_argument(CONTROL_NAMES[i].code), row.argument) << row.name;
    }
    EXPECT_EQ(find_control_name("LISTING"), -1);
    EXPECT_EQ(find_control_name("list"), -1) << "names are upper case";
}

TEST(SfrLines, DeclarationOrNone) {
    const auto bit = parse_sfr_line("_sfrbit TR2 _atbit( T2CON, 2 );\n");
    ASSERT_TRUE(bit);
    EXPECT_EQ(bit->form, SFR_LINE_BIT_OF_BYTE);
    EXPECT_EQ(bit->name, "TR2");
    EXPECT_EQ(bit->byte_name, "T2CON");
    EXPECT_EQ(bit->number, 2u);
    EXPECT_FALSE(parse_sfr_line("/* _sfrbyte P0 _at( 0x80 ); */\n"));
    EXPECT_FALSE(parse_sfr_line(""));
}

}  // namespace
}  // namespace kelvar
