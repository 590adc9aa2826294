// Placement: absolute pieces first, then the reserved ranges, the pinned segments,
// the register banks, and the relocatable segments space by space, constrained
// classes before free ones and ties in link order, each at the lowest address where
// it fits.
#pragma once

#include <cstdint>
#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_module.h"
#include "linker/link_options.h"
#include "linker/memory_map.h"
#include "linker/overlay_graph.h"

namespace kelvar::link {

// What owns occupied memory.
enum class OwnerKind { ABSOLUTE, SEGMENT, RESERVED, BANK };
struct Owner {
    OwnerKind kind = OwnerKind::SEGMENT;
    int module = -1;   // ABSOLUTE
    int part = -1;     // ABSOLUTE
    int segment = -1;  // SEGMENT
    int bank = -1;     // BANK
};

struct Placement {
    MemoryMap map;
    std::vector<Owner> owners;
    uint32_t banks = 0;  // the reserved register banks
    int stack = -1;      // the --stack segment
    std::vector<std::pair<Space, AddressRange>> reserved;
    std::vector<std::string> call_tree;  // --overlay=callgraph: the map's CALL TREE

    explicit Placement(const LinkOptions& options);
};

// The space that a memory type lives in.
Space space_of(MemoryType type);
// The addresses that relocatable segments of a type and attributes may take.
std::vector<AddressRange> allowed_ranges(MemoryType type, uint16_t attributes,
                                         const LinkOptions& options);
// "internal RAM 00H-FFH", "CODE 0000H-FFFFH", ...
std::string space_text(Space space, uint32_t size);
// An address of a space as the map and the messages write it: 4 hex digits for
// CODE and XDATA, 2 for internal RAM and BIT.
std::string address_text(Space space, uint32_t address);
// At least `digits` upper-case hex digits and an H ("0010H"); maps format thousands.
std::string hex_text(uint32_t value, int digits);
// A person's name for an owner: "segment PROG of MAIN", "register bank 0", ...
std::string owner_text(const Placement& placement, int owner,
                       const std::vector<LinkModule>& modules,
                       const std::vector<Segment>& segments);

// With --overlay=callgraph, `plan` says which OVERLAY segments share memory and how.
void place_program(std::vector<LinkModule>& modules, std::vector<Segment>& segments,
                   const LinkOptions& options, Placement& placement, Diagnostics& diagnostics,
                   const OverlayPlan* plan = nullptr);

}  // namespace kelvar::link
