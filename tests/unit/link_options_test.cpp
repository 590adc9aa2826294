// The command line of kelvar-link, ar archives, and the map's table layout.
#include "linker/link_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_inputs.h"
#include "linker/map_file.h"

namespace kelvar::link {
namespace {

// Feeds literal command lines, number texts and archive bytes to the parsers and compares the
// results with values worked out by hand. Number and range texts are tried alone first, then
// inside whole command lines, where a bad one must end as a numbered message in a Diagnostics
// object. The archive tests build their input in memory with archive() and damage copies of it, so
// no files are needed. The tests share no state: each one that needs a Diagnostics makes its own,
// because messages and counts add up in it.
TEST(LinkOptions, Numbers) {
    struct Row {
        const char* text;
        bool sizes;
        std::optional<uint32_t> value;
    };
    // Hex is accepted with a 0x prefix or an H suffix in either case. K multiplies by 1024 and
    // counts just when sizes is true, so "8K" gives 8192 in one row and nothing in the next. A
    // prefix without digits, an unknown suffix, an empty text and a value above 32 bits give no
    // value instead of a partial or wrapped one.
    const Row rows[] = {
        {"42", false, 42},
        {"0x1F", false, 0x1F},
        {"1FH", false, 0x1F},
        {"0ffh", false, 0xFF},
        {"8K", true, 8192},
        {"8K", false, std::nullopt},
        {"64k", true, 0x10000},
        {"", false, std::nullopt},
        {"12Q", false, std::nullopt},
        {"0x", false, std::nullopt},
        {"99999999999", false, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parse_number(row.text, row.sizes), row.value) << row.text;
}

TEST(LinkOptions, Ranges) {
    // Shows the three forms of a range: open at the top, with both ends, and a single number. "5"
    // becomes low 5 and high 5, so both ends are inclusive, and a missing upper end is stored as
    // OPEN_END.
    const auto ranges = parse_ranges("0x100-,30H-7FH,5");
    // An ASSERT ends the test here, because the lines below dereference the optional and index the
    // vector.
    ASSERT_TRUE(ranges.has_value());
    ASSERT_EQ(ranges->size(), 3u);
    EXPECT_EQ((*ranges)[0].low, 0x100u);
    EXPECT_EQ((*ranges)[0].high, OPEN_END);
    EXPECT_EQ((*ranges)[1].high, 0x7Fu);
    EXPECT_EQ((*ranges)[2].low, 5u);
    EXPECT_EQ((*ranges)[2].high, 5u);
    // A reversed range, a range without a lower end and an empty item between commas each make the
    // whole text invalid; the good items beside them are not returned.
    EXPECT_FALSE(parse_ranges("9-3").has_value());
    EXPECT_FALSE(parse_ranges("-3").has_value());
    EXPECT_FALSE(parse_ranges("1,,2").has_value());
}

TEST(LinkOptions, EveryOptionTakesItsValue) {
    Diagnostics diagnostics;
    // The list mixes the ways to give a value: as the next argument, after "=", and joined to the
    // short option as in "-mp.map". "--reserve=XDATA=0xF000-" splits at its first "=", so the rest
    // keeps its own. After "--" a leading dash no longer marks an option, which makes "-odd.obj"
    // an input.
    const auto options = parse_link_options({"main.obj",
                                             "-o",
                                             "p.abs",
                                             "--hex",
                                             "--bin=p.bin",
                                             "-mp.map",
                                             "--area",
                                             "CODE=0x100-",
                                             "--reserve=XDATA=0xF000-",
                                             "--at",
                                             "VECT=0",
                                             "--order",
                                             "CODE=A,B",
                                             "--banks=0,2",
                                             "--stack=STACK",
                                             "--define",
                                             "N=5:DATA",
                                             "-u",
                                             "X",
                                             "--entry=START",
                                             "--gc-segments",
                                             "--keep=K",
                                             "--print-gc",
                                             "--why=W",
                                             "--overlay=none",
                                             "--strip-debug",
                                             "--no-locals",
                                             "--warn-error",
                                             "--no-warn=L205,303",
                                             "-v",
                                             "--fill=00",
                                             "--iram-size=128",
                                             "--code-size=8K",
                                             "--",
                                             "-odd.obj"},
                                            diagnostics);
    // On failure the first message is printed, if there is one; the emptiness check keeps the
    // index valid when parsing fails without a message.
    ASSERT_TRUE(options.has_value())
        << (diagnostics.all().empty() ? "" : diagnostics.all()[0].line);
    EXPECT_EQ(options->inputs, (std::vector<std::string>{"main.obj", "-odd.obj"}));
    EXPECT_EQ(options->output, "p.abs");
    // "--hex" stands here without a value, and "--bin=p.bin" behind it must still be read as an
    // option, not as the hex file's name.
    EXPECT_EQ(options->hex, "");
    EXPECT_EQ(options->bin, "p.bin");
    EXPECT_EQ(options->map, "p.map");
    ASSERT_EQ(options->areas.size(), 1u);
    EXPECT_EQ(options->areas[0].ranges[0].low, 0x100u);
    ASSERT_EQ(options->reserves.size(), 1u);
    EXPECT_EQ(options->reserves[0].space, SpaceName::XDATA);
    ASSERT_EQ(options->pinned.size(), 1u);
    EXPECT_EQ(options->pinned[0].segment, "VECT");
    ASSERT_EQ(options->orders.size(), 1u);
    EXPECT_EQ(options->orders[0].segments, (std::vector<std::string>{"A", "B"}));
    // The bank list becomes a mask with bit n for bank n: banks 0 and 2 give 1 + 4 = 5.
    EXPECT_EQ(options->banks, 0x05u);
    EXPECT_EQ(options->stack, "STACK");
    ASSERT_EQ(options->defines.size(), 1u);
    EXPECT_EQ(options->defines[0].type, "DATA");
    EXPECT_EQ(options->undefined, (std::vector<std::string>{"X"}));
    // A message number may be written with or without its letter: "L205,303" gives 205 and 303.
    EXPECT_EQ(options->no_warn, (std::vector<int>{205, 303}));
    EXPECT_EQ(options->overlay, OverlayMode::NONE);
    EXPECT_EQ(options->fill, 0x00);
    EXPECT_EQ(options->iram_size, 128u);
    EXPECT_EQ(options->code_size, 8192u);
    EXPECT_TRUE(options->gc_segments && options->print_gc && options->strip_debug &&
                options->no_locals && options->warn_error && options->verbose);
}

TEST(LinkOptions, UsageErrors) {
    struct Row {
        std::vector<std::string> arguments;
        int number;
    };
    // No input at all is L904; an unknown option, or a value given to a plain switch, is L900; a
    // missing or empty value is L901. A size out of range is L902: 70K is 71680, above 64K, and 0
    // is too small. The L903 rows have a value that is present but does not fit its option, such
    // as bank 4 or "--at" without an address.
    const Row rows[] = {
        {{}, L904},
        {{"--bogus", "a.obj"}, L900},
        {{"--gc-segments=yes", "a.obj"}, L900},
        {{"a.obj", "--at"}, L901},
        {{"a.obj", "--stack="}, L901},
        {{"--code-size=70K", "a.obj"}, L902},
        {{"--xdata-size=0", "a.obj"}, L902},
        {{"--iram-size=200", "a.obj"}, L903},
        {{"--banks=4", "a.obj"}, L903},
        {{"--define", "N", "a.obj"}, L903},
        {{"--define", "N=1:FAR", "a.obj"}, L903},
        {{"--at", "S", "a.obj"}, L903},
        {{"--overlay=all", "a.obj"}, L903},
    };
    for (const Row& row : rows) {
        // A new object for each row, since the count of one below would otherwise include the
        // messages of earlier rows.
        Diagnostics diagnostics;
        EXPECT_FALSE(parse_link_options(row.arguments, diagnostics).has_value());
        ASSERT_EQ(diagnostics.all().size(), 1u);
        EXPECT_EQ(diagnostics.all()[0].number, row.number) << diagnostics.all()[0].line;
    }
    Diagnostics diagnostics;
    // "--help" is accepted without any input, although the empty command line above is an error.
    EXPECT_TRUE(parse_link_options({"--help"}, diagnostics).has_value());
}

TEST(LinkDiagnostics, WarningsCanBeSilencedOrCountAsErrors) {
    Diagnostics diagnostics;
    diagnostics.configure(false, {205});
    // report() returns false for a silenced warning, which then adds nothing to the count checked
    // below.
    EXPECT_FALSE(diagnostics.report(W205, "a.obj [A]", {"X"}));
    diagnostics.note("not shown");
    EXPECT_TRUE(diagnostics.report(W203, "a.obj [A]", {"N", "CODE", "b.obj [B]"}));
    EXPECT_EQ(diagnostics.all().back().line,
              "a.obj [A]: warning L203: external N is CODE here but a number in b.obj [B]");
    EXPECT_EQ(diagnostics.warnings(), 1);
    Diagnostics strict;
    // With the first argument true the same W205 counts as an error and no longer as a warning, as
    // the closing line shows.
    strict.configure(true, {});
    strict.report(W205, "a.obj [A]", {"X"});
    EXPECT_EQ(strict.errors(), 1);
    EXPECT_EQ(strict.closing_line(), "kelvar-link: 1 error, 0 warnings");
    EXPECT_FALSE(message_text(L999, {"x"}).empty());
    EXPECT_TRUE(message_text(12345, {}).empty());
}

// An archive as ar writes it: GNU long names through "//", a symbol table to skip,
// BSD names, and odd sizes padded to even.
std::vector<uint8_t> archive(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text = "!<arch>\n";
    for (const auto& [name, data] : members) {
        // The fields take 16 + 12 + 6 + 6 + 8 + 10 = 58 characters and the end mark 2, which makes
        // 60 plus the terminating null. The widths are minimums, so a name above 16 characters
        // would shift the size field; longer names must go through "//" or "#1/".
        char header[61];
        std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0",
                      "0", "0", "644", data.size());
        text += header;
        text += data;
        // The padding byte is not part of the size field: "abc" is recorded as 3 bytes but takes
        // up 4.
        if (data.size() % 2 != 0) text += '\n';
    }
    return {text.begin(), text.end()};
}

TEST(LinkInputs, ArchiveMembers) {
    // "/0" means the name at offset 0 of the "//" table, where "/" and a newline end it. "#1/8"
    // means that the first 8 data bytes are the name, here "bsd.obj" and a null; the explicit
    // length 12 keeps the text from ending at that null.
    const auto bytes = archive({{"/", "xx"},
                                {"//", "a_very_long_member_name.obj/\n"},
                                {"short.obj/", "abc"},
                                {"/0", "long"},
                                {"#1/8", std::string("bsd.obj\0data", 12)}});
    const ArchiveListing listing = list_archive(bytes);
    ASSERT_TRUE(listing.error.empty()) << listing.error;
    // Five entries go in and three come out, since the symbol table and the name table are not
    // listed as members.
    ASSERT_EQ(listing.members.size(), 3u);
    EXPECT_EQ(listing.members[0].name, "short.obj");
    EXPECT_EQ(listing.members[0].size, 3u);
    EXPECT_EQ(listing.members[1].name, "a_very_long_member_name.obj");
    EXPECT_EQ(listing.members[2].name, "bsd.obj");
    // The offset must skip the 8 name bytes stored ahead of the contents, or this would read
    // "bsd." instead of "data".
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(listing.members[2].offset),
                          bytes.begin() + static_cast<long>(listing.members[2].offset + 4)),
              "data");

    // Damaged archives: a clear text, never a read outside the bytes.
    std::vector<uint8_t> cut = bytes;
    // The first entry ends at 8 + 60 + 2 = 70, so the second header would need bytes 70 to 129.
    cut.resize(100);  // inside the second member header
    EXPECT_FALSE(list_archive(cut).error.empty());
    std::vector<uint8_t> big = archive({{"a.obj/", "abc"}});
    // The size field starts 48 bytes into the header, behind the 8-byte archive mark. Its "3"
    // becomes "9", but just 4 bytes follow the header.
    big[8 + 48] = '9';  // a size far beyond the end
    EXPECT_FALSE(list_archive(big).error.empty());
    EXPECT_FALSE(list_archive(archive({{"/7", "x"}})).error.empty());  // no long-name table
}

TEST(LinkMap, TableColumns) {
    // Columns are as wide as their longest cell or the given minimum, with two spaces before each.
    // The size column has minimum 6, so "65536" gets one space of padding and "5" gets five. An
    // empty last cell must leave no trailing spaces.
    const std::string text =
        format_table({{"no", true, true}, {"name"}, {"size", true, false, 6}, {"last"}},
                     {{"1", "A", "5", "x"}, {"12", "LONGER", "65536", ""}});
    EXPECT_EQ(text,
              "  no  name    size    last\n"
              "   1  A            5  x\n"
              "  12  LONGER   65536\n");
}

}  // namespace
}  // namespace kelvar::link
