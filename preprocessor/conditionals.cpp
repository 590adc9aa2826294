/*
 * Keeps a stack of open conditional blocks and tells whether the current lines are taken. Opening
 * pushes a block, an else branch changes the top one and closing pops it. The last two accept only
 * a top block of the same frame and family. Each block stores its state already combined with that
 * of its parent, so the top alone answers for the whole stack.
 */
#include "preprocessor/conditionals.h"

namespace kelvar::mp {
namespace {

// The 255th open block is accepted without error; the 256th reports 128.
constexpr std::size_t MAX_DEPTH = 255;

// One open block: its family and opening line, whether its parent was taken,
// whether one of its branches was taken and whether the current branch is.
struct Block {
    Family family;
    std::string word;
    Place place;
    int frame;
    bool parent_active;
    bool taken;
    bool active;
    // Set by a plain ELSE; a second ELSE or an ELSEIF after it gets error 126.
    bool seen_else;
};

struct ConditionalState {
    std::vector<Block> blocks;
};
ConditionalState conditionals;

std::string describe(const Block& block) {
    return block.word + " AT " + block.place.file + ", LINE " + std::to_string(block.place.line);
}

}  // namespace

void reset_conditionals() {
    conditionals = ConditionalState{};
}

bool conditions_active() {
    return conditionals.blocks.empty() || conditionals.blocks.back().active;
}

bool else_if_needs_condition(int frame) {
    if (conditionals.blocks.empty()) return false;
    const Block& top = conditionals.blocks.back();
    // When this is false, the value later passed to else_conditional has no effect on its result,
    // so the condition need not be evaluated.
    return top.frame == frame && top.parent_active && !top.taken && !top.seen_else;
}

int conditional_depth() {
    return static_cast<int>(conditionals.blocks.size());
}

int open_conditional(Family family, const std::string& word, const Place& place, bool value,
                     int frame, std::string&) {
    // A block past the limit is still opened, so that its own ENDIF matches it and
    // does not report a second error.
    const bool too_deep = conditionals.blocks.size() >= MAX_DEPTH;
    const bool parent = conditions_active();
    // In a parent that is not taken, active and taken start false and parent_active keeps every
    // later branch out.
    conditionals.blocks.push_back(
        Block{family, word, place, frame, parent, parent && value, parent && value, false});
    return too_deep ? 128 : 0;
}

int else_conditional(Family family, const std::string& word, bool is_else_if, bool value, int frame,
                     std::string& argument) {
    argument = word;
    // A block of another frame counts as no open block, so this test comes before the family test.
    if (conditionals.blocks.empty() || conditionals.blocks.back().frame != frame) return 124;
    Block& top = conditionals.blocks.back();
    if (top.family != family) {
        argument = word + " (" + describe(top) + " IS OPEN)";
        return 125;
    }
    if (top.seen_else) return 126;
    if (!is_else_if) top.seen_else = true;
    // A plain ELSE must be passed value true to be taken. After IF false and ELSEIF true, taken is
    // set and the ELSE stays out.
    const bool now = top.parent_active && !top.taken && value;
    top.active = now;
    top.taken = top.taken || now;
    return 0;
}

int close_conditional(Family family, const std::string& word, int frame, std::string& argument) {
    argument = word;
    if (conditionals.blocks.empty() || conditionals.blocks.back().frame != frame) return 124;
    const Block& top = conditionals.blocks.back();
    if (top.family != family) {
        argument = word + " (" + describe(top) + " IS OPEN)";
        return 125;
    }
    // Ends the life of the reference top. On the errors above the block stays open.
    conditionals.blocks.pop_back();
    return 0;
}

std::vector<std::string> close_frame_conditionals(int frame) {
    std::vector<std::string> closed;
    // Goes from the innermost block outwards and stops at the first one of another frame, so the
    // caller's blocks stay open.
    while (!conditionals.blocks.empty() && conditionals.blocks.back().frame == frame) {
        closed.push_back(describe(conditionals.blocks.back()));
        conditionals.blocks.pop_back();
    }
    return closed;
}

}  // namespace kelvar::mp
