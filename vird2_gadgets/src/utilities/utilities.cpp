// Bit ranges, windows and the one-cell witness region.
#include "vird2_gadgets/utilities.hpp"

#include <algorithm>

#include "platform/panic.hpp"
#include "vird2_proofs/arithmetic.hpp"

namespace vird2_gadgets {

using vird2_proofs::AssignedCell;
using vird2_proofs::Layouter;
using vird2_proofs::PlonkResult;
using vird2_proofs::RegionHandle;
using vird2_proofs::Value;

// Cuts field elements into bit ranges and small windows, working on the canonical limbs with the
// lowest bit first. This function rebuilds bits start up to but not including end as a number, by
// doubling and adding from the top bit down: 13 with range 1 to 3 gives 2. An empty range gives
// zero. bitrange_of applies it to a witness that may be unknown.
Fp bit_range_value(const Fp& x, std::size_t start, std::size_t end) {
  if (end > kFpNumBits) platform::panic("assertion failed: bitrange.end <= F::NUM_BITS as usize");
  const marso_curves::Limbs v = x.to_canonical();
  Fp acc = Fp::zero();
  for (std::size_t i = end; i-- > start;) {
    acc = acc.dbl();
    if ((v[i / 64] >> (i % 64)) & 1u) acc = acc + Fp::one();
  }
  return acc;
}

std::vector<std::uint8_t> split_windows(const marso_curves::Limbs& canonical, std::size_t word_num_bits,
                                        std::size_t window_num_bits) {
  if (window_num_bits > 8) platform::panic("assertion failed: window_num_bits <= 8");
  // A zero width would divide by zero in the padding below.
  BRELM_ASSERT(window_num_bits > 0, "window width must be positive");
  // Rounds the bit count up to whole windows: 10 bits in windows of 3 need 2 more, while 9 bits
  // need none thanks to the outer modulo.
  const std::size_t padding = (window_num_bits - (word_num_bits % window_num_bits)) % window_num_bits;
  // Sized from the exact count: one allocation for the bits, one for the windows.
  std::vector<bool> bits;
  bits.reserve(std::min<std::size_t>(word_num_bits, 256) + padding);
  for (std::size_t i = 0; i < word_num_bits && i < 256; ++i) bits.push_back((canonical[i / 64] >> (i % 64)) & 1u);
  for (std::size_t i = 0; i < padding; ++i) bits.push_back(false);
  // The loop above stops at bit 256, so a larger word_num_bits ends here.
  vird2_proofs::assert_eq(bits.size(), word_num_bits + padding, "vird2_gadgets/utilities");
  std::vector<std::uint8_t> out;
  out.reserve(bits.size() / window_num_bits);
  for (std::size_t i = 0; i < bits.size(); i += window_num_bits) {
    std::uint8_t w = 0;
    for (std::size_t b = 0; b < window_num_bits; ++b) w = static_cast<std::uint8_t>(w | (bits[i + b] << b));
    out.push_back(w);
  }
  return out;
}

// Places the value in row 0 of its own region with no constraint on it; the returned cell is the
// caller's handle for adding some.
PlonkResult<AssignedCell<Fp>> load_private_value(Layouter& layouter, const Column& column, const Value<Fp>& value) {
  return layouter.lay_out_region("load private", [&](RegionHandle& r) {
    return r.put_advice("load private", column, 0, [&] { return value; });
  });
}

RangeConstrained RangeConstrained::bitrange_of(const Value<Fp>& v, std::size_t start, std::size_t end) {
  // Without this order the width end - start would wrap around.
  BRELM_ASSERT(start <= end, "bit range runs backwards");
  return {v.map([&](const Fp& x) { return bit_range_value(x, start, end); }), end - start};
}

}  // namespace vird2_gadgets
