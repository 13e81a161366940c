#pragma once
// Constant-time multiplication of a fixed generator: radix-16 windows, each a table of [j 16^k] G
// (j = 0..15) in affine Niels form, read by a scan of the whole table. 64 additions and no doublings
// instead of 252 of each for a full scalar, 16 for a 64-bit value; the tables (1.5 KiB per window) are
// built once on first use.
#include <array>
#include <span>
#include <vector>

#include "ternak/point.hpp"

namespace velmont_crypto::detail {

class FixedBaseTable {
 public:
  // `windows` radix-16 windows: 64 cover any scalar, 16 a 64-bit value.
  FixedBaseTable(const ternak::ExtendedPoint& base, int windows);
  // [s] G; the time does not depend on s. Needs all 64 windows.
  ternak::ExtendedPoint mul(const ternak::TernakScalar& s) const;
  // [s] G for a little-endian scalar whose value is below 2^256 (bits above 255 do not exist).
  ternak::ExtendedPoint mul_bytes(std::span<const std::uint8_t, 32> s) const;
  // [v] G for a 64-bit value: the 16 low windows only (the width is public, the value is not).
  ternak::ExtendedPoint mul_u64(std::uint64_t v) const;

 private:
  int windows_;
  std::vector<ternak::AffineNielsPoint> t_;  // [window][16]
};

// The generators that note values, positions and trapdoors multiply. The value and position tables
// cover 64-bit multipliers only.
const FixedBaseTable& value_commit_value_table();
const FixedBaseTable& value_commit_randomness_table();
const FixedBaseTable& note_commit_randomness_table();
const FixedBaseTable& nullifier_position_table();

}  // namespace velmont_crypto::detail
