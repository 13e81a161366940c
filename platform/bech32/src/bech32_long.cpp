/*
 * Decodes and encodes Bech32 in one pass over the payload, feeding each 5-bit value to the
 * checksum and the bit regrouping at once instead of collecting the values first. The checksum
 * state runs through the prefix, a zero and the data in the order hrp_expand uses in bech32.cpp,
 * so the two files must stay in step. Decoded bytes are written before the checksum is known,
 * which is why the failure paths after that point wipe them.
 */
#include <emmintrin.h>

#include <cstring>

#include "platform/bech32.hpp"
#include "platform/secure.hpp"

#include "charset.hpp"

namespace platform {
namespace {

// Must equal the table in polymod in bech32.cpp, or the two implementations stop accepting each
// other's texts.
constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};

// One checksum step without branches on the value.
inline std::uint32_t polymod_step(std::uint32_t chk, std::uint32_t v) {
  const std::uint32_t top = chk >> 25;
  chk = ((chk & 0x1ffffff) << 5) ^ v;
  // Subtracting the bit from 0 gives a mask of all zeros or all ones, which replaces the branch.
  for (int i = 0; i < 5; ++i) chk ^= (0u - ((top >> i) & 1u)) & kGen[i];
  return chk;
}

inline char to_lower(char c) {
  const unsigned u = static_cast<unsigned char>(c);
  const unsigned is_upper = ((u - 'A') < 26u) ? 1u : 0u;
  return static_cast<char>(u | (is_upper << 5));
}

}  // namespace

Result<Bech32Decoded, Bech32Error> bech32_decode_long(std::string_view text, Bech32Variant variant) {
  using K = Bech32Error::Kind;
  bool has_lower = false, has_upper = false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return err(Bech32Error{K::InvalidChar});
    has_lower |= (c >= 'a' && c <= 'z');
    has_upper |= (c >= 'A' && c <= 'Z');
  }
  if (has_lower && has_upper) return err(Bech32Error{K::MixedCase});
  const auto sep = text.rfind('1');
  if (sep == std::string_view::npos) return err(Bech32Error{K::NoSeparator});
  if (sep == 0 || sep > 83) return err(Bech32Error{K::InvalidHrp});
  if (text.size() - sep - 1 < 6) return err(Bech32Error{K::TooShort});

  std::uint32_t chk = 1;
  const std::string_view hrp = text.substr(0, sep);
  // The prefix is read twice because the high bits of all its characters come before the zero and
  // the low bits after it.
  for (char c : hrp) chk = polymod_step(chk, static_cast<std::uint8_t>(to_lower(c)) >> 5);
  chk = polymod_step(chk, 0);
  for (char c : hrp) chk = polymod_step(chk, static_cast<std::uint8_t>(to_lower(c)) & 31);

  const std::string_view data = text.substr(sep + 1);
  const std::size_t n5 = data.size() - 6;
  Bech32Decoded out;
  // The exact size is set up front, so the buffer does not move while it fills. Eleven data
  // characters leave 5 after the checksum: 25 bits, 3 bytes.
  out.data.resize(n5 * 5 / 8);
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBech32Charset));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBech32Charset + 16));
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t o = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const __m128i c = _mm_set1_epi8(to_lower(data[i]));
    // Bit k of the mask stands for alphabet position k, the first sixteen from lo and the rest
    // from hi. The letters are distinct, so at most one bit is set.
    const std::uint32_t mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, c))) |
                               (static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, c))) << 16);
    // This test must come before __builtin_ctz, whose result is undefined for 0.
    if (mask == 0) {
      secure_wipe(out.data.data(), out.data.size());
      return err(Bech32Error{K::InvalidChar});
    }
    const auto v = static_cast<std::uint32_t>(__builtin_ctz(mask));
    chk = polymod_step(chk, v);
    // The last six values go into the checksum but carry no payload.
    if (i < n5) {
      acc = ((acc << 5) | v) & 0xfff;
      bits += 5;
      if (bits >= 8) {
        bits -= 8;
        out.data[o++] = static_cast<std::uint8_t>(acc >> bits);
      }
    }
  }
  acc = 0;
  const std::uint32_t want = variant == Bech32Variant::Bech32 ? 1u : 0x2bc830a3u;
  if (chk != want) {
    secure_wipe(out.data.data(), out.data.size());
    return err(Bech32Error{K::BadChecksum});
  }
  out.hrp = std::string(hrp);
  return out;
}

std::string bech32_encode_long(std::string_view hrp, std::span<const std::uint8_t> bytes, Bech32Variant variant) {
  std::string out;
  // The payload term rounds 8n / 5 up: one byte takes 12 / 5 = 2 characters.
  out.reserve(hrp.size() + 1 + (bytes.size() * 8 + 4) / 5 + 6);
  std::uint32_t chk = 1;
  for (char c : hrp) chk = polymod_step(chk, static_cast<std::uint8_t>(to_lower(c)) >> 5);
  chk = polymod_step(chk, 0);
  // The low-bits pass also writes the prefix, since the high-bits pass is complete by now.
  for (char c : hrp) {
    const char l = to_lower(c);
    chk = polymod_step(chk, static_cast<std::uint8_t>(l) & 31);
    out.push_back(l);
  }
  out.push_back('1');
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = ((acc << 8) | b) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      const std::uint32_t v = (acc >> bits) & 31;
      chk = polymod_step(chk, v);
      out.push_back(kBech32Charset[v]);
    }
  }
  // One to four bits remain here, and zeros on the right complete the value. It enters the
  // checksum like the others.
  if (bits > 0) {
    const std::uint32_t v = (acc << (5 - bits)) & 31;
    chk = polymod_step(chk, v);
    out.push_back(kBech32Charset[v]);
  }
  acc = 0;
  // Six zero steps stand for the checksum still to be written; after the xor, chk holds its six
  // values, highest first.
  for (int i = 0; i < 6; ++i) chk = polymod_step(chk, 0);
  chk ^= variant == Bech32Variant::Bech32 ? 1u : 0x2bc830a3u;
  for (int i = 0; i < 6; ++i) out.push_back(kBech32Charset[(chk >> (5 * (5 - i))) & 31]);
  return out;
}

}  // namespace platform
