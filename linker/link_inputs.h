// The input files: read whole, told apart by their content (an object module or an
// ar archive of them), and the members of an archive listed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "linker/link_diagnostics.h"

namespace kelvar::link {

// One member of an archive: its name and where its bytes lie in the archive.
struct ArchiveMember {
    std::string name;
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct InputFile {
    std::string name;  // as given
    std::vector<uint8_t> bytes;
    bool archive = false;
    std::vector<ArchiveMember> members;
};

// Reads a file and tells what it is: L100, L101, L114 (a damaged archive).
std::optional<InputFile> read_input(const std::string& name, Diagnostics& diagnostics);

// The members of an ar archive (GNU and BSD names; symbol tables skipped), or the
// text of what is wrong with it.
struct ArchiveListing {
    std::vector<ArchiveMember> members;
    std::string error;
};
ArchiveListing list_archive(std::span<const uint8_t> bytes);

bool is_object_module(std::span<const uint8_t> bytes);
bool is_archive(std::span<const uint8_t> bytes);

}  // namespace kelvar::link
