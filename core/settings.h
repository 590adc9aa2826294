// The run's settings: filled once by the command line, then changed only by the
// controls and statements that own them (OBJECT, PRINT, NAME, DEBUG, ...).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvar {

// Bits of ControlFlags: which object and debug information is produced.
enum : uint16_t {
    CF_PUBLIC_SYMBOLS = 0x0001,   // records of public and external symbols
    CF_LOCAL_SYMBOLS = 0x0002,    // records of other symbols
    CF_DOLLAR_SYMBOLS = 0x0004,   // records of symbols whose names begin with $
    CF_DEBUG_RECORDS = 0x0010,    // ?SYMB records and line information
    CF_LINE_RECORDS = 0x0020,     // ?LINE and ?FILE records
    CF_RANGE_RECORDS = 0x0040,    // segment ranges and segment information
    CF_TYPE_7F_RECORDS = 0x0200,  // debug records of type 0x7F
};

struct RunSettings {
    std::string ProgramName = "kelvar";
    std::string Argument0;  // the invocation name as received, before command files
    std::string SourceName;
    std::optional<std::string> ObjectName;
    std::string ModuleName;
    std::optional<std::string> CpuName;
    std::vector<std::string> IncludeDirectories;
    bool CompactDiagnostics = false;
    bool AsmLineInfo = false;
    std::string ControlLine = "$";
    // One listing name per pass; slot 2 is the listing name itself.
    std::array<std::optional<std::string>, 3> ListingFileForPass;
    uint16_t DefaultControlFlags = 0x0373;
    uint16_t ControlFlags = 0x0373;

    std::optional<std::string>& ListingName() { return ListingFileForPass[2]; }
};

namespace detail {
extern RunSettings run_settings;
}
inline RunSettings& settings() {
    return detail::run_settings;
}

}  // namespace kelvar
