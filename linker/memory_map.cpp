/*
 * Keeps one cell per unit of each address space and answers placement questions by reading those
 * cells. occupy() writes them; conflict() and find() decide through takes(), which also looks at
 * the other side of the shared bit area. No unit is ever freed again, and the floor that plain
 * searches start from relies on that. Callers have to ask first and occupy afterwards, since
 * occupy() itself refuses nothing.
 */
#include "linker/memory_map.h"

#include <algorithm>

namespace kelvar::link {
namespace {

// A shared cell accepts a newcomer only when its number set has a bit in common with the set of
// each overlay owner already there. With bit 3 of `sets` set (an owner with set 0011b), a newcomer
// with 0001b fits, since 3 & 1 is 1, while 0100b is refused, since 3 & 4 is 0.
bool cell_free_for(bool plain, uint16_t sets, MemoryType type, int owner, const Occupant& who) {
    if (owner < 0) return true;
    if (who.overlay == 0 || plain || type != who.type) return false;
    for (unsigned v = 1; v < 16; ++v) {
        if ((sets & (1u << v)) != 0 && (v & who.overlay) == 0) return false;
    }
    return true;
}

}  // namespace

MemoryMap::MemoryMap(uint32_t code_size, uint32_t xdata_size, uint32_t iram_size) {
    // Filled with one free cell: two 64 KB spaces are made for every link.
    const Cell free{};
    spaces_[static_cast<int>(Space::CODE)].assign(code_size, free);
    spaces_[static_cast<int>(Space::XDATA)].assign(xdata_size, free);
    spaces_[static_cast<int>(Space::IRAM)].assign(iram_size, free);
    spaces_[static_cast<int>(Space::BIT)].assign(BIT_SPACE_SIZE, free);
}

std::vector<MemoryMap::Cell>& MemoryMap::cells(Space space) {
    return spaces_[static_cast<int>(space)];
}

const std::vector<MemoryMap::Cell>& MemoryMap::cells(Space space) const {
    return spaces_[static_cast<int>(space)];
}

uint32_t MemoryMap::size(Space space) const {
    return static_cast<uint32_t>(cells(space).size());
}

// `owner` is written only when the answer is no. Occupying a byte does not mark its bits, nor the
// reverse, which is why both directions are checked here.
bool MemoryMap::takes(Space space, uint32_t at, const Occupant& who, int* owner) const {
    const Cell& cell = cells(space)[at];
    if (!cell_free_for(cell.plain, cell.sets, cell.type, cell.owner, who)) {
        *owner = cell.owner;
        return false;
    }
    // A byte of the bit area is taken when any of its bits is, and a bit when its
    // byte is taken as a byte.
    if (space == Space::IRAM && at >= BIT_AREA_START && at < BIT_AREA_END) {
        const auto& bits = cells(Space::BIT);
        for (uint32_t b = (at - BIT_AREA_START) * 8; b < (at - BIT_AREA_START) * 8 + 8; ++b) {
            if (bits[b].owner >= 0) {
                *owner = bits[b].owner;
                return false;
            }
        }
    }
    if (space == Space::BIT) {
        const auto& bytes = cells(Space::IRAM);
        // Bit 2AH lies in byte 20H + 5 = 25H. The size test below covers an internal RAM that ends
        // before that byte.
        const uint32_t byte = BIT_AREA_START + at / 8;
        if (byte < bytes.size() && bytes[byte].owner >= 0) {
            *owner = bytes[byte].owner;
            return false;
        }
    }
    return true;
}

int MemoryMap::conflict(Space space, uint32_t start, uint32_t length, const Occupant& who) const {
    // The part of a range past the end of the space is ignored, not treated as a conflict.
    const uint32_t end = std::min<uint32_t>(start + length, size(space));
    for (uint32_t at = start; at < end; ++at) {
        int owner = -1;
        if (!takes(space, at, who, &owner)) return owner;
    }
    return -1;
}

bool MemoryMap::is_free(Space space, uint32_t at) const {
    if (cells(space)[at].owner >= 0) return false;
    if (space == Space::CODE || space == Space::XDATA) return true;
    int owner = -1;
    return takes(space, at, Occupant{}, &owner);
}

uint32_t MemoryMap::run_end(Space space, uint32_t at, bool free) const {
    const std::vector<Cell>& all = cells(space);
    const uint32_t end = static_cast<uint32_t>(all.size());
    // CODE and XDATA know no other space: a unit there is free when it has no owner.
    if (space == Space::CODE || space == Space::XDATA) {
        while (at < end && (all[at].owner < 0) == free)
            ++at;
        return at;
    }
    while (at < end && is_free(space, at) == free)
        ++at;
    return at;
}

int MemoryMap::first_owner(Space space, uint32_t start, uint32_t length) const {
    // The default occupant has overlay set 0 and so shares with nothing: any owned unit counts.
    return conflict(space, start, length, Occupant{});
}

void MemoryMap::occupy(Space space, uint32_t start, uint32_t length, const Occupant& who) {
    auto& list = cells(space);
    const uint32_t end = std::min<uint32_t>(start + length, size(space));
    for (uint32_t at = start; at < end; ++at) {
        Cell& cell = list[at];
        // The first owner keeps the cell and its type when others join, so messages name the one
        // that came first.
        if (cell.owner < 0) {
            cell.owner = who.owner;
            cell.type = who.type;
        }
        if (who.overlay == 0) {
            cell.plain = true;
        } else {
            cell.sets = static_cast<uint16_t>(cell.sets | (1u << who.overlay));
        }
    }
    uint32_t& floor = floor_[static_cast<int>(space)];
    // The floor passes overlay units as well as plain ones; a plain search may skip both because
    // it can share neither.
    while (floor < list.size() && list[floor].owner >= 0)
        ++floor;
}

std::optional<uint32_t> MemoryMap::find(Space space, uint32_t length, const Constraint& constraint,
                                        const std::vector<AddressRange>& ranges,
                                        const Occupant& who) const {
    const uint32_t space_size = size(space);
    const uint32_t align = std::max<uint32_t>(constraint.align, 1);
    for (const AddressRange& range : ranges) {
        if (range.low >= space_size) continue;
        const uint64_t range_end = std::min<uint64_t>(uint64_t{range.high} + 1, space_size);
        uint64_t at = range.low;
        // Plain requests cannot use anything below the first free unit; the bit
        // space and the bit area of internal RAM take part in each other's use, so
        // they are searched from their start.
        if (who.overlay == 0 && space != Space::BIT && space != Space::IRAM) {
            at = std::max<uint64_t>(at, floor_[static_cast<int>(space)]);
        }
        // Each adjustment goes back to the top, since a new start must again meet the range end,
        // the alignment and the boundary rule.
        while (at + length <= range_end) {
            if (at % align != 0) {
                at += align - at % align;
                continue;
            }
            if (constraint.within != 0 && length > 0 &&
                at / constraint.within != (at + length - 1) / constraint.within) {
                // Ten units at FAH would end at 103H, in the next 256-unit page, so the start
                // moves to 100H. A request longer than `within` keeps moving until the range ends
                // and finds nothing.
                at = (at / constraint.within + 1) * constraint.within;
                continue;
            }
            uint64_t bad = at + length;
            for (uint64_t u = at; u < at + length; ++u) {
                int owner = -1;
                if (!takes(space, static_cast<uint32_t>(u), who, &owner)) {
                    bad = u;
                    break;
                }
            }
            if (bad == at + length) return static_cast<uint32_t>(at);
            // Any start up to the refused unit would give a run that contains it, so the search
            // resumes just behind it.
            at = bad + 1;
        }
    }
    return std::nullopt;
}

std::pair<uint32_t, uint32_t> MemoryMap::largest_free(
    Space space, const std::vector<AddressRange>& ranges) const {
    std::pair<uint32_t, uint32_t> best{0, 0};
    for (const AddressRange& range : ranges) {
        const uint32_t end =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{range.high} + 1, size(space)));
        uint32_t run_start = range.low;
        // One step past the range closes and measures a run that reaches its end. Of equally long
        // runs the first found stays.
        for (uint32_t at = range.low; at <= end; ++at) {
            const bool free = at < end && is_free(space, at);
            if (free) continue;
            if (at - run_start > best.second) best = {run_start, at - run_start};
            run_start = at + 1;
        }
    }
    return best;
}

// Looks only at the space's own cells: bits in use do not make their bytes of internal RAM count.
uint32_t MemoryMap::used(Space space, uint32_t start, uint32_t length) const {
    uint32_t count = 0;
    const uint32_t end = std::min<uint32_t>(start + length, size(space));
    for (uint32_t at = start; at < end; ++at) {
        if (cells(space)[at].owner >= 0) ++count;
    }
    return count;
}

}  // namespace kelvar::link
