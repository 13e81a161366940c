#pragma once
// Constant-time multiplication of the pool's fixed generators (V, R of the value commitment and the
// nullifier base K) by secret scalars: a signed radix-32 comb, 52 windows of the multiples
// 1..16 * 32^i * B in affine form, every entry read by a full scan and added with the complete mixed formula.
#include <array>
#include <memory>

#include "marso_curves/ctmul.hpp"
#include "marso_curves/ctmul_affine.hpp"
#include "tesmara/primitives.hpp"

namespace tesmara::detail {

class FixedBase {
 public:
  explicit FixedBase(const MoraviPoint& base);
  // [s] B; nothing branches on or indexes by s.
  MoraviPoint mul(const Fq& s) const noexcept;
  // [v] B for a 64-bit v: only the 13 low windows.
  MoraviPoint mul_u64(std::uint64_t v) const noexcept;

 private:
  static constexpr int kBits = 5;
  static constexpr int kWindows = 52;
  static constexpr int kEntries = 1 << (kBits - 1);
  using Table = std::array<std::array<MoraviAffine, kEntries>, kWindows>;
  MoraviPoint mul_digits(const std::int8_t* e, int windows) const noexcept;
  std::unique_ptr<Table> table_;
};

}  // namespace tesmara::detail
