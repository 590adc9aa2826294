// The run's settings: filled once by the command line, then changed only by the
// controls and statements that own them (OBJECT, PRINT, NAME, DEBUG, ...), each
// through its own operation below. Everyone else reads them.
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
    CF_RESERVED = 0x0100,         // set from the start and kept; nothing reads it
    CF_TYPE_7F_RECORDS = 0x0200,  // debug records of type 0x7F
};

// A controls word from its bits.
template <typename... Bits>
constexpr uint16_t control_flags(Bits... bits) {
    return static_cast<uint16_t>((0u | ... | static_cast<unsigned>(bits)));
}

// Any symbol class asks for the module-name record too.
inline constexpr uint16_t CF_SYMBOL_CLASSES =
    control_flags(CF_PUBLIC_SYMBOLS, CF_LOCAL_SYMBOLS, CF_DOLLAR_SYMBOLS);
// What every controls word keeps, NODEBUG and DEBUGINFO included: public symbols,
// and so module, segment and range information, are always written.
inline constexpr uint16_t CF_ALWAYS =
    control_flags(CF_PUBLIC_SYMBOLS, CF_RANGE_RECORDS, CF_RESERVED);
// The word at start-up.
inline constexpr uint16_t CF_DEFAULTS = control_flags(CF_ALWAYS, CF_LOCAL_SYMBOLS, CF_DEBUG_RECORDS,
                                                      CF_LINE_RECORDS, CF_TYPE_7F_RECORDS);
static_assert(CF_ALWAYS == 0x0141 && CF_DEFAULTS == 0x0373);

struct RunSettings {
    std::string ProgramName = "kelvar";
    std::string Argument0;  // the invocation name as received, before command files
    std::string SourceName;
    std::optional<std::string> ObjectName;
    std::string ModuleName;
    std::optional<std::string> CpuName;
    std::vector<std::string> IncludeDirectories;
    bool CompactDiagnostics = false;
    // The form of compilers, "file:line: error: text [E018]" (option -gnu); it wins
    // over CompactDiagnostics.
    bool GnuDiagnostics = false;
    bool AsmLineInfo = false;
    std::string ControlLine = "$";
    // One listing name per pass; slot 2 is the listing name itself.
    std::array<std::optional<std::string>, 3> ListingFileForPass;
    uint16_t DefaultControlFlags = CF_DEFAULTS;
    uint16_t ControlFlags = CF_DEFAULTS;
};

namespace detail {
extern RunSettings run_settings;
}
// Read for every statement and record, so read without a call.
inline const RunSettings& settings() {
    return detail::run_settings;
}

// The program's name and the name it was started under, before start-up.
void set_program(std::string name, std::string argument0);
// The command line's settings, derived from the arguments by the driver before
// anything is read.
void set_command_line_settings(RunSettings run);

// OBJECT(name) and NOOBJECT (none).
void set_object_name(std::optional<std::string> name);
// PRINT(name), and NOPRINT (none): the listing of the last pass.
void set_listing_name(std::optional<std::string> name);
// LISTALL lists every pass to the listing's name, NOLISTALL only the last.
void set_listing_of_every_pass(bool every_pass);
// NAME: the module's name.
void set_module_name(std::string name);
// DEBUG, NODEBUG, DEBUGINFO and ASMLINEINFO.
void set_control_flags(uint16_t flags);
void set_default_control_flags(uint16_t flags);
void set_asm_line_info(bool on);

}  // namespace kelvar
