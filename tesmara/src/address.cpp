/*
 * Packs an address into 43 bytes, 11 of diversifier followed by the 32-byte point encoding, parses
 * it back, and tests two addresses for equality; parsing refuses a key that fails to decode or is
 * the identity.
 */
#include "tesmara/address.hpp"

#include <algorithm>

#include "corvantile/util.hpp"

namespace tesmara {

std::array<std::uint8_t, 43> TesmaraAddress::to_raw_bytes() const {
  std::array<std::uint8_t, 43> out;
  std::copy(d_.bytes.begin(), d_.bytes.end(), out.begin());
  const Bytes32 pk = tesmara_point_to_bytes_vartime(pk_d_);
  std::copy(pk.begin(), pk.end(), out.begin() + 11);
  return out;
}

CtOption<MoraviPoint> tesmara_transmission_key_from_bytes(const Bytes32& b) noexcept {
  const CtOption<MoraviPoint> p = tesmara_point_from_bytes(b);
  // Neither the decoding's outcome nor the identity test is branched on: only the combined choice leaves.
  return {p.value, p.is_some() & !p.value.is_identity()};
}

std::optional<TesmaraAddress> TesmaraAddress::from_raw_bytes(std::span<const std::uint8_t, 43> b) {
  Diversifier d;
  std::copy(b.begin(), b.begin() + 11, d.bytes.begin());
  Bytes32 pk;
  std::copy(b.begin() + 11, b.end(), pk.begin());
  const CtOption<MoraviPoint> key = tesmara_transmission_key_from_bytes(pk);
  if (!key.present.to_bool_vartime()) return std::nullopt;
  return TesmaraAddress(d, key.value);
}

// Compares the expanded points, not the diversifier bytes, so two diversifiers that gave the same
// g_d would count as equal. Both comparisons run before the combined choice becomes a bool.
bool tesmara_address_eq(const TesmaraAddress& a, const TesmaraAddress& b) {
  return (corvantile::moravi_point_ct_eq(a.g_d(), b.g_d()) & corvantile::moravi_point_ct_eq(a.pk_d(), b.pk_d()))
      .to_bool_vartime();
}

}  // namespace tesmara
