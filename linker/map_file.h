// The map file: what a person needs to see of a link at a glance. The input modules
// with their sizes, a memory map of each space with its gaps and use, the bit area,
// the segments, the publics by name and by address, and who references whom.
#pragma once

#include <string>
#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_module.h"
#include "linker/link_options.h"
#include "linker/link_symbols.h"
#include "linker/placement.h"
#include "linker/program_image.h"

namespace kelvar::link {

// Columns of a plain-text table: a heading and cells, each column as wide as its
// widest cell (or `minimum`), two blanks apart, after an indent of two; the last
// column is not padded.
struct Column {
    std::string heading;
    bool right = false;          // cells aligned right
    bool heading_right = false;  // the heading aligned right
    std::size_t minimum = 0;
};
std::string format_table(const std::vector<Column>& columns,
                         const std::vector<std::vector<std::string>>& rows, bool headings = true);

// What the map shows beyond the link's own data.
struct MapInputs {
    std::string output_name;  // the absolute module's name
    std::vector<std::string> command_line;
    std::string entry;                         // "entry START at 0003H", with --entry
    std::vector<std::string> removed;          // --gc-segments: "SEGMENT of MODULE (N bytes)"
    std::vector<std::string> library_members;  // "library(member) [MODULE] for NAME of MODULE"
};

std::string map_text(std::vector<LinkModule>& modules, const std::vector<Segment>& segments,
                     const PublicTable& table, const Placement& placement,
                     const ProgramImage& image, const LinkOptions& options, const MapInputs& inputs,
                     Diagnostics& diagnostics);

}  // namespace kelvar::link
