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

#include <iosfwd>
#include <string>

#include "linker/link_symbols.h"

namespace kelvar::link {

// Reachability of parts from the roots (every absolute part, --entry, --keep, --at and -u)
// through the relocations. With --gc-segments the relocatable parts that are not
// reached are marked not kept, and `removed` gets a line for each; --why=NAME writes
// one chain of references from a root to NAME on `out`.
void collect_garbage(std::vector<LinkModule>& modules, const PublicTable& table,
                     const LinkOptions& options, Diagnostics& diagnostics,
                     std::vector<std::string>& removed, std::ostream& out);

}  // namespace kelvar::link
