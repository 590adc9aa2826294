// Reading sources into logical lines, the include search and the line markers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "preprocessor/mp_diagnostics.h"
#include "preprocessor/output.h"
#include "preprocessor/source_files.h"
#include "test_files.h"

namespace kelvar::mp {
namespace {

struct ReadRow {
    const char* bytes;
    std::vector<std::pair<long, std::string>> lines;  // first physical line, text
};

TEST(MpSourceFiles, LinesFollowTheTextRules) {
    const ReadRow rows[] = {
        {"a\nb", {{1, "a"}, {2, "b"}}},     // no final newline
        {"A/*c*/B // d\n", {{1, "A B "}}},  // an inline comment is a blank
        {"x /* one\ntwo\nthree */ y\n", {{1, "x "}, {2, ""}, {3, " y"}}},
        {"DB '/*', \"//\" ; /* kept\n", {{1, "DB '/*', \"//\" ; /* kept"}}},
        {"$INCLUDE(a//b.inc)\n", {{1, "$INCLUDE(a//b.inc)"}}},  // control arguments keep //
        {"DB 1, \\\n   2\nNOP\n", {{1, "DB 1,    2"}, {3, "NOP"}}},
        {"DB '\\'\nNOP ; x \\\nZ\n", {{1, "DB '\\'"}, {2, "NOP ; x \\"}, {3, "Z"}}},
    };
    reset_diagnostics(false, true);
    for (const ReadRow& row : rows) {
        std::vector<LogicalLine> lines;
        split_source_text(row.bytes, "t.a51", lines);
        std::vector<std::pair<long, std::string>> got;
        for (const LogicalLine& line : lines)
            got.emplace_back(line.line, line.text);
        EXPECT_EQ(got, row.lines) << row.bytes;
    }
    EXPECT_EQ(error_count(), 0);
    std::vector<LogicalLine> lines;
    split_source_text("x /* open\n", "t.a51", lines);
    EXPECT_EQ(error_count(), 1);  // unterminated comment
    // A file is read as text: CR LF, a byte order mark, Ctrl-Z.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kelvar-mp-read-" + std::to_string(getpid()));
    test::write_file(file,
                     "\xEF\xBB\xBF"
                     "a\r\nb\rc\n\x1A"
                     "d\n");
    lines.clear();
    ASSERT_TRUE(read_source_file(file.string(), "t.a51", lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(lines[1].text, "b\rc");  // a lone CR stays
    std::filesystem::remove(file);
}

class MpIncludeSearch : public ::testing::Test {
protected:
    std::filesystem::path home_ = std::filesystem::current_path();
    std::filesystem::path root_ =
        std::filesystem::temp_directory_path() / ("kelvar-mp-search-" + std::to_string(getpid()));

    void SetUp() override {
        for (const char* dir : {"src", "one", "two", "cwd", "lib"})
            std::filesystem::create_directories(root_ / dir);
        for (const char* file : {"src/a.inc", "one/a.inc", "two/a.inc", "two/b.inc", "cwd/c.inc",
                                 "lib/d.inc", "one/Mixed.Inc", "two/CASE.inc", "two/case.INC"})
            test::write_file(root_ / file, "");
        std::filesystem::current_path(root_ / "cwd");
    }
    void TearDown() override {
        std::filesystem::current_path(home_);
        std::filesystem::remove_all(root_);
    }
    std::string find(const std::string& name, bool angle, SearchResult* out = nullptr) {
        SearchRules rules;
        rules.directories = {"../one", "../two"};
        rules.aliases = {{"REG52.INC", "d.inc"}};
        rules.program_include = "../lib/";
        const SearchResult result = find_include(name, angle, "../src/", rules);
        if (out) *out = result;
        return result.path.value_or("-");
    }
};

TEST_F(MpIncludeSearch, OrderIsSourceDirectoryThenIThenCurrentThenProgramInclude) {
    EXPECT_EQ(find("a.inc", false), "../src/a.inc");
    EXPECT_EQ(find("a.inc", true), "../one/a.inc");  // <...> skips the source's directory
    EXPECT_EQ(find("b.inc", false), "../two/b.inc");
    EXPECT_EQ(find("c.inc", false), "c.inc");
    EXPECT_EQ(find("d.inc", false), "../lib/d.inc");
    EXPECT_EQ(find("sub\\REG52.inc", false), "../lib/d.inc");  // alias on the last component
    SearchResult result;
    EXPECT_EQ(find("e.inc", false, &result), "-");
    EXPECT_EQ(result.tried, "../src/, ../one, ../two, ., ../lib/");
}

TEST_F(MpIncludeSearch, CaseIsIgnoredWhenNothingMatchesExactly) {
    SearchResult result;
    EXPECT_EQ(find("MIXED.INC", false, &result), "../one/Mixed.Inc");
    EXPECT_TRUE(result.case_matched);
    EXPECT_FALSE(result.several);
    EXPECT_EQ(find("Case.Inc", false, &result), "../two/CASE.inc");  // first in byte order
    EXPECT_TRUE(result.several);
    EXPECT_EQ(find("a.inc", false, &result), "../src/a.inc");
    EXPECT_FALSE(result.case_matched);
}

TEST(MpOutput, MarkersOnlyWhereTheAssemblerWouldCountWrong) {
    reset_diagnostics(false, true);
    reset_output(true, "prog.i");
    const std::pair<Place, const char*> lines[] = {
        {{"prog.a51", 1}, "a"},                             // the first line always needs one
        {{"prog.a51", 2}, "b"},                             // consecutive: none
        {{"defs.inc", 1}, "c"},                             // another file
        {{"defs.inc", 2}, "d"},    {{"defs.inc", 1}, "e"},  // a repetition goes back
        {{"prog.a51", 3}, "f"},                             // back in the includer
        {{"q\"uote.inc", 9}, "g"},
    };
    for (const auto& [place, text] : lines)
        write_line(text, place);
    write_extra(";x");
    write_line("h", Place{"q\"uote.inc", 11});
    EXPECT_EQ(output_text(),
              "#line 1 \"prog.a51\"\na\nb\n#line 1 \"defs.inc\"\nc\nd\n#line 1 \"defs.inc\"\ne\n"
              "#line 3 \"prog.a51\"\nf\n#line 9 \"q\"\"uote.inc\"\ng\n;x\nh\n");
    // A long name keeps its last 195 quoted characters; a doubled quote at the cut
    // goes whole or not at all, so the string stays well formed.
    const std::string n(192, 'n');
    const struct {
        std::string name;
        std::string quoted;
        bool shortened;
    } names[] = {
        {std::string(250, 'n'), "..." + std::string(195, 'n'), true},
        {std::string(198, 'n'), std::string(198, 'n'), false},
        {std::string(197, 'n') + "\"", "..." + std::string(193, 'n') + "\"\"", true},
        {"aaa\"nn" + n, "...nn" + n, true},  // the quote at the cut is left out
        {"aaaa\"\"" + n, "...\"\"" + n, true},
        {"a\nb\r.a51", "a?b?.a51",
         false},  // a line break would end the marker  // the pair before the cut is kept whole
    };
    for (const auto& row : names) {
        bool shortened = false;
        EXPECT_EQ(marker_text(Place{row.name, 4}, shortened), "#line 4 \"" + row.quoted + "\"")
            << row.name.size();
        EXPECT_EQ(shortened, row.shortened) << row.name.size();
    }
}

}  // namespace
}  // namespace kelvar::mp
