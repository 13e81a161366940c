#pragma once
// Early return of region errors in the chip's assignment code.
#include <utility>

#include "platform/result.hpp"

#define ECC_CAT2(a, b) a##b
#define ECC_CAT(a, b) ECC_CAT2(a, b)
// var = the value of a Result, or return its error.
#define ECC_TRY(var, expr)                                          \
  auto ECC_CAT(ecc_try_, __LINE__) = (expr);                        \
  if (!ECC_CAT(ecc_try_, __LINE__).ok())                            \
    return ::platform::err(std::move(ECC_CAT(ecc_try_, __LINE__)).error()); \
  auto var = std::move(ECC_CAT(ecc_try_, __LINE__)).value()
#define ECC_CHECK(expr) BRELM_TRY_VOID(expr)
