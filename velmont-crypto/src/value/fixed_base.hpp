#pragma once
// Constant-time multiplication of a fixed generator: 64 radix-16 windows, each a table of [j 16^k] G
// (j = 0..15) in affine Niels form, read by a scan of the whole table. 64 additions and no doublings
// instead of 252 of each; the tables (96 KiB per generator) are built once on first use.
#include <array>
#include <span>
#include <vector>

#include "ternak/point.hpp"

namespace velmont_crypto::detail {

class FixedBaseTable {
 public:
  explicit FixedBaseTable(const ternak::ExtendedPoint& base);
  // [s] G; the time does not depend on s.
  ternak::ExtendedPoint mul(const ternak::TernakScalar& s) const;
  // [s] G for a little-endian scalar whose value is below 2^256 (bits above 255 do not exist).
  ternak::ExtendedPoint mul_bytes(std::span<const std::uint8_t, 32> s) const;

 private:
  static constexpr int kWindows = 64;
  std::vector<ternak::AffineNielsPoint> t_;  // [window][16]
};

// The tables of the three generators that secrets multiply outside the key tree.
const FixedBaseTable& value_commit_value_table();
const FixedBaseTable& value_commit_randomness_table();
const FixedBaseTable& note_commit_randomness_table();
const FixedBaseTable& nullifier_position_table();

}  // namespace velmont_crypto::detail
