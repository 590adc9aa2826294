#include "core/position.h"
#include "gtest/gtest.h"
#include "object/object_format.h"
