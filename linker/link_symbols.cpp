/*
 * Turns symbol names into table entries and, once the parts have addresses, into final values. The
 * table is filled by add_defines and then by add_publics for each module; bind_externals stores in
 * each external the index of its entry. After placement, symbol_value follows bindings and
 * completing relocations from record to record and keeps each result in the record itself. Because
 * results are kept, it must not run before the part bases are final, or stale values would stay.
 * In the table, a module of -1 marks a --define, which has a value but no record.
 */
#include "linker/link_symbols.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "linker/relocation.h"
#include "object/object_format.h"

namespace kelvar::link {
namespace {

using namespace object;

// Pads to at least `digits` places: hex(0x2A, 4) gives "002AH".
std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*XH", digits, value);
    return text;
}

// Where a public is defined, for L200: "SEGMENT+OFFSET" or "a number".
std::string definition_place(const LinkModule& module, const ModuleSymbol& symbol) {
    // Without a part the value is a plain number; in an absolute part it is an address already,
    // and in a relocatable part an offset, which the "+" shows.
    const Part* part = module.part(symbol.segment);
    if (part == nullptr) return hex(symbol.value, 4) + " (a number)";
    if (part->absolute()) return part->name + " " + hex(symbol.value, 4);
    return part->name + "+" + hex(symbol.value, 4);
}

MemoryType define_type(const std::string& text) {
    if (text == "CODE") return MemoryType::CODE;
    if (text == "XDATA") return MemoryType::XDATA;
    if (text == "DATA") return MemoryType::DATA;
    if (text == "IDATA") return MemoryType::IDATA;
    if (text == "BIT") return MemoryType::BIT;
    // Any other text makes the symbol untyped, which bind_externals reports with W203 when an
    // external wants a memory type.
    return MemoryType::NUMBER;
}

}  // namespace

int PublicTable::find(const std::string& name) const {
    const auto it = by_name.find(name);
    // Callers test for a negative result; the others are indexes into `entries` and stay valid,
    // since entries are only appended.
    return it == by_name.end() ? -1 : it->second;
}

MemoryType record_type(const LinkModule& module, const ModuleSymbol& symbol) {
    const Part* part = module.part(symbol.segment);
    return part == nullptr ? MemoryType::NUMBER : part->type;
}

void add_defines(const LinkOptions& options, PublicTable& table, Diagnostics& diagnostics) {
    for (const DefinedSymbol& define : options.defines) {
        if (table.find(define.name) >= 0) {
            diagnostics.report(L207, "kelvar-link",
                               {define.name + "=" + std::to_string(define.value),
                                define.name + " is defined twice on the command line"});
            // The first definition stays in force, even when both give the same value.
            continue;
        }
        PublicSymbol entry;
        entry.name = define.name;
        entry.type = define_type(define.type);
        entry.value = define.value;
        // The index is the size before the push_back, and the name must be read before the entry
        // is moved away.
        table.by_name.emplace(entry.name, static_cast<int>(table.entries.size()));
        table.entries.push_back(std::move(entry));
    }
}

void add_publics(std::vector<LinkModule>& modules, int index, PublicTable& table,
                 Diagnostics& diagnostics) {
    LinkModule& module = modules[static_cast<std::size_t>(index)];
    for (std::size_t r = 0; r < module.symbols.size(); ++r) {
        ModuleSymbol& symbol = module.symbols[r];
        // A public record without a name cannot be looked up and gets no entry.
        if (!symbol.is_public() || !symbol.name) continue;
        const int existing = table.find(*symbol.name);
        if (existing >= 0) {
            PublicSymbol& first = table.entries[static_cast<std::size_t>(existing)];
            // One public in several parts of one COMMON segment, at one offset.
            if (first.module >= 0) {
                const LinkModule& other = modules[static_cast<std::size_t>(first.module)];
                const ModuleSymbol& defined = other.symbols[static_cast<std::size_t>(first.record)];
                const Part* a = other.part(defined.segment);
                const Part* b = module.part(symbol.segment);
                // Parts of one COMMON segment overlap at offset 0, so equal offsets mean the same
                // place in memory and the second definition is no conflict. A different offset or
                // segment name still gives L200.
                if (a != nullptr && b != nullptr && (a->attributes & object::SA_COMMON) != 0 &&
                    (b->attributes & object::SA_COMMON) != 0 && a->name == b->name &&
                    defined.value == symbol.value) {
                    // This record shares the entry, whose module and record go on pointing to the
                    // first definition.
                    symbol.public_entry = existing;
                    continue;
                }
                diagnostics.report(L200, module.where(),
                                   {*symbol.name, definition_place(module, symbol), other.where(),
                                    definition_place(other, defined)});
            } else {
                diagnostics.report(L200, module.where(),
                                   {*symbol.name, definition_place(module, symbol), "--define",
                                    hex(first.value, 4)});
            }
            // After L200 the first definition stays in the table and this record gets no
            // public_entry.
            continue;
        }
        PublicSymbol entry;
        entry.name = *symbol.name;
        entry.module = index;
        entry.record = static_cast<int>(r);
        entry.type = record_type(module, symbol);
        // Record and table point at each other: the record keeps the entry's index, the entry
        // keeps module and record.
        symbol.public_entry = static_cast<int>(table.entries.size());
        table.by_name.emplace(entry.name, symbol.public_entry);
        table.entries.push_back(std::move(entry));
    }
}

std::vector<std::string> unresolved_names(const std::vector<LinkModule>& modules,
                                          const PublicTable& table) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const LinkModule& module : modules) {
        if (!module.linked) continue;
        for (const ModuleSymbol& symbol : module.symbols) {
            if (!symbol.is_external() || !symbol.name) continue;
            // The table is asked first, so only missing names enter `seen`. Since names are
            // compared and bindings are not read, this works before bind_externals has run.
            if (table.find(*symbol.name) >= 0 || !seen.insert(*symbol.name).second) continue;
            names.push_back(*symbol.name);
        }
    }
    return names;
}

void bind_externals(std::vector<LinkModule>& modules, PublicTable& table,
                    Diagnostics& diagnostics) {
    for (std::size_t m = 0; m < modules.size(); ++m) {
        LinkModule& module = modules[m];
        if (!module.linked) continue;
        // Whether each record is referenced by a relocation.
        std::vector<bool> used(module.symbols.size(), false);
        for (const Relocation& relocation : module.relocations) {
            // Padding relocations do not count as a use, and an index past the symbol table is
            // ignored.
            if (!relocation.padding && relocation.index < used.size())
                used[relocation.index] = true;
        }
        for (std::size_t r = 0; r < module.symbols.size(); ++r) {
            ModuleSymbol& symbol = module.symbols[r];
            if (!symbol.is_external() || !symbol.name) continue;
            const int entry = table.find(*symbol.name);
            if (entry < 0) {
                // Only an unused external is reported here, as a warning. A used one keeps its
                // binding unset, and the value functions below allow for that.
                if (!used[r]) diagnostics.report(W205, module.where(), {*symbol.name});
                continue;
            }
            // Set before the type checks, so an external with the wrong type is still bound and
            // its value can be worked out.
            symbol.binding = entry;
            PublicSymbol& target = table.entries[static_cast<std::size_t>(entry)];
            // Looking at the last element is enough because modules are visited in ascending
            // order: two externals of module 3 for one public add 3 only once.
            if (target.referenced_by.empty() ||
                target.referenced_by.back() != static_cast<int>(m)) {
                target.referenced_by.push_back(static_cast<int>(m));
            }
            const MemoryType wanted = record_type(module, symbol);
            const MemoryType given = target.type;
            // An external without a memory type accepts any public.
            if (wanted == given || wanted == MemoryType::NUMBER) continue;
            const std::string defining =
                target.module < 0 ? std::string("--define")
                                  : modules[static_cast<std::size_t>(target.module)].where();
            // From mild to severe: a public without a type gives W203, DATA against IDATA gives
            // W204, and any other pair of types is the error L202.
            if (given == MemoryType::NUMBER) {
                diagnostics.report(W203, module.where(),
                                   {*symbol.name, memory_type_text(wanted), defining});
            } else if ((wanted == MemoryType::DATA && given == MemoryType::IDATA) ||
                       (wanted == MemoryType::IDATA && given == MemoryType::DATA)) {
                diagnostics.report(
                    W204, module.where(),
                    {*symbol.name, memory_type_text(wanted), memory_type_text(given), defining});
            } else {
                diagnostics.report(
                    L202, module.where(),
                    {*symbol.name, memory_type_text(wanted), memory_type_text(given), defining});
            }
        }
    }
}

namespace {

// A record whose value another record waits for: the module and the record.
struct Pending {
    int module;
    int record;
};

// The record (of some module) that the target of a relocation is, when its value is
// needed; nothing when the target is absolute, a segment or unbound.
std::optional<Pending> target_record(const std::vector<LinkModule>& modules,
                                     const PublicTable& table, int module,
                                     const Relocation& relocation) {
    const LinkModule& owner = modules[static_cast<std::size_t>(module)];
    // These cases mirror those of known_target. Nothing is returned where known_target can answer
    // without a final_value; otherwise the record returned is the one whose final_value it will
    // read.
    if (relocation.index == RELOCATION_ABSOLUTE_INDEX || relocation.index >= owner.symbols.size()) {
        return std::nullopt;
    }
    const ModuleSymbol& symbol = owner.symbols[relocation.index];
    if (symbol.type == RT_SEGMENT) return std::nullopt;
    if (symbol.is_external()) {
        if (symbol.binding < 0) return std::nullopt;
        const PublicSymbol& entry = table.entries[static_cast<std::size_t>(symbol.binding)];
        if (entry.module < 0) return std::nullopt;
        // The external is skipped and the defining record returned, so a chain goes straight to
        // the module that holds the value.
        return Pending{entry.module, entry.record};
    }
    return Pending{module, relocation.index};
}

uint32_t known_target(const std::vector<LinkModule>& modules, const PublicTable& table, int module,
                      const Relocation& relocation) {
    // Reads final_value without checking that it has been worked out; the caller must have
    // finished the record that target_record names. An unbound external counts as 0.
    const LinkModule& owner = modules[static_cast<std::size_t>(module)];
    if (relocation.index == RELOCATION_ABSOLUTE_INDEX || relocation.index >= owner.symbols.size()) {
        return 0;
    }
    const ModuleSymbol& symbol = owner.symbols[relocation.index];
    if (symbol.type == RT_SEGMENT) {
        const Part* part = owner.part(symbol.segment);
        // A segment record stands for the start of its part, so the base is the target.
        return part == nullptr ? 0 : part->base;
    }
    if (symbol.is_external()) {
        if (symbol.binding < 0) return 0;
        const PublicSymbol& entry = table.entries[static_cast<std::size_t>(symbol.binding)];
        if (entry.module < 0) return entry.value;
        return modules[static_cast<std::size_t>(entry.module)]
            .symbols[static_cast<std::size_t>(entry.record)]
            .final_value;
    }
    return symbol.final_value;
}

// The value of a record whose dependencies are known.
uint32_t compute_value(std::vector<LinkModule>& modules, const PublicTable& table, int module,
                       int record, Diagnostics& diagnostics) {
    LinkModule& owner = modules[static_cast<std::size_t>(module)];
    ModuleSymbol& symbol = owner.symbols[static_cast<std::size_t>(record)];
    if (symbol.is_external()) {
        // A made-up relocation on the record itself lets known_target do the lookup through the
        // binding, so that rule exists in one place.
        Relocation through;
        through.index = static_cast<uint16_t>(record);
        return known_target(modules, table, module, through);
    }
    if (symbol.completing >= 0) {
        const Relocation& relocation =
            owner.relocations[static_cast<std::size_t>(symbol.completing)];
        const uint32_t t = known_target(modules, table, module, relocation);
        // A record on an unresolved external has no value; L201 names the external.
        if (relocation.index < owner.symbols.size() &&
            owner.symbols[relocation.index].is_external() &&
            owner.symbols[relocation.index].binding < 0) {
            // The value stays as the record has it, with nothing added and no bit address formed,
            // so no L403 follows from a target that does not exist.
            return symbol.value;
        }
        if (relocation.decoded.cls == RelocationClass::SYMBOL_BIT) {
            // Target and offset give a byte address that wraps at 256: 0xF8 + 0x10 becomes 0x08.
            // The byte and the relocation's bit number then give the bit address, or L403 and 0 if
            // that byte has none.
            const uint32_t byte = (t + symbol.value) & 0xFF;
            const auto bit = bit_address(byte, relocation.decoded.bit);
            if (!bit) {
                diagnostics.report(L403, owner.where(),
                                   {hex(byte, 2), target_name(owner, relocation),
                                    std::to_string(relocation.decoded.bit),
                                    "symbol record " + std::to_string(record) +
                                        (symbol.name ? " (" + *symbol.name + ")" : "")});
                return 0;
            }
            return *bit;
        }
        return t + symbol.value;
    }
    const Part* part = owner.part(symbol.segment);
    // Only relocatable parts add their base: offset 0x10 in a part at 0x200 gives 0x210. In an
    // absolute part the value is the address already.
    if (part != nullptr && !part->absolute()) return symbol.value + part->base;
    return symbol.value;
}

}  // namespace

uint32_t symbol_value(std::vector<LinkModule>& modules, const PublicTable& table, int module,
                      int record, Diagnostics& diagnostics) {
    {
        const ModuleSymbol& symbol =
            modules[static_cast<std::size_t>(module)].symbols[static_cast<std::size_t>(record)];
        // State 2 means finished, 1 waiting on the stack and 0 not yet visited. A finished record
        // is not computed again, so its diagnostics come once.
        if (symbol.state == 2) return symbol.final_value;
    }
    // Worked out without recursion: a chain of BIT records on BIT records can be as
    // long as the input is.
    std::vector<Pending> stack{{module, record}};
    modules[static_cast<std::size_t>(module)].symbols[static_cast<std::size_t>(record)].state = 1;
    while (!stack.empty()) {
        // A copy, because push_back below may move the stack's elements.
        const Pending top = stack.back();
        LinkModule& owner = modules[static_cast<std::size_t>(top.module)];
        ModuleSymbol& symbol = owner.symbols[static_cast<std::size_t>(top.record)];
        // A record waits for at most one other, so the stack is a single path. If A adds 3 to B
        // and B is 5, A is pushed, then B; B is finished and popped, and A is then looked at again
        // and becomes 8.
        std::optional<Pending> dependency;
        if (symbol.is_external()) {
            Relocation through;
            through.index = static_cast<uint16_t>(top.record);
            dependency = target_record(modules, table, top.module, through);
        } else if (symbol.completing >= 0) {
            dependency =
                target_record(modules, table, top.module,
                              owner.relocations[static_cast<std::size_t>(symbol.completing)]);
        }
        if (dependency) {
            ModuleSymbol& needed = modules[static_cast<std::size_t>(dependency->module)]
                                       .symbols[static_cast<std::size_t>(dependency->record)];
            // A needed record that is still waiting lies further down this same path, so the path
            // has closed on itself.
            if (needed.state == 1) {
                diagnostics.report(
                    L206, owner.where(),
                    {symbol.name ? *symbol.name : "symbol record " + std::to_string(top.record)});
                // Every record on the cycle is given 0, so the run goes on.
                for (const Pending& pending : stack) {
                    ModuleSymbol& on = modules[static_cast<std::size_t>(pending.module)]
                                           .symbols[static_cast<std::size_t>(pending.record)];
                    // The whole stack is finished with 0, including records that only lead into
                    // the circle. State 2 keeps a later call from walking it again and repeating
                    // L206.
                    on.final_value = 0;
                    on.state = 2;
                }
                stack.clear();
                break;
            }
            if (needed.state == 0) {
                needed.state = 1;
                stack.push_back(*dependency);
                // The waiting record stays below and is examined again once the one it needs has
                // state 2.
                continue;
            }
        }
        // The dependency, if there is one, has state 2 by now, which is what compute_value relies
        // on.
        symbol.final_value = compute_value(modules, table, top.module, top.record, diagnostics);
        symbol.state = 2;
        stack.pop_back();
    }
    return modules[static_cast<std::size_t>(module)]
        .symbols[static_cast<std::size_t>(record)]
        .final_value;
}

uint32_t public_value(std::vector<LinkModule>& modules, const PublicTable& table, int entry,
                      Diagnostics& diagnostics) {
    const PublicSymbol& symbol = table.entries[static_cast<std::size_t>(entry)];
    // A --define has no record, so it is answered here; symbol_value could not index module -1.
    if (symbol.module < 0) return symbol.value;
    return symbol_value(modules, table, symbol.module, symbol.record, diagnostics);
}

uint32_t relocation_target(std::vector<LinkModule>& modules, const PublicTable& table, int module,
                           const Relocation& relocation, Diagnostics& diagnostics) {
    // The first step only makes sure that the record behind the target is finished; its result is
    // dropped because known_target reads it again, along with the targets that need no record.
    if (const auto pending = target_record(modules, table, module, relocation)) {
        symbol_value(modules, table, pending->module, pending->record, diagnostics);
    }
    return known_target(modules, table, module, relocation);
}

std::string target_name(const LinkModule& module, const Relocation& relocation) {
    if (relocation.index == RELOCATION_ABSOLUTE_INDEX) return "an absolute value";
    if (relocation.index >= module.symbols.size()) return "?";
    const ModuleSymbol& symbol = module.symbols[relocation.index];
    if (!symbol.name) return "symbol record " + std::to_string(relocation.index);
    if (symbol.type == RT_SEGMENT) {
        std::string name = *symbol.name;
        // Bit 7 of a segment name's first character is cleared so that the message shows a plain
        // letter: 0xC1 becomes 0x41, "A". Other records' names are used unchanged.
        if (!name.empty()) name[0] = static_cast<char>(static_cast<uint8_t>(name[0]) & 0x7F);
        return name;
    }
    return *symbol.name;
}

}  // namespace kelvar::link
