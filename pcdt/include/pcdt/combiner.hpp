#pragma once
// The combiner role: copies of one PCDT that different parties worked on become one. A value present
// in one copy only is taken over, two present values must agree, maps are united, and a copy may add
// inputs, outputs or actions only where the Global section still allows it. Any disagreement fails
// the whole combination.
#include <cstdint>
#include <optional>
#include <vector>

#include "pcdt/pcdt.hpp"
#include "platform/result.hpp"

namespace pcdt {

enum class CombineError : std::uint8_t { NoPcdts, DataMismatch };

// The copies are merged into the first, in order.
[[nodiscard]] platform::Result<Pcdt, CombineError> combine_pcdts(std::vector<Pcdt> pcdts);
// None on a mismatch.
[[nodiscard]] std::optional<Pcdt> merge_pcdt(Pcdt left, Pcdt right);

}  // namespace pcdt
