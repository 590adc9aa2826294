// The absolute module: the linked program in the object format, every segment
// absolute, no relocation records, every kept symbol record with its final value.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_module.h"
#include "linker/link_options.h"
#include "linker/link_symbols.h"
#include "linker/program_image.h"

namespace kelvar::link {

// The bytes of the absolute module, or nothing after an L501 (too many records).
std::optional<std::vector<uint8_t>> build_absolute_module(std::vector<LinkModule>& modules,
                                                          const PublicTable& table,
                                                          const ProgramImage& image, uint32_t banks,
                                                          const LinkOptions& options,
                                                          Diagnostics& diagnostics);

}  // namespace kelvar::link
