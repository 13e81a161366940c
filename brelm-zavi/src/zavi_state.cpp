/*
 * Checks a Bitcoin policy and builds the state that moves through a fixed series of installs.
 * install_electrum_epoch creates the ZaviState; plain deposits, the receiver directory, the
 * multisig reserve and the deposit right are then added in that order, and an install is refused
 * if its predecessor is absent or it has already run. Each digest hashes in the ones before it, so
 * the deposit right's digest commits to the policy and the whole series. Installs on an existing
 * state finish their checks before the first write, so a refusal leaves the state as it was.
 * spv_v2_context_at hands out the final digest once its height is reached.
 */
#include "brelm_zavi/zavi_state.hpp"

#include "brelm_zavi/ed25519.hpp"

namespace brelm_zavi {
namespace {

platform::Err<BtcSpvError> policy_error() { return platform::err(BtcSpvError::of(BtcSpvError::Kind::Policy)); }

// Binds an Electrum registration to one policy, one activation height and one header bootstrap; a
// change in any of them gives another context and so another registration.
Hash32 epoch_context_digest(const BtcPolicy& policy, std::uint32_t activation, const Hash32& bootstrap_commitment) {
  const Hash32 id = btc_policy_id(policy);
  const auto a = le32(activation);
  return zavi_tagged_hash("spv-electrum-epoch-context-v1", {id, a, bootstrap_commitment});
}

}  // namespace

bool btc_policy_is_valid(const BtcPolicy& p) {
  if (p.activation_height == 0 || p.threshold == 0) return false;
  if (p.chain_genesis_hash == Hash32{} || p.bitcoin_genesis_hash == Hash32{} || p.policy_commitment == Hash32{})
    return false;
  if (p.chain_genesis_hash == p.bitcoin_genesis_hash) return false;
  // Strict ascending order rules out duplicate keys and leaves one accepted order for a set of
  // three, so the same keys cannot produce two policy ids.
  if (!(p.policy_keys[0] < p.policy_keys[1] && p.policy_keys[1] < p.policy_keys[2])) return false;
  for (const auto& k : p.policy_keys)
    if (!ed25519_public_key_is_valid_vartime(k)) return false;
  return true;
}

Hash32 btc_policy_id(const BtcPolicy& p) {
  const auto a = le32(p.activation_height), t = le32(p.threshold);
  return zavi_tagged_hash("policy-2-of-3", {p.chain_genesis_hash, p.bitcoin_genesis_hash, a, p.policy_commitment, t,
                                            p.policy_keys[0], p.policy_keys[1], p.policy_keys[2]});
}

Hash32 private_pool_id_for(const BtcPolicy& policy) {
  const Hash32 id = btc_policy_id(policy);
  const auto one = le32(1);
  const auto tag = zavi_tag(0x05);
  return zavi_tagged_hash("private-pool-v5/Harvenel-v3", {id, one, tag});
}

// The validity check happens here and install_electrum_epoch does not repeat it, so a
// CompiledBtcPolicy should come from this function.
platform::Result<CompiledBtcPolicy, BtcSpvError> compile_btc_policy(const BtcPolicy& policy) {
  if (!btc_policy_is_valid(policy)) return policy_error();
  CompiledBtcPolicy c;
  c.policy = policy;
  return c;
}

platform::Result<ZaviState, BtcSpvError> install_electrum_epoch(const CompiledBtcPolicy& first, std::uint32_t a,
                                                                const ExtendedKey& key,
                                                                const BitcoinHeaderBootstrap& bootstrap,
                                                                std::uint32_t f, std::uint32_t n, std::uint32_t i) {
  auto chain = bootstrap_header_chain(bootstrap);
  // Whatever rule the bootstrap breaks, the caller sees the single kind BitcoinHeaders.
  if (!chain.ok()) return platform::err(BtcSpvError::of(BtcSpvError::Kind::BitcoinHeaders));
  const Hash32 context = epoch_context_digest(first.policy, a, chain->bootstrap_commitment);
  auto registration = electrum_registration(context, key, f, n, i);
  if (!registration.ok()) return platform::err(registration.error());
  if (a < first.policy.activation_height) return policy_error();
  const std::uint32_t tip = best_bitcoin_header(*chain).height;
  // With the tip at the largest 32-bit height, tip + 1 would wrap to 0 and the comparison below
  // would let any first height through.
  if (tip == 0xFFFF'FFFFu) return policy_error();
  // The epoch may start no earlier than the block after the bootstrap tip: with a tip of 300,000,
  // f must be at least 300,001.
  if (registration->epoch_context != epoch_context_digest(first.policy, a, chain->bootstrap_commitment) || f < tip + 1)
    return policy_error();
  ZaviState s;
  s.first = first;
  // The chain is moved out here, so the context and the tip height have to be taken before this
  // line.
  s.headers = std::move(chain).value();
  s.electrum = ElectrumEpoch{registration->commitment, context, f, registration->end_bitcoin_height, i, a, tip + 1};
  return s;
}

SpvStatus install_plain_deposits_epoch(ZaviState& s, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                       const Hash32& quote_key) {
  if (s.plain || a < s.electrum.spv_activation_height) return policy_error();
  if (b < std::max<std::uint32_t>(227'931, s.electrum.first_height_after_bootstrap)) return policy_error();
  // Electrum indexes use 16,665 slots per block height. Ten blocks starting from index 5 end at 10
  // * 16,665 + 5 = 166,655, and plain deposits may start at that index but not below it, which
  // keeps the two ranges apart.
  const std::uint32_t electrum_end =
      (s.electrum.end_bitcoin_height - s.electrum.first_bitcoin_height) * 16'665u + s.electrum.first_index;
  if (c < electrum_end) return policy_error();
  // The range is half-open, so c == d would be empty. An end of at most 2^31 keeps its indexes
  // below the hardened range of BIP 32.
  if (c >= d || d > 0x8000'0000u) return policy_error();
  if (!ed25519_public_key_is_valid_vartime(quote_key)) return policy_error();
  const auto la = le32(a), lb = le32(b), lc = le32(c), ld = le32(d), two = le32(2);
  PlainDepositsEpoch e;
  e.digest = zavi_tagged_hash("spv-plain-deposits-epoch-v4", {s.electrum.registration_digest, la, lb, lc, ld, quote_key, two});
  e.quote_key = quote_key;
  e.activation_height = a;
  e.first_bitcoin_height = b;
  e.first_index = c;
  e.end_index = d;
  s.plain = e;
  return {};
}

SpvStatus install_funded_receiver_directory(ZaviState& s) {
  // The plain range must straddle 2,100,000,000, because the directory takes its upper part: a
  // plain end of 2^31 leaves 47,483,648 indexes. The directory activates at height 1, so the plain
  // epoch may not activate later than that.
  if (!s.plain || s.plain->end_index <= 2'100'000'000u || s.plain->activation_height > 1 ||
      s.plain->first_index >= 2'100'000'000u || s.directory)
    return policy_error();
  const auto one = le32(1), first = le32(2'100'000'000u), end = le32(s.plain->end_index), zero = le32(0);
  FundedReceiverDirectory dir;
  dir.digest = zavi_tagged_hash("spv-funded-receiver-directory-v1", {s.plain->digest, one, first, end, zero});
  dir.activation_height = 1;
  dir.first_index = 2'100'000'000u;
  dir.end_index = s.plain->end_index;
  dir.word = 0;
  dir.next_free_index = s.plain->end_index;
  s.directory = std::move(dir);
  return {};
}

SpvStatus install_private_multisig_reserve(ZaviState& s, std::uint32_t a, std::uint32_t b, const Hash32& previous,
                                           const ReserveDescriptor& descriptor) {
  if (!s.directory || !s.plain || s.reserve) return policy_error();
  // Requiring b to exceed the bootstrap height also guarantees b >= 1, so b - 1 below cannot wrap.
  if (a < s.directory->activation_height || b < s.plain->first_bitcoin_height || previous == Hash32{} ||
      s.headers.bootstrap_height >= b)
    return policy_error();
  // The hash is compared only when the active chain has a header at b - 1. Otherwise it is taken
  // as given and still enters the policy id.
  if (auto at = active_bitcoin_header_at(s.headers, b - 1); at && at->hash != previous) return policy_error();
  PrivateMultisigReserve r;
  r.descriptor = descriptor;
  r.descriptor_commitment = reserve_descriptor_commitment(descriptor);
  const auto la = le32(a), lb = le32(b);
  r.policy_id = zavi_tagged_hash("spv-private-multisig-2of3-v2",
                                 {s.plain->digest, s.directory->digest, la, lb, previous, r.descriptor_commitment});
  r.previous_bitcoin_hash = previous;
  r.activation_height = a;
  r.first_bitcoin_height = b;
  s.reserve = std::move(r);
  return {};
}

SpvStatus install_deposit_right_on_payment(ZaviState& s, std::uint32_t a) {
  if (!s.reserve || a < s.reserve->activation_height || s.deposit_right.installed) return policy_error();
  const Hash32 id = btc_policy_id(s.first.policy);
  const auto la = le32(a);
  const auto tag = zavi_tag(0x08);
  s.deposit_right.installed = true;
  s.deposit_right.activation_height = a;
  s.deposit_right.digest = zavi_tagged_hash("spv-deposit-right-on-payment-v1", {id, s.reserve->policy_id, la, tag});
  return {};
}

platform::Result<Hash32, BtcSpvError> spv_v2_context_at(const ZaviState& s, std::uint32_t height) {
  // Not installed and not yet active give the same Inactive error. The activation height itself
  // already counts as active.
  if (!s.deposit_right.installed || height < s.deposit_right.activation_height)
    return platform::err(BtcSpvError::of(BtcSpvError::Kind::Inactive));
  return s.deposit_right.digest;
}

bool spv_v2_active_at(const ZaviState& s, std::uint32_t height) { return spv_v2_context_at(s, height).ok(); }

}  // namespace brelm_zavi
