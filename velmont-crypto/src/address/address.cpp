/*
 * Turns untrusted bytes, scalars and diversifiers into incoming viewing keys and payment
 * addresses, and encodes them back. Both key constructors end in one range check. Addresses come
 * from given parts, from 43 bytes or from a viewing key; each route refuses an identity pk_d and a
 * diversifier without a g_d, then stores pk_d's encoding and g_d in the address.
 */
#include "velmont_crypto/address.hpp"

#include <cstring>

#include "platform/secure.hpp"

namespace velmont_crypto {

using bls12_381::Choice;

namespace {
// Canonical, below 2^251 and non-zero, every check computed.
bls12_381::CtOption<TernakScalar> ivk_check(std::span<const std::uint8_t, 32> b) {
  // The top five bits of the little-endian value must be clear: a last byte of 0x07 shifts to 0
  // and passes, 0x08 shifts to 1 and fails.
  Choice small = bls12_381::ct_is_zero_u64(static_cast<std::uint64_t>(b[31] >> 3));
  auto s = ternak::ternak_scalar_from_bytes(b);
  TernakScalar masked;
  const std::uint64_t m = s.is_some.mask();
  // A failed decoding is masked to zero, so its limbs never leave this function and the non-zero
  // test below fails as well.
  for (int i = 0; i < 4; ++i) masked.l[i] = s.value.l[i] & m;
  Choice nonzero = !ternak::ternak_scalar_ct_eq(masked, TernakScalar::zero());
  return {masked, s.is_some & nonzero & small};
}
}  // namespace

std::optional<IncomingViewingKey> velmont_ivk_from_bytes32(std::span<const std::uint8_t, 32> b) {
  auto r = ivk_check(b);
  if (!r.has_value()) return std::nullopt;
  return IncomingViewingKey{r.value};
}

// Goes through the encoding so that a scalar meets the same range and zero checks as outside
// bytes; the encoded copy is secret and is wiped on success and failure alike.
std::optional<IncomingViewingKey> velmont_ivk_from_scalar(const TernakScalar& s) {
  auto b = ternak::ternak_scalar_to_bytes(s);
  auto r = velmont_ivk_from_bytes32(b);
  platform::secure_wipe(b.data(), b.size());
  return r;
}

std::array<std::uint8_t, 32> velmont_ivk_to_bytes(const IncomingViewingKey& ivk) {
  return ternak::ternak_scalar_to_bytes(ivk.ivk);
}

std::optional<PaymentAddress> PaymentAddress::from_parts(const Diversifier& d, const SubgroupPoint& pk_d) {
  if (ternak::ternak_point_is_identity(pk_d.p).to_bool_vartime()) return std::nullopt;
  auto g_d = velmont_diversify_hash(d);
  if (!g_d) return std::nullopt;
  return PaymentAddress(d, pk_d, ternak::ternak_point_to_bytes(pk_d.p), *g_d);
}

std::array<std::uint8_t, 43> velmont_payment_address_to_bytes(const PaymentAddress& addr) {
  std::array<std::uint8_t, 43> out;
  // Layout: diversifier in bytes 0 to 10, pk_d in bytes 11 to 42.
  std::memcpy(out.data(), addr.diversifier().bytes.data(), 11);
  std::memcpy(out.data() + 11, addr.pk_d_bytes().data(), 32);
  return out;
}

std::optional<PaymentAddress> velmont_payment_address_from_bytes(std::span<const std::uint8_t, 43> b) {
  Diversifier d;
  std::memcpy(d.bytes.data(), b.data(), 11);
  std::array<std::uint8_t, 32> pk;
  std::memcpy(pk.data(), b.data() + 11, 32);
  auto p = ternak::ternak_subgroup_point_from_bytes(pk);
  if (!p.has_value() || ternak::ternak_point_is_identity(p.value.p).to_bool_vartime()) return std::nullopt;
  auto g_d = velmont_diversify_hash(d);
  if (!g_d) return std::nullopt;
  // Decoding accepts canonical encodings only, so the bytes are the point's own encoding.
  return PaymentAddress(d, p.value, pk, *g_d);
}

bool velmont_payment_address_eq(const PaymentAddress& a, const PaymentAddress& b) {
  return a.diversifier() == b.diversifier() && ternak::ternak_point_ct_eq(a.pk_d().p, b.pk_d().p).to_bool_vartime();
}

std::optional<SubgroupPoint> velmont_derive_pk_d(const PreparedScalar& ivk, const Diversifier& d) {
  auto g_d = velmont_diversify_hash(d);
  if (!g_d) return std::nullopt;
  // A multiple of a subgroup point stays in the subgroup, so no membership check is needed. A zero
  // ivk gives the identity here, which velmont_address_from_prepared refuses.
  return SubgroupPoint::unchecked(velmont_mul_prepared(ivk, velmont_prepare_base(g_d->p)));
}

std::optional<PaymentAddress> velmont_address_from_prepared(const PreparedScalar& ivk, const Diversifier& d) {
  auto g_d = velmont_diversify_hash(d);
  if (!g_d) return std::nullopt;
  SubgroupPoint pk_d = SubgroupPoint::unchecked(velmont_mul_prepared(ivk, velmont_prepare_base(g_d->p)));
  if (ternak::ternak_point_is_identity(pk_d.p).to_bool_vartime()) return std::nullopt;
  return PaymentAddress(d, pk_d, ternak::ternak_point_to_bytes(pk_d.p), *g_d);
}

// Recodes the scalar on every call; for many diversifiers under one key, prepare it once and call
// velmont_address_from_prepared.
std::optional<PaymentAddress> velmont_ivk_address(const IncomingViewingKey& ivk, const Diversifier& d) {
  return velmont_address_from_prepared(velmont_prepare_ivk(ivk.ivk), d);
}

}  // namespace velmont_crypto
