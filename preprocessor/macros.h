// Macro definitions, the splitting of call arguments, the substitution of
// parameters and LOCAL names in body lines, and the generated local names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "preprocessor/mp_diagnostics.h"

namespace kelvar::mp {

constexpr std::size_t MAX_PARAMETERS = 64;

// A stored body line and where it was written.
struct BodyLine {
    std::string text;
    Place origin;
};

// A macro as its definition left it. The body keeps its LOCAL lines; `locals` lists
// their names.
struct Macro {
    std::string name;
    std::vector<std::string> parameters;
    std::vector<std::optional<std::string>> defaults;
    std::vector<std::string> locals;
    std::vector<BodyLine> body;
    std::string directory;  // of the file the definition is in, for includes in the body
};

void reset_macros();
// Returns true when a macro of that name existed (it is replaced).
bool define_macro(std::shared_ptr<const Macro> macro);
std::shared_ptr<const Macro> find_macro(std::string_view name);

struct Arguments {
    std::vector<std::string> values;
    bool unterminated = false;  // a '<' without its '>'
};
// Splits at top-level commas: strings, parentheses and <...> hold together, the
// outermost <> are removed, !c stands for c, and blanks around each are dropped.
// `verbatim` only splits, keeping every character (for parameter lists, whose
// defaults follow the argument rules later).
Arguments split_arguments(std::string_view text, bool verbatim = false);

// Replaces, in one body line, the names of `names` (compared without regard to
// case) by their texts: every such name in code, and in strings and comments only
// those marked with '&'. An '&' next to a replaced name is removed.
std::string substitute(std::string_view line,
                       const std::vector<std::pair<std::string, std::string>>& names);

// Removes a ";;" comment and what follows it.
std::string strip_double_comment(const std::string& line);

// The next generated local name: ??0001, ??0002, ...
std::string next_local_name();

}  // namespace kelvar::mp
