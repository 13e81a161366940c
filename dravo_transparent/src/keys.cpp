/*
 * Derives transparent keys along a BIP 44 path: hardened steps for purpose, coin type and account,
 * then non-hardened steps for scope and address index. The first three steps need the seed, while
 * the last two work from either the private or the public account key and lead to matching keys.
 * Account and scope public keys share a 65-byte form that omits their position in the tree, so
 * parsing fills that in with fixed values. Two outgoing viewing keys are also derived from the
 * account public key. Derivation errors are passed up as Bip32Error, except in the search for a
 * default address.
 */
#include "dravo_transparent/keys.hpp"

#include <algorithm>

#include "platform/secure.hpp"

namespace dravo_transparent {

using platform::err;
using B = Bip32Error::Kind;

// These values are used directly as child numbers below the account key, so changing one would
// change every address and key derived in that scope.
const TransparentKeyScope TransparentKeyScope::EXTERNAL{0};
const TransparentKeyScope TransparentKeyScope::INTERNAL{1};
const TransparentKeyScope TransparentKeyScope::EPHEMERAL{2};

std::optional<TransparentKeyScope> TransparentKeyScope::custom(std::uint32_t v) {
  // Child numbers from 2^31 upwards are hardened and cannot be derived from a public key, so
  // 0x7FFFFFFF is the largest scope allowed.
  if (v >= 0x80000000u) return std::nullopt;
  return TransparentKeyScope(v);
}

std::string TransparentKeyScope::debug() const {
  switch (v_) {
    case 0: return "TransparentKeyScope::EXTERNAL";
    case 1: return "TransparentKeyScope::INTERNAL";
    case 2: return "TransparentKeyScope::EPHEMERAL";
    default: return "TransparentKeyScope(" + std::to_string(v_) + ")";
  }
}

namespace {
// The chain code fills bytes 0 to 31 and the compressed key bytes 32 to 64. Depth, parent
// fingerprint and child number are not stored.
std::array<std::uint8_t, 65> bytes_of(const platform::ExtendedPublicKey& k) {
  std::array<std::uint8_t, 65> out;
  std::copy(k.chain_code.begin(), k.chain_code.end(), out.begin());
  std::copy(k.public_key.begin(), k.public_key.end(), out.begin() + 32);
  return out;
}

platform::Result<platform::ExtendedPublicKey, Bip32Error> key_from_bytes(std::span<const std::uint8_t, 65> b) {
  // Only the public key part can be invalid; the chain code is accepted with any value.
  if (!platform::secp256k1_compressed_key_valid(b.subspan(32, 33))) return err(Bip32Error{B::Crypto});
  return account_level_public_key(b.subspan<0, 32>(), b.subspan<32, 33>());
}

std::uint32_t child_number(TransparentKeyScope s) {
  // The constructors should already exclude hardened numbers, so this panics instead of letting
  // such a number reach public derivation.
  if (s.value() >= 0x80000000u) platform::panic("TransparentKeyScope is correct by construction");
  return s.value();
}

std::uint32_t child_number(NonHardenedChildIndex i) {
  if (i.value() >= 0x80000000u) platform::panic("NonHardenedChildIndex is correct by construction");
  return i.value();
}
}  // namespace

std::array<std::uint8_t, 65> TransparentAccountPubKey::to_bytes() const { return bytes_of(key); }
std::array<std::uint8_t, 65> TransparentIncomingViewingKey::to_bytes() const { return bytes_of(key); }

platform::ExtendedPublicKey account_level_public_key(std::span<const std::uint8_t, 32> chain_code,
                                                     std::span<const std::uint8_t, 33> public_key) {
  platform::ExtendedPublicKey k;
  std::copy(chain_code.begin(), chain_code.end(), k.chain_code.begin());
  std::copy(public_key.begin(), public_key.end(), k.public_key.begin());
  // The 65-byte form has no position data, so every rebuilt key claims to be hardened child 0 at
  // depth 3. A key of account 5, or a scope-level key, therefore comes back with different
  // metadata. Child keys depend only on the chain code, the key and the index, so the addresses
  // below it stay the same.
  k.depth = 3;
  k.parent_fingerprint = {0xFF, 0xFF, 0xFF, 0xFF};
  k.child_number = platform::kBip32Hardened;
  return k;
}

// Follows m/44'/coin'/account', with the coin type taken from the network, so one seed gives
// separate accounts for networks whose coin types differ.
platform::Result<TransparentAccountPrivKey, Bip32Error> account_priv_key_from_seed(
    const dravo_protocol::WalletNetwork& network, std::span<const std::uint8_t> seed, std::uint32_t account) {
  auto master = platform::bip32_master_key(seed);
  if (!master.ok()) return err(master.error());
  auto purpose = platform::bip32_derive_private_child(master.value(), platform::kBip32Hardened | 44);
  if (!purpose.ok()) return err(purpose.error());
  auto coin = platform::bip32_derive_private_child(purpose.value(), platform::kBip32Hardened | network.coin_type());
  if (!coin.ok()) return err(coin.error());
  // The hardened bit is added with OR, so without this check 0x80000005 would silently yield the
  // same key as account 5. The test comes after the coin step, so a failure in the earlier
  // derivations is reported first.
  if (account >= platform::kBip32Hardened) return err(Bip32Error{B::ChildNumber});
  auto acct = platform::bip32_derive_private_child(coin.value(), platform::kBip32Hardened | account);
  if (!acct.ok()) return err(acct.error());
  return TransparentAccountPrivKey{std::move(acct).value()};
}

TransparentAccountPubKey to_account_pubkey(const TransparentAccountPrivKey& key) {
  return TransparentAccountPubKey{platform::bip32_public_key(key.key)};
}

platform::Result<TransparentAccountPubKey, Bip32Error> account_pubkey_from_bytes(std::span<const std::uint8_t, 65> b) {
  auto k = key_from_bytes(b);
  if (!k.ok()) return err(k.error());
  return TransparentAccountPubKey{k.value()};
}

platform::Result<TransparentIncomingViewingKey, Bip32Error> ivk_from_bytes(std::span<const std::uint8_t, 65> b) {
  auto k = key_from_bytes(b);
  if (!k.ok()) return err(k.error());
  return TransparentIncomingViewingKey{k.value()};
}

// Goes one step below the account. The result can derive the public keys of its own scope but does
// not lead back to the account key or to other scopes.
platform::Result<TransparentIncomingViewingKey, Bip32Error> derive_transparent_scope_ivk(
    const TransparentAccountPubKey& key, TransparentKeyScope scope) {
  auto c = platform::bip32_derive_public_child(key.key, child_number(scope));
  if (!c.ok()) return err(c.error());
  return TransparentIncomingViewingKey{c.value()};
}
platform::Result<TransparentIncomingViewingKey, Bip32Error> derive_transparent_external_ivk(
    const TransparentAccountPubKey& key) {
  return derive_transparent_scope_ivk(key, TransparentKeyScope::EXTERNAL);
}
platform::Result<TransparentIncomingViewingKey, Bip32Error> derive_transparent_internal_ivk(
    const TransparentAccountPubKey& key) {
  return derive_transparent_scope_ivk(key, TransparentKeyScope::INTERNAL);
}
platform::Result<TransparentIncomingViewingKey, Bip32Error> derive_transparent_ephemeral_ivk(
    const TransparentAccountPubKey& key) {
  return derive_transparent_scope_ivk(key, TransparentKeyScope::EPHEMERAL);
}

// Takes the scope step and then the index step. The result is the public half of what
// derive_address_secret_key returns for the same account, scope and index.
platform::Result<std::array<std::uint8_t, 33>, Bip32Error> derive_address_pubkey(const TransparentAccountPubKey& key,
                                                                                 TransparentKeyScope scope,
                                                                                 NonHardenedChildIndex index) {
  auto s = derive_transparent_scope_ivk(key, scope);
  if (!s.ok()) return err(s.error());
  auto c = platform::bip32_derive_public_child(s.value().key, child_number(index));
  if (!c.ok()) return err(c.error());
  return c.value().public_key;
}

// The viewing key already sits at scope level, so only the index step remains before the public
// key is hashed into a P2PKH address.
platform::Result<TransparentAddress, Bip32Error> transparent_address_from_pubkey(
    const TransparentIncomingViewingKey& ivk, NonHardenedChildIndex index) {
  auto c = platform::bip32_derive_public_child(ivk.key, child_number(index));
  if (!c.ok()) return err(c.error());
  return pubkey_to_p2pkh_hash(c.value().public_key);
}

std::pair<TransparentAddress, NonHardenedChildIndex> transparent_default_address(
    const TransparentIncomingViewingKey& ivk) {
  std::optional<NonHardenedChildIndex> i = NonHardenedChildIndex::zero();
  // The index moves on only when derivation fails, which is extremely rare, so the answer is
  // nearly always index 0. Callers should still use the returned index and not assume zero.
  for (; i; i = i->next()) {
    auto a = transparent_address_from_pubkey(ivk, *i);
    if (a.ok()) return {a.value(), *i};
  }
  platform::panic("Exhausted child index space attempting to find a default address.");
}

// The returned key holds a spending secret, and wiping it when done is left to the caller.
platform::Result<platform::ExtendedPrivateKey, Bip32Error> derive_address_secret_key(const TransparentAccountPrivKey& key,
                                                                                     TransparentKeyScope scope,
                                                                                     NonHardenedChildIndex index) {
  auto s = platform::bip32_derive_private_child(key.key, child_number(scope));
  if (!s.ok()) return err(s.error());
  return platform::bip32_derive_private_child(s.value(), child_number(index));
}

namespace {
// Expands the chain code and compressed public key into 64 bytes. No secret key is involved, so
// any holder of the account public key can compute both outgoing viewing keys.
std::array<std::uint8_t, 64> ovk_material(const TransparentAccountPubKey& key) {
  return drp32::prf_expand(key.key.chain_code, 0xD0, {key.key.public_key});
}
}  // namespace

std::array<std::uint8_t, 32> transparent_external_ovk(const TransparentAccountPubKey& key) {
  auto i = ovk_material(key);
  std::array<std::uint8_t, 32> out;
  // The external key is the first half of the expansion and the internal key is the second.
  // Swapping the halves would change both keys.
  std::copy(i.begin(), i.begin() + 32, out.begin());
  // The buffer also contains the other scope's key, so it is wiped before returning.
  platform::secure_wipe(i.data(), i.size());
  return out;
}

std::array<std::uint8_t, 32> transparent_internal_ovk(const TransparentAccountPubKey& key) {
  auto i = ovk_material(key);
  std::array<std::uint8_t, 32> out;
  std::copy(i.begin() + 32, i.end(), out.begin());
  platform::secure_wipe(i.data(), i.size());
  return out;
}

std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 32>> transparent_ovks(
    const TransparentAccountPubKey& key) {
  // The internal key comes first. Both members have the same type, so the compiler would not
  // notice a caller that mixes them up.
  return {transparent_internal_ovk(key), transparent_external_ovk(key)};
}

}  // namespace dravo_transparent
