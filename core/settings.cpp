#include "core/settings.h"

namespace kelvar::detail {

RunSettings run_settings;

}  // namespace kelvar::detail
