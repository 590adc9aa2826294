// Occupancy of the 8051's address spaces: CODE, XDATA, internal RAM and the BIT
// space, which shares its 128 bits with the bytes 20H-2FH of internal RAM. Each
// occupied unit remembers its first owner, and whether all of its owners are
// overlay segments (with which overlay numbers), so that a first-fit search can
// let overlay segments share memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "linker/link_module.h"
#include "linker/link_options.h"

namespace kelvar::link {

enum class Space : uint8_t { CODE, XDATA, IRAM, BIT };
inline constexpr int SPACE_COUNT = 4;

inline constexpr uint32_t BIT_AREA_START = 0x20;  // byte of bit 0
inline constexpr uint32_t BIT_AREA_END = 0x30;    // exclusive
inline constexpr uint32_t BIT_SPACE_SIZE = 0x80;

// How a segment must lie. `page`/`block` are the sizes of the unit it must not
// cross (0: none); `align` its start alignment (1: none).
struct Constraint {
    uint32_t align = 1;
    uint32_t within = 0;
};

// Who occupies units: a value the caller chooses (an index into its owner list).
// `overlay` is the segment's overlay number set (0: may share with nothing) and
// `type` its memory type, since only segments of one type share.
struct Occupant {
    int owner = -1;
    uint16_t overlay = 0;
    MemoryType type = MemoryType::CODE;
};

class MemoryMap {
public:
    MemoryMap(uint32_t code_size, uint32_t xdata_size, uint32_t iram_size);

    uint32_t size(Space space) const;
    // The first owner of a unit in [start, start + length) that `who` may not share
    // with, or -1 when it may take them all.
    int conflict(Space space, uint32_t start, uint32_t length, const Occupant& who) const;
    // Whether nothing uses the unit (in either of the spaces that share internal RAM's
    // bit area).
    bool is_free(Space space, uint32_t at) const;
    // The first unit from `at` on whose freedom is not `free` (the end of the space
    // when there is none).
    uint32_t run_end(Space space, uint32_t at, bool free) const;
    // The first owner of any unit in the range (-1: all free).
    int first_owner(Space space, uint32_t start, uint32_t length) const;
    void occupy(Space space, uint32_t start, uint32_t length, const Occupant& who);
    // The lowest start inside `ranges` where `length` units are free for `who` under
    // the constraint.
    std::optional<uint32_t> find(Space space, uint32_t length, const Constraint& constraint,
                                 const std::vector<AddressRange>& ranges,
                                 const Occupant& who) const;
    // The largest block of free units inside `ranges`: start and length.
    std::pair<uint32_t, uint32_t> largest_free(Space space,
                                               const std::vector<AddressRange>& ranges) const;
    // Units in use in [start, start + length).
    uint32_t used(Space space, uint32_t start, uint32_t length) const;

private:
    struct Cell {
        int32_t owner = -1;
        uint16_t sets = 0;   // bit v set: an overlay owner with number set v
        bool plain = false;  // some owner may share with nothing
        MemoryType type = MemoryType::CODE;
    };
    static_assert(sizeof(Cell) == 8, "the cells of two 64 KB spaces stay small");
    std::vector<Cell>& cells(Space space);
    const std::vector<Cell>& cells(Space space) const;
    // Whether `who` may take unit `at` of `space`, including the units of the other
    // space that share its memory.
    bool takes(Space space, uint32_t at, const Occupant& who, int* owner) const;

    std::vector<Cell> spaces_[SPACE_COUNT];
    // Below this unit everything is taken (a hint for plain searches).
    std::vector<uint32_t> floor_ = std::vector<uint32_t>(SPACE_COUNT, 0);
};

}  // namespace kelvar::link
