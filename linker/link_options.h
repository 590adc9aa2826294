// The command line of kelvar-link: options and input files, after the command files
// are expanded, turned into the settings of one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linker/link_diagnostics.h"

namespace kelvar::link {

// The address spaces that options name.
enum class SpaceName { CODE, XDATA, DATA, IDATA, BIT };

// An inclusive range of addresses (bits for BIT).
struct AddressRange {
    uint32_t low = 0;
    uint32_t high = 0;
};

struct SpaceRanges {
    SpaceName space;
    std::vector<AddressRange> ranges;
};

struct PinnedSegment {
    std::string segment;
    uint32_t address = 0;
};

struct SegmentOrder {
    SpaceName space;
    std::vector<std::string> segments;
};

struct DefinedSymbol {
    std::string name;
    uint32_t value = 0;
    std::string type;  // CODE, XDATA, DATA, IDATA, BIT or NUMBER
};

enum class OverlayMode { DECLARED, CALLGRAPH, NONE };

struct LinkOptions {
    std::vector<std::string> inputs;
    std::vector<std::string> command_line;  // the arguments as given, for the map
    std::optional<std::string> output;      // -o
    bool no_abs = false;
    std::optional<std::string> hex;  // "" = the output base + .hex
    std::optional<std::string> bin;
    std::optional<std::string> map;
    uint32_t bin_start = 0;
    uint8_t fill = 0xFF;
    uint32_t code_size = 0x10000;
    uint32_t xdata_size = 0x10000;
    uint32_t iram_size = 256;
    std::vector<SpaceRanges> areas;
    std::vector<SpaceRanges> reserves;
    std::vector<PinnedSegment> pinned;
    std::vector<SegmentOrder> orders;
    std::optional<uint32_t> banks;  // mask; empty = the modules' union and bank 0
    std::optional<std::string> stack;
    uint32_t pdata_page = 0;
    std::vector<DefinedSymbol> defines;
    std::vector<std::string> undefined;  // -u
    std::optional<std::string> entry;
    bool gc_segments = false;
    std::vector<std::string> keep;
    bool print_gc = false;
    std::vector<std::string> why;
    OverlayMode overlay = OverlayMode::DECLARED;
    bool strip_debug = false;
    bool no_locals = false;
    bool warn_error = false;
    std::vector<int> no_warn;
    bool verbose = false;
    bool version = false;
    bool help = false;
};

// Reads the arguments (command files already expanded). A usage error is reported
// (L900-L904) and gives nothing.
std::optional<LinkOptions> parse_link_options(const std::vector<std::string>& arguments,
                                              Diagnostics& diagnostics);

// Numbers as the options write them: decimal, 0x1F, 1FH, with K (x1024) where
// `sizes` is set.
std::optional<uint32_t> parse_number(const std::string& text, bool sizes = false);
// "LO-HI,LO-,ADDR,..."; an open end is OPEN_END, cut to the space when it is used.
inline constexpr uint32_t OPEN_END = 0xFFFFFFFF;
std::optional<std::vector<AddressRange>> parse_ranges(const std::string& text);
std::optional<SpaceName> parse_space_name(const std::string& text);
const char* space_name_text(SpaceName space);

// The usage line and the help text.
extern const char* const LINK_USAGE;
std::string link_help_text();

}  // namespace kelvar::link
