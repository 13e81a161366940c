#include "norla_chain/transparent/address.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "norla_chain/parameters/network.hpp"
#include "platform/base58.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

namespace norla_chain::transparent {

namespace {

constexpr std::size_t kMaxBase58Length = 128;
constexpr char kB32[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t kBech32Const = 1;
constexpr std::uint32_t kBech32mConst = 0x2bc830a3;

constexpr std::uint8_t kP2pkhMain[2] = {0x1C, 0xB8};
constexpr std::uint8_t kP2pkhTest[2] = {0x1D, 0x25};
constexpr std::uint8_t kP2shMain[2] = {0x1C, 0xBD};
constexpr std::uint8_t kP2shTest[2] = {0x1C, 0xBA};

std::uint32_t polymod(const std::vector<std::uint8_t>& v) {
  std::uint32_t c = 1;
  for (std::uint8_t x : v) {
    const std::uint8_t c0 = static_cast<std::uint8_t>(c >> 25);
    c = ((c & 0x1ffffff) << 5) ^ x;
    if (c0 & 1) c ^= 0x3b6a57b2;
    if (c0 & 2) c ^= 0x26508e6d;
    if (c0 & 4) c ^= 0x1ea119fa;
    if (c0 & 8) c ^= 0x3d4233dd;
    if (c0 & 16) c ^= 0x2a1462b3;
  }
  return c;
}

std::vector<std::uint8_t> hrp_expand(std::string_view hrp) {
  std::vector<std::uint8_t> r;
  for (char c : hrp) r.push_back(static_cast<std::uint8_t>(c) >> 5);
  r.push_back(0);
  for (char c : hrp) r.push_back(static_cast<std::uint8_t>(c) & 31);
  return r;
}

bool convert_bits(const std::vector<std::uint8_t>& in, int from, int to, bool pad, std::vector<std::uint8_t>& out) {
  std::uint32_t acc = 0;
  int bits = 0;
  const std::uint32_t maxv = (1u << to) - 1;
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


}  // namespace

std::string base58check_encode(std::span<const std::uint8_t> payload) { return platform::base58check_encode(payload); }

std::optional<std::vector<std::uint8_t>> base58check_decode(std::string_view text) {
  // Decoding is quadratic in the length; no address comes near this bound, and longer texts from
  // callers must not cost seconds.
  if (text.size() > kMaxBase58Length) return std::nullopt;
  return platform::base58check_decode(text);
}

namespace {
std::string bech32_with(std::string_view hrp, std::span<const std::uint8_t> data8, std::uint32_t constant) {
  std::vector<std::uint8_t> data5;
  convert_bits(std::vector<std::uint8_t>(data8.begin(), data8.end()), 8, 5, true, data5);
  auto values = hrp_expand(hrp);
  values.insert(values.end(), data5.begin(), data5.end());
  values.insert(values.end(), 6, 0);
  const std::uint32_t mod = polymod(values) ^ constant;
  std::string out(hrp);
  out.push_back('1');
  for (auto v : data5) out.push_back(kB32[v]);
  for (int i = 0; i < 6; ++i) out.push_back(kB32[(mod >> (5 * (5 - i))) & 31]);
  return out;
}
}  // namespace

std::string bech32_encode(std::string_view hrp, std::span<const std::uint8_t> data8) {
  return bech32_with(hrp, data8, kBech32Const);
}

std::optional<std::string> payment_address(const ParsedAddress& a) {
  switch (a.kind) {
    case ParsedAddress::Kind::Transparent: return a.transparent.to_string();
    case ParsedAddress::Kind::Velmont: {
      const char* hrp = a.network_kind == NetworkKind::Mainnet   ? "zs"
                        : a.network_kind == NetworkKind::Testnet ? "brelmvelmont"
                                                                 : "zregtestvelmont";
      return bech32_encode(hrp, a.velmont);
    }
    case ParsedAddress::Kind::Unified: return std::nullopt;
  }
  return std::nullopt;
}

std::string bech32m_encode(std::string_view hrp, std::span<const std::uint8_t> data8) {
  return bech32_with(hrp, data8, kBech32mConst);
}

std::optional<std::pair<std::string, std::vector<std::uint8_t>>> bech32_decode_any(std::string_view text) {
  if (text.size() > 1023) return std::nullopt;
  bool lower = false, upper = false;
  for (char c : text) {
    if (c < 33 || c > 126) return std::nullopt;
    lower |= (c >= 'a' && c <= 'z');
    upper |= (c >= 'A' && c <= 'Z');
  }
  if (lower && upper) return std::nullopt;
  const auto sep = text.rfind('1');
  if (sep == std::string_view::npos || sep < 1 || sep > 83 || text.size() - sep - 1 < 6) return std::nullopt;
  std::string hrp;
  for (char c : text.substr(0, sep)) hrp.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::vector<std::uint8_t> data5;
  for (char c : text.substr(sep + 1)) {
    const char* p = std::strchr(kB32, std::tolower(static_cast<unsigned char>(c)));
    if (p == nullptr || c == 0) return std::nullopt;
    data5.push_back(static_cast<std::uint8_t>(p - kB32));
  }
  auto values = hrp_expand(hrp);
  values.insert(values.end(), data5.begin(), data5.end());
  const std::uint32_t mod = polymod(values);
  if (mod != kBech32Const && mod != kBech32mConst) return std::nullopt;
  data5.resize(data5.size() - 6);
  std::vector<std::uint8_t> data8;
  if (!convert_bits(data5, 5, 8, false, data8)) return std::nullopt;
  return std::make_pair(std::move(hrp), std::move(data8));
}

std::string TransparentAddress::to_string() const {
  if (kind == Kind::Tex) {
    const char* hrp = network_kind == NetworkKind::Mainnet ? "tex" : network_kind == NetworkKind::Testnet ? "raroraro" : "texregtest";
    return bech32m_encode(hrp, hash);
  }
  const bool main = network_kind == NetworkKind::Mainnet;
  const std::uint8_t* prefix = kind == Kind::PayToPublicKeyHash ? (main ? kP2pkhMain : kP2pkhTest) : (main ? kP2shMain : kP2shTest);
  std::vector<std::uint8_t> payload(prefix, prefix + 2);
  payload.insert(payload.end(), hash.begin(), hash.end());
  return base58check_encode(payload);
}

std::string TransparentAddress::debug() const {
  const char* field = kind == Kind::PayToScriptHash ? "script_hash" : kind == Kind::PayToPublicKeyHash ? "pub_key_hash" : "validating_key_hash";
  return std::string("TransparentAddress { network_kind: ") + std::string(parameters::to_string(network_kind)) + ", " + field + ": \"" +
         platform::hex_encode(hash) + "\" }";
}

platform::Result<TransparentAddress, SerializationError> transparent_address_from_str(std::string_view text) {
  if (auto payload = base58check_decode(text)) {
    if (payload->size() < 22) return platform::err(SerializationError(IoError::unexpected_eof()));
    TransparentAddress a;
    const std::uint8_t p0 = (*payload)[0], p1 = (*payload)[1];
    auto is = [&](const std::uint8_t* p) { return p0 == p[0] && p1 == p[1]; };
    if (is(kP2pkhMain)) a = {TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Mainnet, {}};
    else if (is(kP2pkhTest)) a = {TransparentAddress::Kind::PayToPublicKeyHash, NetworkKind::Testnet, {}};
    else if (is(kP2shMain)) a = {TransparentAddress::Kind::PayToScriptHash, NetworkKind::Mainnet, {}};
    else if (is(kP2shTest)) a = {TransparentAddress::Kind::PayToScriptHash, NetworkKind::Testnet, {}};
    else return platform::err(SerializationError::parse("bad t-addr version/type"));
    std::copy(payload->begin() + 2, payload->begin() + 22, a.hash.begin());
    return a;
  }
  auto decoded = bech32_decode_any(text);
  if (!decoded) return platform::err(SerializationError::parse("invalid Bech32 encoding"));
  if (decoded->second.size() != 20) return platform::err(SerializationError::parse("unexpected payload length"));
  TransparentAddress a;
  a.kind = TransparentAddress::Kind::Tex;
  if (decoded->first == "tex") a.network_kind = NetworkKind::Mainnet;
  else if (decoded->first == "raroraro") a.network_kind = NetworkKind::Testnet;
  else if (decoded->first == "texregtest") a.network_kind = NetworkKind::Regtest;
  else return platform::err(SerializationError::parse("unknown Bech32 HRP"));
  std::copy(decoded->second.begin(), decoded->second.end(), a.hash.begin());
  return a;
}

std::optional<TransparentAddress> transparent_address_from_lock_script(const Output& output, bool mainnet) {
  auto txout = output_to_library_txout(output);
  if (!txout.ok()) return std::nullopt;
  const auto& s = txout->script_pubkey;
  TransparentAddress a;
  a.network_kind = mainnet ? NetworkKind::Mainnet : NetworkKind::Testnet;
  if (s.size() == 25 && s[0] == 0x76 && s[1] == 0xa9 && s[2] == 0x14 && s[23] == 0x88 && s[24] == 0xac) {
    a.kind = TransparentAddress::Kind::PayToPublicKeyHash;
    std::copy(s.begin() + 3, s.begin() + 23, a.hash.begin());
    return a;
  }
  if (s.size() == 23 && s[0] == 0xa9 && s[1] == 0x14 && s[22] == 0x87) {
    a.kind = TransparentAddress::Kind::PayToScriptHash;
    std::copy(s.begin() + 2, s.begin() + 22, a.hash.begin());
    return a;
  }
  return std::nullopt;
}

std::optional<TransparentAddress> transparent_address_from_lock_script(const Output& output,
                                                                       const parameters::Network& network) {
  return transparent_address_from_lock_script(output, network.is_mainnet());
}

std::optional<Script> lock_script_for(const TransparentAddress& a) {
  Script s;
  if (a.kind == TransparentAddress::Kind::PayToPublicKeyHash) {
    s.bytes = {0x76, 0xa9, 0x14};
    s.bytes.insert(s.bytes.end(), a.hash.begin(), a.hash.end());
    s.bytes.push_back(0x88);
    s.bytes.push_back(0xac);
    return s;
  }
  if (a.kind == TransparentAddress::Kind::PayToScriptHash) {
    s.bytes = {0xa9, 0x14};
    s.bytes.insert(s.bytes.end(), a.hash.begin(), a.hash.end());
    s.bytes.push_back(0x87);
    return s;
  }
  return std::nullopt;
}

}  // namespace norla_chain::transparent
