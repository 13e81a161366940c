// Reading BTC spends: the rights section, the token bundle and their effects, and the token-pools hashes
// that bind a bundle's signatures.
#include <algorithm>
#include <cstring>
#include <set>

#include "btc_spend/internal.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

namespace brelm_token_primitives {
namespace {

namespace bse = btc_spend_error;

// There is no bounds check: `at` must leave 32 bytes. The offsets used below, 0, 32 and 64, do so.
Bytes32 slice32(const DepositRightPublicBytes& p, std::size_t at) {
  Bytes32 out;
  std::memcpy(out.data(), p.data() + at, 32);
  return out;
}

// The 85 bytes every token-pools hash begins with, absorbed once.
const platform::Sha256& token_pools_prefix() {
  // The tag's 20 bytes, one zero byte and 64 hex digits of the genesis hash make the 85. Callers
  // copy this state and never update it, so sharing it between threads needs no lock.
  static const platform::Sha256 prefix = [] {
    platform::Sha256 h;
    constexpr std::string_view kTag = "BRELM/token-pools/v1";
    h.update(kTag.data(), kTag.size());
    const std::uint8_t zero = 0;
    h.update(&zero, 1);
    const std::string genesis = platform::hex_encode(brelm_zavi::builtin_btc_policy().chain_genesis_hash);
    h.update(genesis.data(), genesis.size());
    return h;
  }();
  return prefix;
}

// One template serves both the builder's unsigned bundle and the bundle read back, so the two
// sides cannot drift apart in what they hash.
template <class A>
platform::Result<Bytes32, BtcSpendError> sighash_of(const Bytes32& first, const tesmara::Bundle<A>& bundle) {
  const auto txid = tesmara::tesmara_bundle_txid_digest(bundle, true);
  if (!txid) return platform::err(bse::NoTransactionIdDigest{});
  const Bytes32 anchor = bundle.anchor().to_bytes();
  const std::span<const std::uint8_t> items[] = {first, *txid, anchor};
  return token_pools_hash("Harvenel/sighash", items);
}

}  // namespace

Bytes32 BtcSpendRight::root() const { return slice32(public_values, 0); }
Bytes32 BtcSpendRight::nullifier() const { return slice32(public_values, 32); }
Bytes32 BtcSpendRight::value_commitment() const { return slice32(public_values, 64); }

Bytes32 token_pools_hash(std::string_view domain, std::span<const std::span<const std::uint8_t>> items) {
  // Copies the shared prefix state, so hashing here leaves the original untouched.
  platform::Sha256 h = token_pools_prefix();
  h.update(domain.data(), domain.size());
  for (const auto item : items) {
    std::uint8_t len[8];
    const std::uint64_t n = item.size();
    // Each item is preceded by its length in eight bytes, low byte first; 32 becomes 20 followed
    // by seven zero bytes. Without it, the items "ab", "c" and "a", "bc" would hash alike.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(n >> (8 * i));
    h.update(len, 8);
    h.update(item);
  }
  return h.finalize();
}

platform::Result<Bytes32, BtcSpendError> harvenel_spend_sighash(const Bytes32& first,
                                                                const tesmara::Bundle<tesmara::EffectsOnly>& bundle) {
  return sighash_of(first, bundle);
}
platform::Result<Bytes32, BtcSpendError> harvenel_spend_sighash(const Bytes32& first, const TokenBundle& bundle) {
  return sighash_of(first, bundle);
}

// All public values form one item in the order given, so two rights contribute 192 bytes and
// swapping them changes the digest. Builder and verifier must use the order of the serialised
// rights.
Bytes32 btc_payment_digest(const Bytes32& context, std::span<const DepositRightPublicBytes> rights) {
  std::vector<std::uint8_t> publics;
  publics.reserve(rights.size() * kDepositRightPublicSize);
  for (const auto& r : rights) publics.insert(publics.end(), r.begin(), r.end());
  const std::span<const std::uint8_t> items[] = {context, publics};
  return token_pools_hash("BTC/deposit-right-payment/v1", items);
}

// The returned proofs and rest are views into the caller's bytes, which must outlive them. Proofs
// are only located here, not verified.
platform::Result<BtcSpendRights, BtcSpendError> read_btc_spend_rights(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxBtcSpendSize) return platform::err(bse::OversizedSpend{});
  BtcSpendRights out;
  // Without the marker there are no rights and the whole input is the bundle. Empty input also
  // takes this path and is refused later by read_token_bundle.
  if (bytes.empty() || bytes[0] != kBtcRightsMarker) {
    out.rest = bytes;
    return out;
  }
  if (bytes.size() < 2) return platform::err(bse::MissingRightCount{});
  const std::size_t count = bytes[1];
  if (count == 0 || count > kMaxBtcSpendRights) return platform::err(bse::InvalidRightCount{});
  const std::size_t section = btc_rights_section_size(count);
  // Must come before the loop, since subspan does not check its range.
  if (bytes.size() < section) return platform::err(bse::TruncatedRights{});
  std::set<Bytes32> seen;
  for (std::size_t i = 0; i < count; ++i) {
    // Skips the marker and count bytes, then i fixed-size entries. Each entry is 96 public bytes,
    // two length bytes and the proof.
    const std::span<const std::uint8_t> entry = bytes.subspan(2 + i * kBtcSpendRightSize, kBtcSpendRightSize);
    BtcSpendRight right;
    std::copy_n(entry.begin(), kDepositRightPublicSize, right.public_values.begin());
    const std::size_t length = std::size_t{entry[96]} | std::size_t{entry[97]} << 8;
    // The length field carries no freedom: one value is accepted, so a right has a single valid
    // encoding.
    if (length != kDepositRightProofSize || !seen.insert(right.nullifier()).second)
      return platform::err(bse::NoncanonicalRight{});
    right.proof = entry.subspan(98);
    out.rights.push_back(right);
  }
  out.rest = bytes.subspan(section);
  return out;
}

platform::Result<TokenBundle, BtcSpendError> read_token_bundle(std::span<const std::uint8_t> bytes) {
  // A separate reader looks at the count first, so the exact size can be tested before any action
  // is parsed. The real read then starts again from the first byte.
  tesmara::ByteReader counter(bytes);
  auto count = tesmara::read_compact_size(counter);
  if (!count.ok()) return platform::err(bse::BundleEncoding{count.error().to_string()});
  if (*count == 0 || *count > kMaxTokenActions) return platform::err(bse::InvalidActionCount{});
  // Equality, not a minimum: it refuses truncated and padded input, and a count written in a
  // longer form than the size formula assumes.
  if (bytes.size() != token_bundle_size(*count)) return platform::err(bse::NoncanonicalBundleSize{});
  tesmara::ByteReader r(bytes);
  auto bundle = tesmara::tesmara_bundle_read(r, tesmara::BundleVersion::harvenel_v3());
  if (!bundle.ok()) return platform::err(bse::BundleEncoding{tesmara::action_read_error_text(bundle.error())});
  if (!*bundle) return platform::err(bse::EmptyBundle{});
  const tesmara::Flags flags = (*bundle)->flags();
  const bool all_flags = flags.spends_enabled && flags.outputs_enabled && flags.cross_address_enabled;
  // Beyond parsing, a bundle must use up all its bytes, have all three flags set and be of the one
  // accepted version.
  if (r.remaining() != 0 || !all_flags || (*bundle)->bundle_version() != tesmara::BundleVersion::harvenel_v3())
    return platform::err(bse::UnexpectedBundleShape{});
  return std::move(**bundle);
}

platform::Result<TokenBundleEffects, BtcSpendError> token_bundle_effects(const TokenBundle& bundle) {
  TokenBundleEffects out;
  std::set<Bytes32> seen;
  for (const auto& a : bundle.actions()) {
    const Bytes32 nf = a.nf.to_bytes();
    // Catches a repeat within this bundle only; it does not look at nullifiers spent elsewhere.
    if (!seen.insert(nf).second) return platform::err(bse::DuplicateNullifier{});
    out.nullifiers.push_back(nf);
    // Filled in the same pass as the nullifiers, so entry i of both lists comes from action i.
    out.note_commitments.push_back(a.cmx.to_bytes());
  }
  out.anchor = bundle.anchor().to_bytes();
  out.value_balance = bundle.value_balance();
  return out;
}

BtcSpendEffects detail::spend_effects(std::span<const BtcSpendRight> rights, TokenBundleEffects bundle) {
  BtcSpendEffects out;
  for (const auto& r : rights) {
    BtcRightEffect e;
    // Keeps the root and the nullifier, the first 64 of the 96 bytes. The value commitment matters
    // for the binding key but is not an effect.
    std::copy_n(r.public_values.begin(), 64, e.begin());
    out.rights.push_back(e);
  }
  out.nullifiers = std::move(bundle.nullifiers);
  out.note_commitments = std::move(bundle.note_commitments);
  out.anchor = bundle.anchor;
  out.value_balance = bundle.value_balance;
  return out;
}

// Checks the encoding and the duplicates within each part, but verifies no proof or signature, so
// success does not mean that the spend is valid.
platform::Result<BtcSpendEffects, BtcSpendError> read_btc_spend_effects(std::span<const std::uint8_t> bytes) {
  BRELM_TRY(rights, read_btc_spend_rights(bytes));
  BRELM_TRY(bundle, read_token_bundle(rights.rest));
  BRELM_TRY(effects, token_bundle_effects(bundle));
  return detail::spend_effects(rights.rights, std::move(effects));
}

platform::Result<PrivatePoolProofContents, BtcSpendError> read_private_pool_payload(
    std::span<const std::uint8_t> proof) {
  BRELM_TRY(effects, read_btc_spend_effects(proof));
  PrivatePoolProofContents out;
  out.nullifiers = std::move(effects.nullifiers);
  // Each right becomes a 64-byte vector, root then nullifier, in the order of the rights section.
  for (const auto& r : effects.rights) out.deposit_rights.emplace_back(r.begin(), r.end());
  out.note_commitments = std::move(effects.note_commitments);
  out.anchor = effects.anchor;
  out.value_balance = effects.value_balance;
  return out;
}

}  // namespace brelm_token_primitives
