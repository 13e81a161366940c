#pragma once
// Constant-time multiplication of fixed generators. Full scalars (trapdoors) go through the prepared
// fixed-base tables of the key agreement code (signed odd digits, 64 additions). 64-bit multipliers
// (note values, tree positions, balances) use a short table of their own: 16 radix-16 windows of
// [j 16^k] G (j = 0..15) in affine Niels form, each read by a scan of the whole window, so a value costs
// 16 additions instead of 64. Tables are built once on first use.
#include <cstdint>
#include <vector>

#include "ternak/point.hpp"
#include "velmont_crypto/primitives.hpp"

namespace velmont_crypto::detail {

class ShortFixedBaseTable {
 public:
  explicit ShortFixedBaseTable(const ternak::ExtendedPoint& base);
  // [v] G; the time does not depend on v.
  ternak::ExtendedPoint mul(std::uint64_t v) const;

 private:
  static constexpr int kWindows = 16;
  std::vector<ternak::AffineNielsPoint> t_;  // [window][16]
};

const ShortFixedBaseTable& value_commit_value_table();
const ShortFixedBaseTable& nullifier_position_table();
const PreparedFixedBase& value_commit_randomness_table();
const PreparedFixedBase& note_commit_randomness_table();

// [s] G through a prepared table; the recoded scalar is wiped.
ternak::ExtendedPoint mul_fixed(const PreparedFixedBase& table, const ternak::TernakScalar& s);

}  // namespace velmont_crypto::detail
