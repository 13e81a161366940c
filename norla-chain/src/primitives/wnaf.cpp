// Not constant time: public scalars only.
#include "norla_chain/primitives/wnaf.hpp"

#include "platform/panic.hpp"

namespace norla_chain::primitives {

// Recodes a little-endian scalar into signed odd digits, each followed by at least w - 1 zeros.
// With w = 4, 15 becomes -1 at position 0 and 1 at position 4, as 16 - 1 = 15.
std::array<std::int8_t, 255> non_adjacent_form_vartime(std::span<const std::uint8_t, 32> scalar, unsigned w) {
  BRELM_ASSERT(w >= 2 && w <= 8, "NAF width must be in 2..=8");
  std::array<std::int8_t, 255> naf{};
  std::uint64_t limbs[5] = {};
  for (int i = 0; i < 32; ++i) limbs[i / 8] |= static_cast<std::uint64_t>(scalar[i]) << (8 * (i % 8));
  const std::uint64_t width = 1ULL << w, mask = width - 1, half = width / 2;
  std::uint64_t carry = 0;
  std::size_t p = 0;
  while (p < 255) {
    const std::size_t b = p % 64, k = p / 64;
    std::uint64_t bits = limbs[k] >> b;
    // The window runs into the next limb; the zero fifth limb makes k + 1 valid at k = 3.
    if (b >= 64 - w) bits |= limbs[k + 1] << (64 - b);
    const std::uint64_t window = (bits & mask) + carry;
    if ((window & 1) == 0) {
      ++p;
      continue;
    }
    if (window < half) {
      naf[p] = static_cast<std::int8_t>(window);
      carry = 0;
    } else {
      // For w = 8 the width truncates to 0, yet 255 still converts to -1.
      naf[p] = static_cast<std::int8_t>(static_cast<std::uint8_t>(window) - static_cast<std::uint8_t>(width));
      carry = 1;
    }
    p += w;
  }
  return naf;
}

}  // namespace norla_chain::primitives
