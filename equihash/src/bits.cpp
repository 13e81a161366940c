/*
 * Builds the personalised BLAKE2b state for index hashes and converts between packed big-endian
 * bit fields and byte-aligned groups. Both conversions push bits into the low end of a 32-bit
 * accumulator and read them from just above the bits still pending. Solution encoding writes each
 * index as four big-endian bytes and leaves the trimming to the packer.
 */
#include <cstring>

#include "equihash/solver.hpp"
#include "platform/panic.hpp"

namespace equihash {

Blake2bState equihash_hash_state(std::uint32_t n, std::uint32_t k, std::size_t digest_len) {
  std::uint8_t personal[16] = {'D', 'r', 'a', 'v', 'o', 'P', 'o', 'W'};
  for (int i = 0; i < 4; ++i) {
    // Written byte by byte, so the layout does not depend on the host: n = 200 becomes C8 00 00
    // 00.
    personal[8 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    personal[12 + i] = static_cast<std::uint8_t>(k >> (8 * i));
  }
  return Blake2bState(digest_len, personal);
}

std::vector<std::uint8_t> unpack_bits(std::span<const std::uint8_t> in, std::size_t bit_len, std::size_t pad_bytes) {
  BRELM_ASSERT(bit_len >= 8, "unpack_bits: bit length below 8");
  // Once a byte is taken in, up to bit_len + 7 bits are pending, and they must fit the
  // accumulator.
  BRELM_ASSERT(7 + bit_len <= 32, "unpack_bits: bit length above 25");
  const std::size_t width = (bit_len + 7) / 8 + pad_bytes;
  const std::size_t out_len = 8 * width * in.size() / bit_len;
  if (out_len == in.size()) return {in.begin(), in.end()};
  std::vector<std::uint8_t> out(out_len, 0);
  const std::uint32_t mask = (std::uint32_t{1} << bit_len) - 1;
  std::uint32_t acc = 0;
  std::size_t bits = 0, j = 0;
  for (const std::uint8_t byte : in) {
    acc = (acc << 8) | byte;
    bits += 8;
    // bit_len is at least 8, so one byte completes at most one field and no loop is needed.
    if (bits >= bit_len) {
      bits -= bit_len;
      for (std::size_t x = pad_bytes; x < width; ++x) {
        // For 21 bits and width 3, sh is 16, 8, 0; the top byte's mask is 0x1F, which removes bits
        // of the previous field.
        const std::size_t sh = 8 * (width - x - 1);
        // bits < 8 here, so every shift stays below 32.
        out[j + x] = static_cast<std::uint8_t>((acc >> (bits + sh)) & ((mask >> sh) & 0xFF));
      }
      j += width;
    }
  }
  return out;
}

std::vector<std::uint8_t> pack_bits(std::span<const std::uint8_t> in, std::size_t bit_len, std::size_t pad_bytes) {
  BRELM_ASSERT(bit_len >= 8, "pack_bits: bit length below 8");
  BRELM_ASSERT(8 * 4 >= 7 + bit_len, "pack_bits: bit length above 25");
  const std::size_t width = (bit_len + 7) / 8 + pad_bytes;
  const std::size_t out_len = bit_len * in.size() / (8 * width);
  std::vector<std::uint8_t> out(out_len, 0);
  const std::uint32_t mask = (std::uint32_t{1} << bit_len) - 1;
  std::uint32_t acc = 0;
  std::size_t bits = 0, j = 0;
  for (std::size_t i = 0; i < out_len; ++i) {
    if (bits < 8) {
      acc <<= bit_len;
      for (std::size_t x = pad_bytes; x < width; ++x) {
        const std::size_t sh = 8 * (width - x - 1);
        // A trailing partial group reads as zeros.
        const std::uint32_t byte = j + x < in.size() ? in[j + x] : 0;
        acc |= (byte & ((mask >> sh) & 0xFF)) << sh;
      }
      j += width;
      bits += bit_len;
    }
    bits -= 8;
    out[i] = static_cast<std::uint8_t>(acc >> bits);
  }
  return out;
}

std::vector<std::uint8_t> solution_to_minimal(const Params& p, std::span<const std::uint32_t> indices) {
  const std::size_t bit_len = p.index_bit_len();
  const std::size_t width = (bit_len + 7) / 8;
  BRELM_ASSERT(width <= 4, "solution_to_minimal: index wider than 4 bytes");
  std::vector<std::uint8_t> be(indices.size() * 4);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    be[4 * i] = static_cast<std::uint8_t>(indices[i] >> 24);
    be[4 * i + 1] = static_cast<std::uint8_t>(indices[i] >> 16);
    be[4 * i + 2] = static_cast<std::uint8_t>(indices[i] >> 8);
    be[4 * i + 3] = static_cast<std::uint8_t>(indices[i]);
  }
  // 21-bit indices have width 3, so one leading byte is skipped; 512 of them give 21 * 2048 / 32 =
  // 1344 bytes.
  return pack_bits(be, bit_len, 4 - width);
}

}  // namespace equihash
