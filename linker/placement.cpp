/*
 * Gives the segments of a link their addresses and reports what collides or does not fit.
 * place_program() goes from what cannot move to what can: absolute pieces, reserved ranges, pinned
 * segments, register banks, then the relocatable segments in sorted order with the stack last.
 * Each step marks its units in placement.map under an index into placement.owners, so later steps
 * see what is taken and messages can name the holder. The order matters, because a relocatable
 * segment placed too early could take memory that a fixed address needs. After a failure is
 * reported, the work goes on with the next item.
 */
#include "linker/placement.h"

#include <algorithm>
#include <cstdio>

#include "linker/link_segments.h"

namespace kelvar::link {
namespace {

constexpr uint32_t PAGE_SIZE = 256;
constexpr uint32_t BLOCK_SIZE = 2048;
constexpr uint32_t DIRECT_END = 0x80;  // DATA addresses above this are SFRs
constexpr int BANK_COUNT = 4;
constexpr uint32_t BANK_SIZE = 8;

std::vector<AddressRange> intersect(const std::vector<AddressRange>& ranges, uint32_t low,
                                    uint32_t high) {
    // Ranges include both ends, so an overlap of a single unit (a == b) is kept and an empty one
    // is dropped. The result keeps the order of the input and may be empty, in which case find()
    // has nowhere to look.
    std::vector<AddressRange> result;
    for (const AddressRange& range : ranges) {
        const uint32_t a = std::max(range.low, low);
        const uint32_t b = std::min(range.high, high);
        if (a <= b) result.push_back({a, b});
    }
    return result;
}

const std::vector<AddressRange>* option_ranges(const std::vector<SpaceRanges>& list,
                                               SpaceName name) {
    // The first entry for the space wins. A null result means that no ranges were given, which
    // allowed_ranges() treats as no limit, unlike a list that leaves nothing over.
    for (const SpaceRanges& entry : list) {
        if (entry.space == name) return &entry.ranges;
    }
    return nullptr;
}

SpaceName option_space(MemoryType type) {
    switch (type) {
        case MemoryType::CODE:
            return SpaceName::CODE;
        case MemoryType::XDATA:
            return SpaceName::XDATA;
        case MemoryType::DATA:
            return SpaceName::DATA;
        case MemoryType::IDATA:
            return SpaceName::IDATA;
        default:
            return SpaceName::BIT;
    }
}

// DATA and IDATA are two names for parts of the same internal RAM, so both end in Space::IRAM.
Space option_space_map(SpaceName name) {
    switch (name) {
        case SpaceName::CODE:
            return Space::CODE;
        case SpaceName::XDATA:
            return Space::XDATA;
        case SpaceName::BIT:
            return Space::BIT;
        default:
            return Space::IRAM;
    }
}

// The rank of a segment's space in the placement order, and of its class inside it.
int space_rank(const Segment& segment) {
    // The tightest ranges go first: bits and BITADDRESSABLE data compete for 20H-2FH, other DATA
    // must stay below 80H, and IDATA can use the rest of internal RAM as well. If IDATA went
    // first, it could fill addresses for which DATA has no substitute.
    switch (segment.type) {
        case MemoryType::BIT:
            return 0;
        case MemoryType::DATA:
            return (segment.attributes & object::SA_BITADDRESSABLE) != 0 ? 1 : 2;
        case MemoryType::IDATA:
            return 3;
        case MemoryType::XDATA:
            return 4;
        default:
            return 5;
    }
}

// Ranks are compared only between segments of equal space_rank(), so the numbers of different
// memory types need not fit together. Segments with stricter rules go first, while there is still
// room to satisfy them, and overlay segments go last.
int class_rank(const Segment& segment, bool overlays) {
    const uint16_t a = segment.attributes;
    const bool overlay = overlays && overlay_set(a) != 0;
    switch (segment.type) {
        case MemoryType::XDATA:
            if (overlay) return 4;
            if ((a & object::SA_PAGE) != 0) return 0;
            if ((a & object::SA_INPAGE) != 0) return 1;
            if ((a & object::SA_SHORT) != 0) return 2;
            return 3;
        case MemoryType::CODE: {
            // ROM data follows the code of its own class and precedes the next class: INBLOCK code
            // has rank 2, INBLOCK ROM data 3 and INPAGE code 4.
            const int rom = (a & object::SA_ROMDATA) != 0 ? 1 : 0;
            if ((a & object::SA_PAGE) != 0) return 0 + rom;
            if ((a & object::SA_INBLOCK) != 0) return 2 + rom;
            if ((a & object::SA_INPAGE) != 0) return 4 + rom;
            return 6 + rom;
        }
        default:
            return overlay ? 1 : 0;
    }
}

// INBLOCK is tested last, so with INPAGE also set the limit is 2048 and not 256. PAGE alone fixes
// only the start; such a segment may be longer than a page.
Constraint constraint_of(const Segment& segment) {
    Constraint constraint;
    if ((segment.attributes & object::SA_PAGE) != 0) constraint.align = PAGE_SIZE;
    if ((segment.attributes & (object::SA_INPAGE | object::SA_SHORT)) != 0)
        constraint.within = PAGE_SIZE;
    if ((segment.attributes & object::SA_INBLOCK) != 0) constraint.within = BLOCK_SIZE;
    return constraint;
}

std::string units(const Segment& segment) {
    return segment.type == MemoryType::BIT ? "bits" : "bytes";
}

// The returned index is the value that the map's cells store, so entries of `owners` must not be
// removed or reordered afterwards.
int new_owner(Placement& placement, Owner owner) {
    placement.owners.push_back(owner);
    return static_cast<int>(placement.owners.size()) - 1;
}

// Shows the last unit, not the end: start 20H with length 10H gives 20H-2FH. The length must be at
// least 1.
std::string range_text(Space space, uint32_t start, uint32_t length) {
    return address_text(space, start) + "-" + address_text(space, start + length - 1);
}

}  // namespace

Placement::Placement(const LinkOptions& options)
    : map(options.code_size, options.xdata_size, options.iram_size) {}

Space space_of(MemoryType type) {
    switch (type) {
        case MemoryType::CODE:
            return Space::CODE;
        case MemoryType::XDATA:
            return Space::XDATA;
        case MemoryType::BIT:
            return Space::BIT;
        default:
            return Space::IRAM;
    }
}

// Starts with the whole space of the type, narrows it by the attributes and then cuts it with the
// ranges the options give for that space. The result is empty when those ranges lie outside what
// the type allows.
std::vector<AddressRange> allowed_ranges(MemoryType type, uint16_t attributes,
                                         const LinkOptions& options) {
    uint32_t low = 0;
    uint32_t high = 0;
    switch (type) {
        case MemoryType::CODE:
            high = options.code_size - 1;
            break;
        case MemoryType::XDATA:
            high = options.xdata_size - 1;
            break;
        case MemoryType::DATA:
            high = DIRECT_END - 1;
            break;
        case MemoryType::IDATA:
            high = options.iram_size - 1;
            break;
        default:
            high = BIT_SPACE_SIZE - 1;
            break;
    }
    if (type == MemoryType::DATA && (attributes & object::SA_BITADDRESSABLE) != 0) {
        low = BIT_AREA_START;
        high = BIT_AREA_END - 1;
    }
    if (type == MemoryType::XDATA && (attributes & object::SA_SHORT) != 0) {
        // With pdata_page 2 the segment must lie in 0200H-02FFH, or in less when XDATA ends
        // earlier.
        low = options.pdata_page * PAGE_SIZE;
        high = std::min(high, low + PAGE_SIZE - 1);
    }
    const auto* area = option_ranges(options.areas, option_space(type));
    if (area == nullptr) return {{low, high}};
    // find() tries the ranges in the order given and returns its first hit, so they must be sorted
    // for that hit to be the lowest address. Sorting a copy leaves the options untouched.
    std::vector<AddressRange> sorted = *area;
    std::sort(sorted.begin(), sorted.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.low < b.low; });
    return intersect(sorted, low, high);
}

std::string hex_text(uint32_t value, int digits) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    char text[12];
    int length = 0;
    // Leading zeros are dropped until `digits` places are left, and a larger value takes more
    // places: 3 with 4 digits gives 0003H, while 1234H with 2 digits still gives 1234H. The
    // longest text is eight digits and the H, which the buffer holds.
    for (int shift = 28; shift >= 0; shift -= 4) {
        const uint32_t digit = (value >> shift) & 0xF;
        if (length > 0 || digit != 0 || shift < 4 * digits) text[length++] = DIGITS[digit];
    }
    text[length++] = 'H';
    return std::string(text, static_cast<std::size_t>(length));
}

std::string address_text(Space space, uint32_t address) {
    return hex_text(address, space == Space::CODE || space == Space::XDATA ? 4 : 2);
}

std::string space_text(Space space, uint32_t size) {
    const char* name = space == Space::CODE    ? "CODE"
                       : space == Space::XDATA ? "XDATA"
                       : space == Space::BIT   ? "BIT"
                                               : "internal RAM";
    // `size` is used as a length here, so an internal RAM of 256 bytes reads 00H-FFH.
    return std::string(name) + " " + range_text(space, 0, size);
}

std::string owner_text(const Placement& placement, int owner,
                       const std::vector<LinkModule>& modules,
                       const std::vector<Segment>& segments) {
    if (owner < 0 || owner >= static_cast<int>(placement.owners.size())) return "?";
    const Owner& who = placement.owners[static_cast<std::size_t>(owner)];
    switch (who.kind) {
        case OwnerKind::ABSOLUTE: {
            const LinkModule& module = modules[static_cast<std::size_t>(who.module)];
            return "absolute " +
                   std::string(
                       memory_type_text(module.parts[static_cast<std::size_t>(who.part)].type)) +
                   " of " + module.where();
        }
        case OwnerKind::SEGMENT: {
            const Segment& segment = segments[static_cast<std::size_t>(who.segment)];
            // A segment can consist of parts from several modules; the text names the module of
            // the first part.
            const LinkModule& module =
                modules[static_cast<std::size_t>(segment.parts.front().module)];
            return "segment " + segment.name + " of " + module.where();
        }
        case OwnerKind::RESERVED:
            return "a --reserve range";
        case OwnerKind::BANK:
            return "register bank " + std::to_string(who.bank);
    }
    return "?";
}

// One root's shared data as one block at the lowest place free of everything; its
// members lie at their offsets and share only with each other.
bool place_area(const OverlayArea& area, const OverlayPlan& plan, std::vector<Segment>& segments,
                const std::vector<AddressRange>& ranges, Placement& placement) {
    MemoryMap& map = placement.map;
    const Segment& first = segments[static_cast<std::size_t>(area.members.front())];
    const Space space = space_of(area.type);
    // The search runs with overlay set 0, so the block shares with nothing placed before, not even
    // other overlay data. One member's constraint stands for the whole area, because the planner
    // groups segments by their attribute word.
    const auto start = map.find(space, area.size, constraint_of(first), ranges, {-1, 0, area.type});
    // Nothing has been changed up to here, so the caller can go on and place the segment by
    // itself.
    if (!start) return false;
    // One overlay number for the whole area keeps its members sharing among themselves.
    const uint16_t set = overlay_set(area.attributes);
    for (int s : area.members) {
        Segment& segment = segments[static_cast<std::size_t>(s)];
        const int owner = new_owner(placement, {OwnerKind::SEGMENT, -1, -1, s, -1});
        segment.start = *start + plan.offset[static_cast<std::size_t>(s)];
        segment.placed = true;
        // Members may overlap each other here; occupy() accepts that, and a unit used by several
        // keeps the first of them as its owner.
        map.occupy(space, segment.start, segment.size, {owner, set, segment.type});
    }
    return true;
}

// The results go into `placement`, the segments and their parts. `plan` may be null; otherwise its
// vectors must match `segments`, since they are read by segment index.
void place_program(std::vector<LinkModule>& modules, std::vector<Segment>& segments,
                   const LinkOptions& options, Placement& placement, Diagnostics& diagnostics,
                   const OverlayPlan* plan) {
    MemoryMap& map = placement.map;
    // Affects only the sorting, through class_rank(). Whether a segment may overlap others is
    // decided by `sharing` below.
    const bool overlays = options.overlay != OverlayMode::NONE;
    // By the call graph only the planned areas share; every other segment is plain.
    const bool declared = options.overlay == OverlayMode::DECLARED;
    const auto sharing = [&](const Segment& segment) {
        return declared ? overlay_set(segment.attributes) : uint16_t{0};
    };

    // 1. Absolute pieces, in link order.
    for (std::size_t m = 0; m < modules.size(); ++m) {
        LinkModule& module = modules[m];
        if (!module.linked) continue;
        for (std::size_t p = 0; p < module.parts.size(); ++p) {
            Part& part = module.parts[p];
            if (!part.used || !part.absolute()) continue;
            part.placed = true;
            const Space space = space_of(part.type);
            // One owner serves all pieces of the part, so a message can name the part but not the
            // piece.
            const int owner = new_owner(
                placement, {OwnerKind::ABSOLUTE, static_cast<int>(m), static_cast<int>(p), -1, -1});
            // DATA above 7FH and bits above 7FH are SFRs, not memory to share out.
            const uint32_t limit = part.type == MemoryType::DATA  ? DIRECT_END
                                   : part.type == MemoryType::BIT ? BIT_SPACE_SIZE
                                                                  : map.size(space);
            for (const Piece& piece : part.pieces) {
                const uint32_t start = piece.start;
                // Pieces are cut at the limit before they are marked. DATA at 90H gets the end
                // 80H, which lies below its start, so the test further down skips it. A CODE piece
                // that runs past the memory is reported, and the part inside is still marked.
                const uint32_t end = std::min(piece.end, limit);
                if (part.type == MemoryType::CODE && piece.end > map.size(space)) {
                    diagnostics.report(
                        L309, module.where(),
                        {"code", range_text(space, piece.start, piece.end - piece.start),
                         "CODE memory", range_text(space, 0, map.size(space))});
                }
                if (start >= end) continue;
                // This must be asked before the piece is marked, or it would find the piece
                // itself.
                const int other = map.first_owner(space, start, end - start);
                // Overlapping pieces of one module are not reported. The test looks at the first
                // owner met in the piece, so one piece gives at most one collision message.
                if (other >= 0 && !(placement.owners[static_cast<std::size_t>(other)].kind ==
                                        OwnerKind::ABSOLUTE &&
                                    placement.owners[static_cast<std::size_t>(other)].module ==
                                        static_cast<int>(m))) {
                    if (part.type == MemoryType::CODE) {
                        // So far the map holds only absolute owners, so `module` is a valid index
                        // here.
                        const Owner& first = placement.owners[static_cast<std::size_t>(other)];
                        // The other module's bytes inside this piece.
                        uint32_t low = end;
                        uint32_t high = start;
                        for (uint32_t at = start; at < end; ++at) {
                            if (map.first_owner(space, at, 1) == other) {
                                // `low` ends at the first byte held by the other owner and `high`
                                // at the last, and the message shows all that lies between. If
                                // that owner holds 0105H and 0108H, the text is 0105H-0108H.
                                low = std::min(low, at);
                                high = at;
                            }
                        }
                        diagnostics.report(L302, module.where(),
                                           {range_text(space, start, end - start),
                                            modules[static_cast<std::size_t>(first.module)].where(),
                                            range_text(space, low, high - low + 1)});
                    } else {
                        diagnostics.report(
                            W303, module.where(),
                            {memory_type_text(part.type), range_text(space, start, end - start),
                             owner_text(placement, other, modules, segments)});
                    }
                }
                // The piece is marked even after a collision. Contested units keep their earlier
                // owner, and the remaining ones must still be closed to relocatable segments.
                map.occupy(space, start, end - start, {owner, 0, part.type});
            }
        }
    }

    // 2. Reserved ranges.
    for (const SpaceRanges& entry : options.reserves) {
        const Space space = option_space_map(entry.space);
        const int owner = new_owner(placement, {OwnerKind::RESERVED, -1, -1, -1, -1});
        for (const AddressRange& range : entry.ranges) {
            // A range is cut at the last unit of the space, and one that starts beyond it is
            // dropped. Absolute pieces already inside a reserved range draw no message: the range
            // only keeps later steps away.
            const uint32_t high = std::min<uint32_t>(range.high, map.size(space) - 1);
            if (range.low > high) continue;
            placement.reserved.push_back({space, {range.low, high}});
            // Overlay set 0 makes the units plain, and a plain unit refuses everyone before its
            // type is compared. The CODE type given here therefore makes no difference in the
            // other spaces.
            map.occupy(space, range.low, high - range.low + 1, {owner, 0, MemoryType::CODE});
        }
    }

    // 3. Pinned segments.
    for (const PinnedSegment& pin : options.pinned) {
        // Only the name is compared, so when several segments have it, the first one is taken.
        auto it = std::find_if(segments.begin(), segments.end(),
                               [&](const Segment& s) { return s.name == pin.segment; });
        if (it == segments.end()) {
            diagnostics.report(W307, "kelvar-link", {"--at", "segment", pin.segment});
            continue;
        }
        Segment& segment = *it;
        const std::string what =
            pin.segment + "=" + address_text(space_of(segment.type), pin.address);
        // This also catches a second pin for the same segment; the first address stays.
        if (segment.placed) {
            diagnostics.report(L304, "kelvar-link", {what, "the segment is placed twice"});
            continue;
        }
        const Space space = space_of(segment.type);
        const uint32_t start = pin.address;
        // With 64 bits, start + size cannot wrap round to a small number and slip through the test
        // against the end of the space.
        const uint64_t end = uint64_t{start} + segment.size;
        const Constraint constraint = constraint_of(segment);
        std::string reason;
        uint64_t space_end = map.size(space);
        if (segment.type == MemoryType::DATA) space_end = DIRECT_END;
        // The tests form one chain, and the first that fails supplies the reason. DATA is held to
        // 80H although internal RAM may be larger, since direct addresses above that reach the
        // SFRs.
        if (end > space_end) {
            reason = "the segment (" + std::to_string(segment.size) + " " + units(segment) +
                     ") does not fit below " +
                     address_text(space, static_cast<uint32_t>(space_end));
        } else if (segment.type == MemoryType::DATA &&
                   (segment.attributes & object::SA_BITADDRESSABLE) != 0 &&
                   (start < BIT_AREA_START || end > BIT_AREA_END)) {
            reason = "a BITADDRESSABLE segment must lie inside 20H-2FH";
        } else if (start % constraint.align != 0) {
            reason = "a PAGE segment must start on a multiple of 256";
        } else if (constraint.within != 0 && segment.size > 0 &&
                   start / constraint.within != (end - 1) / constraint.within) {
            // An INPAGE segment of 20H bytes at 01F0H would end at 020FH. Its first byte lies in
            // page 1 and its last in page 2, so it is refused.
            reason = constraint.within == BLOCK_SIZE
                         ? "an INBLOCK segment must not cross a 2 KB block"
                         : "the segment must not cross a 256-byte page";
        } else {
            const int owner = new_owner(placement, {OwnerKind::SEGMENT, -1, -1,
                                                    static_cast<int>(it - segments.begin()), -1});
            const Occupant who{owner, sharing(segment), segment.type};
            // With declared overlays a pinned segment may share units with one pinned earlier, if
            // type and overlay sets allow it. In the other modes any owned unit is a collision.
            const int other = map.conflict(space, start, segment.size, who);
            if (other >= 0) {
                reason = "collides with " + owner_text(placement, other, modules, segments);
            } else {
                map.occupy(space, start, segment.size, who);
                segment.start = start;
                segment.placed = true;
                segment.pinned = true;
            }
        }
        // A refused pin leaves the segment unplaced, so step 5 can still find it a place like any
        // other.
        if (!reason.empty()) diagnostics.report(L304, "kelvar-link", {what, reason});
    }

    // 4. Register banks: those of the option, or those the modules use and bank 0.
    uint32_t banks = 1;
    // Bit n of the mask stands for bank n at address 8 * n: 0101b claims 00H-07H and 10H-17H. The
    // mask starts at 1 so that bank 0 is held even if no module asks for it, but a mask from the
    // options replaces it completely.
    for (const LinkModule& module : modules) {
        if (module.linked) banks |= module.bank_mask;
    }
    if (options.banks) banks = *options.banks;
    placement.banks = banks & 0x0F;
    for (int bank = 0; bank < BANK_COUNT; ++bank) {
        if ((placement.banks & (1u << bank)) == 0) continue;
        const uint32_t start = static_cast<uint32_t>(bank) * BANK_SIZE;
        // A bank that internal RAM is too small for is not marked, though its bit stays set in
        // placement.banks.
        if (start + BANK_SIZE > map.size(Space::IRAM)) continue;
        const int owner = new_owner(placement, {OwnerKind::BANK, -1, -1, -1, bank});
        const int other = map.first_owner(Space::IRAM, start, BANK_SIZE);
        // Absolute data under a bank is reported, and the bank is marked all the same so that
        // relocatable segments stay out of its other bytes.
        if (other >= 0 &&
            placement.owners[static_cast<std::size_t>(other)].kind == OwnerKind::ABSOLUTE) {
            const Owner& first = placement.owners[static_cast<std::size_t>(other)];
            const Part& part = modules[static_cast<std::size_t>(first.module)]
                                   .parts[static_cast<std::size_t>(first.part)];
            diagnostics.report(
                W303, modules[static_cast<std::size_t>(first.module)].where(),
                {memory_type_text(part.type), range_text(Space::IRAM, start, BANK_SIZE),
                 "register bank " + std::to_string(bank)});
        }
        map.occupy(Space::IRAM, start, BANK_SIZE, {owner, 0, MemoryType::DATA});
    }

    // 5. Relocatable segments.
    if (options.stack) {
        auto it = std::find_if(segments.begin(), segments.end(), [&](const Segment& s) {
            return s.name == *options.stack && s.type == MemoryType::IDATA;
        });
        if (it == segments.end()) {
            diagnostics.report(W307, "kelvar-link", {"--stack", "IDATA segment", *options.stack});
        } else if (!it->placed) {
            // The stack is held back from the sort because its start depends on what internal RAM
            // holds in the end. A stack segment that was pinned keeps its address and is not
            // recorded here.
            placement.stack = static_cast<int>(it - segments.begin());
        }
    }
    std::vector<int> order;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        // Segments that were dropped or are oversized get no address, and no L301 either.
        if (!segments[s].placed && segments[s].kept && !segments[s].oversized &&
            static_cast<int>(s) != placement.stack) {
            order.push_back(static_cast<int>(s));
        }
    }
    auto ordered_position = [&](const Segment& segment) {
        for (const SegmentOrder& entry : options.orders) {
            if (option_space_map(entry.space) != space_of(segment.type)) continue;
            for (std::size_t i = 0; i < entry.segments.size(); ++i) {
                if (entry.segments[i] == segment.name) return static_cast<int>(i);
            }
        }
        // A position behind those of the listed segments, so that segments without a place in
        // --order follow them.
        return 1 << 20;
    };
    for (const SegmentOrder& entry : options.orders) {
        for (const std::string& name : entry.segments) {
            // Names are checked apart from the sort, because ordered_position() just finds no
            // match for an unknown name and would say nothing.
            if (std::none_of(segments.begin(), segments.end(),
                             [&](const Segment& s) { return s.name == name; })) {
                diagnostics.report(W307, "kelvar-link", {"--order", "segment", name});
            }
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Segment& x = segments[static_cast<std::size_t>(a)];
        const Segment& y = segments[static_cast<std::size_t>(b)];
        // Space comes first, then the user's order, then the class. So --order overrides the class
        // ranking but cannot move IDATA ahead of DATA. The stable sort keeps equal segments in the
        // order of `segments`.
        if (space_rank(x) != space_rank(y)) return space_rank(x) < space_rank(y);
        const int ox = ordered_position(x);
        const int oy = ordered_position(y);
        if (ox != oy) return ox < oy;
        return class_rank(x, overlays) < class_rank(y, overlays);
    });
    if (placement.stack >= 0) order.push_back(placement.stack);
    for (int index : order) {
        Segment& segment = segments[static_cast<std::size_t>(index)];
        if (segment.placed) continue;  // a member of an area placed before
        const Space space = space_of(segment.type);
        std::vector<AddressRange> ranges =
            allowed_ranges(segment.type, segment.attributes, options);
        // The first member met brings its whole area with it. If the block finds no room, the
        // member is placed by itself below. Later members try the block again and fail again,
        // since units are never freed in between.
        if (plan != nullptr && plan->area[static_cast<std::size_t>(index)] >= 0 &&
            place_area(
                plan->areas[static_cast<std::size_t>(plan->area[static_cast<std::size_t>(index)])],
                *plan, segments, ranges, placement)) {
            continue;
        }
        const int owner = new_owner(placement, {OwnerKind::SEGMENT, -1, -1, index, -1});
        const Occupant who{owner, sharing(segment), segment.type};
        if (index == placement.stack) {
            // Above the highest byte of internal RAM in use.
            uint32_t above = 0;
            // If 4FH is the last byte in use, `above` becomes 50H. first_owner() also sees
            // occupied bits, so a byte that holds only bits counts too. When internal RAM is used
            // up to its end, the intersection is empty and the segment is reported with L301.
            for (uint32_t at = 0; at < map.size(Space::IRAM); ++at) {
                if (map.first_owner(Space::IRAM, at, 1) >= 0) above = at + 1;
            }
            ranges = intersect(ranges, above, map.size(Space::IRAM) - 1);
        }
        const auto start = map.find(space, segment.size, constraint_of(segment), ranges, who);
        if (!start) {
            // Measured inside the segment's own ranges, so larger gaps elsewhere in the space do
            // not show. Alignment and boundaries are not considered, so the block named may be
            // longer than a segment that still found no place.
            const auto [free_start, free_length] = map.largest_free(space, ranges);
            const std::string largest =
                free_length == 0
                    ? "no free block"
                    : "largest free block " + range_text(space, free_start, free_length) + " (" +
                          std::to_string(free_length) + " " + units(segment) + ")";
            // With several ranges the text runs from the first start to the last end, gaps
            // included. With none there are no ends to show, so the whole space is named.
            const std::string where_text =
                ranges.empty()
                    ? space_text(space, map.size(space))
                    : (space == Space::IRAM ? std::string("internal RAM ")
                                            : std::string(space == Space::CODE    ? "CODE "
                                                          : space == Space::XDATA ? "XDATA "
                                                                                  : "BIT ")) +
                          range_text(space, ranges.front().low,
                                     ranges.back().high - ranges.front().low + 1);
            diagnostics.report(
                L301, modules[static_cast<std::size_t>(segment.parts.front().module)].where(),
                {segment.name, memory_type_text(segment.type), std::to_string(segment.size),
                 units(segment), segment_class_text(segment.attributes), where_text, largest});
            diagnostics.note("see the map for what the space holds");
            // The segment stays unplaced and the loop goes on, so other segments without room are
            // reported in the same run.
            continue;
        }
        map.occupy(space, *start, segment.size, who);
        segment.start = *start;
        segment.placed = true;
    }

    // The parts take their final addresses.
    for (Segment& segment : segments) {
        // Parts of an unplaced segment are left as they were, so `placed` must be looked at before
        // `base` is used.
        if (!segment.placed) continue;
        for (const PartRef& ref : segment.parts) {
            Part& part = modules[static_cast<std::size_t>(ref.module)]
                             .parts[static_cast<std::size_t>(ref.part)];
            // A part with offset 10H in a segment placed at 0200H gets the base 0210H.
            part.base = segment.start + part.offset;
            part.placed = true;
        }
    }
}

}  // namespace kelvar::link
