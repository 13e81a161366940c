/*
 * Converts block hashes and difficulty targets between their byte arrays and their outside forms.
 * Hash text is in reversed byte order, while targets are big-endian both in memory and in hex. The
 * compact form packs a byte-length exponent and a 23-bit mantissa, so a trip through it drops low
 * bits.
 */
#include "norla_chain/parameters/basic_types.hpp"

#include <algorithm>

#include "platform/hex.hpp"

namespace norla_chain::parameters {

platform::Result<BlockHash, BlockHashHexError> block_hash_from_hex(std::string_view text) {
  auto bytes = platform::hex_decode(text);
  if (!bytes.ok()) return platform::err(BlockHashHexError(block_hash_hex_error::NotHex{bytes.error()}));
  // Exactly 64 hex digits are needed; shorter text isn't padded.
  if (bytes->size() != 32) return platform::err(BlockHashHexError(block_hash_hex_error::InvalidLength{bytes->size()}));
  BlockHash h{};
  std::reverse_copy(bytes->begin(), bytes->end(), h.begin());
  return h;
}

std::string block_hash_to_hex(const BlockHash& hash) { return platform::hex_encode_reversed(hash); }

bool Target256::is_zero() const {
  return std::all_of(be.begin(), be.end(), [](std::uint8_t b) { return b == 0; });
}

std::string Target256::to_hex() const { return platform::hex_encode(be); }

std::uint32_t target_to_compact(const Target256& target) {
  // Bit length of the big-endian value.
  std::size_t first = 0;
  while (first < 32 && target.be[first] == 0) ++first;
  BRELM_ASSERT(first < 32, "zero has no compact form");
  int top_bits = 0;
  for (std::uint8_t b = target.be[first]; b; b >>= 1) ++top_bits;
  const std::uint32_t bit_length = static_cast<std::uint32_t>((31 - first) * 8 + top_bits);
  // Dividing before adding one leaves the top mantissa bit clear. For 2^251 - 1 the bit length is
  // 251, the exponent 32 and the result 0x2007FFFF; for the value 0x80 the exponent is 2 and the
  // result 0x02008000.
  const std::uint32_t exponent = bit_length / 8 + 1;
  // The mantissa is the three bytes whose lowest sits at byte (exponent - 3) from the bottom.
  std::uint32_t mantissa = 0;
  for (int i = 0; i < 3; ++i) {
    const int from_bottom = static_cast<int>(exponent) - 1 - i;  // byte index counted from the LSB
    mantissa <<= 8;
    if (from_bottom >= 0 && from_bottom < 32) mantissa |= target.be[31 - from_bottom];
  }
  return (exponent << 24) | mantissa;
}

bool target_from_compact(std::uint32_t compact, Target256& out) {
  const std::uint32_t exponent = compact >> 24;
  const std::uint32_t mantissa = compact & 0x007F'FFFF;
  if (compact & 0x0080'0000) return false;
  if (exponent >= 0x23) return false;
  // At exponent 0x21 the top mantissa byte would land on byte 32, past the end, so it must be
  // zero; at 0x22 the same holds for the top two.
  if (exponent == 0x21 && mantissa > 0xFFFF) return false;
  if (exponent == 0x22 && mantissa > 0xFF) return false;
  Target256 t;
  for (int i = 0; i < 3; ++i) {
    const int from_bottom = static_cast<int>(exponent) - 1 - i;
    const std::uint8_t byte = static_cast<std::uint8_t>(mantissa >> (8 * (2 - i)));
    // Bytes that fall below the lowest position are dropped, so 0x01010000 decodes to 1.
    if (from_bottom >= 0 && from_bottom < 32) t.be[31 - from_bottom] = byte;
  }
  // out is written only on success, so a refused value leaves the caller's target as it was.
  if (t.is_zero()) return false;
  out = t;
  return true;
}

}  // namespace norla_chain::parameters
