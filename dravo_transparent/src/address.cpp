/*
 * Converts transparent addresses between three forms: a kind with a 20-byte hash, a locking
 * script, and Base58Check text. Scripts are built as opcode lists and then serialized, while
 * recognition exists twice, once over parsed opcodes and once over raw bytes. Text is first
 * matched against a pair of two-byte prefixes without regard to any network, and the decoder then
 * narrows that match to an address or an error. Decoding and encoding take their prefixes from the
 * same table, so a round trip on one network gives back the same address.
 */
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/prefix_match.hpp"

#include <algorithm>

#include "platform/base58.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"

namespace dravo_transparent {

std::string TransparentAddress::debug() const {
  return std::string(kind == Kind::PublicKeyHash ? "PublicKeyHash" : "ScriptHash") + "(\"" +
         platform::hex_encode(hash) + "\")";
}

std::string Script::debug() const { return "Script(\"" + platform::hex_encode(bytes) + "\")"; }

// Items that fail to parse are printed in place as Err entries, and a bad opcode still counts as a
// parsed item, so the output shows how far the script could be read.
std::string Script::pretty_debug() const {
  std::string out = "Script([";
  bool first = true;
  for (const auto& item : script_items_and_errors(bytes)) {
    if (!first) out += ", ";
    first = false;
    if (!item.ok()) {
      out += "Err(" + item.error().debug() + ")";
      continue;
    }
    const auto& v = item.value().item;
    out += std::holds_alternative<Opcode>(v) ? "Ok(Good(" + std::get<Opcode>(v).debug() + "))"
                                             : "Ok(Bad(" + std::get<BadOpcodeKind>(v).debug() + "))";
  }
  return out + "])";
}

std::array<std::uint8_t, 20> hash160(std::span<const std::uint8_t> data) { return platform::hash160(data); }

TransparentAddress pubkey_to_p2pkh_hash(std::span<const std::uint8_t, 33> compressed) {
  return TransparentAddress::public_key_hash(platform::hash160(compressed));
}

std::vector<Opcode> transparent_address_script(const TransparentAddress& a) {
  auto push = push_value_from_bytes(a.hash);
  // A 20-byte hash fits in a single push, so failure here is a broken internal assumption and
  // panics instead of becoming an error for the caller.
  if (!push) platform::panic("short enough");
  if (a.kind == TransparentAddress::Kind::PublicKeyHash)
    return {Opcode::operation(op::OP_DUP), Opcode::operation(op::OP_HASH160), Opcode::push_value(*push),
            Opcode::operation(op::OP_EQUALVERIFY), Opcode::operation(op::OP_CHECKSIG)};
  return {Opcode::operation(op::OP_HASH160), Opcode::push_value(*push), Opcode::operation(op::OP_EQUAL)};
}

Script transparent_address_script_bytes(const TransparentAddress& a) {
  return Script{serialize_items(transparent_address_script(a))};
}

// Script classes other than the two address forms, multisig among them, give nullopt. The copy
// into the fixed array relies on the classifier reporting a 20-byte hash for both accepted kinds.
std::optional<TransparentAddress> script_pubkey_address(std::span<const Opcode> items) {
  auto c = classify_script(items);
  if (!c || (c->kind != ScriptClass::Kind::PubKeyHash && c->kind != ScriptClass::Kind::ScriptHash)) return std::nullopt;
  std::array<std::uint8_t, 20> h;
  std::copy(c->hash.begin(), c->hash.end(), h.begin());
  return c->kind == ScriptClass::Kind::PubKeyHash ? TransparentAddress::public_key_hash(h)
                                                  : TransparentAddress::script_hash(h);
}

std::optional<TransparentAddress> address_from_script(std::span<const std::uint8_t> s) {
  std::array<std::uint8_t, 20> h;
  // The size is tested first so that the indexing stays in range. The 25 bytes are two opcodes,
  // the length byte 0x14, the hash at offsets 3 to 22, and two closing opcodes.
  if (s.size() == 25 && s[0] == op::OP_DUP && s[1] == op::OP_HASH160 && s[2] == 0x14 && s[23] == op::OP_EQUALVERIFY &&
      s[24] == op::OP_CHECKSIG) {
    std::copy(s.begin() + 3, s.begin() + 23, h.begin());
    return TransparentAddress::public_key_hash(h);
  }
  // Here the layout is 2 + 20 + 1 = 23 bytes, so the hash starts one byte earlier, at offset 2.
  if (s.size() == 23 && s[0] == op::OP_HASH160 && s[1] == 0x14 && s[22] == op::OP_EQUAL) {
    std::copy(s.begin() + 2, s.begin() + 22, h.begin());
    return TransparentAddress::script_hash(h);
  }
  return std::nullopt;
}

std::string TransparentDecodeError::message() const {
  return kind == Kind::Base58 ? "invalid Base58Check encoding" : "not a transparent address: " + text;
}

namespace {
struct Prefixes {
  TransparentPrefix p2pkh, p2sh;
};
// Every kind other than Main shares the second pair. Three of the four prefixes begin with 0x1C,
// so both bytes must be compared to tell them apart.
Prefixes prefixes(const dravo_protocol::WalletNetwork& n) {
  if (n.kind() == dravo_protocol::WalletNetwork::Kind::Main) return {{0x1C, 0xB8}, {0x1C, 0xBD}};
  return {{0x1D, 0x25}, {0x1C, 0xBA}};
}

// Base58 decoding is quadratic in the length; transparent addresses are 35 characters.
constexpr std::size_t kMaxAddressText = 1023;

bool starts_with(const std::vector<std::uint8_t>& payload, const TransparentPrefix& prefix) {
  return payload.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), payload.begin());
}

// The caller must have checked that the payload is 22 bytes long, because everything after the two
// prefix bytes is copied into the 20-byte hash.
PrefixMatch hash_after_prefix(PrefixMatch::Kind kind, const std::vector<std::uint8_t>& payload) {
  PrefixMatch m{kind, {}};
  std::copy(payload.begin() + 2, payload.end(), m.hash.begin());
  return m;
}
}  // namespace

std::optional<TransparentAddress> PrefixMatch::address() const {
  if (kind == Kind::PublicKeyHash) return TransparentAddress::public_key_hash(hash);
  if (kind == Kind::ScriptHash) return TransparentAddress::script_hash(hash);
  return std::nullopt;
}

PrefixMatch match_transparent_prefixes(const TransparentPrefix& p2pkh, const TransparentPrefix& p2sh,
                                       std::string_view text) {
  using K = PrefixMatch::Kind;
  // Over-long text is reported exactly like malformed Base58, so callers cannot tell the two
  // apart.
  if (text.size() > kMaxAddressText) return PrefixMatch{K::Base58Error, {}};
  auto payload = platform::base58check_decode(text);
  if (!payload) return PrefixMatch{K::Base58Error, {}};
  constexpr std::size_t kLength = 2 + 20;
  // A payload with this prefix but the wrong length is Foreign at once, without trying the script
  // prefix. If a caller passes two equal prefixes, the public-key kind therefore wins.
  if (starts_with(*payload, p2pkh))
    return payload->size() == kLength ? hash_after_prefix(K::PublicKeyHash, *payload) : PrefixMatch{K::Foreign, {}};
  if (starts_with(*payload, p2sh) && payload->size() == kLength) return hash_after_prefix(K::ScriptHash, *payload);
  return PrefixMatch{K::Foreign, {}};
}

platform::Result<TransparentAddress, TransparentDecodeError> decode_transparent_address(
    const dravo_protocol::WalletNetwork& network, std::string_view text) {
  using K = TransparentDecodeError::Kind;
  const auto p = prefixes(network);
  const PrefixMatch m = match_transparent_prefixes(p.p2pkh, p.p2sh, text);
  if (m.kind == PrefixMatch::Kind::Base58Error) return platform::err(TransparentDecodeError{K::Base58, {}});
  // Only a Foreign match gets past this line. An address of another network ends there too: a
  // payload starting 0x1C 0xB8 matches neither 0x1D 0x25 nor 0x1C 0xBA, so it is well-formed
  // Base58Check but not transparent for a non-Main network.
  if (auto a = m.address()) return *a;
  return platform::err(TransparentDecodeError{K::NotTransparent, std::string(text)});
}

std::string encode_transparent_address(const TransparentAddress& a, const dravo_protocol::WalletNetwork& network) {
  const auto p = prefixes(network);
  const TransparentPrefix& pre = a.kind == TransparentAddress::Kind::PublicKeyHash ? p.p2pkh : p.p2sh;
  std::vector<std::uint8_t> b{pre[0], pre[1]};
  b.insert(b.end(), a.hash.begin(), a.hash.end());
  return platform::base58check_encode(b);
}

}  // namespace dravo_transparent
