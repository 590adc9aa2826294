#pragma once

#include "core/pass.h"
#include "driver/passes.h"
