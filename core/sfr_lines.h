// The declaration lines of SFR definition files, matched as text: which register
// or bit a line declares, and where. The assembler's SFR reader defines what they
// declare; the preprocessor reads the same lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvar {

// The declaration forms of an SFR definition file line.
enum SfrLineForm : uint8_t {
    SFR_LINE_NONE,         // anything else: the line is ignored
    SFR_LINE_BYTE,         // _sfrbyte name _at( address );
    SFR_LINE_BIT,          // _sfrbit name _at( address );
    SFR_LINE_BIT_OF_BYTE,  // _sfrbit name _atbit( byte, bit );
};

// One declaration line as the reader understands it.
struct SfrDeclaration {
    SfrLineForm form = SFR_LINE_NONE;
    std::string name;       // the declared name
    std::string byte_name;  // the register a bit of a byte belongs to, without its comma
    uint32_t number = 0;    // the address; the bit number for a bit of a byte
};

// Matches one line (as the 1023-character line reader delivers it, up to its first
// NUL) against the three declaration forms; none for a line that declares nothing.
// Pure: looks nothing up and defines nothing.
std::optional<SfrDeclaration> parse_sfr_line(std::string_view text);

// The same as one value: form SFR_LINE_NONE for a line that declares nothing.
using SfrLine = SfrDeclaration;
SfrLine match_sfr_line(std::string_view line);

}  // namespace kelvar
