// The declaration lines of SFR definition files, the candidate paths of the
// search, and the converter that makes such files from C register headers.
#include "output/sfr_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/sfr_lines.h"

#define SFR_FROM_C_HEADER_NO_MAIN
#include "tools/sfr_from_c_header.cpp"

namespace kelvar {
namespace {

namespace fs = std::filesystem;

// One input line and what match_sfr_line must make of it. byte_name is filled for
// SFR_LINE_BIT_OF_BYTE alone, where number is the bit number; in the other two forms number is the
// address. For SFR_LINE_NONE the last three fields are not compared.
struct LineCase {
    const char* comment;
    // A std::string rather than a char pointer, so that one row can carry a NUL in the middle of
    // its line.
    std::string line;
    SfrLineForm form;
    std::string name;
    std::string byte_name;
    uint32_t number;
};

// Numbers are hexadecimal with or without 0x, so "c8" gives 0xC8. The matcher works from left to
// right and stops after the number, which is why a wrong closing bracket is accepted while a
// missing comma before the number is not.
TEST(SfrLine, MatchesTheThreeDeclarationForms) {
    // Exactly the greatest width of a name. With one more N the name is cut after 100 characters,
    // and the N left over stands where _at( is expected, so the line does not match. With _at(
    // directly behind the 100 characters it does match.
    const std::string name100(100, 'N');
    const std::string byte100(100, 'R');
    // Case is ignored in the first word of the two _at( forms but not before _atbit(, so _SfrBit
    // with _at( matches and _SFRBIT with _atbit( does not. For the widths: 0x123456789 has 11
    // characters and is cut to 0x12345678; 123456789AB is cut to the ten digits 123456789A, whose
    // low 32 bits are 0x3456789A.
    const LineCase cases[] = {
        {"register", "_sfrbyte T2CON _at( 0xC8 );", SFR_LINE_BYTE, "T2CON", "", 0xC8},
        {"bit at an address", "_sfrbit TR2 _at( 0xCA );", SFR_LINE_BIT, "TR2", "", 0xCA},
        {"first word in any case", "_SFRBYTE T2CON _at( 0xC8 );", SFR_LINE_BYTE, "T2CON", "", 0xC8},
        {"first word in mixed case", "_SfrBit TR2 _at( 0xCA );", SFR_LINE_BIT, "TR2", "", 0xCA},
        {"comma on the byte name", "_sfrbit TR2 _atbit( T2CON, 2 );", SFR_LINE_BIT_OF_BYTE, "TR2",
         "T2CON", 2},
        {"comma standing alone", "_sfrbit TR2 _atbit( T2CON , 2 );", SFR_LINE_BIT_OF_BYTE, "TR2",
         "T2CON", 2},
        {"bit number is hexadecimal", "_sfrbit X _atbit( T2CON, 0x1F );", SFR_LINE_BIT_OF_BYTE, "X",
         "T2CON", 0x1F},
        {"tabs, no blanks inside, no 0x, nothing after the number", "\t_sfrbyte\tX\t_at(c8",
         SFR_LINE_BYTE, "X", "", 0xC8},
        {"line end and carriage return are blanks", "  _sfrbyte X _at( 0X80 );\r\n", SFR_LINE_BYTE,
         "X", "", 0x80},
        {"text after the number is not looked at", "_sfrbyte X _at( 0x80 ] garbage", SFR_LINE_BYTE,
         "X", "", 0x80},
        {"blank after _sfrbit may be empty", "_sfrbitTR2 _atbit( T2CON, 2 );", SFR_LINE_BIT_OF_BYTE,
         "TR2", "T2CON", 2},
        {"0x alone is the number 0", "_sfrbyte X _at( 0x );", SFR_LINE_BYTE, "X", "", 0},

        // Widths: a number takes at most 10 characters (its 0x included), a name 100.
        {"number cut after 10 characters", "_sfrbyte X _at( 0x123456789 );", SFR_LINE_BYTE, "X", "",
         0x12345678},
        {"ten digits keep their low 32 bits", "_sfrbyte X _at( 123456789AB );", SFR_LINE_BYTE, "X",
         "", 0x3456789A},
        {"name of 100 characters", "_sfrbyte " + name100 + " _at( 0x80 );", SFR_LINE_BYTE, name100,
         "", 0x80},
        {"name of 101 characters: the rest meets _at(", "_sfrbyte " + name100 + "N _at( 0x80 );",
         SFR_LINE_NONE, "", "", 0},
        {"a cut name is followed directly by what comes next",
         "_sfrbyte " + name100 + "_at( 0x80 );", SFR_LINE_BYTE, name100, "", 0x80},
        {"cut byte name, then its comma", "_sfrbit X _atbit( " + byte100 + ", 3 );",
         SFR_LINE_BIT_OF_BYTE, "X", byte100, 3},
        {"first word longer than 20 characters", "_sfrbyte____________X Y _at( 0x80 );",
         SFR_LINE_NONE, "", "", 0},

        // Lines that are ignored.
        {"empty line", "", SFR_LINE_NONE, "", "", 0},
        {"C comment", "/* _sfrbyte X _at( 0x80 ); */", SFR_LINE_NONE, "", "", 0},
        {"preprocessor line", "#define _sfrbyte X _at( 0x80 );", SFR_LINE_NONE, "", "", 0},
        {"other first word", "_sfrword X _at( 0x80 );", SFR_LINE_NONE, "", "", 0},
        {"blank before the parenthesis", "_sfrbyte X _at ( 0x80 );", SFR_LINE_NONE, "", "", 0},
        {"_at( in upper case", "_sfrbyte X _AT( 0x80 );", SFR_LINE_NONE, "", "", 0},
        {"name runs into _at(", "_sfrbyte X_at( 0x80 );", SFR_LINE_NONE, "", "", 0},
        {"no number", "_sfrbyte X _at( zz );", SFR_LINE_NONE, "", "", 0},
        {"no name", "_sfrbyte _at( 0x80 );", SFR_LINE_NONE, "", "", 0},
        {"sign before the number", "_sfrbyte X _at( -1 );", SFR_LINE_NONE, "", "", 0},
        {"bit of a byte without the comma", "_sfrbit TR2 _atbit( T2CON 2 );", SFR_LINE_NONE, "", "",
         0},
        {"comma and number in one word", "_sfrbit TR2 _atbit( T2CON,2 );", SFR_LINE_NONE, "", "",
         0},
        {"_sfrbit of a bit of a byte in upper case", "_SFRBIT TR2 _atbit( T2CON, 2 );",
         SFR_LINE_NONE, "", "", 0},
        {"_at( in place of _atbit(", "_sfrbit TR2 _at( T2CON, 2 );", SFR_LINE_NONE, "", "", 0},
        {"comma without a byte name", "_sfrbit TR2 _atbit( , 2 );", SFR_LINE_NONE, "", "", 0},
        {"the line ends at a NUL", std::string("_sfrbyte X\0 _at( 0x80 );", 24), SFR_LINE_NONE, "",
         "", 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.comment);
        const SfrLine line = match_sfr_line(c.line);
        EXPECT_EQ(line.form, c.form);
        // After a failed match the form is the whole result; the test asks nothing about the name
        // and number left in the structure.
        if (c.form == SFR_LINE_NONE) continue;
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(line.byte_name, c.byte_name);
        EXPECT_EQ(line.number, c.number);
    }
}

// A fresh folder under the system's temporary directory, removed afterwards.
class TemporaryFolder : public ::testing::Test {
protected:
    // mkdtemp writes the final name into the string's own buffer. folder_ is set after that has
    // succeeded, and a failed ASSERT here keeps the test body from running.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvar_sfr_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    // GoogleTest calls this even when SetUp failed; folder_ is then empty and nothing is removed.
    // The error_code form does not throw for a file system error, so a folder that cannot be
    // deleted does not fail the test.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // Binary mode keeps the line ends as given. The stream is closed at the end of the statement,
    // so the file can be opened as soon as write returns. A second call with the same name
    // replaces the content.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    fs::path folder_;
};

using SfrCandidate = TemporaryFolder;

TEST_F(SfrCandidate, JoinsDirectoryAndNameWithOneSlash) {
    write("reg8052.sfr", "");
    const std::string directory = folder_.string();
    // The directory is accepted with and without its closing slash. The caller owns the FILE it
    // gets and has to close it.
    for (const std::string& given : {directory, directory + "/"}) {
        SCOPED_TRACE(given);
        FILE* file = open_sfr_candidate(given, "reg8052.sfr");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    // A file that is not there gives a null pointer, so a search can go on to its next directory.
    EXPECT_EQ(open_sfr_candidate(directory, "reg8051.sfr"), nullptr);
}

TEST_F(SfrCandidate, UsesOnlyTheFirst512CharactersOfTheDirectory) {
    write("reg8052.sfr", "");
    // The slashes fill the directory up to its 512th character; what follows
    // them would name a folder that does not exist.
    std::string directory = folder_.string();
    // Repeated slashes count as one in a POSIX path, so the padded name still means the same
    // folder. This relies on the folder's own path being shorter than 512 characters, as resize
    // would otherwise cut it.
    directory.resize(512, '/');
    // "missing/" starts at the 513th character. If it were used, the path would lead into a folder
    // that does not exist and the result would be null.
    FILE* file = open_sfr_candidate(directory + "missing/", "reg8052.sfr");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
}

TEST_F(SfrCandidate, EmptyDirectoryMeansTheCurrentOne) {
    write("reg8052.sfr", "");
    const fs::path before = fs::current_path();
    // The current directory belongs to the whole process, so the old one is saved before and must
    // be put back.
    fs::current_path(folder_);
    FILE* file = open_sfr_candidate("", "reg8052.sfr");
    // Restored before the check: a failing ASSERT leaves the function at once, and the process
    // would stay in a folder that TearDown is about to remove.
    fs::current_path(before);
    ASSERT_NE(file, nullptr);
    std::fclose(file);
}

using sfr_convert::convert_header;
using sfr_convert::format_sfr_file;

using HeaderConversion = TemporaryFolder;

TEST_F(HeaderConversion, ReadsBothDeclarationStylesThroughAnInclude) {
    // The address may stand with or without parentheses. P2, P3 and IP are inside comments and
    // must not appear in the result.
    write("core.h",
          "#ifndef CORE_H\n"
          "#define CORE_H\n"
          "__sfr __at (0x80) P0;\n"
          "__sfr __at 0x90 P1 ;\n"
          "__sbit __at (0x81) P0_1;  // a comment after a declaration\n"
          "// __sfr __at (0xA0) P2;\n"
          "/* SFR(P3, 0xB0);\n"
          "   SFR(IP, 0xB8); */\n"
          "#endif\n");
    // The second include of core.h adds nothing, because the guard is defined by then. SBIT gives
    // a byte address and a bit number, which become one bit address: 0xC8 + 2 = 0xCA. RCAP2L is
    // declared across two lines, and the backslash joins REG_ and EXTRA into one macro name.
    write("derived.h",
          "#include <core.h>\n"
          "#include \"core.h\"\n"
          "SFR(T2CON, 0xC8); SBIT(TR2, 0xC8, 2);\n"
          "SFR(RCAP2L,\n"
          "    0xCA);\n"
          "SFR16(TMR2, 0xCC);\n"
          "__sfr16 __at (0xCDCC) T2;\n"
          "SFRX(XREG, 0x1234);\n"
          "#if 0\n"
          "SFR(GONE, 0xF1);\n"
          "#elif defined(BIG) && BIG > 1\n"
          "SFR(BIGREG, 0xF2);\n"
          "#else\n"
          "SFR(SMALLREG, 0xF3);\n"
          "#endif\n"
          "#ifdef REG_\\\n"
          "EXTRA\n"
          "SFR(EXTRA, 0xF4);\n"
          "#endif\n");
    const auto path = (folder_ / "derived.h").string();

    // Without macros BIG is undefined, so the #elif fails and the #else section gives SMALLREG;
    // the section of REG_EXTRA is left out.
    const sfr_convert::Conversion plain = convert_header(path);
    EXPECT_FALSE(plain.failed);
    EXPECT_TRUE(plain.messages.empty());
    // SFR16, __sfr16 and SFRX yield no line in the output, yet the count is 2 and there is no
    // message about them.
    EXPECT_EQ(plain.skipped_wide, 2);
    // Declarations keep the order in which they are met, so those of core.h come first, at the
    // place of the include. The name "x" appears in the heading as regx.sfr.
    EXPECT_EQ(format_sfr_file(plain, "x", "derived.h"),
              "/* regx.sfr: special function registers and bits, converted from derived.h */\n"
              "_sfrbyte P0 _at( 0x80 );\n"
              "_sfrbyte P1 _at( 0x90 );\n"
              "_sfrbit P0_1 _at( 0x81 );\n"
              "_sfrbyte T2CON _at( 0xC8 );\n"
              "_sfrbit TR2 _at( 0xCA );\n"
              "_sfrbyte RCAP2L _at( 0xCA );\n"
              "_sfrbyte SMALLREG _at( 0xF3 );\n");

    // BIG as 2 satisfies BIG > 1, so BIGREG takes the place of SMALLREG, and REG_EXTRA adds one
    // more. From the 7 declarations above this makes 7 - 1 + 1 + 1 = 8, with the new names at
    // positions 6 and 7.
    const sfr_convert::Conversion selected =
        convert_header(path, {{"BIG", "2"}, {"REG_EXTRA", "1"}});
    EXPECT_EQ(selected.declarations.size(), 8u);
    EXPECT_EQ(selected.declarations[6].name, "BIGREG");
    EXPECT_EQ(selected.declarations[7].name, "EXTRA");
}

// A declaration that cannot be used costs a message and is left out, but the conversion goes on
// and does not count as failed. The same holds for an included file that cannot be found.
TEST_F(HeaderConversion, SkipsDoubtfulDeclarationsWithAMessage) {
    write("odd.h",
          "SFR(T2MOD, 0xC9H);\n"        // not a number
          "SBIT(BAD, 0xC8, 8);\n"       // bit number above 7
          "__sfr __at (0x40) LOW;\n"    // not a special function register address
          "__sfr __at (0x80+1) SUM;\n"  // an expression
          "SFR(DUP, 0x98);\n"
          "SFR(DUP, 0x98);\n"  // the same again: dropped quietly
          "SFR(DUP, 0x99);\n"  // another address: the later one is kept
          "#include <absent.h>\n");
    const sfr_convert::Conversion result = convert_header((folder_ / "odd.h").string());
    EXPECT_FALSE(result.failed);
    // DUP is what remains of the header. The size is asserted because the next line indexes the
    // vector.
    ASSERT_EQ(result.declarations.size(), 1u);
    EXPECT_EQ(result.declarations[0].address, 0x99u);
    // Six messages for eight lines: the first DUP is in order and its exact repetition is silent.
    // The missing include has the last message.
    ASSERT_EQ(result.messages.size(), 6u);
    // Searching for a part of the text leaves the folder in front of odd.h and the rest of the
    // wording free. The number after the file name is the line of the declaration, counted from 1.
    EXPECT_NE(result.messages[0].find("odd.h:1: address \"0xC9H\" of T2MOD"), std::string::npos);
    EXPECT_NE(result.messages[1].find("odd.h:2: bit number \"8\" of BAD"), std::string::npos);
    EXPECT_NE(result.messages[2].find("odd.h:3: address of LOW out of"), std::string::npos);
    EXPECT_NE(result.messages[3].find("odd.h:4: declaration of __sfr not understood"),
              std::string::npos);
    EXPECT_NE(result.messages[4].find("odd.h:7: DUP declared again"), std::string::npos);
    EXPECT_NE(result.messages[5].find("absent.h"), std::string::npos);
}

// An #error counts only where the preprocessor reaches it: with BASE defined the group is skipped
// and the same header converts. A missing header fails when it is the one asked for, unlike a
// missing include.
TEST_F(HeaderConversion, FailsOnAnErrorDirectiveOrAMissingHeader) {
    write("stop.h", "#ifndef BASE\n#error BASE must be defined\n#endif\nSFR(X, 0x80);\n");
    EXPECT_TRUE(convert_header((folder_ / "stop.h").string()).failed);
    EXPECT_FALSE(convert_header((folder_ / "stop.h").string(), {{"BASE", "1"}}).failed);
    EXPECT_TRUE(convert_header((folder_ / "none.h").string()).failed);
}

TEST_F(HeaderConversion, FindsTheMacrosThatSelectADerivative) {
    // The flag the header sets itself and a macro tested by another prefix are
    // not derivatives; a macro tested twice counts once.
    write("multi.h",
          "#ifdef CHIP_A\n#ifdef CHIP_CHOSEN\n#define TWO\n#endif\n#define CHIP_CHOSEN\n"
          "SFR(AREG, 0xC0);\n#endif\n"
          "#if defined(CHIP_B) || defined(CHIP_A)\nSFR(SHARED, 0xC1);\n#endif\n"
          "#ifndef CHIP_CHOSEN\nSFR(DEFAULT, 0xC2);\n#endif\n"
          "#ifdef OTHER_X\n#endif\n");
    const auto path = (folder_ / "multi.h").string();
    // CHIP_CHOSEN is left out because the header defines it, and OTHER_X lacks the prefix. CHIP_B
    // is found although it is tested through defined() in an #if and not by #ifdef.
    EXPECT_EQ(sfr_convert::selector_macros(path, "CHIP_"),
              (std::vector<std::string>{"CHIP_A", "CHIP_B"}));
    EXPECT_TRUE(sfr_convert::selector_macros(path, "NONE_").empty());
    // The section of A sets the flag, so the default section is left out.
    const sfr_convert::Conversion a = convert_header(path, {{"CHIP_A", "1"}});
    // CHIP_A opens the first section, which gives AREG and defines CHIP_CHOSEN. It also satisfies
    // the #if with defined(CHIP_A), which gives SHARED, while the #ifndef around DEFAULT is now
    // false.
    ASSERT_EQ(a.declarations.size(), 2u);
    EXPECT_EQ(a.declarations[0].name, "AREG");
    EXPECT_EQ(a.declarations[1].name, "SHARED");
}

// One run over a folder of headers: the file names and the first line of each file.
TEST_F(HeaderConversion, NamesOneFilePerDerivative) {
    // Two sections chosen by macros. OWN also has a header to itself below, so the two sources
    // compete for the name regown.sfr.
    write("multi.h",
          "#ifdef CHIP_ALPHA\nSFR(AREG, 0xC0);\n#endif\n"
          "#ifdef CHIP_OWN\nSFR(SECTIONREG, 0xC1);\n#endif\n");
    write("OWN.h", "SFR(OWNREG, 0xC2);\n");
    write("Pair_12.h", "SFR(PAIRREG, 0xC3);\n");
    write("alpha1.h", "SFR(ALPHA1REG, 0xC4);\n");
    // A header without declarations. No file is expected for it, and it must not make the run
    // fail.
    write("empty.h", "#define NOTHING 1\n");
    const std::string out = (folder_ / "out").string();
    fs::create_directory(out);
    // -o names the output folder and -s the prefix of the macros that select a section. Each -A
    // gives further names to one derivative, written in lower case: pair_12 refers to Pair_12.h.
    std::vector<std::string> arguments{
        "sfr_from_c_header",  "-o", out, "-s", "CHIP_", "-A", "pair_12=pair1,pair2", "-A",
        "alpha=alpha1,alpha2"};
    for (const char* header : {"multi.h", "OWN.h", "Pair_12.h", "alpha1.h", "empty.h"})
        arguments.push_back((folder_ / header).string());
    // The pointers are collected once the list of arguments is complete. A later push_back could
    // move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    ASSERT_EQ(sfr_convert::run(static_cast<int>(argv.size()), argv.data()), 0);

    // Maps the name of each file written to its first two lines. The map sorts by name, so the
    // order in which the directory is listed does not matter.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(out)) {
        std::ifstream in(entry.path());
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        files[entry.path().filename().string()] = first + "\n" + second;
    }
    const std::string head = "/* ";
    const std::string from = ".sfr: special function registers and bits, converted from ";
    // alpha has two other names, but alpha1 has its own header and so is not a copy; alpha2 has
    // none and repeats the registers of the ALPHA section. A file made for another name says so in
    // its heading.
    const std::map<std::string, std::string> expected{
        // A section; the section of OWN gives way to OWN's own header, and so does
        // the other name alpha1.
        {"regalpha.sfr",
         head + "regalpha" + from + "multi.h (CHIP_ALPHA) */\n" + "_sfrbyte AREG _at( 0xC0 );"},
        {"regown.sfr", head + "regown" + from + "OWN.h */\n_sfrbyte OWNREG _at( 0xC2 );"},
        {"regalpha1.sfr",
         head + "regalpha1" + from + "alpha1.h */\n_sfrbyte ALPHA1REG _at( 0xC4 );"},
        {"regalpha2.sfr", head + "regalpha2" + from +
                              "multi.h (CHIP_ALPHA), which describes the alpha2 too */\n" +
                              "_sfrbyte AREG _at( 0xC0 );"},
        {"regpair_12.sfr",
         head + "regpair_12" + from + "Pair_12.h */\n_sfrbyte PAIRREG _at( 0xC3 );"},
        {"regpair1.sfr", head + "regpair1" + from +
                             "Pair_12.h, which describes the pair1 too */\n" +
                             "_sfrbyte PAIRREG _at( 0xC3 );"},
        {"regpair2.sfr", head + "regpair2" + from +
                             "Pair_12.h, which describes the pair2 too */\n" +
                             "_sfrbyte PAIRREG _at( 0xC3 );"},
    };
    // Comparing the whole maps also catches a file too many, such as a regempty.sfr or a
    // regmulti.sfr.
    EXPECT_EQ(files, expected);
}

// The folder, the .h and a leading reg in either case are dropped, and the rest is put in lower
// case. The output file gets its reg back, so reg51.h would lead to reg51.sfr and not to
// regreg51.sfr.
TEST(HeaderCpuName, IsTheFileNameInLowerCaseWithoutFolderAndRegPrefix) {
    EXPECT_EQ(sfr_convert::cpu_name_for("/usr/include/8052.h"), "8052");
    EXPECT_EQ(sfr_convert::cpu_name_for("reg51.h"), "51");
    EXPECT_EQ(sfr_convert::cpu_name_for("at89x52.h"), "at89x52");
    EXPECT_EQ(sfr_convert::cpu_name_for("AT89C513xA.h"), "at89c513xa");
    EXPECT_EQ(sfr_convert::cpu_name_for("REG764.h"), "764");
}

// Every file of include/ is what the assembler finds for its -C name beside the
// program, declares something, and is read without a diagnostic.
TEST(ShippedSfrFiles, EveryFileIsReadWithoutADiagnostic) {
    // This test has no fixture, so it makes its own folder and removes it at the end. The sources,
    // listings and redirected output of the runs go there.
    std::string pattern = (fs::temp_directory_path() / "kelvar_shipped_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path run = pattern;
    // The smallest program that will do: the test is about reading the definition file, not about
    // using its names.
    std::ofstream(run / "one.src") << "\tEND\n";
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(KELVAR_SOURCE_DIR) / "include")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".sfr") continue;
        SCOPED_TRACE(name);
        ++files;
        // rfind with position 0 can match at the very start alone, so this is a test for a prefix.
        // It stops the test because the next line cuts the name by position.
        ASSERT_EQ(name.rfind("reg", 0), 0u);
        // Takes off "reg" in front and ".sfr" behind, 3 + 4 = 7 characters. reg8052.sfr has 11, so
        // 4 are taken from position 3: "8052".
        const std::string cpu = name.substr(3, name.size() - 7);
        for (char c : cpu)
            EXPECT_FALSE(c >= 'A' && c <= 'Z') << "file names are in lower case";

        std::ifstream file(entry.path());
        size_t declarations = 0;
        // Counts the lines that match one of the declaration forms; the heading comment and blank
        // lines add 0.
        for (std::string line; std::getline(file, line);)
            declarations += match_sfr_line(line).form != SFR_LINE_NONE ? 1 : 0;
        EXPECT_GT(declarations, 0u);

        const std::string command = "cd '" + run.string() + "' && COPYRIGHT=MARVEN '" +
                                    KELVAR_BINARY + "' one.src -C" + cpu + " >out 2>err";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream err(run / "err"), listing(run / "one.lst");
        std::ostringstream text;
        text << err.rdbuf() << listing.rdbuf();
        EXPECT_EQ(text.str().find("****"), std::string::npos) << text.str();
    }
    // Without a lower bound the test would pass with an empty include folder, as the loop would
    // check nothing.
    EXPECT_GT(files, 80u);
    std::error_code ignored;
    fs::remove_all(run, ignored);
}

// The Debian headers of the mcs51 folder, where they are installed.
constexpr const char* MCS51_HEADERS = "/usr/share/sdcc/include/mcs51";

// Returns the first declaration with exactly this name, or null. The pointer leads into the
// conversion passed in, which must outlive it and stay unchanged while it is used.
const sfr_convert::SfrDeclaration* find_declaration(const sfr_convert::Conversion& conversion,
                                                    const std::string& name) {
    for (const auto& declaration : conversion.declarations)
        if (declaration.name == name) return &declaration;
    return nullptr;
}

TEST(InstalledHeaders, The8052HeaderGivesTheDataSheetAddresses) {
    // The headers belong to a separate package, so a machine without them skips the test instead
    // of failing it.
    if (!fs::exists(MCS51_HEADERS)) GTEST_SKIP() << MCS51_HEADERS << " is not installed";
    const sfr_convert::Conversion conversion =
        convert_header(std::string(MCS51_HEADERS) + "/8052.h");
    ASSERT_FALSE(conversion.failed);
    // is_bit is needed because bits and bytes share the same range of numbers: RCAP2L is the byte
    // 0xCA and TR2 the bit 0xCA. A bit's address is that of its register plus its position, so TF2
    // is 0xC8 + 7 = 0xCF and CY is 0xD0 + 7 = 0xD7.
    struct Expected {
        const char* name;
        bool is_bit;
        uint32_t address;
    };
    // P1, SCON and PSW come from the 8051 header that the 8052 header includes.
    const Expected expected[] = {
        {"T2CON", false, 0xC8}, {"RCAP2L", false, 0xCA}, {"TH2", false, 0xCD},
        {"TR2", true, 0xCA},    {"TF2", true, 0xCF},     {"ET2", true, 0xAD},
        {"P1", false, 0x90},    {"SCON", false, 0x98},   {"CY", true, 0xD7},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const auto* declaration = find_declaration(conversion, e.name);
        // Stops the test, as the next lines use the pointer.
        ASSERT_NE(declaration, nullptr);
        EXPECT_EQ(declaration->is_bit, e.is_bit);
        EXPECT_EQ(declaration->address, e.address);
    }

    // Every line written is one the assembler's reader takes, with the same meaning.
    std::istringstream file(format_sfr_file(conversion, "8052", "8052.h"));
    std::string text;
    size_t matched = 0;
    while (std::getline(file, text)) {
        const SfrLine line = match_sfr_line(text);
        // The heading is a C comment and gives no match. A declaration that the reader does not
        // accept would also be passed over here; the count after the loop finds that case.
        if (line.form == SFR_LINE_NONE) continue;
        const auto* declaration = find_declaration(conversion, line.name);
        ASSERT_NE(declaration, nullptr) << text;
        // The converter writes a bit with its own address, so SFR_LINE_BIT is expected and not
        // SFR_LINE_BIT_OF_BYTE.
        EXPECT_EQ(line.form, declaration->is_bit ? SFR_LINE_BIT : SFR_LINE_BYTE) << text;
        EXPECT_EQ(line.number, declaration->address) << text;
        ++matched;
    }
    // Equal numbers mean that no declaration was lost between the converter and the reader.
    EXPECT_EQ(matched, conversion.declarations.size());
}

TEST(InstalledHeaders, AMacroStyleHeaderGivesTheCoreAddresses) {
    if (!fs::exists(MCS51_HEADERS)) GTEST_SKIP() << MCS51_HEADERS << " is not installed";
    const sfr_convert::Conversion conversion =
        convert_header(std::string(MCS51_HEADERS) + "/p89lpc935_6.h");
    ASSERT_FALSE(conversion.failed);
    // The first pair spells out its type so that the list has an element type; the bare braces
    // after it are converted to the same pair.
    for (const auto& [name, address] : {std::pair<const char*, uint32_t>{"SP", 0x81},
                                        {"PSW", 0xD0},
                                        {"ACC", 0xE0},
                                        {"B", 0xF0},
                                        {"AUXR1", 0xA2}}) {
        SCOPED_TRACE(name);
        const auto* declaration = find_declaration(conversion, name);
        ASSERT_NE(declaration, nullptr);
        // Each name in the list is a register. A bit with the same number would pass the address
        // check, so the kind is checked too.
        EXPECT_FALSE(declaration->is_bit);
        EXPECT_EQ(declaration->address, address);
    }
}

}  // namespace
}  // namespace kelvar
