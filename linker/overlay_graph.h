// Sharing of OVERLAY data by the call graph: code parts are the nodes, calls and
// jumps into other parts the edges. An OVERLAY segment of one part that only one
// function refers to belongs to that function; the data of functions that are never
// active together (same root, neither reaches the other) share memory, laid out at
// offsets above the data of every caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_module.h"
#include "linker/link_symbols.h"

namespace kelvar::link {

// The data one root's functions share: segments of one memory type and attribute
// word, placed as one block of `size` units.
struct OverlayArea {
    std::string root;
    MemoryType type = MemoryType::DATA;
    uint16_t attributes = 0;
    uint32_t size = 0;
    std::vector<int> members;  // segment indices
};

struct OverlayPlan {
    std::vector<int> area;         // per segment: its area, -1 when it has memory of its own
    std::vector<uint32_t> offset;  // per segment: where it lies inside its area
    std::vector<OverlayArea> areas;
    std::vector<std::string> tree;  // the call tree with the data offsets, as the map prints it
};

// The plan for the segments; warns W310 for each cycle of calls.
OverlayPlan plan_overlays(const std::vector<LinkModule>& modules,
                          const std::vector<Segment>& segments, const PublicTable& table,
                          Diagnostics& diagnostics);

}  // namespace kelvar::link
