// The relocation type of an operator's result: which combinations of absolute,
// relocatable, external and derived operands are legal and what they give. The
// test runs as the first parse would, where an illegal combination is silent.
#include <gtest/gtest.h>

#include "output/expressions.h"
#include "output/segments.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

constexpr int ABS = 1;          // absolute values
constexpr int RELOCATABLE = 3;  // a relocatable segment
constexpr int ABS_SEGMENT = 4;  // an absolute segment (CSEG and the like; externals' too)

struct CombineCase {
    const char* comment;
    uint16_t left_flags;
    int left_segment;
    Token op;
    uint16_t right_flags;
    int right_segment;
    uint16_t flags;
    int segment;
};

class CombineRelocation : public ::testing::Test {
protected:
    void SetUp() override {
        prepare_fixed_segments();
        segment_at(ABS_SEGMENT).attributes = SA_ABSOLUTE;
    }
    void TearDown() override { segment_at(ABS_SEGMENT).attributes = 0; }
};

TEST_F(CombineRelocation, FollowsTheRulesOfEachOperator) {
    const CombineCase cases[] = {
        // multiplicative operators and the unary sign: absolute operands only
        {"number * number", 0, ABS, '*', 0, ABS, 0, ABS},
        {"label of an absolute segment * number", 0, ABS_SEGMENT, '*', 0, ABS, 0, ABS},
        {"a difference is absolute once it meets another operator", SF_DERIVED, ABS, tok::SHL, 0,
         ABS, 0, ABS},
        {"number * difference", 0, ABS, '*', SF_DERIVED, ABS, 0, ABS},
        {"relocatable label * number", 0, RELOCATABLE, '*', 0, ABS, 0, 0},
        {"unary minus of a relocatable label", 0, ABS, tok::UNARY_SIGN, 0, RELOCATABLE, 0, 0},
        {"NOT of an external", 0, ABS, tok::NOT, SF_EXTERN, ABS_SEGMENT, 0, 0},
        // +: one side absolute
        {"number + label", 0, ABS, '+', 0, RELOCATABLE, 0, RELOCATABLE},
        {"external + number", SF_EXTERN, ABS_SEGMENT, '+', 0, ABS, SF_EXTERN, ABS_SEGMENT},
        {"an alias of an external is never made absolute", SF_EXTALIAS, ABS_SEGMENT, '+', 0, ABS,
         SF_EXTALIAS, ABS_SEGMENT},
        {"SET and PUBLIC do not travel", SF_SET | SF_PUBLIC, RELOCATABLE, '+', 0, ABS, 0,
         RELOCATABLE},
        {"label + label", 0, RELOCATABLE, '+', 0, RELOCATABLE, 0, 0},
        {"external + label", SF_EXTERN, ABS_SEGMENT, '+', 0, RELOCATABLE, 0, 0},
        // -: absolute right side, or the same relocation on both sides
        {"label - number", 0, RELOCATABLE, '-', 0, ABS, 0, RELOCATABLE},
        {"label - label", 0, RELOCATABLE, '-', 0, RELOCATABLE, SF_DERIVED, ABS},
        {"$ - label", SF_LOCATION, RELOCATABLE, '-', 0, RELOCATABLE, SF_DERIVED, ABS},
        {"public label - label", SF_PUBLIC, RELOCATABLE, '-', 0, RELOCATABLE, SF_DERIVED, ABS},
        {"two forward references stay undefined", 0, 0, '-', 0, 0, 0, 0},
        {"only the flags are compared: number - label", 0, ABS, '-', 0, RELOCATABLE, SF_DERIVED,
         ABS},
        {"label - external", 0, RELOCATABLE, '-', SF_EXTERN, ABS_SEGMENT, 0, 0},
        {"alias - its own kind", SF_EXTALIAS, ABS_SEGMENT, '-', SF_EXTALIAS, ABS_SEGMENT,
         SF_DERIVED, ABS},
        // comparisons: a derived number whenever a relocatable value takes part
        {"number = number", 0, ABS, tok::EQ, 0, ABS, 0, ABS},
        {"label < number", 0, RELOCATABLE, tok::LT, 0, ABS, SF_DERIVED, ABS},
        {"number >= external", 0, ABS, tok::GE, SF_EXTERN, ABS_SEGMENT, SF_DERIVED, ABS},
        {"label <> $", 0, RELOCATABLE, tok::NE, SF_LOCATION, RELOCATABLE, SF_DERIVED, ABS},
        {"external = label", SF_EXTERN, ABS_SEGMENT, tok::EQ, 0, RELOCATABLE, 0, 0},
        // LOW, HIGH and BANK keep their operand's relocation
        {"HIGH label", 0, ABS, tok::HIGH, 0, RELOCATABLE, 0, RELOCATABLE},
        {"BANK external", 0, ABS, tok::BANK, SF_EXTERN, ABS_SEGMENT, SF_EXTERN, ABS_SEGMENT},
        {"LOW of a label of an absolute segment", 0, ABS, tok::LOW, 0, ABS_SEGMENT, 0, ABS},
    };
    for (const CombineCase& c : cases) {
        int segment = -1;
        const uint16_t flags = combine_relocation(c.left_flags, c.left_segment, c.op, c.right_flags,
                                                  c.right_segment, 0, segment);
        EXPECT_EQ(flags, c.flags) << c.comment;
        EXPECT_EQ(segment, c.segment) << c.comment;
    }
}

}  // namespace
}  // namespace kelvar
