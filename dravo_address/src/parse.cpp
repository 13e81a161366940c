/*
 * Turns address text into a network, kind and payload, and back. Parsing tries the unified
 * decoder, then Bech32 and Bech32m, then Base58Check; each step either settles the result or
 * passes the text on, so their order fixes which error is reported. Both directions share the same
 * HRP functions and two-byte prefixes, so a change there alters what is read and what is written
 * together. Payload lengths are checked on reading only; the writer takes them as they are.
 */
#include "dravo_address/parse.hpp"

#include <algorithm>

#include "platform/base58.hpp"
#include "platform/bech32.hpp"

namespace dravo_address {
namespace {

using platform::err;
using PK = AddressParseError::Kind;

constexpr std::size_t kBech32MaxLength = 1023;
// Base58 decoding is quadratic in the text length; Dravo's Base58Check texts are under 100 characters,
// so anything past the Bech32 limit is not tried at all.
constexpr std::size_t kBase58MaxLength = 1023;

struct Prefix {
  std::uint8_t a, b;
};
constexpr Prefix kMulvecMain{0x16, 0x9A}, kMulvecTest{0x16, 0xB6};
constexpr Prefix kP2pkhMain{0x1C, 0xB8}, kP2pkhTest{0x1D, 0x25};
constexpr Prefix kP2shMain{0x1C, 0xBD}, kP2shTest{0x1C, 0xBA};

std::string_view velmont_hrp(NetworkType n) {
  return n == NetworkType::Main ? "zs" : n == NetworkType::Test ? "brelmvelmont" : "zregtestvelmont";
}
std::string_view tex_hrp(NetworkType n) {
  return n == NetworkType::Main ? "tex" : n == NetworkType::Test ? "raroraro" : "texregtest";
}

// Runs the writer's own HRP function for each network and compares exactly, so reading and writing
// can't drift apart.
std::optional<NetworkType> network_of(std::string_view hrp, std::string_view (*table)(NetworkType)) {
  for (auto n : {NetworkType::Main, NetworkType::Test, NetworkType::Regtest})
    if (table(n) == hrp) return n;
  return std::nullopt;
}

// Leaves `unified` at its default, so two such errors compare equal whenever their kinds match.
AddressParseError parse_error(PK k) { return AddressParseError{k, {}}; }

// Length in bytes of the UTF-8 White_Space character starting at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Plain `char` may be signed, and a byte such as 0xC2 would then be negative and match none of
  // the constants below.
  const auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const std::size_t left = s.size() - i;
  const unsigned c = u(i);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  // The `left` tests come first so that a sequence cut off at the end of the text is never read
  // past; it counts as no space.
  if (left >= 2 && c == 0xC2 && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
  if (left >= 3 && c == 0xE1 && u(i + 1) == 0x9A && u(i + 2) == 0x80) return 3;  // U+1680
  if (left >= 3 && c == 0xE2 && u(i + 1) == 0x80) {
    const unsigned d = u(i + 2);
    if (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
  }
  if (left >= 3 && c == 0xE2 && u(i + 1) == 0x81 && u(i + 2) == 0x9F) return 3;  // U+205F
  if (left >= 3 && c == 0xE3 && u(i + 1) == 0x80 && u(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the White_Space character ending just before s[end], or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  // The length found must equal the distance to `end`, or the character does not finish there. For
  // " a", length 1 finds no space, and length 2 finds a one-byte space, which is not 2, so the
  // result is 0.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_at(s, end - len) == len) return len;
  return 0;
}

}  // namespace

std::string_view parsed_address_kind_name(ParsedAddressKind kind) {
  switch (kind) {
    case ParsedAddressKind::Mulvec: return "Mulvec";
    case ParsedAddressKind::Velmont: return "Velmont";
    case ParsedAddressKind::Unified: return "Unified";
    case ParsedAddressKind::P2pkh: return "P2pkh";
    case ParsedAddressKind::P2sh: return "P2sh";
    case ParsedAddressKind::Tex: return "Tex";
  }
  return "";
}

std::string AddressParseError::message() const {
  switch (kind) {
    case PK::InvalidEncoding: return "Invalid encoding";
    case PK::NotDravo: return "Not a Dravo address";
    case PK::Unified: return unified.message();
  }
  return "";
}

// Returns a view into the caller's text, which must outlive it. Text of white space alone gives an
// empty view, because the first loop moves `b` up to `e` and the second then does not run.
std::string_view trim_unicode_whitespace(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    const std::size_t n = space_at(s.substr(0, e), b);
    if (!n) break;
    b += n;
  }
  while (e > b) {
    const std::size_t n = space_before(s.substr(0, e), e);
    if (!n || e - n < b) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

platform::Result<ParsedAddress, AddressParseError> parse_encoded_address(std::string_view text) {
  // White space around an address is not taken away: a text is an address for every reader or for none
  // (the transparent decoder of validateaddress takes it as written, and so must a send).
  if (trim_unicode_whitespace(text).size() != text.size()) return err(parse_error(PK::NotDravo));

  auto unified = decode_unified_container(text);
  if (unified.ok()) {
    auto [net, container] = std::move(unified).value();
    return ParsedAddress::from_unified(net, std::move(container));
  }
  // Only these two errors mean that the text may be another kind of address. Any other error
  // belongs to a recognised unified string and ends the parse, which is why a `Kind::Unified`
  // error never carries these two or InvalidEncoding.
  switch (unified.error().kind) {
    case UnifiedParseError::Kind::NotUnified:
    case UnifiedParseError::Kind::UnknownPrefix: break;
    case UnifiedParseError::Kind::InvalidEncoding: return err(parse_error(PK::InvalidEncoding));
    default: return err(AddressParseError{PK::Unified, unified.error()});
  }

  // Once this decode succeeds, every path below returns, so such a text never reaches Base58Check.
  if (auto values = platform::bech32_decode_values(text, kBech32MaxLength)) {
    // The last '1' is the separator: the Bech32 data alphabet has no '1', while an HRP may contain
    // one.
    const std::string_view hrp = text.substr(0, text.rfind('1'));  // as written: capitals are not recognised
    std::vector<std::uint8_t> bytes;
    // The outcome is kept and looked at only after the HRP check, so a foreign HRP gives NotDravo
    // even when its data does not regroup into whole bytes.
    const bool regrouped = platform::bech32_convert_bits(values->values, 5, 8, false, bytes);
    if (values->variant == platform::Bech32Variant::Bech32) {
      const auto net = network_of(hrp, velmont_hrp);
      if (!net) return err(parse_error(PK::NotDravo));
      // 43 bytes are 344 bits, carried by 69 five-bit symbols with one padding bit left over. The
      // size must be checked before the copy into the fixed array.
      if (!regrouped || bytes.size() != 43) return err(parse_error(PK::InvalidEncoding));
      std::array<std::uint8_t, 43> a;
      std::copy(bytes.begin(), bytes.end(), a.begin());
      return ParsedAddress::velmont(*net, a);
    }
    // The variant has to fit the kind: a Velmont HRP with a Bech32m checksum is looked up among
    // the tex HRPs and ends as NotDravo.
    const auto net = network_of(hrp, tex_hrp);
    if (!net) return err(parse_error(PK::NotDravo));
    if (!regrouped || bytes.size() != 20) return err(parse_error(PK::InvalidEncoding));
    std::array<std::uint8_t, 20> a;
    std::copy(bytes.begin(), bytes.end(), a.begin());
    return ParsedAddress::tex(*net, a);
  }

  std::optional<std::vector<std::uint8_t>> decoded;
  if (text.size() <= kBase58MaxLength) decoded = platform::base58check_decode(text);
  // Two bytes are needed to read a prefix; shorter data falls through to NotDravo.
  if (decoded && decoded->size() >= 2) {
    const auto& d = *decoded;
    const Prefix p{d[0], d[1]};
    auto is = [&](Prefix q) { return p.a == q.a && p.b == q.b; };
    // Checks the full length, prefix included, before calling `make`, because the makers copy
    // everything after the prefix into a fixed array and a longer payload would overrun it. The
    // totals are 2 + 64 = 66 and 2 + 20 = 22. A known prefix with the wrong length gives
    // InvalidEncoding, not NotDravo.
    auto take = [&](std::size_t total, auto make) -> platform::Result<ParsedAddress, AddressParseError> {
      if (d.size() != total) return err(parse_error(PK::InvalidEncoding));
      return make();
    };
    auto arr20 = [&] {
      std::array<std::uint8_t, 20> a;
      std::copy(d.begin() + 2, d.end(), a.begin());
      return a;
    };
    if (is(kMulvecMain) || is(kMulvecTest))
      return take(66, [&] {
        std::array<std::uint8_t, 64> a;
        std::copy(d.begin() + 2, d.end(), a.begin());
        return ParsedAddress::mulvec(is(kMulvecMain) ? NetworkType::Main : NetworkType::Test, a);
      });
    if (is(kP2pkhMain)) return take(22, [&] { return ParsedAddress::p2pkh(NetworkType::Main, arr20()); });
    if (is(kP2shMain)) return take(22, [&] { return ParsedAddress::p2sh(NetworkType::Main, arr20()); });
    if (is(kP2shTest)) return take(22, [&] { return ParsedAddress::p2sh(NetworkType::Test, arr20()); });
    if (is(kP2pkhTest)) return take(22, [&] { return ParsedAddress::p2pkh(NetworkType::Test, arr20()); });
    return err(parse_error(PK::NotDravo));
  }
  return err(parse_error(PK::NotDravo));
}

std::string encode_parsed_address(const ParsedAddress& a) {
  // Regtest shares the test prefix, so a Regtest address written in Base58Check reads back with
  // network Test.
  auto base58 = [&](Prefix main, Prefix test) {
    const Prefix p = a.network == NetworkType::Main ? main : test;
    std::vector<std::uint8_t> bytes{p.a, p.b};
    bytes.insert(bytes.end(), a.payload.begin(), a.payload.end());
    return platform::base58check_encode(bytes);
  };
  switch (a.kind) {
    case ParsedAddressKind::Mulvec: return base58(kMulvecMain, kMulvecTest);
    case ParsedAddressKind::P2pkh: return base58(kP2pkhMain, kP2pkhTest);
    case ParsedAddressKind::P2sh: return base58(kP2shMain, kP2shTest);
    case ParsedAddressKind::Velmont:
      return platform::bech32_encode(velmont_hrp(a.network), a.payload, platform::Bech32Variant::Bech32);
    case ParsedAddressKind::Tex:
      return platform::bech32_encode(tex_hrp(a.network), a.payload, platform::Bech32Variant::Bech32m);
    case ParsedAddressKind::Unified: {
      // The container is optional in the struct, so a value built by hand with kind Unified but no
      // container panics here instead of dereferencing an empty optional.
      if (!a.unified) platform::panic("a unified ParsedAddress holds its container");
      auto s = encode_unified_address_string(*a.unified, a.network);
      // Decoded containers always fit their string limit; only an oversized hand-built one fails.
      if (!s.ok()) platform::panic("unified address exceeds the string limit: " + s.error().message());
      return std::move(s).value();
    }
  }
  return {};
}

}  // namespace dravo_address
