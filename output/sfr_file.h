// Special function register definitions of one derivative, read from reg<cpu>.sfr
// before the first parse.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kelvar {

void read_sfr_file(const std::string& cpu);
FILE* open_sfr_candidate(const std::string& directory, const std::string& file_name);

// The declaration forms of an SFR definition file line.
enum SfrLineForm : uint8_t {
    SFR_LINE_NONE,         // anything else: the line is ignored
    SFR_LINE_BYTE,         // _sfrbyte name _at( address );
    SFR_LINE_BIT,          // _sfrbit name _at( address );
    SFR_LINE_BIT_OF_BYTE,  // _sfrbit name _atbit( byte, bit );
};

// One line as the reader understands it.
struct SfrLine {
    SfrLineForm form = SFR_LINE_NONE;
    std::string name;       // the declared name
    std::string byte_name;  // the register a bit of a byte belongs to, without its comma
    uint32_t number = 0;    // the address; the bit number for a bit of a byte
};

// Matches one line (as the 1023-character line reader delivers it) against the
// three declaration forms. Pure: looks nothing up and defines nothing.
SfrLine match_sfr_line(std::string_view line);

}  // namespace kelvar
