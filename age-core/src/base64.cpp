/*
 * Encodes and decodes base64 through one alphabet string and a reverse table built from it at
 * compile time. Both encoders share a single routine that differs only in whether '=' is added.
 * The padded decoder checks the padding itself, then passes the bare symbols to the unpadded
 * decoder, so both accept the same data symbols and refuse set unused bits by the same test.
 */
#include "age_core/base64.hpp"

#include <array>

#include "platform/secure.hpp"

namespace age_core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its 6-bit value, or -1 outside the alphabet. The loop stops at 64, so
// the string's terminating NUL stays invalid.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string encode(std::span<const std::uint8_t> b, bool pad) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  std::size_t rest = b.size() - i;
  // One byte gives two symbols with 4 zero bits at the end: 0x4d becomes "TQ" (19, then 16). Two
  // bytes give three symbols with 2 zero bits.
  if (rest == 1) {
    std::uint32_t v = b[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

}  // namespace

bool is_base64_char(char c) { return kTable[static_cast<unsigned char>(c)] >= 0; }

// The qualified name is needed because the member encode hides the free function.
std::string Base64NoPad::encode(std::span<const std::uint8_t> bytes) const { return age_core::encode(bytes, false); }
std::string base64_encode_padded(std::span<const std::uint8_t> bytes) { return encode(bytes, true); }

// Tests only the length and the last symbol, so callers check the alphabet themselves. "TQ" passes
// since Q is 16 and 16 & 0x0f is 0; "TR" fails since R is 17.
bool base64_nopad_canonical(std::string_view t) {
  switch (t.size() % 4) {
    case 0: return true;
    case 1: return false;
    case 2: return (kTable[static_cast<unsigned char>(t.back())] & 0x0f) == 0;
    default: return (kTable[static_cast<unsigned char>(t.back())] & 0x03) == 0;
  }
}

bool Base64NoPad::decode_into(std::string_view t, std::vector<std::uint8_t>& out) const {
  if (!out.empty()) platform::secure_wipe(out.data(), out.size());
  out.clear();
  // The whole text is checked before decoding, so a -1 from the table never reaches acc and a
  // refusal leaves out empty.
  for (char c : t)
    if (!is_base64_char(c)) return false;
  if (!base64_nopad_canonical(t)) return false;
  // This is the exact decoded length (43 symbols give 129 / 4 = 32 bytes), so push_back never
  // reallocates and leaves no stray copy of the data.
  out.reserve(t.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : t) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps only the bits not yet written; at the end these are the unused bits, already known
      // to be zero.
      acc &= (1u << bits) - 1;
    }
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> Base64NoPad::decode(std::string_view t) const {
  std::vector<std::uint8_t> out;
  if (!decode_into(t, out)) return std::nullopt;
  return out;
}

platform::Result<std::vector<std::uint8_t>, Base64DecodeError> base64_decode_padded(std::string_view t) {
  namespace be = base64_decode_error;
  using E = Base64DecodeError;
  // Find the first padding character; everything after it must be padding.
  std::size_t data_len = t.size();
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '=') {
      data_len = i;
      break;
    }
    if (!is_base64_char(c))
      return platform::err(E(be::InvalidByte{static_cast<unsigned char>(c), i}));
  }
  for (std::size_t i = data_len; i < t.size(); ++i)
    if (t[i] != '=') {
      // A data symbol after padding.
      return platform::err(E(be::InvalidByte{static_cast<unsigned char>(t[i]), i}));
    }
  std::size_t pad = t.size() - data_len;
  // A lone extra symbol is reported as a length fault even when the total is a multiple of 4, as
  // in "T===".
  if (t.size() % 4 != 0 || data_len % 4 == 1) {
    if (data_len % 4 == 1) return platform::err(E(be::InvalidLength{}));
    return platform::err(E(be::InvalidPadding{}));
  }
  std::size_t rem = data_len % 4;
  // The total may be a multiple of 4 and still carry surplus padding, such as "TWFu====" or
  // "TQ======".
  if ((rem == 0 && pad != 0) || (rem == 2 && pad != 2) || (rem == 3 && pad != 1))
    return platform::err(E(be::InvalidPadding{}));
  std::string_view data = t.substr(0, data_len);
  // Only a remainder of 2 or 3 can fail here, so data is not empty and back() is valid. "TR=="
  // reports byte 82 at offset 1.
  if (!base64_nopad_canonical(data))
    return platform::err(E(be::InvalidLastSymbol{static_cast<unsigned char>(data.back()), data_len - 1}));
  std::vector<std::uint8_t> out;
  if (!BASE64_NOPAD.decode_into(data, out)) return platform::err(E(be::InvalidPadding{}));
  return out;
}

}  // namespace age_core
