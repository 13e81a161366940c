/*
 * Shared helpers for the test suites: field elements from integers or a seeded generator, a slow
 * reference sum for multi-exponentiation, point equality and a macro that expects a panic. The
 * random helpers draw from one engine per process, so a value depends on how many draws came
 * before it.
 */
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "marso_curves/msm.hpp"
#include "vird2_proofs/arithmetic.hpp"

namespace vird2_test {

// Being inline, this gives all including sources the same engine. The fixed seed makes runs
// repeatable, but adding, skipping or reordering draws changes the values later tests see.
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

// Plain sum of scalar multiples, the oracle for the bucket methods.
inline vird2_proofs::SornaPoint naive_multiexp_vartime(std::span<const vird2_proofs::Fp> coeffs,
                                                       std::span<const vird2_proofs::SornaAffine> bases) {
  // The loop is bounded by `coeffs` alone, so unequal lengths must stop here before `bases` is
  // indexed.
  vird2_proofs::assert_eq(coeffs.size(), bases.size(), "vird2_proofs test support");
  vird2_proofs::SornaPoint acc{};
  for (std::size_t j = 0; j < coeffs.size(); ++j)
    acc = marso_curves::sorna_point_add(acc, marso_curves::sorna_point_mul_vartime(bases[j].to_projective(), coeffs[j]));
  return acc;
}
// Equality of projective points by their affine forms.
inline bool sorna_points_equal(const vird2_proofs::SornaPoint& a, const vird2_proofs::SornaPoint& b) {
  // One point has many projective coordinate triples; the affine form is unique, so this compares
  // points and not representations.
  return marso_curves::sorna_point_to_affine(a) == marso_curves::sorna_point_to_affine(b);
}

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
