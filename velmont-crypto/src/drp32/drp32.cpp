/*
 * Derives a tree of spending keys from a seed, converts keys to and from bytes, and finds the
 * payment addresses that belong to them. A new extended key is first assembled and then tested by
 * deriving its internal viewing key; later code relies on that test and panics where the
 * derivation would fail. The internal tweak is computed from viewing data alone, so the spending
 * side and the viewing side reach matching internal keys. Diversifiers come from encrypting an
 * index under the diversifier key, which lets an address be traced back to its index. Intermediate
 * secrets are mostly kept in holders from the shared wiping helpers.
 */
#include "velmont_crypto/drp32.hpp"

#include <cstring>

#include "groth16/params.hpp"
#include "platform/blake2.hpp"
#include "platform/ff1.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/wipe.hpp"

#include "../wiped.hpp"

namespace velmont_crypto {

// Assembles a key without testing it. The callers in this file run dfvk_of on the result before
// they hand it out, and a new caller must do the same.
struct ExtendedSpendingKeyAccess {
  static ExtendedSpendingKey make(std::uint8_t depth, const FvkTag& tag, const ChildIndex& child,
                                  const ChainCode& chain, const ExpandedSpendingKey& expsk, const DiversifierKey& dk) {
    return ExtendedSpendingKey(depth, tag, child, chain, expsk, dk);
  }
};

namespace {
using wiped_detail::WipedBytes;
using wiped_detail::WipedScalar;

std::array<std::uint8_t, 32> first32(const std::array<std::uint8_t, 64>& w) {
  std::array<std::uint8_t, 32> out;
  std::memcpy(out.data(), w.data(), 32);
  return out;
}

// I = BLAKE2b-256 under "Dravo_VelmontInt" over ak || nk || ovk || dk; the internal nsk tweak and
// (dk, ovk) follow from it.
struct InternalTweak {
  WipedScalar nsk_tweak;
  WipedBytes<32> dk, ovk;
};
// Needs no spending key, so the holder of a full viewing key computes the same tweak, dk and ovk
// as the spender.
InternalTweak internal_tweak(const FullViewingKey& fvk, const DiversifierKey& dk) {
  auto enc = velmont_fvk_to_bytes(fvk);
  auto h = platform::Blake2b::with_personal(32, "Dravo_VelmontInt");
  h.update(enc);
  h.update(dk.bytes);
  WipedBytes<32> i;
  h.finalize(i.v.data());
  // The encoding is a plain array that holds viewing key material, so it is wiped by hand once the
  // hash has consumed it.
  platform::secure_wipe(enc.data(), enc.size());
  InternalTweak t;
  WipedBytes<64> w;
  w.v = prf_expand(i.v, prf_domain::kInternalNskTweak);
  t.nsk_tweak.v = to_scalar(w.v);
  w.v = prf_expand(i.v, prf_domain::kInternalDkOvk);
  // The 64-byte output is split in two: bytes 0 to 31 become the internal dk and bytes 32 to 63
  // the internal ovk.
  std::memcpy(t.dk.v.data(), w.v.data(), 32);
  std::memcpy(t.ovk.v.data(), w.v.data() + 32, 32);
  return t;
}

// Doubles as the validity test for a freshly made key: an empty result means that its internal
// viewing key does not exist.
std::optional<DiversifiableFullViewingKey> dfvk_of(const ExtendedSpendingKey& k) {
  return DiversifiableFullViewingKey::from_parts(k.expsk().fvk(), k.dk());
}

platform::Ff1 diversifier_cipher(const DiversifierKey& dk) {
  auto f = platform::Ff1::create(dk.bytes, 2);
  if (!f.ok()) platform::panic("FF1 over AES-256 with radix 2 is a valid cipher");
  return std::move(f).value();
}

// The cipher is a permutation of the 88-bit strings, so distinct indices give distinct
// diversifiers. An empty result means that this index has no usable diversifier, not that the
// cipher failed.
std::optional<Diversifier> try_index(platform::Ff1& ff1, const DiversifierIndex& j) {
  Diversifier d;
  if (!ff1.encrypt_le_bits(j.bytes, d.bytes).ok()) platform::panic("FF1 encrypts an 88-bit string");
  if (!velmont_diversify_hash(d)) return std::nullopt;
  return d;
}

// Searches upwards and tries j itself first: if 0 and 1 are unusable and 2 works, a search from 0
// returns index 2. The cipher is set up once for the whole search, and the search ends empty when
// the index cannot be incremented any further.
std::optional<std::pair<DiversifierIndex, Diversifier>> find_from(const DiversifierKey& dk, DiversifierIndex j) {
  auto ff1 = diversifier_cipher(dk);
  for (;;) {
    if (auto d = try_index(ff1, j)) return std::make_pair(j, *d);
    if (!j.increment()) return std::nullopt;
  }
}

// The address at the first usable index, counting from a default-constructed index. The dk and ivk
// must come from the same scope, or the index could not be recovered from the address later.
std::pair<DiversifierIndex, PaymentAddress> default_address_of(const DiversifierKey& dk, const IncomingViewingKey& ivk) {
  auto found = find_from(dk, DiversifierIndex{});
  if (!found) platform::panic("a diversifier key has a valid diversifier in the index space");
  auto addr = velmont_ivk_address(ivk, found->second);
  if (!addr) platform::panic("a valid diversifier gives an address under a non-zero ivk");
  return {found->first, *addr};
}

// The internal (fvk, dk) of a key whose constructor already checked that it exists.
std::pair<FullViewingKey, DiversifierKey> internal_pair(const DiversifiableFullViewingKey& dfvk) {
  // Nothing is cached, so each call repeats the hashing and the point multiplication. Callers that
  // need several internal parts should keep the returned pair.
  auto internal = velmont_fvk_derive_internal(dfvk.fvk(), dfvk.dk());
  if (!internal) platform::panic("DiversifiableFullViewingKey constructors reject a zero internal ivk");
  return std::move(*internal);
}
}  // namespace

ChainCode::~ChainCode() { platform::secure_wipe(bytes.data(), bytes.size()); }

std::array<std::uint8_t, 32> velmont_fvk_fingerprint(const FullViewingKey& fvk) {
  auto enc = velmont_fvk_to_bytes(fvk);
  auto out = platform::blake2b_256("DravoVelmontFVFP", enc);
  platform::secure_wipe(enc.data(), enc.size());
  return out;
}

// Four bytes only hint at the parent key: two different keys may share a tag, so it must not serve
// as proof of identity.
FvkTag velmont_fvk_tag(const FullViewingKey& fvk) {
  auto fp = velmont_fvk_fingerprint(fvk);
  return {fp[0], fp[1], fp[2], fp[3]};
}

// --- internal keys ---------------------------------------------------------------------------------------

std::optional<std::pair<FullViewingKey, DiversifierKey>> velmont_fvk_derive_internal(const FullViewingKey& fvk,
                                                                                      const DiversifierKey& dk) {
  InternalTweak t = internal_tweak(fvk, dk);
  // Adds the tweak on the point side, nk' = [t] H + nk, which matches nsk' = t + nsk on the
  // spending side. With t = 3 and nsk = 5, both sides arrive at [8] H.
  ExtendedPoint tweak = velmont_proof_key_mul(t.nsk_tweak.v);
  // The sum of two subgroup points stays in the subgroup, so no membership check is needed here.
  SubgroupPoint nk = SubgroupPoint::unchecked(ternak::ternak_point_add(tweak, fvk.vk.nk().p));
  auto vk = velmont_viewing_key_from_parts(fvk.vk.ak(), nk);
  if (!vk) return std::nullopt;
  return std::make_pair(FullViewingKey(*vk, t.ovk.v), DiversifierKey(t.dk.v));
}

std::optional<DiversifiableFullViewingKey> DiversifiableFullViewingKey::from_parts(const FullViewingKey& fvk,
                                                                                   const DiversifierKey& dk) {
  // The derived pair is thrown away and only its existence matters. This check is what allows
  // internal_pair to treat a failure as a panic.
  if (!velmont_fvk_derive_internal(fvk, dk)) return std::nullopt;
  return DiversifiableFullViewingKey(fvk, dk);
}

// Changes only nsk, ovk and dk. The ask, chain code, depth, parent tag and child index carry over,
// so the internal key keeps its place in the tree.
std::optional<ExtendedSpendingKey> velmont_extsk_derive_internal(const ExtendedSpendingKey& key) {
  InternalTweak t = internal_tweak(key.expsk().fvk(), key.dk());
  WipedScalar nsk;
  nsk.v = t.nsk_tweak.v + key.expsk().nsk();
  auto expsk = velmont_expanded_key_from_parts(key.expsk().ask(), nsk.v, t.ovk.v);
  if (!expsk) platform::panic("ExtendedSpendingKey::from_parts rejects a zero internal ivk");
  ExtendedSpendingKey internal = ExtendedSpendingKeyAccess::make(key.depth(), key.parent_fvk_tag(), key.child_index(),
                                                                 key.chain_code(), *expsk, DiversifierKey(t.dk.v));
  // The earlier check on the input key covers one internal step. The result is a full key of its
  // own, so it has to pass the same test again.
  if (!dfvk_of(internal)) return std::nullopt;
  return internal;
}

// --- extended spending keys ------------------------------------------------------------------------------

std::optional<ExtendedSpendingKey> velmont_extsk_master(std::span<const std::uint8_t> seed) {
  // The left half of the 64-byte digest is the spending key, from which ask, nsk, ovk and dk are
  // expanded. The right half becomes the chain code.
  WipedBytes<64> i;
  auto h = platform::Blake2b::with_personal(64, "DravoIP32Velmont");
  h.update(seed);
  h.finalize(i.v.data());
  std::span<const std::uint8_t> sk(i.v.data(), 32);
  auto expsk = velmont_expand_spending_key(sk);
  if (!expsk) return std::nullopt;
  WipedBytes<64> w;
  w.v = prf_expand(sk, prf_domain::kMasterDk);
  ChainCode chain;
  std::memcpy(chain.bytes.data(), i.v.data() + 32, 32);
  // The root has no parent, which is recorded as depth 0, a zero tag and the master child index.
  ExtendedSpendingKey key = ExtendedSpendingKeyAccess::make(0, FvkTag{}, ChildIndex::master_key(), chain, *expsk,
                                                            DiversifierKey(first32(w.v)));
  if (!dfvk_of(key)) return std::nullopt;
  return key;
}

// Returns nothing at the depth limit, when the tweaked ask is not a valid key, or when the child
// has no usable viewing key. The caller can then move on to another index.
std::optional<ExtendedSpendingKey> velmont_derive_child(const ExtendedSpendingKey& parent, std::uint32_t index) {
  // The depth is one byte; a child below depth 255 has no encoding.
  if (parent.depth() == 0xff) return std::nullopt;
  const ExpandedSpendingKey& p = parent.expsk();
  WipedBytes<96> pk;
  pk.v = velmont_expanded_key_to_bytes(p);
  // Shifts give little-endian bytes on any host: index 0x80000001 becomes 01 00 00 80.
  const std::uint8_t le[4] = {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                              static_cast<std::uint8_t>(index >> 16), static_cast<std::uint8_t>(index >> 24)};
  WipedBytes<64> i;
  // The parent's secret expanded key goes into the hash, so a child cannot be derived from viewing
  // keys alone. The left half seeds the tweaks below and the right half is the child's chain code.
  i.v = prf_expand_ext(parent.chain_code().bytes, prf_domain::kChild, {pk.v, parent.dk().bytes, le});
  std::span<const std::uint8_t> il(i.v.data(), 32);

  WipedBytes<64> w;
  WipedScalar ask, nsk;
  w.v = prf_expand(il, prf_domain::kChildAskTweak);
  // The child's ask and nsk are the parent's scalars plus a tweak, whereas ovk and dk are byte
  // strings and are hashed from the parent's values instead.
  ask.v = to_scalar(w.v) + velmont_ask_to_scalar(p.ask());
  w.v = prf_expand(il, prf_domain::kChildNskTweak);
  nsk.v = to_scalar(w.v) + p.nsk();
  w.v = prf_expand_ext(il, prf_domain::kChildOvk, {p.ovk()});
  WipedBytes<32> ovk;
  ovk.v = first32(w.v);
  auto ask_key = velmont_ask_from_scalar(ask.v);
  if (!ask_key) return std::nullopt;
  auto expsk = velmont_expanded_key_from_parts(*ask_key, nsk.v, ovk.v);
  if (!expsk) return std::nullopt;
  w.v = prf_expand_ext(il, prf_domain::kChildDk, {parent.dk().bytes});
  ChainCode chain;
  std::memcpy(chain.bytes.data(), i.v.data() + 32, 32);
  // The tag is taken from the parent's viewing key, not the child's. The depth cannot wrap,
  // because 255 was refused above: a parent at 254 gives a child at 255.
  ExtendedSpendingKey child =
      ExtendedSpendingKeyAccess::make(static_cast<std::uint8_t>(parent.depth() + 1), velmont_fvk_tag(p.fvk()),
                                      ChildIndex::index(index), chain, *expsk, DiversifierKey(first32(w.v)));
  if (!dfvk_of(child)) return std::nullopt;
  return child;
}

std::optional<ExtendedSpendingKey> velmont_derive_path(const ExtendedSpendingKey& key,
                                                       std::span<const std::uint32_t> indices) {
  // An empty path returns a copy of the key itself. One failing step ends the whole derivation,
  // and no intermediate key is returned.
  std::optional<ExtendedSpendingKey> k = key;
  for (auto i : indices) {
    k = velmont_derive_child(*k, i);
    if (!k) return std::nullopt;
  }
  return k;
}

// Layout: depth at 0, tag at 1, index at 5, chain code at 9, expanded key at 41, dk at 137. The
// sizes add up to 1 + 4 + 4 + 32 + 96 + 32 = 169, and velmont_extsk_to_bytes must use the same
// offsets.
platform::Result<ExtendedSpendingKey, VelmontKeyError> velmont_extsk_from_bytes(std::span<const std::uint8_t> b) {
  using K = VelmontKeyError::Kind;
  if (b.size() != 169) return platform::err(VelmontKeyError::length_invalid(169, b.size()));
  const std::uint8_t depth = b[0];
  FvkTag tag = {b[1], b[2], b[3], b[4]};
  const std::uint32_t idx = static_cast<std::uint32_t>(b[5]) | static_cast<std::uint32_t>(b[6]) << 8 |
                            static_cast<std::uint32_t>(b[7]) << 16 | static_cast<std::uint32_t>(b[8]) << 24;
  // A root must carry index 0, and a deeper key must have the hardened bit set: at depth 1 a plain
  // 5 is refused and 5 | kHardened is accepted.
  if (depth == 0 ? idx != 0 : (idx & kHardened) == 0) return platform::err(VelmontKeyError{K::UnsupportedChildIndex});
  auto expsk = velmont_expanded_key_from_bytes(b.subspan(41, 96));
  if (!expsk.ok()) return platform::err(expsk.error());
  ChainCode chain;
  std::memcpy(chain.bytes.data(), b.data() + 9, 32);
  DiversifierKey dk;
  std::memcpy(dk.bytes.data(), b.data() + 137, 32);
  const ChildIndex child = depth == 0 ? ChildIndex::master_key() : ChildIndex::index(idx);
  ExtendedSpendingKey key = ExtendedSpendingKeyAccess::make(depth, tag, child, chain, expsk.value(), dk);
  // The parts may each decode and still form a key without an internal viewing key, so the whole
  // is tested last.
  if (!dfvk_of(key)) return platform::err(VelmontKeyError{K::ZeroIvk});
  return key;
}

std::array<std::uint8_t, 169> velmont_extsk_to_bytes(const ExtendedSpendingKey& key) {
  // The returned array holds the complete secret key in the clear, and the caller has to wipe it
  // after use.
  std::array<std::uint8_t, 169> out;
  out[0] = key.depth();
  std::memcpy(out.data() + 1, key.parent_fvk_tag().data(), 4);
  const std::uint32_t idx = key.child_index().encoded();
  for (int k = 0; k < 4; ++k) out[5 + k] = static_cast<std::uint8_t>(idx >> (8 * k));
  std::memcpy(out.data() + 9, key.chain_code().bytes.data(), 32);
  WipedBytes<96> e;
  e.v = velmont_expanded_key_to_bytes(key.expsk());
  std::memcpy(out.data() + 41, e.v.data(), 96);
  std::memcpy(out.data() + 137, key.dk().bytes.data(), 32);
  return out;
}

DiversifiableFullViewingKey velmont_full_viewing_key(const ExtendedSpendingKey& key) {
  // Every ExtendedSpendingKey passed the internal-derivation check when it was made.
  return DiversifiableFullViewingKey::checked_at_construction(key.expsk().fvk(), key.dk());
}

ExtendedFullViewingKey velmont_extended_fvk(const ExtendedSpendingKey& key) {
  return ExtendedFullViewingKey{key.depth(),      key.parent_fvk_tag(), key.child_index(),
                                key.chain_code(), key.expsk().fvk(),    key.dk()};
}

std::pair<DiversifierIndex, PaymentAddress> velmont_extsk_default_address(const ExtendedSpendingKey& key) {
  return default_address_of(key.dk(), key.expsk().fvk().vk.ivk());
}

// Draws a fresh seed until one gives a valid master key, so the caller never has to handle a
// failure. Each seed is held in its own wiped buffer.
ExtendedSpendingKey velmont_random_extsk(RandomSource& rng) {
  for (;;) {
    WipedBytes<32> seed;
    rng.fill(seed.v);
    if (auto k = velmont_extsk_master(seed.v)) return *k;
  }
}

// --- diversifiable full viewing keys ---------------------------------------------------------------------

std::optional<DiversifiableFullViewingKey> velmont_dfvk_decode(std::span<const std::uint8_t, 128> b) {
  // Bytes 0 to 95 are the viewing key and 96 to 127 the dk. A malformed key and one without an
  // internal viewing key both come back as an empty result, so the reason is not reported.
  auto fvk = velmont_fvk_from_bytes(b.first<96>());
  if (!fvk.ok()) return std::nullopt;
  DiversifierKey dk;
  std::memcpy(dk.bytes.data(), b.data() + 96, 32);
  return DiversifiableFullViewingKey::from_parts(fvk.value(), dk);
}

std::array<std::uint8_t, 128> velmont_dfvk_to_bytes(const DiversifiableFullViewingKey& dfvk) {
  std::array<std::uint8_t, 128> out;
  auto f = velmont_fvk_to_bytes(dfvk.fvk());
  std::memcpy(out.data(), f.data(), 96);
  std::memcpy(out.data() + 96, dfvk.dk().bytes.data(), 32);
  platform::secure_wipe(f.data(), f.size());
  return out;
}

DiversifiableFullViewingKey velmont_dfvk_internal_fvk(const DiversifiableFullViewingKey& dfvk) {
  auto internal = internal_pair(dfvk);
  // As a diversifiable key of its own the internal pair must pass its own internal derivation.
  auto d = DiversifiableFullViewingKey::from_parts(internal.first, internal.second);
  if (!d) platform::panic("DiversifiableFullViewingKey constructors reject a zero internal ivk");
  return *d;
}

// The external scope reads the stored key directly, while the other scope derives the internal
// pair on each call.
IncomingViewingKey velmont_dfvk_scoped_ivk(const DiversifiableFullViewingKey& dfvk, Scope scope) {
  if (scope == Scope::External) return dfvk.fvk().vk.ivk();
  return internal_pair(dfvk).first.vk.ivk();
}

std::array<std::uint8_t, 32> velmont_dfvk_scoped_ovk(const DiversifiableFullViewingKey& dfvk, Scope scope) {
  if (scope == Scope::External) return dfvk.fvk().ovk;
  return internal_pair(dfvk).first.ovk;
}

SubgroupPoint velmont_dfvk_scoped_nk(const DiversifiableFullViewingKey& dfvk, Scope scope) {
  if (scope == Scope::External) return dfvk.fvk().vk.nk();
  return internal_pair(dfvk).first.vk.nk();
}

VelmontIncomingViewingKey velmont_dfvk_to_external_ivk(const DiversifiableFullViewingKey& dfvk) {
  return VelmontIncomingViewingKey{dfvk.dk(), dfvk.fvk().vk.ivk()};
}

std::optional<PaymentAddress> velmont_dfvk_address(const DiversifiableFullViewingKey& dfvk, const Diversifier& d) {
  // Only the viewing key and d are used. Nothing checks that d was produced by this key's dk.
  return velmont_fvk_address(dfvk.fvk(), d);
}

std::optional<PaymentAddress> velmont_dfvk_internal_address(const DiversifiableFullViewingKey& dfvk,
                                                            const Diversifier& d) {
  return velmont_fvk_address(internal_pair(dfvk).first, d);
}

std::pair<DiversifierIndex, PaymentAddress> velmont_dfvk_default_address(const DiversifiableFullViewingKey& dfvk) {
  return default_address_of(dfvk.dk(), dfvk.fvk().vk.ivk());
}

std::pair<DiversifierIndex, PaymentAddress> velmont_dfvk_change_address(const DiversifiableFullViewingKey& dfvk) {
  // The internal dk goes with the internal ivk, so the change address follows its own index
  // sequence and not that of the external default address.
  auto internal = internal_pair(dfvk);
  return default_address_of(internal.second, internal.first.vk.ivk());
}

std::pair<DiversifierIndex, PaymentAddress> velmont_extfvk_default_address(const ExtendedFullViewingKey& extfvk) {
  return default_address_of(extfvk.dk, extfvk.fvk.vk.ivk());
}

std::optional<std::pair<DiversifierIndex, Scope>> velmont_dfvk_decrypt_diversifier(
    const DiversifiableFullViewingKey& dfvk, const PaymentAddress& addr) {
  // The external scope is tried first because it needs no derivation. The internal pair is
  // computed only when that test fails.
  if (auto j = velmont_dfvk_owns_address(dfvk.dk(), dfvk.fvk().vk.ivk(), addr)) return std::make_pair(*j, Scope::External);
  auto internal = internal_pair(dfvk);
  if (auto j = velmont_dfvk_owns_address(internal.second, internal.first.vk.ivk(), addr))
    return std::make_pair(*j, Scope::Internal);
  return std::nullopt;
}

// --- diversifiers ----------------------------------------------------------------------------------------

std::optional<Diversifier> velmont_dk_diversifier(const DiversifierKey& dk, const DiversifierIndex& j) {
  auto ff1 = diversifier_cipher(dk);
  return try_index(ff1, j);
}

std::optional<std::pair<DiversifierIndex, Diversifier>> velmont_dk_find_diversifier(const DiversifierKey& dk,
                                                                                    const DiversifierIndex& j) {
  return find_from(dk, j);
}

// The inverse of the encryption in try_index. Any 88-bit string decrypts to some index, so a
// result does not show that d was made with this dk.
DiversifierIndex velmont_dk_diversifier_index(const DiversifierKey& dk, const Diversifier& d) {
  auto ff1 = diversifier_cipher(dk);
  DiversifierIndex j;
  if (!ff1.decrypt_le_bits(d.bytes, j.bytes).ok()) platform::panic("FF1 decrypts an 88-bit string");
  return j;
}

// Tries exactly index j and does not search on. Use velmont_dk_find_diversifier to skip over
// unusable indices.
std::optional<PaymentAddress> velmont_ivk_address_at(const DiversifierKey& dk, const IncomingViewingKey& ivk,
                                                     const DiversifierIndex& j) {
  auto d = velmont_dk_diversifier(dk, j);
  if (!d) return std::nullopt;
  return velmont_ivk_address(ivk, *d);
}

std::optional<DiversifierIndex> velmont_dfvk_owns_address(const DiversifierKey& dk, const IncomingViewingKey& ivk,
                                                          const PaymentAddress& addr) {
  // The address at the decrypted index has the address's own diversifier (FF1 gives it back), hence its
  // g_d, which the address already holds: it belongs to (dk, ivk) exactly when [ivk] g_d is its pk_d.
  ExtendedPoint pk_d = velmont_mul_prepared(velmont_prepare_ivk(ivk.ivk), velmont_prepare_base(addr.g_d().p));
  // This comparison has to come before the decryption, since decryption alone would yield an index
  // for a foreign address too.
  if (!ternak::ternak_point_ct_eq(pk_d, addr.pk_d().p).to_bool_vartime()) return std::nullopt;
  return velmont_dk_diversifier_index(dk, addr.diversifier());
}

}  // namespace velmont_crypto
