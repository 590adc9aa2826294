// The linker's picture of its input: each module decoded into parts (its segments),
// their pieces and bytes, its symbol records and its relocation records, with the
// kind byte of each relocation taken apart; and the segments that same-named parts
// of all modules make together.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "linker/link_diagnostics.h"
#include "object/object_format.h"

namespace kelvar::link {

// Memory types of the module records, and NUMBER for values without one.
enum class MemoryType : uint8_t { CODE, XDATA, DATA, IDATA, BIT, NUMBER };
const char* memory_type_text(MemoryType type);
std::optional<MemoryType> memory_type_from_record(uint32_t code);

// One piece of a part: offsets (or addresses, in an absolute part) from start to the
// exclusive end; `block` is where its bytes begin in the part's data (CODE only).
struct Piece {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t block = 0;
};

// One module's segment-table entry.
struct Part {
    int index = 0;  // the segment index in its module
    std::string name;
    MemoryType type = MemoryType::CODE;
    uint16_t attributes = 0;
    uint32_t extent = 0;  // bytes, bits for BIT
    bool used = false;    // the entry has a data block position
    std::vector<Piece> pieces;
    std::vector<uint8_t> bytes;  // CODE: the pieces' bytes back to back, completed in place
    bool overlapping = false;    // some pieces cover the same offsets
    std::vector<int> by_start;   // the pieces that hold bytes, by start, for the search
    int segment = -1;            // the combined segment of a relocatable part
    uint32_t offset = 0;         // where the part lies inside its segment
    uint32_t base = 0;           // its final address (0 for an absolute part)
    bool placed = false;
    bool kept = true;  // false when --gc-segments removed it

    bool absolute() const;
    // The piece whose bytes hold [offset, offset + width): index, -1 outside every
    // piece, -2 where several pieces cover them.
    int piece_at(uint32_t offset, uint32_t width) const;
};

// A symbol record and what the linker works out for it.
struct ModuleSymbol {
    uint8_t type = 0;  // record type (high byte of the kind word)
    uint8_t kind = 0;  // class bits (low byte)
    uint16_t auxiliary = 0;
    uint32_t value = 0;
    uint16_t segment = 0;
    std::optional<std::string> name;
    int completing = -1;    // the relocation with segment 0 that computes this record
    int binding = -1;       // an external: the public it resolves to
    int public_entry = -1;  // a public: its entry in the public table
    uint8_t state = 0;      // final value: 0 not yet, 1 being worked out, 2 known
    uint32_t final_value = 0;

    bool is_public() const;
    bool is_external() const;
};

// What the kind byte of a relocation asks for.
enum class RelocationClass : uint8_t {
    BYTE,        // a byte, also of a segment name
    WORD,        // two bytes, high byte first
    RELATIVE,    // a PC-relative displacement
    INBLOCK,     // an 11-bit address within a 2 KB block
    BIT,         // a bit address on a byte
    SYMBOL,      // the value of a symbol record (segment 0, kind 02)
    SYMBOL_BIT,  // the bit address of a symbol record (segment 0, bit kinds)
};
enum class RelocationPart : uint8_t { WHOLE, LOW, HIGH, BANK };

struct DecodedKind {
    RelocationClass cls = RelocationClass::BYTE;
    RelocationPart part = RelocationPart::WHOLE;
    bool mark = false;  // a CALL operand, or a byte whose value has a high byte
    int bit = 0;        // the bit number of the bit kinds
    int width = 1;      // bytes completed
};
// The kind's meaning, or nothing for a kind the linker does not accept.
std::optional<DecodedKind> decode_kind(uint8_t kind, uint8_t segment);

struct Relocation {
    uint8_t kind = 0;
    uint8_t segment = 0;
    uint16_t index = 0;
    uint32_t address = 0;          // for HIGH parts without bits 24-31
    uint8_t high_operand_low = 0;  // HIGH parts: the low byte of the operand
    DecodedKind decoded;
    bool padding = false;  // a record of zeros
};

// A line record (?LINE or ASMLINEINFO) for naming the source line of a place.
struct LineMark {
    int part = -1;  // index into parts
    uint32_t offset = 0;
    uint32_t line = 0;
    int file = -1;  // index into LinkModule::files
};

struct LinkModule {
    std::string file;  // as the user named it, or library(member)
    std::string name;
    int order = 0;
    std::vector<Part> parts;  // parts[i] is segment index i + 2
    std::vector<ModuleSymbol> symbols;
    std::vector<Relocation> relocations;
    std::vector<std::string> files;  // the names of the file records
    std::vector<LineMark> lines;     // sorted by part and offset
    uint32_t bank_mask = 0;
    bool linked = true;  // false for library members not (yet) pulled

    Part* part(int index);
    const Part* part(int index) const;
    // "file [MODULE]" for diagnostics.
    std::string where() const;
};

// Calls f(module index, relocation, part it stands in) for every relocation of a linked
// module that refers from one of its parts to a segment or an external: the references
// from which --gc-segments and --overlay=callgraph build their graphs.
template <typename F>
void for_each_part_reference(const std::vector<LinkModule>& modules, F&& f) {
    for (std::size_t m = 0; m < modules.size(); ++m) {
        const LinkModule& module = modules[m];
        if (!module.linked) continue;
        for (const Relocation& relocation : module.relocations) {
            if (relocation.padding || relocation.segment == 0 ||
                relocation.index == object::RELOCATION_ABSOLUTE_INDEX) {
                continue;
            }
            if (const Part* from = module.part(relocation.segment))
                f(static_cast<int>(m), relocation, *from);
        }
    }
}

// Decodes a module read by the object library. Faults are reported against
// `file`; returns false when the module cannot be linked.
bool decode_module(std::span<const uint8_t> image, const std::string& file, LinkModule& module,
                   Diagnostics& diagnostics);

// A part of some module.
struct PartRef {
    int module = 0;
    int part = 0;
};

// Same-named relocatable parts of all modules, placed as one.
struct Segment {
    std::string name;
    MemoryType type = MemoryType::CODE;
    uint16_t attributes = 0;
    std::vector<PartRef> parts;  // link order
    uint32_t size = 0;           // units of the space
    uint32_t start = 0;
    bool placed = false;
    bool pinned = false;
    bool kept = true;
    bool oversized = false;  // larger than its attributes allow: not placed
    int first_order = 0;
};

// Every attribute bit that the format defines; others are ignored with a warning.
inline constexpr uint16_t KNOWN_ATTRIBUTES = 0x7F7F;
// The relocation class word of a segment as a person reads it: "UNIT", "INBLOCK",
// "PAGE", "absolute", ...
std::string segment_class_text(uint16_t attributes);

}  // namespace kelvar::link
