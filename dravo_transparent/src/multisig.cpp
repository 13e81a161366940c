/*
 * Handles k-of-n multisig viewing keys, from construction and byte encoding down to redeem scripts
 * and P2SH addresses. Full and incoming keys share one writer and one reader and differ in the
 * suffix inside a policy template, which also records the threshold and key count. A full key
 * yields an external incoming key, from which each address index gives a script. Keys are sorted
 * once when the incoming key is derived and again for every script, so the order in which
 * cosigners were listed does not affect the addresses.
 */
#include "dravo_transparent/multisig.hpp"

#include <algorithm>

#include "dravo_encoding/compact_size.hpp"
#include "dravo_protocol/memo.hpp"

namespace dravo_transparent {

using platform::err;
using MK = MultisigKeyError::Kind;

std::string MultisigKeyError::message() const {
  switch (kind) {
    case MK::NoKeys: return "a multisignature key needs at least one cosigner key";
    case MK::TooManyKeys: return "a multisignature key holds at most 15 cosigner keys";
    case MK::InvalidThreshold: return "the threshold must be between 1 and the number of cosigner keys";
    case MK::Decoding: return "invalid multisignature key encoding";
  }
  return "";
}

namespace {

// The key count is tested first, so a threshold error always refers to an acceptable number of
// keys. A threshold equal to the count is allowed.
platform::Status<MultisigKeyError> check_shape(std::uint8_t k, std::size_t n) {
  if (n == 0) return err(MultisigKeyError{MK::NoKeys});
  if (n > kMaxMultisigKeys) return err(MultisigKeyError{MK::TooManyKeys});
  if (k == 0 || n < k) return err(MultisigKeyError{MK::InvalidThreshold});
  return {};
}

template <class Key>
std::vector<std::uint8_t> to_bytes(std::uint8_t k, const NonEmptyKeys<Key>& keys, std::string_view suffix) {
  const std::string tmpl = multisig_wallet_policy_template(k, keys.size(), suffix);
  std::vector<std::uint8_t> out;
  if (!dravo_encoding::write_compact_size(out, tmpl.size()).ok() ||
      !dravo_encoding::write_compact_size(out, keys.size()).ok())
    platform::panic("writing to a Vec cannot fail");
  // Both lengths were written next to each other, so the template is inserted after the first one,
  // at offset 1 in the two-key example, which pushes the key count behind it.
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(dravo_encoding::compact_size_len(tmpl.size())), tmpl.begin(),
             tmpl.end());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto b = keys[i].to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

struct Read {
  std::uint8_t threshold;
  std::vector<platform::ExtendedPublicKey> keys;
};

// Every failure gives the same Decoding error, whichever part of the input was wrong. The
// threshold is not stored as a separate field, so it has to be read out of the template text.
platform::Result<Read, MultisigKeyError> from_bytes(std::span<const std::uint8_t> b, std::string_view suffix) {
  const MultisigKeyError bad{MK::Decoding};
  std::size_t pos = 0;
  auto len = dravo_encoding::read_compact_size(b, pos);
  if (!len.ok() || len.value() > b.size() - pos) return err(bad);
  const auto tmpl_bytes = b.subspan(pos, len.value());
  if (dravo_protocol::utf8_valid_prefix(tmpl_bytes) != tmpl_bytes.size()) return err(bad);
  const std::string tmpl(tmpl_bytes.begin(), tmpl_bytes.end());
  pos += len.value();
  auto n = dravo_encoding::read_compact_size(b, pos);
  if (!n.ok() || b.size() - pos != 65 * n.value()) return err(bad);
  Read r{0, {}};
  for (std::uint64_t i = 0; i < n.value(); ++i) {
    const auto entry = b.subspan(pos + 65 * i, 65);
    if (!platform::secp256k1_compressed_key_valid(entry.subspan(32, 33))) return err(bad);
    r.keys.push_back(account_level_public_key(entry.subspan<0, 32>(), entry.subspan<32, 33>()));
  }
  static constexpr std::string_view kPrefix = "sh(sortedmulti(";
  if (tmpl.size() < kPrefix.size() || !tmpl.starts_with(kPrefix)) return err(bad);
  std::string_view t = std::string_view(tmpl).substr(kPrefix.size());
  // The threshold is the text between the prefix and the first comma. If there is no comma the
  // whole remainder is taken, and the digit checks below reject it.
  t = t.substr(0, t.find(','));
  // A plus sign gets through the number parsing but not the whole function: "+2" reads as 2, and
  // the template rebuilt at the end has no plus, so the comparison fails. Leading zeros such as
  // "02" are refused the same way.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  // Three digits are enough for any value up to 255 and keep the accumulation below far from
  // overflow.
  if (t.empty() || t.size() > 3) return err(bad);
  unsigned v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return err(bad);
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // This has to come before the narrowing cast, which would otherwise turn 300 into 44.
  if (v == 0 || v > 255) return err(bad);
  r.threshold = static_cast<std::uint8_t>(v);
  if (!check_shape(r.threshold, r.keys.size()).ok()) return err(bad);
  if (multisig_wallet_policy_template(r.threshold, r.keys.size(), suffix) != tmpl) return err(bad);
  return r;
}

}  // namespace

platform::Result<MultisigFullViewingKey, MultisigKeyError> multisig_fvk_new(std::uint8_t threshold,
                                                                            std::vector<TransparentAccountPubKey> keys) {
  // The shape is checked before the vector is moved, so the non-empty container below always
  // receives at least one key.
  BRELM_TRY_VOID(check_shape(threshold, keys.size()));
  return MultisigFullViewingKey{threshold, NonEmptyKeys<TransparentAccountPubKey>::from_vector(std::move(keys))};
}

std::string multisig_wallet_policy_template(std::uint8_t k, std::size_t n, std::string_view suffix) {
  std::string s = "sh(sortedmulti(" + std::to_string(k);
  for (std::size_t i = 0; i < n; ++i) {
    s += ",@" + std::to_string(i);
    s += suffix;
  }
  s += "))";
  return s;
}

std::vector<std::uint8_t> multisig_fvk_to_bytes(const MultisigFullViewingKey& key) {
  return to_bytes(key.threshold, key.keys, "/**");
}
std::vector<std::uint8_t> multisig_ivk_to_bytes(const MultisigIncomingViewingKey& key) {
  return to_bytes(key.threshold, key.keys, "/*");
}

platform::Result<MultisigFullViewingKey, MultisigKeyError> multisig_fvk_from_bytes(std::span<const std::uint8_t> b) {
  auto r = from_bytes(b, "/**");
  if (!r.ok()) return err(r.error());
  std::vector<TransparentAccountPubKey> keys;
  for (const auto& x : r.value().keys) keys.push_back(TransparentAccountPubKey{x});
  // The reader has already checked the threshold and key count, so the key list cannot be empty
  // here.
  return MultisigFullViewingKey{r.value().threshold, NonEmptyKeys<TransparentAccountPubKey>::from_vector(std::move(keys))};
}

platform::Result<MultisigIncomingViewingKey, MultisigKeyError> multisig_ivk_from_bytes(std::span<const std::uint8_t> b) {
  auto r = from_bytes(b, "/*");
  if (!r.ok()) return err(r.error());
  std::vector<TransparentIncomingViewingKey> keys;
  for (const auto& x : r.value().keys) keys.push_back(TransparentIncomingViewingKey{x});
  return MultisigIncomingViewingKey{r.value().threshold,
                                    NonEmptyKeys<TransparentIncomingViewingKey>::from_vector(std::move(keys))};
}

// Derives the external scope of every cosigner key and keeps the threshold. One failed derivation
// fails the whole result, since leaving a cosigner out would change the scripts.
platform::Result<MultisigIncomingViewingKey, Bip32Error> multisig_derive_external_ivk(const MultisigFullViewingKey& key) {
  std::vector<TransparentIncomingViewingKey> children;
  for (std::size_t i = 0; i < key.keys.size(); ++i) {
    const auto& k = key.keys[i];
    // Each cosigner key is given the same account-level metadata, wherever it came from. The chain
    // code and public key, which alone determine the child, are kept.
    auto attributed = TransparentAccountPubKey{account_level_public_key(k.key.chain_code, k.key.public_key)};
    auto c = derive_transparent_external_ivk(attributed);
    if (!c.ok()) return err(c.error());
    children.push_back(c.value());
  }
  // Sorting makes the encoded incoming key independent of the order of cosigners in the full key.
  // The comparison covers all 65 bytes and so starts with the chain code, which means this is not
  // the key order used inside redeem scripts.
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.to_bytes() < b.to_bytes(); });
  return MultisigIncomingViewingKey{key.threshold,
                                    NonEmptyKeys<TransparentIncomingViewingKey>::from_vector(std::move(children))};
}

namespace {

// The sorted multisignature descriptor: the keys in BIP 67 order (ascending compressed form).
platform::Result<std::vector<std::array<std::uint8_t, 33>>, DescriptorError> sorted_multi(
    std::uint8_t threshold, std::vector<std::array<std::uint8_t, 33>> keys) {
  using DK = DescriptorError::Kind;
  const std::size_t n = keys.size();
  if (n == 0) return err(DescriptorError{DK::NoPubKeys, 0, threshold});
  if (n > 20) return err(DescriptorError{DK::TooManyPubKeys, n, threshold});
  if (threshold == 0 || threshold > n) return err(DescriptorError{DK::InvalidThreshold, n, threshold});
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

// Builds the script as threshold, public keys, key count, OP_CHECKMULTISIG. Failures panic because
// neither a derivation error nor a bad key shape is expected for a key that was built properly.
std::vector<Opcode> multisig_redeem_script_at(const MultisigIncomingViewingKey& key, NonHardenedChildIndex index) {
  constexpr std::string_view kUnreachable = "child numbers are non-hardened, chance of failure is around 2^-127";
  std::vector<std::array<std::uint8_t, 33>> derived;
  for (std::size_t i = 0; i < key.keys.size(); ++i) {
    auto c = platform::bip32_derive_public_child(key.keys[i].key, index.value());
    if (!c.ok()) platform::panic(kUnreachable);
    derived.push_back(c.value().public_key);
  }
  // Sorting has to follow the index step: child keys do not keep the order of their parents, so
  // the cosigner order in the script can differ from one index to the next.
  auto sorted = sorted_multi(key.threshold, std::move(derived));
  if (!sorted.ok()) platform::panic(kUnreachable);
  const auto& children = sorted.value();
  const std::size_t n = children.size();
  std::vector<Opcode> s;
  // Thresholds and counts are at most 15 here, so both are small-number pushes.
  s.push_back(Opcode::push_value(PushValue::small_value(static_cast<std::uint8_t>(0x50 + key.threshold))));
  for (const auto& c : children) s.push_back(Opcode::push_value(*push_value_from_bytes(c)));
  // Small-number opcodes start just above 0x50, so n = 3 gives 0x53, which is OP_3. The threshold
  // is encoded the same way.
  s.push_back(Opcode::push_value(PushValue::small_value(static_cast<std::uint8_t>(0x50 + n))));
  s.push_back(Opcode::operation(op::OP_CHECKMULTISIG));
  return s;
}

TransparentAddress multisig_address_at(const MultisigIncomingViewingKey& key, NonHardenedChildIndex index) {
  const auto redeem = serialize_items(multisig_redeem_script_at(key, index));
  const auto a = TransparentAddress::script_hash(hash160(redeem));
  // Builds the locking script for the new address and parses it back as a self-check, which panics
  // if the script is not recognized as an address.
  if (!script_pubkey_address(transparent_address_script(a))) platform::panic("valid");
  return a;
}

}  // namespace dravo_transparent
