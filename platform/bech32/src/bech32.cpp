/*
 * Builds and checks Bech32 and Bech32m texts. The prefix is lower-cased and expanded, the payload
 * becomes 5-bit values, and one checksum over both is compared with the variant's constant or made
 * to match it. One pair of functions works in bytes for a variant named by the caller; the other
 * works in 5-bit values, and its decoder finds the variant from the checksum. Lower-casing comes
 * before the checksum, so an all-upper-case text checks the same as its lower-case form.
 */
#include "platform/bech32.hpp"

#include "platform/secure.hpp"

#include "charset.hpp"

namespace platform {
namespace {

// Keeps a 30-bit remainder. Each step takes off the top five bits, shifts the next value in below
// and xors in one generator for each bit set among those five. Starting at 1 lets leading zero
// values affect the result.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  static constexpr std::uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (std::uint8_t v : values) {
    std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= gen[i];
  }
  return chk;
}

// Gives the high three bits of each character, a zero, then the low five bits of each, so all
// values stay below 32. "a" (97) becomes 3, 0, 1. Callers pass the prefix already lower-cased.
std::vector<std::uint8_t> hrp_expand(std::string_view hrp) {
  std::vector<std::uint8_t> out;
  out.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) & 31);
  return out;
}

// The remainder a valid text must leave. It is all that differs between the variants here, so a
// text valid for one fails as the other.
std::uint32_t constant(Bech32Variant v) { return v == Bech32Variant::Bech32 ? 1u : 0x2bc830a3u; }

// Scans the whole alphabet without an early exit: key texts carry secrets.
int charset_index(char c) {
  int found = -1;
  for (int i = 0; i < 32; ++i) {
    // Equal characters xor to 0, and subtracting 1 then sets the top bit; any difference from 1 to
    // 255 leaves it clear. So eq is 1 on a match and 0 otherwise.
    int eq = static_cast<int>(static_cast<unsigned>((static_cast<unsigned char>(kBech32Charset[i]) ^ static_cast<unsigned char>(c)) - 1) >> 31);
    // On a match the first mask is 0 and the second all ones, so found becomes i; otherwise found
    // is kept.
    found = (found & (eq - 1)) | (i & -eq);
  }
  return found;
}

char lower(char c) {
  unsigned u = static_cast<unsigned char>(c);
  // Characters below 'A' wrap to large unsigned numbers, so one comparison tests both ends of the
  // range. Setting bit 5 then turns 65 into 97.
  unsigned is_upper = ((u - 'A') < 26u) ? 1u : 0u;
  return static_cast<char>(u | (is_upper << 5));
}

}  // namespace

Bech32Decoded::~Bech32Decoded() {
  // Wiping the capacity also covers bytes beyond the current size. A moved-from object has no
  // bytes left and skips this.
  if (!data.empty()) secure_wipe(data.data(), data.capacity());
}

std::string Bech32Error::message() const {
  switch (kind) {
    case Kind::MixedCase: return "mixed case";
    case Kind::NoSeparator: return "missing separator";
    case Kind::InvalidHrp: return "invalid human-readable part";
    case Kind::InvalidChar: return "invalid character";
    case Kind::TooShort: return "data part too short";
    case Kind::BadChecksum: return "invalid checksum";
  }
  return "invalid Bech32";
}

Result<Bech32Decoded, Bech32Error> bech32_decode(std::string_view text, Bech32Variant variant) {
  using K = Bech32Error::Kind;
  bool has_lower = false, has_upper = false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return err(Bech32Error{K::InvalidChar});
    if (c >= 'a' && c <= 'z') has_lower = true;
    if (c >= 'A' && c <= 'Z') has_upper = true;
  }
  if (has_lower && has_upper) return err(Bech32Error{K::MixedCase});
  // '1' is not a data character, so the last one must be the separator even when the prefix
  // contains others.
  auto sep = text.rfind('1');
  if (sep == std::string_view::npos) return err(Bech32Error{K::NoSeparator});
  if (sep == 0 || sep > 83) return err(Bech32Error{K::InvalidHrp});
  // sep is an index into text, so this subtraction cannot wrap.
  if (text.size() - sep - 1 < 6) return err(Bech32Error{K::TooShort});

  std::string hrp_lower;
  for (char c : text.substr(0, sep)) hrp_lower.push_back(lower(c));
  std::vector<std::uint8_t> values = hrp_expand(hrp_lower);
  std::size_t data_start = values.size();
  for (char c : text.substr(sep + 1)) {
    int v = charset_index(lower(c));
    if (v < 0) {
      secure_wipe(values.data(), values.size());
      return err(Bech32Error{K::InvalidChar});
    }
    values.push_back(static_cast<std::uint8_t>(v));
  }
  // The values still include the six checksum characters; with them the remainder equals the
  // constant exactly.
  if (polymod(values) != constant(variant)) {
    secure_wipe(values.data(), values.size());
    return err(Bech32Error{K::BadChecksum});
  }
  Bech32Decoded out;
  out.hrp = std::string(text.substr(0, sep));
  std::size_t n5 = values.size() - data_start - 6;
  out.data.reserve(n5 * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < n5; ++i) {
    // At most 7 bits wait from the previous round and 5 are added, so 12 bits are enough. Two
    // values make 10 bits: one byte is written and 2 bits remain.
    acc = ((acc << 5) | values[data_start + i]) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.data.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  acc = 0;
  secure_wipe(values.data(), values.size());
  return out;
}

std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> bytes, Bech32Variant variant) {
  std::string hrp_lower;
  for (char c : hrp) hrp_lower.push_back(lower(c));
  std::vector<std::uint8_t> values = hrp_expand(hrp_lower);
  std::size_t data_start = values.size();
  // The values of a key string are secret: room for all of them up front, so no reallocation leaves an
  // unwiped copy behind.
  values.reserve(data_start + (bytes.size() * 8 + 4) / 5 + 6);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // Here at most 4 bits wait and 8 are added, again 12.
    acc = ((acc << 8) | b) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      values.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
    }
  }
  // Fills the last value with zero bits on the right. The byte 0xff gives 31, then its remaining
  // 111 becomes 11100, which is 28.
  if (bits > 0) values.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));
  acc = 0;
  std::size_t data_end = values.size();
  // Six zeros hold the checksum's place, so the remainder xored with the constant is the checksum
  // itself.
  values.resize(data_end + 6, 0);
  std::uint32_t mod = polymod(values) ^ constant(variant);
  std::string out;
  out.reserve(hrp_lower.size() + 1 + (data_end - data_start) + 6);
  out = hrp_lower;
  out.push_back('1');
  for (std::size_t i = data_start; i < data_end; ++i) out.push_back(kBech32Charset[values[i]]);
  // The first character takes bits 25 to 29, the highest group of the 30.
  for (int i = 0; i < 6; ++i) out.push_back(kBech32Charset[(mod >> (5 * (5 - i))) & 31]);
  secure_wipe(values.data(), values.size());
  return out;
}

// Every failure gives the same empty result, without the reasons bech32_decode reports.
std::optional<Bech32Values> bech32_decode_values(std::string_view text, std::size_t max_len) {
  if (text.size() > max_len) return std::nullopt;
  bool has_lower = false, has_upper = false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return std::nullopt;
    has_lower |= (c >= 'a' && c <= 'z');
    has_upper |= (c >= 'A' && c <= 'Z');
  }
  if (has_lower && has_upper) return std::nullopt;
  const auto sep = text.rfind('1');
  if (sep == std::string_view::npos || sep == 0 || sep > 83 || text.size() - sep - 1 < 6) return std::nullopt;
  Bech32Values out;
  for (char c : text.substr(0, sep)) out.hrp.push_back(lower(c));
  std::vector<std::uint8_t> all = hrp_expand(out.hrp);
  for (char c : text.substr(sep + 1)) {
    const int v = charset_index(lower(c));
    if (v < 0) return std::nullopt;
    out.values.push_back(static_cast<std::uint8_t>(v));
  }
  all.insert(all.end(), out.values.begin(), out.values.end());
  const std::uint32_t mod = polymod(all);
  // Both constants are tried against one remainder, so the caller learns the variant and can
  // refuse an unwanted one.
  if (mod == constant(Bech32Variant::Bech32)) {
    out.variant = Bech32Variant::Bech32;
  } else if (mod == constant(Bech32Variant::Bech32m)) {
    out.variant = Bech32Variant::Bech32m;
  } else {
    return std::nullopt;
  }
  // Safe from wrapping, since at least six characters after the separator were required above.
  out.values.resize(out.values.size() - 6);
  return out;
}

std::string bech32_encode_values(std::string_view hrp, std::span<const std::uint8_t> values, Bech32Variant variant) {
  std::string hrp_lower;
  for (char c : hrp) hrp_lower.push_back(lower(c));
  std::vector<std::uint8_t> all = hrp_expand(hrp_lower);
  all.insert(all.end(), values.begin(), values.end());
  all.resize(all.size() + 6, 0);
  const std::uint32_t mod = polymod(all) ^ constant(variant);
  std::string out = hrp_lower;
  out.push_back('1');
  // Values are expected below 32: the checksum takes each one whole while this lookup keeps its
  // low five bits, so a wider one would make the two disagree.
  for (std::uint8_t v : values) out.push_back(kBech32Charset[v & 31]);
  for (int i = 0; i < 6; ++i) out.push_back(kBech32Charset[(mod >> (5 * (5 - i))) & 31]);
  return out;
}

// Appends to out without clearing it first, and on false the groups converted so far remain there.
bool bech32_convert_bits(std::span<const std::uint8_t> in, int from, int to, bool pad, std::vector<std::uint8_t>& out) {
  std::uint32_t acc = 0;
  int bits = 0;
  const std::uint32_t maxv = (1u << to) - 1;
  // At most to - 1 bits wait when from new ones arrive, so the mask covers from + to - 1 bits: 12
  // for 8 and 5 in either direction.
  const std::uint32_t max_acc = (1u << (from + to - 1)) - 1;
  for (std::uint8_t v : in) {
    if (v >> from) return false;
    acc = ((acc << from) | v) & max_acc;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & maxv));
    }
  }
  if (pad) {
    if (bits) out.push_back(static_cast<std::uint8_t>((acc << (to - bits)) & maxv));
  } else if (bits >= from || ((acc << (to - bits)) & maxv)) {
    // For 5 -> 8, two values leave 2 bits, which must be zero. Three values leave 7, at least a
    // whole input group that no byte needed, so they fail whatever their bits.
    return false;
  }
  return true;
}

}  // namespace platform
