#pragma once
// The stored Lagrange-basis generators of one parameter size (Montgomery limbs, least significant first).
#include <array>
#include <cstdint>

namespace vird2_proofs::generated {

struct StoredAffine {
  std::array<std::uint64_t, 4> x, y;
};

inline constexpr std::uint32_t kStoredLagrangeK = 11;
extern const std::array<StoredAffine, std::size_t{1} << kStoredLagrangeK> kLagrangeGenerators;

}  // namespace vird2_proofs::generated
