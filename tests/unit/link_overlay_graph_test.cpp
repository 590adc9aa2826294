// Sharing OVERLAY data by the call graph: which code parts are roots, which data a
// function owns, the offsets of each root's area and the cycles that share nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_module.h"
#include "linker/link_options.h"
#include "linker/link_segments.h"
#include "linker/link_symbols.h"
#include "linker/overlay_graph.h"

namespace kelvar::link {
namespace {

using namespace object;

constexpr uint16_t OVERLAY0 = SA_UNIT | SA_DECLARED | SA_OVERLAY_FIRST;
constexpr uint16_t OVERLAY1 = SA_UNIT | SA_DECLARED | (SA_OVERLAY_FIRST << 1);

enum class Ref { CALL, ACALL, LJMP, AJMP, SJMP, WORD, LOW };

// One module of parts: code parts (absolute when `at` is given) and data parts, and
// references from a code part to another part.
struct Program {
    LinkModule module;
    PublicTable table;
    std::vector<Segment> segments;
    Diagnostics diagnostics;
    OverlayPlan plan;

    int part(const std::string& name) const {
        for (const Part& p : module.parts) {
            if (p.name == name) return p.index;
        }
        ADD_FAILURE() << "no part " << name;
        return 0;
    }
    void code(const std::string& name, int at = -1) {
        add(name, MemoryType::CODE, at < 0 ? SA_UNIT : SA_ABSOLUTE, 16, at);
    }
    void data(const std::string& name, uint32_t size, uint16_t attributes = OVERLAY0) {
        add(name, MemoryType::DATA, attributes, size, -1);
    }
    void add(const std::string& name, MemoryType type, uint16_t attributes, uint32_t size, int at) {
        Part p;
        p.index = FIRST_SEGMENT_INDEX + static_cast<int>(module.parts.size());
        p.name = name;
        p.type = type;
        p.attributes = attributes;
        p.extent = size;
        p.used = true;
        const uint32_t start = at < 0 ? 0 : static_cast<uint32_t>(at);
        p.pieces.push_back({start, start + size, 0});
        if (type == MemoryType::CODE) p.bytes.assign(size, 0);
        module.parts.push_back(p);
        ModuleSymbol symbol;
        symbol.type = RT_SEGMENT;
        symbol.segment = static_cast<uint16_t>(p.index);
        symbol.name = name;
        module.symbols.push_back(symbol);
    }
    // A reference at `offset` of `from` to `to`, written as the instruction would be.
    void ref(const std::string& from, const std::string& to, Ref how, uint32_t offset = 1) {
        static constexpr uint8_t KINDS[] = {0x81, 0xA0, 0x01, 0x20, 0x10, 0x01, 0x04};
        static constexpr uint8_t OPCODES[] = {0x12, 0x11, 0x02, 0x01, 0x80, 0x90, 0x74};
        Relocation r;
        r.kind = KINDS[static_cast<int>(how)];
        r.segment = static_cast<uint8_t>(part(from));
        r.index = static_cast<uint16_t>(part(to) - FIRST_SEGMENT_INDEX);
        Part& source = module.parts[static_cast<std::size_t>(r.segment - FIRST_SEGMENT_INDEX)];
        r.address = source.pieces[0].start + offset;
        source.bytes[offset - 1] = OPCODES[static_cast<int>(how)];
        r.decoded = *decode_kind(r.kind, r.segment);
        module.relocations.push_back(r);
    }
    void plan_it() {
        module.name = "M";
        module.file = "m.obj";
        std::vector<LinkModule> modules{module};
        segments = combine_segments(modules, LinkOptions{}, diagnostics);
        plan = plan_overlays(modules, segments, table, diagnostics);
    }
    int segment(const std::string& name) const {
        for (std::size_t s = 0; s < segments.size(); ++s) {
            if (segments[s].name == name) return static_cast<int>(s);
        }
        ADD_FAILURE() << "no segment " << name;
        return 0;
    }
    // "area+offset", or "own" for a segment with memory of its own.
    std::string where(const std::string& name) const {
        const int s = segment(name);
        const int area = plan.area[static_cast<std::size_t>(s)];
        if (area < 0) return "own";
        return std::to_string(area) + "+" +
               std::to_string(plan.offset[static_cast<std::size_t>(s)]);
    }
};

// main calls A and B; A calls C, and C calls D, which B calls too.
void call_tree(Program& p) {
    p.code("RESET", 0);
    for (const char* f : {"MAINC", "AC", "BC", "CC", "DC"})
        p.code(f);
    for (const auto& [d, size] : std::vector<std::pair<const char*, uint32_t>>{
             {"MAIND", 2}, {"AD", 3}, {"BD", 5}, {"CD", 1}, {"DD", 2}}) {
        p.data(d, size);
    }
    p.ref("RESET", "MAINC", Ref::LJMP);
    p.ref("MAINC", "AC", Ref::CALL, 1);
    p.ref("MAINC", "BC", Ref::ACALL, 4);
    p.ref("AC", "CC", Ref::CALL);
    p.ref("CC", "DC", Ref::SJMP);
    p.ref("BC", "DC", Ref::AJMP);
    for (const auto& [c, d] : std::vector<std::pair<const char*, const char*>>{
             {"MAINC", "MAIND"}, {"AC", "AD"}, {"BC", "BD"}, {"CC", "CD"}, {"DC", "DD"}}) {
        p.ref(c, d, Ref::LOW, 8);
    }
}

TEST(LinkOverlayGraph, OffsetsLieAboveEveryCaller) {
    Program p;
    call_tree(p);
    p.plan_it();
    EXPECT_EQ(p.diagnostics.all().size(), 0u);
    ASSERT_EQ(p.plan.areas.size(), 1u);
    // MAIND 0-1; AD 2-4 and BD 2-6 side by side; CD above AD; DD above both CD and BD.
    EXPECT_EQ(p.where("MAIND"), "0+0");
    EXPECT_EQ(p.where("AD"), "0+2");
    EXPECT_EQ(p.where("BD"), "0+2");
    EXPECT_EQ(p.where("CD"), "0+5");
    EXPECT_EQ(p.where("DD"), "0+7");
    EXPECT_EQ(p.plan.areas[0].size, 9u);
    EXPECT_EQ(p.plan.areas[0].root, "absolute code at 0000H of M");
    const std::vector<std::string> tree{
        "  absolute code at 0000H of M",
        "    MAINC of M; MAIND DATA +0 (2)",
        "      AC of M; AD DATA +2 (3)",
        "        CC of M; CD DATA +5 (1)",
        "          DC of M; DD DATA +7 (2)",
        "      BC of M; BD DATA +2 (5)",
        "        DC of M ...",
    };
    EXPECT_EQ(p.plan.tree, tree);
}

TEST(LinkOverlayGraph, RootsOfTheirOwn) {
    // A function whose address is taken, one an interrupt vector reaches, and one that
    // nothing reaches each get an area of their own; calling an address-taken function
    // as well puts it under two roots, so its data is not shared.
    for (const Ref taken : {Ref::WORD, Ref::LOW}) {
        Program p;
        call_tree(p);
        p.code("VECTOR", 0x0B);
        p.code("ISR");
        p.code("TABLEF");
        p.code("LONELY");
        p.data("ISRD", 4);
        p.data("TABD", 4);
        p.data("LONED", 4);
        p.ref("VECTOR", "ISR", Ref::LJMP);
        p.ref("MAINC", "TABLEF", taken, 8);
        p.ref("ISR", "ISRD", Ref::LOW, 3);
        p.ref("TABLEF", "TABD", Ref::LOW, 3);
        p.ref("LONELY", "LONED", Ref::LOW, 3);
        p.ref("ISR", "DC", Ref::CALL, 6);  // DC now runs under two roots
        p.plan_it();
        ASSERT_EQ(p.plan.areas.size(), 4u);
        EXPECT_EQ(p.where("ISRD"), "1+0");
        EXPECT_EQ(p.where("TABD"), "2+0");
        EXPECT_EQ(p.where("LONED"), "3+0");
        EXPECT_EQ(p.where("DD"), "own");
        EXPECT_EQ(p.plan.areas[1].root, "ISR of M");
        EXPECT_EQ(p.plan.areas[2].root, "TABLEF of M");
        EXPECT_EQ(p.plan.areas[3].root, "LONELY of M");
    }
}

TEST(LinkOverlayGraph, OwnershipNeedsOneUserOneSegmentOfOnePartAndOneSet) {
    Program p;
    call_tree(p);
    p.data("SHARED", 2);
    p.data("PLAIN", 2, SA_UNIT | SA_DECLARED);
    p.data("OTHERSET", 2, OVERLAY1);
    p.data("UNUSED", 2);
    p.ref("AC", "SHARED", Ref::LOW, 12);
    p.ref("BC", "SHARED", Ref::LOW, 12);
    p.ref("AC", "PLAIN", Ref::LOW, 14);
    p.ref("CC", "OTHERSET", Ref::LOW, 12);
    p.plan_it();
    EXPECT_EQ(p.where("SHARED"), "own");
    EXPECT_EQ(p.where("PLAIN"), "own");
    EXPECT_EQ(p.where("UNUSED"), "own");
    // Another overlay set makes another area, with offsets of its own.
    EXPECT_EQ(p.where("OTHERSET"), "1+0");
    EXPECT_EQ(p.where("CD"), "0+5");
}

TEST(LinkOverlayGraph, CyclesWarnAndShareNothing) {
    Program p;
    call_tree(p);
    p.ref("DC", "AC", Ref::CALL, 12);  // A -> C -> D -> A
    p.code("SELF");
    p.data("SELFD", 2);
    p.ref("MAINC", "SELF", Ref::CALL, 12);
    p.ref("SELF", "SELF", Ref::ACALL, 4);
    p.ref("SELF", "SELFD", Ref::LOW, 8);
    p.plan_it();
    std::vector<std::string> warnings;
    for (const Diagnostic& d : p.diagnostics.all()) {
        EXPECT_EQ(d.number, W310);
        warnings.push_back(d.line);
    }
    const std::vector<std::string> expected{
        "m.obj [M]: warning L310: calls form a cycle through AC of M, CC of M, DC of M; their "
        "OVERLAY data is not shared",
        "m.obj [M]: warning L310: calls form a cycle through SELF of M; their OVERLAY data is "
        "not shared"};
    EXPECT_EQ(warnings, expected);
    for (const char* d : {"AD", "CD", "DD", "SELFD"})
        EXPECT_EQ(p.where(d), "own") << d;
    EXPECT_EQ(p.where("MAIND"), "0+0");
    EXPECT_EQ(p.where("BD"), "0+2");
}

}  // namespace
}  // namespace kelvar::link
