// The program as it comes out: the segments of the absolute module (one per placed
// segment, one absolute segment per memory type for the modules' absolute pieces),
// the CODE image with the owner of every byte, and its Intel HEX and binary forms.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_module.h"
#include "linker/link_options.h"

namespace kelvar::link {

// A segment of the absolute module: its pieces are address ranges (exclusive end),
// ascending and not overlapping.
struct OutputSegment {
    std::string name;
    MemoryType type = MemoryType::CODE;
    uint16_t attributes = 0;
    uint32_t start = 0;
    int segment = -1;  // the combined segment, or -1 for an absolute one
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
};

struct ProgramImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0);
    std::vector<int32_t> owner = std::vector<int32_t>(0x10000, -1);  // output segment
    std::vector<OutputSegment> segments;  // CODE, XDATA, DATA, IDATA, BIT, each by start
    // The output segment of each combined segment, and of each absolute memory type.
    std::vector<int> of_segment;
    int of_absolute[6] = {-1, -1, -1, -1, -1, -1};
    bool empty = true;
    uint32_t highest = 0;  // the highest CODE address in use
};

// Lays out the absolute module's segments and fills the CODE image from the
// completed parts (L306 for COMMON parts whose bytes differ).
void build_image(const std::vector<LinkModule>& modules, const std::vector<Segment>& segments,
                 ProgramImage& image, Diagnostics& diagnostics);

// Intel HEX: the rows that kelvar-dump --ihex makes of the absolute module, data
// records of up to 16 bytes per piece, segment by segment, then the end record.
std::string hex_text(const ProgramImage& image);
// Whether an absolute module, as the object library reads it back, holds exactly the
// image's CODE pieces (segment by segment, in the order the HEX file gives them);
// `problem` says what differs.
bool module_holds_image(std::span<const uint8_t> bytes, const ProgramImage& image,
                        std::string& problem);
// The binary image from `start` to the highest CODE address, gaps filled.
std::vector<uint8_t> binary_image(const ProgramImage& image, uint32_t start, uint8_t fill);

}  // namespace kelvar::link
