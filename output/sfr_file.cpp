// The SFR definition file of a derivative: found in the -I directories or in the
// include directory beside the program, read line by line, and every declared
// register or bit defined as a SET symbol of the absolute DATA or BIT segment.
#include "output/sfr_file.h"

#include <cstring>
#include <new>
#include <optional>

#include "core/diagnostics.h"
#include "core/platform.h"
#include "core/program_location.h"
#include "core/settings.h"
#include "core/sfr_lines.h"
#include "output/definitions.h"
#include "output/expressions.h"
#include "output/fixups.h"
#include "output/object_writer.h"
#include "output/segments.h"
#include "source/line_reader.h"
#include "symbols/symbol_table.h"

namespace kelvar {

namespace {

// Only this much of a search directory takes part in a candidate path.
constexpr size_t DIRECTORY_WIDTH = 512;

// A line is read in pieces of at most this many characters; each piece counts as a line.
constexpr size_t LINE_WIDTH = 1023;

// Defines one matched line: the declared name becomes a SET symbol of the absolute
// segment of its type.
void define_sfr_line(const SfrLine& line) {
    uint8_t type = MT_BIT;
    uint32_t address = line.number;
    if (line.form == SFR_LINE_BYTE) {
        type = MT_DATA;
    } else if (line.form == SFR_LINE_BIT_OF_BYTE) {
        // A byte not known yet becomes an undefined symbol of value 0; neither the
        // bit number nor the byte's bit-addressability is checked.
        const Symbol* byte = find_or_create_symbol(line.byte_name, folding());
        if (byte == nullptr) return;
        address = (byte->value & ~uint32_t{7}) + line.number;
    }
    Symbol* symbol = find_or_create_symbol(line.name, folding());
    if (symbol == nullptr) return;
    const int segment = select_absolute_segment(type, 0, 0, SELECT_PLAIN, false);
    ensure_segment_extent(0, segment);
    ExprValue value{};
    value.flags = 0;
    value.segment = static_cast<int16_t>(segment);
    value.value = static_cast<int32_t>(address);
    value.kind = KIND_NUMBER;
    value.mem_type = MT_NONE;
    value.selector = SEL_WHOLE;
    define_equate(symbol, &value, type, true, RecordSelection::BY_CONTROLS);
}

// The include directory beside the program: "../include/" from the directory it
// was started from, in the form this file system takes.
std::string default_directory() {
    try {
        const RunSettings& run = settings();
        return native_path(
            find_program_directory(run.Argument0, run.ProgramName, std::string("../include/"),
                                   environment_variable("PATH"), native_conventions()));
    } catch (const std::bad_alloc&) {
        report_fatal(E_OUT_OF_MEMORY);
    }
}

// The file in one search directory: the name as given, or else a name that differs
// from it only in case (the file system of the console platform does not tell case
// apart, so sources name their SFR files in any case).
FILE* open_sfr_in(const std::string& directory, const std::string& file_name) {
    if (FILE* file = open_sfr_candidate(directory, file_name)) return file;
    const size_t slash = file_name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : file_name.substr(0, slash + 1);
    const std::string last = file_name.substr(folder.size());
    std::string listed = directory.substr(0, DIRECTORY_WIDTH);
    if (!folder.empty()) {
        if (!listed.empty() && listed.back() != '/' && listed.back() != '\\') listed += '/';
        listed += folder;
    }
    const std::optional<std::string> match = find_ignoring_case(listed, last);
    return match ? open_sfr_candidate(directory, folder + *match) : nullptr;
}

}  // namespace

FILE* open_sfr_candidate(const std::string& directory, const std::string& file_name) {
    std::string path = directory.substr(0, DIRECTORY_WIDTH);
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += file_name;
    return open_for_reading(path, "r");
}

void read_sfr_file(const std::string& cpu) {
    const std::string file_name = "reg" + cpu + ".sfr";
    FILE* file = nullptr;
    for (const std::string& directory : settings().IncludeDirectories) {
        file = open_sfr_in(directory, file_name);
        if (file != nullptr) break;
    }
    if (file == nullptr) file = open_sfr_in(default_directory(), file_name);
    if (file == nullptr) {
        report_error(E_SFR_FILE_NOT_FOUND, file_name);
        return;
    }
    TextReader text(file);
    for (std::string piece; text.read_line(piece, LINE_WIDTH);) {
        if (const auto line = parse_sfr_line(piece)) define_sfr_line(*line);
    }
    std::fclose(file);
}

}  // namespace kelvar
