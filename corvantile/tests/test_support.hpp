/*
 * Shared helpers for the test suites: one checks that a call panics with an exact message, the
 * others make random words and compare curve points.
 */
#pragma once
// Helpers the corvantile suites share.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "corvantile/corvantile.hpp"
#include "platform/panic.hpp"

namespace corvantile::test_support {

// Compares the whole message, not a part; any exception other than `platform::Panic` passes
// through to the test runner.
template <class F>
void expect_panic(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no panic, expected: " << text;
  } catch (const platform::Panic& p) {
    EXPECT_EQ(std::string(p.what()), text);
  }
}

inline std::vector<std::uint16_t> random_words(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint16_t> w(n);
  for (auto& x : w) x = static_cast<std::uint16_t>(rng() % kWordCount);
  return w;
}

inline bool same_point(const MoraviPoint& a, const MoraviPoint& b) { return moravi_point_ct_eq(a, b).to_bool_vartime(); }

}  // namespace corvantile::test_support
