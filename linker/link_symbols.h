// Symbol resolution: the table of every linked public (and of --define), the binding
// of each external to a public with the type checks, and the final value of every
// symbol record once the parts are placed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_module.h"
#include "linker/link_options.h"

namespace kelvar::link {

// A public symbol: the record of a module that defines it, or a --define.
struct PublicSymbol {
    std::string name;
    int module = -1;  // -1: defined on the command line
    int record = -1;
    MemoryType type = MemoryType::NUMBER;
    uint32_t value = 0;              // --define: the value
    std::vector<int> referenced_by;  // modules whose externals bind here, in link order
};

struct PublicTable {
    std::vector<PublicSymbol> entries;
    std::unordered_map<std::string, int> by_name;
    int find(const std::string& name) const;
};

// The memory type of a public or external record by its segment field.
MemoryType record_type(const LinkModule& module, const ModuleSymbol& symbol);

// Adds the publics of a linked module (L200 for a name defined before).
void add_publics(std::vector<LinkModule>& modules, int module, PublicTable& table,
                 Diagnostics& diagnostics);
// Adds the --define symbols (before any module).
void add_defines(const LinkOptions& options, PublicTable& table, Diagnostics& diagnostics);
// The names that linked modules reference through externals (used or not) and do not
// find in the table, in link order, without repeats.
std::vector<std::string> unresolved_names(const std::vector<LinkModule>& modules,
                                          const PublicTable& table);
// Binds every external of the linked modules; L202, W203, W204, W205. Unbound used
// externals are left for report_unresolved, which can name their places.
void bind_externals(std::vector<LinkModule>& modules, PublicTable& table, Diagnostics& diagnostics);

// Final values, after placement: the value of record `record` of module `module`.
// L206 for a value that depends on itself (reported once, value 0).
uint32_t symbol_value(std::vector<LinkModule>& modules, const PublicTable& table, int module,
                      int record, Diagnostics& diagnostics);
uint32_t public_value(std::vector<LinkModule>& modules, const PublicTable& table, int entry,
                      Diagnostics& diagnostics);
// The target T of a relocation record of a module.
uint32_t relocation_target(std::vector<LinkModule>& modules, const PublicTable& table, int module,
                           const Relocation& relocation, Diagnostics& diagnostics);
// The name that a relocation's target has, for messages.
std::string target_name(const LinkModule& module, const Relocation& relocation);

}  // namespace kelvar::link
