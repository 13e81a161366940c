#include "norla_chain/parameters/address.hpp"

#include <algorithm>
#include <cstring>

#include "platform/sha256.hpp"

namespace norla_chain::parameters {
namespace {

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

bool base58_decode(std::string_view text, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> num;  // big-endian base-256
  for (char c : text) {
    const auto pos = kBase58.find(c);
    if (pos == std::string_view::npos) return false;
    unsigned carry = static_cast<unsigned>(pos);
    for (auto it = num.rbegin(); it != num.rend(); ++it) {
      carry += 58u * *it;
      *it = static_cast<std::uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    while (carry) {
      num.insert(num.begin(), static_cast<std::uint8_t>(carry & 0xFF));
      carry >>= 8;
    }
  }
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  out.assign(zeros, 0);
  out.insert(out.end(), num.begin(), num.end());
  return true;
}

std::string base58_encode(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> digits;  // little-endian base 58
  for (std::uint8_t byte : data) {
    unsigned carry = byte;
    for (auto& d : digits) {
      carry += 256u * d;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < data.size() && data[i] == 0; ++i) out.push_back('1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kBase58[*it]);
  return out;
}

// Bech32m (BIP 350) for TEX addresses.
constexpr std::string_view kBech32Charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t kBech32mConst = 0x2bc830a3;

std::uint32_t bech32_polymod(const std::vector<std::uint8_t>& values) {
  static constexpr std::uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (std::uint8_t v : values) {
    const std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= gen[i];
  }
  return chk;
}

std::vector<std::uint8_t> hrp_expand(std::string_view hrp) {
  std::vector<std::uint8_t> v;
  for (char c : hrp) v.push_back(static_cast<std::uint8_t>(c) >> 5);
  v.push_back(0);
  for (char c : hrp) v.push_back(static_cast<std::uint8_t>(c) & 31);
  return v;
}

bool convert_bits(const std::vector<std::uint8_t>& in, int from, int to, bool pad, std::vector<std::uint8_t>& out) {
  unsigned acc = 0;
  int bits = 0;
  const unsigned maxv = (1u << to) - 1;
  for (std::uint8_t v : in) {
    if (v >> from) return false;
    acc = (acc << from) | v;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & maxv));
    }
  }
  if (pad) {
    if (bits) out.push_back(static_cast<std::uint8_t>((acc << (to - bits)) & maxv));
  } else if (bits >= from || ((acc << (to - bits)) & maxv)) {
    return false;
  }
  return true;
}

bool bech32m_decode(std::string_view text, std::string& hrp, std::vector<std::uint8_t>& data) {
  if (text.size() > 90) return false;
  bool lower = false, upper = false;
  for (char c : text) {
    if (c < 33 || c > 126) return false;
    lower |= (c >= 'a' && c <= 'z');
    upper |= (c >= 'A' && c <= 'Z');
  }
  if (lower && upper) return false;
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto sep = s.rfind('1');
  if (sep == std::string::npos || sep == 0 || sep + 7 > s.size()) return false;
  hrp = s.substr(0, sep);
  std::vector<std::uint8_t> values;
  for (std::size_t i = sep + 1; i < s.size(); ++i) {
    const auto p = kBech32Charset.find(s[i]);
    if (p == std::string_view::npos) return false;
    values.push_back(static_cast<std::uint8_t>(p));
  }
  auto check = hrp_expand(hrp);
  check.insert(check.end(), values.begin(), values.end());
  if (bech32_polymod(check) != kBech32mConst) return false;
  data.assign(values.begin(), values.end() - 6);
  return true;
}

std::string bech32m_encode(std::string_view hrp, const std::vector<std::uint8_t>& data5) {
  auto values = hrp_expand(hrp);
  values.insert(values.end(), data5.begin(), data5.end());
  values.insert(values.end(), 6, 0);
  const std::uint32_t mod = bech32_polymod(values) ^ kBech32mConst;
  std::string out(hrp);
  out.push_back('1');
  for (auto d : data5) out.push_back(kBech32Charset[d]);
  for (int i = 0; i < 6; ++i) out.push_back(kBech32Charset[(mod >> (5 * (5 - i))) & 31]);
  return out;
}

struct PrefixInfo {
  std::uint8_t a, b;
  NetworkKind network;
  PayoutAddress::Kind kind;
};
constexpr PrefixInfo kPrefixes[] = {
    {0x1C, 0xB8, NetworkKind::Mainnet, PayoutAddress::Kind::PayToPublicKeyHash},
    {0x1D, 0x25, NetworkKind::Testnet, PayoutAddress::Kind::PayToPublicKeyHash},
    {0x1C, 0xBD, NetworkKind::Mainnet, PayoutAddress::Kind::PayToScriptHash},
    {0x1C, 0xBA, NetworkKind::Testnet, PayoutAddress::Kind::PayToScriptHash},
};

}  // namespace

platform::Result<PayoutAddress, std::string> PayoutAddress::parse(std::string_view text) {
  std::vector<std::uint8_t> raw;
  if (base58_decode(text, raw)) {
    if (raw.size() != 26) return platform::err(std::string("invalid address length"));
    const auto check = platform::sha256d(std::span<const std::uint8_t>(raw.data(), 22));
    if (std::memcmp(check.data(), raw.data() + 22, 4) != 0)
      return platform::err(std::string("invalid address checksum"));
    for (const auto& p : kPrefixes) {
      if (raw[0] == p.a && raw[1] == p.b) {
        std::array<std::uint8_t, 20> h{};
        std::copy(raw.begin() + 2, raw.begin() + 22, h.begin());
        return from_parts(p.network, p.kind, h);
      }
    }
    return platform::err(std::string("unknown address prefix"));
  }
  std::string hrp;
  std::vector<std::uint8_t> data5;
  if (!bech32m_decode(text, hrp, data5)) return platform::err(std::string("invalid address encoding"));
  NetworkKind network;
  if (hrp == "tex") {
    network = NetworkKind::Mainnet;
  } else if (hrp == "textest") {
    network = NetworkKind::Testnet;
  } else {
    return platform::err(std::string("unknown address prefix"));
  }
  std::vector<std::uint8_t> bytes;
  if (!convert_bits(data5, 5, 8, false, bytes) || bytes.size() != 20)
    return platform::err(std::string("invalid address length"));
  std::array<std::uint8_t, 20> h{};
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return from_parts(network, Kind::Tex, h);
}

PayoutAddress PayoutAddress::from_parts(NetworkKind network, Kind kind, const std::array<std::uint8_t, 20>& hash) {
  PayoutAddress a;
  // Regtest addresses use the test-network encodings.
  a.network_ = network == NetworkKind::Mainnet ? NetworkKind::Mainnet : NetworkKind::Testnet;
  a.kind_ = kind;
  a.hash_ = hash;
  return a;
}

std::vector<std::uint8_t> PayoutAddress::lock_script() const {
  const bool p2sh = kind_ == Kind::PayToScriptHash;
  std::vector<std::uint8_t> s(p2sh ? 23 : 25);
  std::size_t i = 0;
  if (!p2sh) s[i++] = 0x76;
  s[i++] = 0xA9;
  s[i++] = 0x14;
  for (auto b : hash_) s[i++] = b;
  if (p2sh) {
    s[i] = 0x87;
  } else {
    s[i++] = 0x88;
    s[i] = 0xAC;
  }
  return s;
}

std::string PayoutAddress::to_string() const {
  if (kind_ == Kind::Tex) {
    std::vector<std::uint8_t> data5;
    convert_bits(std::vector<std::uint8_t>(hash_.begin(), hash_.end()), 8, 5, true, data5);
    return bech32m_encode(network_ == NetworkKind::Mainnet ? "tex" : "textest", data5);
  }
  for (const auto& p : kPrefixes) {
    if (p.network == network_ && p.kind == kind_) {
      std::vector<std::uint8_t> raw(26);
      raw[0] = p.a;
      raw[1] = p.b;
      std::copy(hash_.begin(), hash_.end(), raw.begin() + 2);
      const auto check = platform::sha256d(std::span<const std::uint8_t>(raw.data(), 22));
      std::copy(check.begin(), check.begin() + 4, raw.begin() + 22);
      return base58_encode(raw);
    }
  }
  return {};
}

}  // namespace norla_chain::parameters
