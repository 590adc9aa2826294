// Combining the modules' relocatable parts into segments: same-named parts are laid
// out one after the other in link order (PAGE parts each on a page boundary, COMMON
// parts all at the start), with the attribute and size checks of the whole.
#pragma once

#include <vector>

#include "linker/link_diagnostics.h"
#include "linker/link_module.h"
#include "linker/link_options.h"

namespace kelvar::link {

// The segments of the linked modules' used relocatable parts, in link order of
// their first parts; sets each part's segment and offset. L300, L305.
std::vector<Segment> combine_segments(std::vector<LinkModule>& modules, const LinkOptions& options,
                                      Diagnostics& diagnostics);

// The overlay number set of a segment's attributes (0 when it shares nothing).
uint16_t overlay_set(uint16_t attributes);

}  // namespace kelvar::link
