/*
 * Looks for an executable named kelvar in the program's own directory, then along PATH from left
 * to right.
 */
#include "preprocessor/run_assembler.h"

#include "core/platform.h"

namespace kelvar::mp {

std::optional<std::string> find_assembler() {
    if (const auto directory = executable_directory()) {
        const std::string beside = *directory + "kelvar";
        if (program_file_exists(beside)) return beside;
    }
    const auto path = environment_variable("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    // The test includes the position just past the text, so "/bin:" gives "/bin" and then an empty
    // entry, which stands for the current directory.
    while (start <= path->size()) {
        std::size_t stop = path->find(':', start);
        if (stop == std::string::npos) stop = path->size();
        std::string directory = path->substr(start, stop - start);
        if (directory.empty()) directory = ".";
        const std::string candidate = directory + "/kelvar";
        if (program_file_exists(candidate)) return candidate;
        start = stop + 1;
    }
    return std::nullopt;
}

}  // namespace kelvar::mp
