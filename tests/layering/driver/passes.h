#pragma once

#include "core/position.h"
#include "parser/parser.h"
#include "symbols/table.h"
