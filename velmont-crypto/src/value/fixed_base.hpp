#pragma once
// Constant-time multiplication of fixed generators by 64-bit multipliers (tree positions, value
// balances): a short table of 16 radix-16 windows of [j 16^k] G (j = 0..15) in affine Niels form, each
// read by a scan of the whole window, so a value costs 16 additions. Tables are built once on first use.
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

}  // namespace velmont_crypto::detail
