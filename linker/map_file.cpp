/*
 * Builds the text of the linker's map: what lies where in each memory space, which modules and
 * segments put it there, and where the public symbols are defined and used. map_text sets up one
 * MapWriter over the finished link data and calls its section methods in the order in which the
 * sections are printed; each of them appends to the shared string `out`. Occupancy questions go to
 * placement.map, while names and sizes come from the modules, the combined segments and the image.
 * Tables are laid out by append_table, which format_table wraps for callers that want a separate
 * string.
 */
#include "linker/map_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string_view>

#include "linker/link_segments.h"
#include "object/object_format.h"

namespace kelvar::link {
namespace {

// Exclusive upper limit for DATA in internal RAM: rows_of cuts absolute DATA pieces here, and the
// totals line counts free direct bytes below it.
constexpr uint32_t DIRECT_END = 0x80;

std::string number(uint64_t value) {
    return std::to_string(value);
}

// A value as its type writes it: four hex digits for CODE, XDATA and numbers, two
// for internal RAM and bits.
std::string value_text(MemoryType type, uint32_t value) {
    // A value above FFH gets four digits whatever its type, so an IDATA value of 30H is written
    // with two digits and one of 123H with four.
    const bool wide = type == MemoryType::CODE || type == MemoryType::XDATA ||
                      type == MemoryType::NUMBER || value > 0xFF;
    return hex_text(value, wide ? 4 : 2);
}

// A table appended to `out`: each row is a sequence of cells with size() that a string
// can append. The publics tables of large programs have thousands of rows, so their
// cells are views of texts that already exist.
template <class Rows>
void append_table(std::string& out, const std::vector<Column>& columns, const Rows& rows,
                  bool headings) {
    std::vector<std::size_t> widths(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // Headings count towards the width only when they are printed, so a table without headings
        // is as narrow as its cells and minimum widths allow.
        widths[c] = std::max(columns[c].minimum, headings ? columns[c].heading.size() : 0);
        for (const auto& row : rows) {
            if (c < row.size()) widths[c] = std::max(widths[c], std::string_view(row[c]).size());
        }
    }
    // Each line is measured, then written into its place at once.
    auto line = [&](const auto& cells, bool heading) {
        const std::size_t start = out.size();
        // An upper bound: one leading space, then two spaces and the full width for each column.
        // With widths 5 and 3 this gives 1 + 7 + 5 = 13, while at most 12 characters are written,
        // since nothing follows the last column.
        std::size_t length = 1;
        for (std::size_t c = 0; c < columns.size(); ++c)
            length += 2 + std::max(widths[c], c < cells.size() ? cells[c].size() : 0);
        out.resize(start + length);
        // The pointer has to be taken after the resize, which may move the buffer.
        char* at = out.data() + start;
        *at++ = ' ';
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string_view cell = c < cells.size() ? std::string_view(cells[c]) : "";
            const bool right = heading ? columns[c].heading_right : columns[c].right;
            // The inner min keeps this unsigned subtraction from wrapping should a cell be wider
            // than its column.
            const std::size_t pad = widths[c] - std::min(widths[c], cell.size());
            *at++ = ' ';
            if (right) at = std::fill_n(at, pad, ' ');
            at = std::copy(cell.begin(), cell.end(), at);
            // A left-aligned last column gets no padding after it, so a long name in one row does
            // not lengthen the other lines.
            if (c + 1 < columns.size()) {
                if (!right) at = std::fill_n(at, pad, ' ');
                *at++ = ' ';
            }
        }
        std::size_t end = static_cast<std::size_t>(at - out.data());
        // Empty cells at the end of a row still leave their padding and separators behind.
        // Stopping at `start` keeps the trimming from running into the text that was there before
        // this line.
        while (end > start && out[end - 1] == ' ')
            --end;
        out.resize(end);
        out += '\n';
    };
    if (headings) {
        std::vector<std::string_view> names;
        for (const Column& column : columns)
            names.push_back(column.heading);
        line(names, true);
    }
    for (const auto& row : rows)
        line(row, false);
}

// One line of a space's memory map. Start and length count in the units of the space, bits for BIT
// and bytes for the others. `cls` is printed but also serves as a tag: rows_of looks for "bits"
// and "bytes" to extend a row, and memory_map looks for "free" to compute its totals, so those
// texts must stay in step.
struct Row {
    uint32_t start = 0;
    uint32_t length = 0;
    std::string space;
    std::string segment;
    std::string module;
    std::string cls;
};

// Runs of one part's pieces inside [0, limit).
std::vector<std::pair<uint32_t, uint32_t>> runs_of(const Part& part, uint32_t limit) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const Piece& piece : part.pieces) {
        const uint32_t end = std::min(piece.end, limit);
        if (piece.start < end) runs.push_back({piece.start, end});
    }
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& run : runs) {
        if (!merged.empty() && run.first <= merged.back().second) {
            // The later piece may end inside the earlier one, so the larger end has to win.
            merged.back().second = std::max(merged.back().second, run.second);
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

std::string space_heading(Space space) {
    switch (space) {
        case Space::CODE:
            return "CODE";
        case Space::XDATA:
            return "XDATA";
        case Space::IRAM:
            return "INTERNAL RAM";
        case Space::BIT:
            return "BIT";
    }
    // Reached only by a value outside the four enumerators.
    return "?";
}

// Holds references to the link results, which must outlive it, and the text written so far. The
// section methods append to `out` and do not clear it, so the order in which they are called is
// the order of the map.
struct MapWriter {
    std::vector<LinkModule>& modules;
    const std::vector<Segment>& segments;
    const PublicTable& table;
    const Placement& placement;
    const ProgramImage& image;
    const LinkOptions& options;
    Diagnostics& diagnostics;
    std::string out;

    const MemoryMap& map() const { return placement.map; }

    // Collects the rows of one space from all sources and sorts them at the end. Rows may overlap,
    // as overlaid segments share addresses and a byte of the bit area can appear both as itself
    // and through its bits. For that reason the lengths must not be added up to get the space in
    // use.
    std::vector<Row> rows_of(Space space) {
        std::vector<Row> rows;
        for (const LinkModule& module : modules) {
            if (!module.linked) continue;
            for (const Part& part : module.parts) {
                if (!part.used || !part.absolute() || space_of(part.type) != space) continue;
                // DATA and BIT parts have their own limits, lower than or independent of the size
                // of the space: a DATA piece at 90H gives no row even if internal RAM reaches FFH.
                const uint32_t limit = part.type == MemoryType::DATA  ? DIRECT_END
                                       : part.type == MemoryType::BIT ? BIT_SPACE_SIZE
                                                                      : map().size(space);
                for (const auto& [start, end] : runs_of(part, limit)) {
                    rows.push_back({start, end - start, memory_type_text(part.type), part.name,
                                    module.name, "absolute"});
                }
            }
        }
        for (const Segment& segment : segments) {
            if (!segment.placed || !segment.kept || space_of(segment.type) != space) continue;
            // One row for each part rather than for the whole segment, so the map shows which
            // module supplied which addresses. The row carries the combined segment's name and
            // class with the part's own base and extent.
            for (const PartRef& ref : segment.parts) {
                const LinkModule& module = modules[static_cast<std::size_t>(ref.module)];
                const Part& part = module.parts[static_cast<std::size_t>(ref.part)];
                rows.push_back({part.base, part.extent, memory_type_text(segment.type),
                                segment.name, module.name, segment_class_text(segment.attributes)});
            }
        }
        if (space == Space::IRAM) {
            for (int bank = 0; bank < 4; ++bank) {
                // Bit n of the mask stands for bank n, which takes eight bytes from n * 8: bank 2
                // gives the row 10H-17H.
                if ((placement.banks & (1u << bank)) != 0) {
                    rows.push_back({static_cast<uint32_t>(bank) * 8, 8, "DATA", "-", "-",
                                    "register bank " + number(static_cast<uint64_t>(bank))});
                }
            }
            // Bytes of the bit area that BIT segments use.
            for (uint32_t byte = BIT_AREA_START; byte < BIT_AREA_END; ++byte) {
                // Each byte of the area holds eight consecutive bits. With the area starting at
                // 20H, byte 22H holds bits 16 to 23, and one used bit among them is enough to show
                // the byte.
                if (map().used(Space::BIT, (byte - BIT_AREA_START) * 8, 8) == 0) continue;
                // Neighbouring bytes grow the last row instead of adding a new one. This works
                // because bytes are visited in ascending order and nothing else is appended in
                // between, so the last row is the only candidate.
                if (!rows.empty() && rows.back().cls == "bits" &&
                    rows.back().start + rows.back().length == byte) {
                    ++rows.back().length;
                } else {
                    rows.push_back({byte, 1, "BIT", "-", "-", "bits"});
                }
            }
        }
        if (space == Space::BIT) {
            // Bits whose bytes are in use as bytes.
            for (uint32_t byte = BIT_AREA_START; byte < BIT_AREA_END; ++byte) {
                // The mirror image of the "bits" rows: bytes taken in internal RAM make their
                // eight bits unavailable to BIT segments, so the bit space shows them too.
                if (map().used(Space::IRAM, byte, 1) == 0) continue;
                const uint32_t first = (byte - BIT_AREA_START) * 8;
                if (!rows.empty() && rows.back().cls.rfind("bytes", 0) == 0 &&
                    rows.back().start + rows.back().length == first) {
                    rows.back().length += 8;
                    // Keeps the first address of the run and replaces the last. Bytes 20H, 21H and
                    // 22H give "bytes 20H", then "bytes 20H-21H", then "bytes 20H-22H". The substr
                    // skips the six characters of "bytes " and takes three, so it depends on
                    // internal RAM addresses being three characters long.
                    rows.back().cls = "bytes " + rows.back().cls.substr(6, 3) + "-" +
                                      address_text(Space::IRAM, byte);
                } else {
                    rows.push_back(
                        {first, 8, "", "-", "-", "bytes " + address_text(Space::IRAM, byte)});
                }
            }
        }
        for (const auto& [reserved_space, range] : placement.reserved) {
            if (reserved_space != space) continue;
            // `high` belongs to the reserved range, unlike the exclusive ends used elsewhere here,
            // hence the + 1.
            rows.push_back({range.low, range.high - range.low + 1, "-", "-", "-", "reserved"});
        }
        // The gaps.
        const uint32_t size = map().size(space);
        // Steps from gap to gap by asking for the end of a taken run and of a free run in turn. If
        // 00H-07H and 30H-3FH are taken in a space of 100H bytes, `at` starts at 08H, the first
        // row covers 08H-2FH with 40 bytes, and the second covers 40H-FFH with 192.
        for (uint32_t at = map().run_end(space, 0, false); at < size;) {
            const uint32_t end = std::min(map().run_end(space, at, true), size);
            rows.push_back({at, end - at, "-", "-", "-", "free"});
            at = map().run_end(space, end, false);
        }
        // At equal starts the longer row comes first, so an enclosing range precedes what lies
        // inside it and empty rows come last. Full ties keep the order of collection, because the
        // sort is stable.
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            if (a.start != b.start) return a.start < b.start;
            return a.length > b.length;
        });
        return rows;
    }

    // Whether a space holds anything to show.
    bool holds_anything(Space space) const {
        for (const LinkModule& module : modules) {
            if (!module.linked) continue;
            for (const Part& part : module.parts) {
                if (part.used && part.absolute() && space_of(part.type) == space &&
                    !runs_of(part, map().size(space)).empty()) {
                    return true;
                }
            }
        }
        for (const Segment& segment : segments) {
            if (segment.placed && segment.kept && space_of(segment.type) == space) return true;
        }
        for (const auto& [reserved_space, range] : placement.reserved) {
            if (reserved_space == space) return true;
        }
        return space == Space::IRAM && placement.banks != 0;
    }

    // Writes one space as a heading, a table and a line of totals, or as a single line if there is
    // nothing to show. map_text recognises the single line by its text ": no segments" and sets
    // the blank lines by it, so both places must change together.
    void memory_map(Space space) {
        const uint32_t size = map().size(space);
        const std::string range = address_text(space, 0) + "-" + address_text(space, size - 1);
        // A space without segments needs no scan of its units (the bit space shows the
        // bytes of the bit area in use, so it is always looked at).
        if (space != Space::BIT && !holds_anything(space)) {
            out += space_heading(space) + "  " + range + ": no segments\n";
            return;
        }
        std::vector<Row> rows = rows_of(space);
        // Still needed after the quick test above: the bit space skips that test, and an absolute
        // DATA part lying wholly at 80H or above passes it without producing a row.
        const bool any =
            std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.cls != "free"; });
        if (!any) {
            out += space_heading(space) + "  " + range + ": no segments\n";
            return;
        }
        out += space_heading(space) + "  " + range + "\n";
        const bool ram = space == Space::IRAM;
        std::vector<Column> columns{{"start"}, {"end"}, {"size", true}};
        // DATA, IDATA and bit-area rows share internal RAM, so only there does a row need to name
        // its type. The matching cell is added under the same condition below; the two must agree
        // or the later columns shift.
        if (ram) columns.push_back({"space"});
        columns.push_back({"segment"});
        columns.push_back({"module"});
        columns.push_back({"class"});
        std::vector<std::vector<std::string>> cells;
        for (const Row& row : rows) {
            std::vector<std::string> line{
                address_text(space, row.start),
                row.length == 0 ? "-" : address_text(space, row.start + row.length - 1),
                number(row.length)};
            if (ram) line.push_back(row.space);
            line.push_back(row.segment);
            line.push_back(row.module);
            line.push_back(row.cls);
            cells.push_back(std::move(line));
        }
        out += format_table(columns, cells);
        // The used amount is taken as the size minus the gaps, because the gaps never overlap
        // while the other rows may. Two overlaid segments of 10 bytes at the same address count as
        // 10 bytes in use, not 20.
        uint32_t free_total = 0;
        std::pair<uint32_t, uint32_t> largest{0, 0};
        for (const Row& row : rows) {
            if (row.cls != "free") continue;
            free_total += row.length;
            // The strict comparison keeps the lowest of several equally large gaps, as the rows
            // are in address order.
            if (row.length > largest.second) largest = {row.start, row.length};
        }
        const uint32_t used = size - free_total;
        const std::string unit = space == Space::BIT ? "bits" : "bytes";
        out += "  used " + number(used) + " of " + number(size) + " " + unit + "; ";
        if (ram) {
            // A space smaller than 80H bytes is counted only as far as it goes.
            const uint32_t direct = std::min(size, DIRECT_END);
            out += "DATA up to 7FH: " + number(free_units(space, 0, direct)) + " bytes free; ";
            const uint32_t area = free_units(space, BIT_AREA_START, BIT_AREA_END - BIT_AREA_START);
            out += "bit-addressable 20H-2FH: " +
                   (area == BIT_AREA_END - BIT_AREA_START ? std::string("all free")
                                                          : number(area) + " of 16 bytes free") +
                   "\n";
            // A negative index means that there is no stack segment. The room runs from the
            // segment's start to the end of internal RAM, the segment itself included: a start of
            // 50H in 256 bytes gives 176.
            if (placement.stack >= 0) {
                const Segment& stack = segments[static_cast<std::size_t>(placement.stack)];
                if (stack.placed) {
                    out += "  stack " + stack.name + " at " + address_text(space, stack.start) +
                           ", room up to " + address_text(space, size - 1) + ": " +
                           number(size - stack.start) + " bytes\n";
                }
            }
        } else {
            const auto [start, length] = largest;
            if (length == 0) {
                out += "no free block\n";
            } else {
                out += "largest free block " + address_text(space, start) + "-" +
                       address_text(space, start + length - 1) + " (" + number(length) + " " +
                       unit + ")\n";
            }
        }
    }

    // Looks at the units one by one. Units past the end of the space are not counted as free, so
    // the range may reach beyond it.
    uint32_t free_units(Space space, uint32_t start, uint32_t length) const {
        uint32_t count = 0;
        for (uint32_t at = start; at < start + length && at < map().size(space); ++at) {
            if (map().is_free(space, at)) ++count;
        }
        return count;
    }

    // Prints one row for each linked module and a final row of sums. Sizes are what the modules
    // contribute, so overlaid parts count in full here and the sums can exceed the used amounts of
    // the memory map.
    void input_modules() {
        out += "INPUT MODULES\n";
        // The two flags right-align the cells and the heading; the number after them is a minimum
        // width, which keeps the size columns apart even when the sizes are short.
        std::vector<Column> columns{{"no", true, true},
                                    {"module"},
                                    {"file"},
                                    {"CODE", true, true, 6},
                                    {"XDATA", true, true, 5},
                                    {"DATA", true, true, 5},
                                    {"IDATA", true, true, 5},
                                    {"BIT", true, true, 5},
                                    {"publics", true, true},
                                    {"externals", true, true}};
        std::vector<std::vector<std::string>> rows;
        // Slots 0 to 4 hold the five memory types, slot 5 the publics and slot 6 the externals, in
        // the order of the numeric columns.
        uint64_t totals[7] = {};
        int no = 0;
        for (const LinkModule& module : modules) {
            if (!module.linked) continue;
            uint64_t sizes[5] = {};
            for (const Part& part : module.parts) {
                if (!part.used || !part.kept) continue;
                uint64_t size = part.extent;
                // The size of an absolute part is the sum of its merged runs, so holes between
                // pieces are left out and overlapping pieces count once. Pieces at [0, 10H) and
                // [8, 20H) count as 32 bytes.
                if (part.absolute()) {
                    size = 0;
                    for (const auto& [start, end] : runs_of(part, 0x10000))
                        size += end - start;
                }
                // The numeric value of the type picks the column, so the types of counted parts
                // must have the values 0 to 4 in the order of the headings CODE, XDATA, DATA,
                // IDATA, BIT. A reordered enumeration would put sizes under the wrong heading.
                sizes[static_cast<int>(part.type)] += size;
            }
            uint64_t publics = 0;
            uint64_t externals = 0;
            for (const ModuleSymbol& symbol : module.symbols) {
                if (symbol.is_public()) ++publics;
                if (symbol.is_external()) ++externals;
            }
            std::vector<std::string> row{number(static_cast<uint64_t>(++no)), module.name,
                                         module.file};
            for (int t = 0; t < 5; ++t) {
                row.push_back(number(sizes[t]));
                totals[t] += sizes[t];
            }
            row.push_back(number(publics));
            row.push_back(number(externals));
            totals[5] += publics;
            totals[6] += externals;
            rows.push_back(std::move(row));
        }
        // The first three cells stand under "no", "module" and "file", so the sums line up with
        // the numeric columns.
        std::vector<std::string> total{"", "total", ""};
        for (uint64_t value : totals)
            total.push_back(number(value));
        rows.push_back(std::move(total));
        out += format_table(columns, rows);
    }

    // Draws the bit-addressable bytes as a grid, one line for each byte and one character for each
    // bit. A dot is a bit without an owner, 'x' absolute use, 'b' a BIT segment, 'D' a
    // bit-addressable segment, and 'r' other use of the byte. The grid is left out when no byte of
    // the area has an owner in internal RAM.
    void bit_area() {
        bool any = false;
        for (uint32_t byte = BIT_AREA_START; byte < BIT_AREA_END; ++byte) {
            if (map().first_owner(Space::IRAM, byte, 1) >= 0) any = true;
        }
        if (!any) return;
        out += "\nBIT AREA\n  byte  bit 0 1 2 3 4 5 6 7\n";
        for (uint32_t byte = BIT_AREA_START; byte < BIT_AREA_END; ++byte) {
            // Two spaces, a three-character address and seven spaces put the first cell under the
            // 0 of the heading.
            out += "  " + address_text(Space::IRAM, byte) + "       ";
            for (uint32_t bit = 0; bit < 8; ++bit) {
                const uint32_t b = (byte - BIT_AREA_START) * 8 + bit;
                char cell = '.';
                // The owner of the single bit is preferred and the owner of the whole byte is the
                // fallback. For bit 3 of byte 22H, `b` is 2 * 8 + 3 = 19; if a BIT segment holds
                // bit 19 the cell is 'b', while its neighbours are still judged for themselves.
                const int bit_owner = map().conflict(Space::BIT, b, 1, Occupant{}) >= 0 &&
                                              map().used(Space::BIT, b, 1) != 0
                                          ? map().first_owner(Space::BIT, b, 1)
                                          : -1;
                const int byte_owner = map().used(Space::IRAM, byte, 1) != 0
                                           ? map().first_owner(Space::IRAM, byte, 1)
                                           : -1;
                const int owner = bit_owner >= 0 ? bit_owner : byte_owner;
                if (owner >= 0) {
                    const Owner& who = placement.owners[static_cast<std::size_t>(owner)];
                    if (who.kind == OwnerKind::ABSOLUTE) {
                        cell = 'x';
                    } else if (who.kind == OwnerKind::SEGMENT) {
                        const Segment& segment = segments[static_cast<std::size_t>(who.segment)];
                        cell = segment.type == MemoryType::BIT                         ? 'b'
                               : (segment.attributes & object::SA_BITADDRESSABLE) != 0 ? 'D'
                                                                                       : 'r';
                    } else {
                        cell = 'r';
                    }
                }
                out += cell;
                if (bit < 7) out += ' ';
            }
            out += '\n';
        }
    }

    // Finds segments that share addresses by sorting the overlayable ones of each memory type by
    // start and sweeping over them. With overlay mode NONE it returns at once, which leaves out
    // the call tree as well.
    void overlay_groups() {
        if (options.overlay == OverlayMode::NONE) return;
        struct Member {
            int segment;
            uint32_t start, end;
        };
        std::map<int, std::vector<Member>> by_type;
        for (std::size_t s = 0; s < segments.size(); ++s) {
            const Segment& segment = segments[s];
            // A zero overlay set marks a segment that takes no part in overlaying, so an overlap
            // with it is not reported here.
            if (!segment.placed || !segment.kept || overlay_set(segment.attributes) == 0) continue;
            by_type[static_cast<int>(segment.type)].push_back(
                {static_cast<int>(s), segment.start, segment.start + segment.size});
        }
        std::string text;
        for (auto& [type, members] : by_type) {
            std::stable_sort(members.begin(), members.end(),
                             [](const Member& a, const Member& b) { return a.start < b.start; });
            std::size_t i = 0;
            while (i < members.size()) {
                std::size_t j = i + 1;
                uint32_t end = members[i].end;
                // A member joins while it starts before the furthest end seen so far, so a group
                // may be a chain whose first and last members do not meet. Segments that merely
                // touch stay apart. For 30H-37H, 30H-33H and 36H-3BH the group spans 30H-3BH.
                while (j < members.size() && members[j].start < end) {
                    end = std::max(end, members[j].end);
                    ++j;
                }
                // A segment that shares with nobody saves nothing and is not listed.
                if (j - i > 1) {
                    const Space space = space_of(static_cast<MemoryType>(type));
                    uint64_t sum = 0;
                    text += "  " + std::string(memory_type_text(static_cast<MemoryType>(type))) +
                            " " + address_text(space, members[i].start) + "-" +
                            address_text(space, end - 1) + ":";
                    for (std::size_t k = i; k < j; ++k) {
                        const Segment& segment =
                            segments[static_cast<std::size_t>(members[k].segment)];
                        sum += segment.size;
                        text += (k == i ? " " : ", ") + segment.name + " (" + number(segment.size) +
                                ", " + segment_class_text(segment.attributes) + ")";
                    }
                    // The sizes added up, less the span they occupy. A group has no holes, so this
                    // cannot go below zero: sizes 8, 4 and 6 in a span of 12 bytes save 6.
                    text += "; " + number(sum - (end - members[i].start)) + " " +
                            (type == static_cast<int>(MemoryType::BIT) ? "bits" : "bytes") +
                            " saved\n";
                }
                i = j;
            }
        }
        // The heading is written only once a group has been found, which is why the groups are
        // collected in a separate string.
        if (!text.empty()) out += "\nOVERLAY GROUPS\n" + text;
        if (!placement.call_tree.empty()) {
            out += "\nCALL TREE\n";
            for (const std::string& line : placement.call_tree)
                out += line + "\n";
        }
    }

    // Lists the image's segments and those left without a place, sorted by name. A segment built
    // from several parts is followed by a line for each part. The table is formatted as a whole
    // first and then cut into lines, so that these part lines do not affect the column widths.
    void segment_list() {
        struct Line {
            std::string name;
            std::vector<std::string> cells;
            std::vector<std::string> parts;
        };
        std::vector<Line> lines;
        for (const OutputSegment& segment : image.segments) {
            // An absolute segment that only symbol records name holds nothing to show.
            if (segment.segment < 0 && segment.pieces.empty()) continue;
            const Space space = space_of(segment.type);
            // Starts at the largest value so that the first piece sets it. For an absolute
            // segment, start and end enclose all pieces while the size counts only their contents:
            // [100H, 110H) and [200H, 208H) show 100H-207H with size 24.
            uint32_t low = 0xFFFFFFFF;
            uint32_t high = 0;
            uint64_t size = 0;
            for (const auto& [start, end] : segment.pieces) {
                low = std::min(low, start);
                high = std::max(high, end);
                size += end - start;
            }
            std::vector<std::string> owners;
            std::vector<std::string> parts;
            // A non-negative index leads to the combined segment, whose placement replaces what
            // the pieces gave. Its size thus includes space for which the image has no pieces.
            if (segment.segment >= 0) {
                const Segment& combined = segments[static_cast<std::size_t>(segment.segment)];
                low = combined.start;
                high = combined.start + combined.size;
                size = combined.size;
                for (const PartRef& ref : combined.parts) {
                    const LinkModule& module = modules[static_cast<std::size_t>(ref.module)];
                    const Part& part = module.parts[static_cast<std::size_t>(ref.part)];
                    owners.push_back(module.name);
                    parts.push_back("    part of " + module.name + " at " +
                                    address_text(space, part.base) + ", " + number(part.extent) +
                                    (segment.type == MemoryType::BIT ? " bits" : " bytes"));
                }
            } else {
                for (const LinkModule& module : modules) {
                    if (!module.linked) continue;
                    for (const Part& part : module.parts) {
                        if (part.used && part.absolute() && part.type == segment.type &&
                            !runs_of(part, 0x10000).empty()) {
                            owners.push_back(module.name);
                            // One matching part is enough; without the break a module with several
                            // absolute parts of this type would be named repeatedly.
                            break;
                        }
                    }
                }
            }
            // With a single part the extra line would only repeat the segment's own row.
            if (owners.size() < 2) parts.clear();
            std::string owner_list;
            for (const std::string& name : owners) {
                if (!owner_list.empty()) owner_list += ' ';
                owner_list += name;
            }
            if (low == 0xFFFFFFFF) low = high = 0;
            lines.push_back(
                {segment.name,
                 {segment.name, memory_type_text(segment.type),
                  segment_class_text(
                      static_cast<uint16_t>((segment.attributes & ~object::SA_ABSOLUTE) |
                                            (segment.segment < 0 ? object::SA_ABSOLUTE : 0))),
                  address_text(space, low), size == 0 ? "-" : address_text(space, high - 1),
                  number(size), owner_list},
                 parts});
        }
        // Segments that found no room, for a map of a failed link.
        for (const Segment& segment : segments) {
            // Segments removed as unused are not `kept` and are skipped here, so a dash in place
            // of the addresses means only that placement failed.
            if (segment.placed || !segment.kept) continue;
            std::string owner_list;
            for (const PartRef& ref : segment.parts) {
                if (!owner_list.empty()) owner_list += ' ';
                owner_list += modules[static_cast<std::size_t>(ref.module)].name;
            }
            lines.push_back({segment.name,
                             {segment.name, memory_type_text(segment.type),
                              segment_class_text(segment.attributes), "-", "-",
                              number(segment.size), owner_list},
                             {}});
        }
        std::stable_sort(lines.begin(), lines.end(),
                         [](const Line& a, const Line& b) { return a.name < b.name; });
        out += "\nSEGMENTS\n";
        std::vector<Column> columns{{"segment"}, {"type"},       {"class"}, {"start"},
                                    {"end"},     {"size", true}, {"parts"}};
        std::vector<std::vector<std::string>> rows;
        for (const Line& line : lines)
            rows.push_back(line.cells);
        const std::string table_text = format_table(columns, rows);
        // The part lines go under their segment's row.
        std::size_t at = table_text.find('\n') + 1;
        out += table_text.substr(0, at);
        for (const Line& line : lines) {
            const std::size_t end = table_text.find('\n', at) + 1;
            out += table_text.substr(at, end - at);
            at = end;
            for (const std::string& part : line.parts)
                out += part + "\n";
        }
    }

    // Finds the name of the part that defines the symbol by way of its record in the module. A
    // symbol from the command line has a negative module index and no record, so it must be caught
    // before the lookup. The result is a view of the part's own name and is valid as long as the
    // modules are unchanged.
    std::string_view public_segment(const PublicSymbol& symbol) const {
        if (symbol.module < 0) return "-";
        const LinkModule& module = modules[static_cast<std::size_t>(symbol.module)];
        const Part* part =
            module.part(module.symbols[static_cast<std::size_t>(symbol.record)].segment);
        return part == nullptr ? std::string_view("-") : std::string_view(part->name);
    }

    // A public of a part that --gc-segments removed.
    bool public_removed(const PublicSymbol& symbol) const {
        if (symbol.module < 0) return false;
        const LinkModule& module = modules[static_cast<std::size_t>(symbol.module)];
        const Part* part =
            module.part(module.symbols[static_cast<std::size_t>(symbol.record)].segment);
        // Symbols without a part, such as plain numbers, count as not removed and stay in the
        // listings.
        return part != nullptr && !part->kept;
    }

    const std::string& module_name(int module) const {
        // Static because callers keep views of the returned name; a local string would be gone
        // before the table is written.
        static const std::string defined = "--define";
        return module < 0 ? defined : modules[static_cast<std::size_t>(module)].name;
    }

    // Writes three tables from one list of entry indices: by name, by address, and who refers to
    // what. The cells are string views, so the names, value_texts and users behind them have to
    // stay in place until the table using them has been appended.
    void publics() {
        std::vector<int> order;
        for (std::size_t i = 0; i < table.entries.size(); ++i) {
            if (public_removed(table.entries[i])) continue;
            order.push_back(static_cast<int>(i));
        }
        if (order.empty()) return;
        // Indexed by table entry, not by position in `order`, so sorting `order` does not disturb
        // it. The same holds for value_texts.
        std::vector<uint32_t> values(table.entries.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = public_value(modules, table, static_cast<int>(i), diagnostics);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return table.entries[static_cast<std::size_t>(a)].name <
                   table.entries[static_cast<std::size_t>(b)].name;
        });
        // Each value's text once, for both tables that show it.
        std::vector<std::string> value_texts(table.entries.size());
        for (int i : order) {
            const PublicSymbol& symbol = table.entries[static_cast<std::size_t>(i)];
            value_texts[static_cast<std::size_t>(i)] =
                value_text(symbol.type, values[static_cast<std::size_t>(i)]);
        }
        out += "\nPUBLIC SYMBOLS BY NAME\n";
        std::vector<std::array<std::string_view, 5>> by_name_rows;
        by_name_rows.reserve(order.size());
        for (int i : order) {
            const PublicSymbol& symbol = table.entries[static_cast<std::size_t>(i)];
            by_name_rows.push_back({symbol.name, value_texts[static_cast<std::size_t>(i)],
                                    memory_type_text(symbol.type), public_segment(symbol),
                                    module_name(symbol.module)});
        }
        append_table(out, {{"name"}, {"value"}, {"type"}, {"segment"}, {"module"}}, by_name_rows,
                     true);

        // A copy of the name order, because `order` is about to be sorted by address and the cross
        // reference goes by name again.
        const std::vector<int> by_name = order;
        // Groups by memory type first, since equal addresses in different spaces are unrelated.
        // Symbols of the same type and value stay in name order thanks to the stable sort.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const PublicSymbol& x = table.entries[static_cast<std::size_t>(a)];
            const PublicSymbol& y = table.entries[static_cast<std::size_t>(b)];
            if (x.type != y.type) return x.type < y.type;
            return values[static_cast<std::size_t>(a)] < values[static_cast<std::size_t>(b)];
        });
        out += "\nPUBLIC SYMBOLS BY ADDRESS\n";
        std::vector<std::array<std::string_view, 4>> by_address_rows;
        by_address_rows.reserve(order.size());
        for (int i : order) {
            const PublicSymbol& symbol = table.entries[static_cast<std::size_t>(i)];
            by_address_rows.push_back({memory_type_text(symbol.type),
                                       value_texts[static_cast<std::size_t>(i)], symbol.name,
                                       module_name(symbol.module)});
        }
        append_table(out, {{""}, {""}, {""}, {""}}, by_address_rows, false);

        out += "\nCROSS REFERENCE\n";
        // One finished string for each row, allocated up front. A view of it is taken only after
        // its last name has been appended, as further appending could move the text.
        std::vector<std::string> users(by_name.size());
        std::vector<std::array<std::string_view, 3>> reference_rows;
        reference_rows.reserve(by_name.size());
        for (std::size_t row = 0; row < by_name.size(); ++row) {
            const PublicSymbol& symbol = table.entries[static_cast<std::size_t>(by_name[row])];
            std::string& text = users[row];
            for (int user : symbol.referenced_by) {
                if (!text.empty()) text += ' ';
                text += module_name(user);
            }
            reference_rows.push_back({symbol.name, module_name(symbol.module),
                                      text.empty() ? std::string_view("-") : text});
        }
        append_table(out, {{"name"}, {"defined by"}, {"referenced by"}}, reference_rows, true);
    }
};

}  // namespace

// Returns the table as a string of its own, for callers that need to cut it up or hold their cells
// as strings.
std::string format_table(const std::vector<Column>& columns,
                         const std::vector<std::vector<std::string>>& rows, bool headings) {
    std::string out;
    append_table(out, columns, rows, headings);
    return out;
}

std::string map_text(std::vector<LinkModule>& modules, const std::vector<Segment>& segments,
                     const PublicTable& table, const Placement& placement,
                     const ProgramImage& image, const LinkOptions& options, const MapInputs& inputs,
                     Diagnostics& diagnostics) {
    // The members are set by position, so this list must follow the order of declaration in
    // MapWriter. `out` below refers to the writer's own string, which lets the lines written here
    // and the sections written by the methods mix in call order.
    MapWriter writer{modules, segments, table, placement, image, options, diagnostics, {}};
    std::string& out = writer.out;
    out += "kelvar-link map of " + inputs.output_name + "\n";
    out += "command line: kelvar-link";
    for (const std::string& argument : inputs.command_line)
        out += " " + argument;
    out += "\n";
    if (!inputs.entry.empty()) out += inputs.entry + "\n";
    out += "\n";
    writer.input_modules();
    // Spaces without segments take one line each, one after the other.
    bool after_empty = false;
    // Fixed printing order, independent of the order of the enumerators.
    for (Space space : {Space::CODE, Space::IRAM, Space::BIT, Space::XDATA}) {
        const std::size_t before = writer.out.size();
        std::string section;
        // Swaps the text so far out of the writer, so that memory_map writes into an empty string,
        // and then swaps it back. That allows the section to be examined before deciding whether a
        // blank line goes in front of it.
        std::swap(section, writer.out);
        writer.memory_map(space);
        std::swap(section, writer.out);
        const bool empty = section.find(": no segments\n") != std::string::npos;
        // The blank line is dropped only between two empty spaces. If CODE and internal RAM are
        // filled while BIT and XDATA are empty, there is a blank line before BIT but none before
        // XDATA.
        if (!(empty && after_empty)) out += "\n";
        out += section;
        after_empty = empty;
        (void)before;
    }
    writer.bit_area();
    writer.overlay_groups();
    writer.segment_list();
    if (!inputs.removed.empty()) {
        out += "\nREMOVED SEGMENTS\n";
        for (const std::string& line : inputs.removed)
            out += "  " + line + "\n";
    }
    if (!inputs.library_members.empty()) {
        out += "\nLIBRARY MEMBERS\n";
        for (const std::string& line : inputs.library_members)
            out += "  " + line + "\n";
    }
    writer.publics();
    return out;
}

}  // namespace kelvar::link
