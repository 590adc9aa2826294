// All reporting of the preprocessor: numbered messages 101-199 in the two line forms
// of the assembler, with notes naming the macro calls around an error.
#pragma once

#include <string>
#include <vector>

namespace kelvar::mp {

// Where a line came from: the file name as line markers give it and the line number
// in it. Line 0 stands for the command line.
struct Place {
    std::string file;
    long line = 0;
};

// Thrown by a fatal report; the run then ends with status 1 and leaves no output.
struct FatalStop {};

void reset_diagnostics(bool compact, bool warnings_shown);
// Reports message `number` with its one text argument at `place`. `notes` are the
// places of the macro calls around the line, innermost first, with the macro's name.
// Fatal messages throw FatalStop after writing.
void report(int number, const std::string& argument, const Place& place,
            const std::vector<std::pair<Place, std::string>>& notes = {});
int error_count();
// The text of message `number` with its "%s", or null for a number not used.
const char* message_text(int number);
// The warnings reported since the last call, in the standard form, for the output to
// carry as comment lines.
std::vector<std::string> take_warning_lines();

}  // namespace kelvar::mp
