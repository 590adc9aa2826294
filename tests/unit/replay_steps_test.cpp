// A damaged work file ends the replay of passes 1 and 2 with a fatal message: the
// recorded steps drive a stack of value cells, and no record may take it out of bounds
// or read past the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/files.h"
#include "core/pass.h"
#include "core/tokens.h"
#include "parser/parser.h"
#include "source/work_file.h"
#include "symbols/symbol_table.h"

namespace kelvar {
namespace {

constexpr uint8_t CONSTANT_BYTE = tok::CONSTANT - 0x80;
constexpr uint8_t IDENTIFIER_BYTE = tok::IDENTIFIER - 0x80;

// Runs the replay of pass 1 over `bytes` as the work file's content.
void replay(const std::vector<uint8_t>& bytes) {
    setenv("TMPDIR", testing::TempDir().c_str(), 1);
    link_predefined_names();
    create_work_file();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), work_file());
    std::fflush(work_file());
    reopen_work_file();
    begin_replay();
    set_assembly_pass(1);
    parse_pass();
    std::exit(0);
}

struct DamageCase {
    const char* what;
    std::vector<uint8_t> bytes;
};

TEST(ReplaySteps, DamagedRecordsEndTheRun) {
    std::vector<uint8_t> overflow{CONSTANT_BYTE, 0, 0, 0, 1};
    overflow.insert(overflow.end(), 600, STEP_SHIFT);
    const DamageCase cases[] = {
        // Rule 1 is the parser's own accepting rule, which pops two cells.
        {"a reduction pops more cells than the stack holds", {STEP_SHORT_RULE + 1}},
        {"a rule number beyond the grammar's", {STEP_LONG_RULE, 0xFF}},
        {"a rule number 0", {STEP_LONG_RULE, 0}},
        {"a long rule byte at the end of the file", {STEP_LONG_RULE}},
        {"a constant cut short by the end of the file", {CONSTANT_BYTE, 0x12}},
        {"a symbol identity no symbol has", {IDENTIFIER_BYTE, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"more shifts than the stack holds", overflow},
        {"the end of the file before the end of input", {CONSTANT_BYTE, 0, 0, 0, 1}},
        {"an empty file", {}},
    };
    for (const DamageCase& c : cases) {
        EXPECT_EXIT(replay(c.bytes), testing::ExitedWithCode(1),
                    "corrupt work file|differ from the parser's")
            << c.what;
    }
}

}  // namespace
}  // namespace kelvar
