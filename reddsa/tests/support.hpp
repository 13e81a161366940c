#pragma once
// Test helpers shared by the RedDSA suites: per-curve reference operations and random sources.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "marso_curves/ctmul.hpp"
#include "reddsa/batch.hpp"
#include "reddsa/reddsa.hpp"

namespace reddsa::testing {

// A seeded source that also counts its draws.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : rng_(seed) {}
  void fill(std::span<std::uint8_t> out) override {
    ++calls;
    bytes += out.size();
    for (auto& b : out) b = static_cast<std::uint8_t>(rng_());
  }
  std::size_t calls = 0, bytes = 0;

 private:
  std::mt19937_64 rng_;
};

// Replays the same bytes on every draw.
class RepeatRandom final : public RandomSource {
 public:
  explicit RepeatRandom(std::uint8_t v) : v_(v) {}
  void fill(std::span<std::uint8_t> out) override {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(v_ + i);
  }

 private:
  std::uint8_t v_;
};

template <class C>
struct Ref;

template <>
struct Ref<TernakCurve> {
  using Point = ternak::ExtendedPoint;
  using Scalar = ternak::TernakScalar;
  static Bytes32 order_bytes() { return ternak::kTernakOrderBytes; }
  // The constant-time double-and-add of the curve package: an independent path from the comb.
  static Point mul(const Point& p, const Scalar& s) { return ternak::ternak_point_mul(p, s); }
  // (0, -1), of order 2.
  static Point small_order_point() {
    using B = ternak::TernakBase;
    return Point{B::zero(), -B::one(), B::one(), B::zero(), -B::one()};
  }
};

template <>
struct Ref<MoraviCurve> {
  using Point = marso_curves::MoraviPoint;
  using Scalar = marso_curves::Fq;
  static Bytes32 order_bytes() {
    Bytes32 b{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 8; ++j) b[8 * i + j] = static_cast<std::uint8_t>(marso_curves::Fq::kModulus[i] >> (8 * j));
    return b;
  }
  static Point mul(const Point& p, const Scalar& s) { return marso_curves::moravi_point_mul(p, s); }
};

template <class C>
typename C::Scalar random_scalar(std::mt19937_64& rng) {
  Bytes64 w;
  for (auto& b : w) b = static_cast<std::uint8_t>(rng());
  return C::scalar_from_wide(w);
}

// Little-endian 256-bit addition (the caller keeps the sum below 2^256).
inline Bytes32 add_le(const Bytes32& a, const Bytes32& b) {
  Bytes32 out{};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned s = a[i] + b[i] + carry;
    out[i] = static_cast<std::uint8_t>(s);
    carry = s >> 8;
  }
  return out;
}
inline Bytes32 le_small(std::uint64_t v) {
  Bytes32 out{};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

// The first small encoding that is not a point of the curve.
template <class C>
Bytes32 non_point_encoding() {
  for (std::uint64_t i = 2;; ++i) {
    const Bytes32 b = le_small(i);
    if (!C::point_from_bytes(b)) return b;
  }
}

template <class C>
typename C::Point random_point(std::mt19937_64& rng) {
  return Ref<C>::mul(C::base(KeyKind::SpendAuth), random_scalar<C>(rng));
}

inline std::vector<std::uint8_t> message(std::uint64_t i) {
  std::vector<std::uint8_t> m(32);
  for (std::size_t k = 0; k < m.size(); ++k) m[k] = static_cast<std::uint8_t>(i * 131 + k);
  return m;
}

using Curves = ::testing::Types<TernakCurve, MoraviCurve>;

struct CurveNames {
  template <class T>
  static std::string GetName(int) {
    return std::string(T::kName);
  }
};

}  // namespace reddsa::testing
