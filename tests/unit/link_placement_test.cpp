// Combining parts into segments and placing them: the placement order, the bit area
// shared by bits and bytes, register banks, overlay sets, constraints and options.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_module.h"
#include "linker/link_options.h"
#include "linker/link_segments.h"
#include "linker/placement.h"

namespace kelvar::link {
namespace {

using namespace object;

// A part of a module made for a test: relocatable unless pieces are given.
struct PartSpec {
    // Counts from 0. link() creates the modules up to this number, so a skipped number would leave
    // a module without parts.
    int module;
    const char* name;
    MemoryType type;
    uint16_t attributes;
    // For an absolute part this is the end address of its last piece, not its length: bytes
    // 30H-33H have the extent 0x34.
    uint32_t extent;
    // The end of a piece is exclusive. Left empty, a relocatable part gets one piece over its
    // whole extent from link().
    std::vector<Piece> pieces = {};
};

// The result of one link() run. Use a new object for each run, because link() appends to the
// modules and numbers already there.
struct Linked {
    std::vector<LinkModule> modules;
    std::vector<Segment> segments;
    Diagnostics diagnostics;
    std::vector<int> numbers;  // reported message numbers

    // Returns the first segment with this name. A segment that was not placed or does not exist is
    // recorded as a failure, so the 0 returned for a missing name cannot pass for a real address
    // 0.
    uint32_t start(const std::string& name) const {
        for (const Segment& segment : segments) {
            if (segment.name == name) {
                EXPECT_TRUE(segment.placed) << name;
                return segment.start;
            }
        }
        ADD_FAILURE() << "no segment " << name;
        return 0;
    }
};

// Turns the specs into modules, then combines and places them as one program. Combining comes
// first, because placement works on the segments it returns, and both report into the same
// diagnostics.
void link(Linked& run, const std::vector<PartSpec>& parts, const LinkOptions& options = {},
          std::vector<uint32_t> bank_masks = {}) {
    for (const PartSpec& spec : parts) {
        while (static_cast<int>(run.modules.size()) <= spec.module) {
            LinkModule module;
            module.name = "M" + std::to_string(run.modules.size());
            module.file = module.name + ".obj";
            run.modules.push_back(module);
        }
        // The reference is taken after the loop above, since push_back may move the modules and
        // leave an earlier reference dangling.
        LinkModule& module = run.modules[static_cast<std::size_t>(spec.module)];
        Part part;
        // Indexes start again in each module, so a part's position in its module is its index less
        // FIRST_SEGMENT_INDEX.
        part.index = FIRST_SEGMENT_INDEX + static_cast<int>(module.parts.size());
        part.name = spec.name;
        part.type = spec.type;
        part.attributes = spec.attributes;
        part.extent = spec.extent;
        part.used = true;
        part.pieces = spec.pieces;
        // Absolute and empty parts get no default piece. A relocatable part of 13 bytes gets {0,
        // 13, 0}.
        if (spec.pieces.empty() && (spec.attributes & SA_ABSOLUTE) == 0 && spec.extent > 0) {
            part.pieces.push_back({0, spec.extent, 0});
        }
        // The bytes cover the pieces, not the extent: an absolute part with the piece {2, 5} has
        // extent 5 but 3 bytes.
        if (spec.type == MemoryType::CODE) {
            uint32_t bytes = 0;
            for (const Piece& piece : part.pieces)
                bytes += piece.end - piece.start;
            part.bytes.assign(bytes, 0);
        }
        module.parts.push_back(part);
    }
    // Masks go to the modules in order; a module beyond the end of the list keeps its default
    // mask, and surplus masks are ignored.
    for (std::size_t m = 0; m < bank_masks.size() && m < run.modules.size(); ++m)
        run.modules[m].bank_mask = bank_masks[m];
    run.segments = combine_segments(run.modules, options, run.diagnostics);
    Placement placement(options);
    place_program(run.modules, run.segments, options, placement, run.diagnostics);
    for (const Diagnostic& diagnostic : run.diagnostics.all())
        run.numbers.push_back(diagnostic.number);
}

constexpr uint16_t UNIT = SA_UNIT | SA_DECLARED;
// Each overlay set is one attribute bit, counted up from SA_OVERLAY_FIRST, so a segment can belong
// to several sets at once.
constexpr uint16_t OVERLAY0 = UNIT | SA_OVERLAY_FIRST;
constexpr uint16_t OVERLAY1 = UNIT | (SA_OVERLAY_FIRST << 1);
constexpr uint16_t OVERLAY2 = UNIT | (SA_OVERLAY_FIRST << 2);

TEST(LinkPlacement, BankZeroThenDataThenIdata) {
    Linked run;
    // Bank 0 holds 00H-07H, so VARS starts at 08H, and STACK follows at 09H although it is listed
    // first. The absolute CODE takes 0000H-0002H; PROG fills 0003H-000FH, which puts UCODE at
    // 0010H.
    link(run, {{0, "STACK", MemoryType::IDATA, UNIT, 16},
               {0, "VARS", MemoryType::DATA, UNIT, 1},
               {0, "PROG", MemoryType::CODE, UNIT, 13},
               {0, "CODE", MemoryType::CODE, SA_ABSOLUTE, 3, {{0, 3, 0}}},
               {1, "UCODE", MemoryType::CODE, UNIT, 11}});
    EXPECT_EQ(run.start("VARS"), 0x08u);
    EXPECT_EQ(run.start("STACK"), 0x09u);
    EXPECT_EQ(run.start("PROG"), 0x0003u);
    EXPECT_EQ(run.start("UCODE"), 0x0010u);
    EXPECT_TRUE(run.numbers.empty());
}

TEST(LinkPlacement, RegisterBanksOfTheModulesAreKeptFree) {
    Linked run;
    // The masks name bank 0 for the first module and bank 2 for the second. A fits exactly into
    // 08H-0FH between them.
    link(run, {{0, "A", MemoryType::DATA, UNIT, 8}, {1, "B", MemoryType::DATA, UNIT, 4}}, {},
         {0x01, 0x04});
    EXPECT_EQ(run.start("A"), 0x08u);
    EXPECT_EQ(run.start("B"), 0x18u);  // bank 2 holds 10H-17H
    LinkOptions none;
    // With no banks selected, not even bank 0 is kept free, and data may start at 00H.
    none.banks = 0;
    Linked bare;
    link(bare, {{0, "A", MemoryType::DATA, UNIT, 8}}, none);
    EXPECT_EQ(bare.start("A"), 0x00u);
}

TEST(LinkPlacement, BitsAndBitAddressableBytesShareTheBitArea) {
    Linked run;
    // Bits go first, then bit-addressable bytes, then plain data, although W is listed first.
    // Between bank 0 and 20H there are 24 bytes, too few for the 30 of W, so W moves above the bit
    // bytes to 24H-41H.
    link(run, {{0, "W", MemoryType::DATA, UNIT, 30},
               {0, "FLAGS", MemoryType::DATA, UNIT | SA_BITADDRESSABLE, 2},
               {1, "BITS", MemoryType::BIT, UNIT, 10}});
    EXPECT_EQ(run.start("BITS"), 0x00u);   // bits 00H-09H: bytes 20H and 21H
    EXPECT_EQ(run.start("FLAGS"), 0x22u);  // the first whole byte without bits
    EXPECT_EQ(run.start("W"), 0x24u);      // 08H-25H would cross the bit bytes
}

TEST(LinkPlacement, ConstrainedCodeBeforeFreeCodeAndHolesFilled) {
    Linked run;
    // The absolute code leaves 16 bytes below 0800H. PG needs a multiple of 100H and goes before
    // BLK; in the other order BLK would take 0800H and push PG to 0900H. The free segments come
    // last and fill the hole at 07F0H.
    link(run, {{0, "CODE", MemoryType::CODE, SA_ABSOLUTE, 0x7F0, {{0, 0x7F0, 0}}},
               {0, "SMALL", MemoryType::CODE, UNIT, 4},
               {1, "BLK", MemoryType::CODE, SA_INBLOCK | SA_DECLARED, 0x20},
               {1, "PG", MemoryType::CODE, SA_PAGE | SA_DECLARED, 0x10},
               {1, "TABLE", MemoryType::CODE, UNIT | SA_ROMDATA, 2}});
    EXPECT_EQ(run.start("PG"), 0x0800u);
    EXPECT_EQ(run.start("BLK"), 0x0810u);  // would cross 0800H at 07F0H
    EXPECT_EQ(run.start("SMALL"), 0x07F0u);
    EXPECT_EQ(run.start("TABLE"), 0x07F4u);  // read-only data after the code of its class
}

TEST(LinkPlacement, OverlaySegmentsShareOnlyWithIntersectingSets) {
    Linked run;
    // A is in set 0, B in sets 0 and 1, so they share 08H. C is in set 1: it may lie over B
    // (08H-0DH) but not over A (08H-0BH), which leaves 0CH. D has no set in common with the others
    // and starts above B.
    link(run, {{0, "A", MemoryType::DATA, OVERLAY0, 4},
               {0, "B", MemoryType::DATA, static_cast<uint16_t>(OVERLAY0 | OVERLAY1), 6},
               {1, "C", MemoryType::DATA, OVERLAY1, 2},
               {1, "D", MemoryType::DATA, OVERLAY2, 3},
               {1, "I", MemoryType::IDATA, OVERLAY0, 2}});
    EXPECT_EQ(run.start("A"), 0x08u);
    EXPECT_EQ(run.start("B"), 0x08u);
    EXPECT_EQ(run.start("C"), 0x0Cu);  // beside A, inside B
    EXPECT_EQ(run.start("D"), 0x0Eu);
    EXPECT_EQ(run.start("I"), 0x11u);  // another memory type shares nothing
    LinkOptions none;
    // With overlaying off, the common set no longer matters and B follows the 4 bytes of A.
    none.overlay = OverlayMode::NONE;
    Linked apart;
    link(apart, {{0, "A", MemoryType::DATA, OVERLAY0, 4}, {0, "B", MemoryType::DATA, OVERLAY0, 6}},
         none);
    EXPECT_EQ(apart.start("B"), 0x0Cu);
}

TEST(LinkPlacement, Options) {
    LinkOptions options;
    // The area keeps free code at 0100H and above, yet VECT is pinned below it at 0030H without a
    // message: a pin is not bound by the area.
    options.areas.push_back({SpaceName::CODE, {{0x100, OPEN_END}}});
    // The page is the high address byte, so page 1 puts the SA_SHORT segment at 0100H, while plain
    // XDATA still starts at 0000H.
    options.pdata_page = 1;
    options.pinned.push_back({"VECT", 0x0030});
    options.stack = "STACK";
    Linked run;
    link(run,
         {{0, "PROG", MemoryType::CODE, UNIT, 0x10},
          {0, "VECT", MemoryType::CODE, UNIT, 3},
          {0, "STACK", MemoryType::IDATA, UNIT, 8},
          {0, "V", MemoryType::DATA, UNIT, 4},
          {1, "I", MemoryType::IDATA, UNIT, 4},
          {1, "PD", MemoryType::XDATA, SA_SHORT | SA_DECLARED, 0x10},
          {1, "X", MemoryType::XDATA, UNIT, 0x10}},
         options);
    EXPECT_EQ(run.start("PROG"), 0x0100u);
    EXPECT_EQ(run.start("VECT"), 0x0030u);
    EXPECT_EQ(run.start("PD"), 0x0100u);
    EXPECT_EQ(run.start("X"), 0x0000u);
    EXPECT_EQ(run.start("STACK"), 0x10u);  // above V (08H) and I (0CH)
    EXPECT_TRUE(run.numbers.empty());
}

TEST(LinkPlacement, Failures) {
    struct Case {
        const char* what;
        std::vector<PartSpec> parts;
        // Becomes the pinned list of the options for this case; the other options keep their
        // defaults.
        std::vector<PinnedSegment> pins;
        // The message the case must report; 0 means that no message at all may appear.
        int number;
    };
    // The first case asks for 240 + 16 = 256 bytes, more than internal RAM has beside bank 0.
    // INBLOCK at 07F0H would end at 080FH, across 0800H, and INPAGE parts of 200 and 100 bytes
    // make 300, above one page. Overlapping absolute code is an error, overlapping absolute data a
    // warning. The last two cases differ in address alone: 00H-01H lie in bank 0, while 08H-09H
    // lie in a bank nobody selected.
    const std::vector<Case> cases = {
        {"no room in internal RAM",
         {{0, "BUF", MemoryType::IDATA, UNIT, 240}, {0, "V", MemoryType::DATA, UNIT, 16}},
         {},
         L301},
        {"PAGE pinned off a page", {{0, "P", MemoryType::CODE, SA_PAGE, 4}}, {{"P", 0x180}}, L304},
        {"INBLOCK pinned across a block",
         {{0, "B", MemoryType::CODE, SA_INBLOCK, 0x20}},
         {{"B", 0x7F0}},
         L304},
        {"pinned onto absolute code",
         {{0, "CODE", MemoryType::CODE, SA_ABSOLUTE, 3, {{0, 3, 0}}},
          {0, "P", MemoryType::CODE, UNIT, 4}},
         {{"P", 0x0002}},
         L304},
        {"pinned segment unknown", {{0, "P", MemoryType::CODE, UNIT, 4}}, {{"Q", 0}}, W307},
        {"attributes differ between modules",
         {{0, "S", MemoryType::CODE, UNIT, 4}, {1, "S", MemoryType::CODE, SA_INBLOCK, 4}},
         {},
         L300},
        {"combined INPAGE above 256",
         {{0, "S", MemoryType::CODE, SA_INPAGE, 200}, {1, "S", MemoryType::CODE, SA_INPAGE, 100}},
         {},
         L305},
        {"absolute code of two modules overlaps",
         {{0, "CODE", MemoryType::CODE, SA_ABSOLUTE, 3, {{0, 3, 0}}},
          {1, "CODE", MemoryType::CODE, SA_ABSOLUTE, 5, {{2, 5, 0}}}},
         {},
         L302},
        {"absolute data of two modules overlaps",
         {{0, "DATA", MemoryType::DATA, SA_ABSOLUTE, 0x34, {{0x30, 0x34, 0}}},
          {1, "DATA", MemoryType::DATA, SA_ABSOLUTE, 0x32, {{0x31, 0x32, 0}}}},
         {},
         W303},
        {"absolute data over register bank 0",
         {{0, "DATA", MemoryType::DATA, SA_ABSOLUTE, 0x02, {{0x00, 0x02, 0}}}},
         {},
         W303},
        {"absolute data where no bank is used",
         {{0, "DATA", MemoryType::DATA, SA_ABSOLUTE, 0x0A, {{0x08, 0x0A, 0}}}},
         {},
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        LinkOptions options;
        options.pinned = test.pins;
        Linked run;
        link(run, test.parts, options);
        if (test.number == 0) {
            EXPECT_TRUE(run.numbers.empty());
        } else {
            // Searches for the number instead of comparing the whole list, so a case still passes
            // when its fault brings further messages.
            EXPECT_NE(std::find(run.numbers.begin(), run.numbers.end(), test.number),
                      run.numbers.end());
        }
    }
}

TEST(LinkPlacement, PartsOfOneSegment) {
    Linked run;
    // Three ways to join the parts of two modules. P has SA_DECLARED on one side only, which must
    // not count as differing attributes; the check for no messages below covers this.
    link(run, {{0, "P", MemoryType::CODE, SA_PAGE | SA_DECLARED, 0x10},
               {1, "P", MemoryType::CODE, SA_PAGE, 0x20},
               {0, "C", MemoryType::CODE, UNIT | SA_COMMON, 0x08},
               {1, "C", MemoryType::CODE, UNIT | SA_COMMON, 0x0C},
               {0, "U", MemoryType::CODE, UNIT, 0x05},
               {1, "U", MemoryType::CODE, UNIT, 0x07}});
    ASSERT_TRUE(run.numbers.empty());
    // The index is the position of the spec within its module: 0 for P, 1 for C, 2 for U. Bases
    // are compared with each other, so the test does not depend on where the segments were placed.
    const auto part = [&](int module, int index) -> const Part& {
        return run.modules[static_cast<std::size_t>(module)].parts[static_cast<std::size_t>(index)];
    };
    EXPECT_EQ(part(1, 0).base - part(0, 0).base, 0x100u);  // each PAGE part on a page
    EXPECT_EQ(part(1, 1).base, part(0, 1).base);           // COMMON parts overlay
    EXPECT_EQ(part(1, 2).base, part(0, 2).base + 5);       // the others follow
    for (const Segment& segment : run.segments) {
        // P is 100H + 20H, as its second part starts on the next page. C is as long as its longer
        // part, 0CH, and U is the sum 5 + 7, also 0CH.
        const uint32_t expected = segment.name == "P" ? 0x120u : 0x0Cu;
        EXPECT_EQ(segment.size, expected) << segment.name;
    }
}

}  // namespace
}  // namespace kelvar::link
