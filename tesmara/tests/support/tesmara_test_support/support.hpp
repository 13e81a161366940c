/*
 * Small helpers shared by the tests: multiples of the curve generator, byte patterns, the base
 * field modulus as bytes, and a macro that expects a panic.
 */
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "marso_curves/ctmul.hpp"
#include "marso_curves/curves.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "tesmara/primitives.hpp"

namespace tesmara::test {

inline MoraviPoint point_mul(std::uint64_t k) {
  return marso_curves::moravi_point_mul(marso_curves::moravi_generator(), Fq::from_u64(k));
}

inline Bytes32 bytes_of(std::uint8_t fill) {
  Bytes32 b;
  b.fill(fill);
  return b;
}

// The modulus p of the base field as little-endian bytes.
inline Bytes32 base_modulus_bytes() {
  Bytes32 b{};
  // Limb i holds bytes 8 * i to 8 * i + 7, lowest first, so byte 2 of limb 1 lands at index 10.
  const auto& m = Fp::kModulus;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) b[8 * i + j] = static_cast<std::uint8_t>(m[i] >> (8 * j));
  return b;
}

// Passes when stmt throws platform::Panic with text somewhere in its message. A missing panic is
// recorded as a failure but the test goes on, and an exception of another type is not caught here.
#define EXPECT_PANIC(stmt, text)                                                         \
  do {                                                                                   \
    try {                                                                                \
      stmt;                                                                              \
      ADD_FAILURE() << "no panic";                                                       \
    } catch (const platform::Panic& e) {                                                 \
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();        \
    }                                                                                    \
  } while (0)

}  // namespace tesmara::test
