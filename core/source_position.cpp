/*
 * Keeps one position for the whole program; line and file name are set independently, so naming
 * another file leaves the line number as it was.
 */
#include "core/source_position.h"

namespace kelvar {
namespace {

struct SourcePosition {
    uint16_t CurrentLine = 0;
    bool file_known = false;
    std::string CurrentFileName;
};
SourcePosition position;

}  // namespace

uint16_t current_line() {
    return position.CurrentLine;
}

void set_current_line(uint16_t line) {
    position.CurrentLine = line;
}

bool current_file_known() {
    return position.file_known;
}

const std::string& current_file_name() {
    return position.CurrentFileName;
}

void set_current_file_name(const std::string& name) {
    position.CurrentFileName = name;
    // Nothing clears this again, and even an empty name counts as known.
    position.file_known = true;
}

}  // namespace kelvar
