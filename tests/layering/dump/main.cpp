#include "core/position.h"
#include "object/object_format.h"
#include "symbols/table.h"
#include "../symbols/table.h"
