#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "source/controls.h"

namespace kelvar {
namespace {

StringBuffer text_of(const char* s) {
    StringBuffer b{};
    b.length = static_cast<uint8_t>(std::strlen(s));
    std::memcpy(b.text, s, b.length);
    return b;
}

// File names given to PRINT, OBJECT and ERRORPRINT lose their outer blanks only.
TEST(ControlsTrimmedCopy, DropsOuterBlanksOnly) {
    const struct {
        const char* text;
        const char* expected;
    } rows[] = {
        {"x.lst", "x.lst"}, {"  x.lst  ", "x.lst"}, {" my file.obj ", "my file.obj"}, {"   ", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(trimmed_copy(text_of(row.text)), row.expected) << '"' << row.text << '"';
    }
}

// A control identity read back from a damaged work file must not reach past the table.
TEST(ControlsIdentity, OutOfRangeGivesNone) {
    const int size = control_table_size();
    for (int i = 0; i < size; ++i) {
        EXPECT_EQ(control_from_id(control_id(&control_table_entry(i))), &control_table_entry(i));
    }
    EXPECT_EQ(control_from_id(static_cast<uint32_t>(size)), nullptr);
    EXPECT_EQ(control_from_id(0xFFFFFFFFu), nullptr);
}

}  // namespace
}  // namespace kelvar
