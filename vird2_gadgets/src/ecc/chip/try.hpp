#pragma once
// Early return of region errors in the chip's assignment code.
#include <utility>

#include "platform/result.hpp"

// var = the value of a Result, or return its error.
#define ECC_TRY(var, expr) BRELM_TRY(var, expr)
#define ECC_CHECK(expr) BRELM_TRY_VOID(expr)
