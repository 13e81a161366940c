#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "vird2_proofs/arithmetic.hpp"

namespace vird2_test {

inline std::mt19937_64& rng() {
  static std::mt19937_64 r(0x5eed);
  return r;
}
inline vird2_proofs::Fp rand_fp() { return marso_curves::random_field_element<vird2_proofs::Fp>(rng()); }
inline std::vector<vird2_proofs::Fp> rand_fps(std::size_t n) {
  std::vector<vird2_proofs::Fp> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(rand_fp());
  return v;
}
inline vird2_proofs::Fp fp(std::uint64_t v) { return vird2_proofs::Fp::from_u64(v); }

}  // namespace vird2_test

// Runs stmt and expects a platform::Panic whose message contains text.
#define EXPECT_PANIC(stmt, text)                                                 \
  do {                                                                           \
    bool panicked_ = false;                                                      \
    try {                                                                        \
      stmt;                                                                      \
    } catch (const platform::Panic& p_) {                                        \
      panicked_ = true;                                                          \
      EXPECT_THAT(std::string(p_.what()), ::testing::HasSubstr(text));           \
    }                                                                            \
    EXPECT_TRUE(panicked_) << "expected a panic containing: " << (text);         \
  } while (0)
