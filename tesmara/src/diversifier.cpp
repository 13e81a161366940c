// Diversifiers: FF1-AES256 under dk, radix 2, empty tweak, over the 88 index bits (bit k is bit
// k mod 8 of byte k div 8), and the reverse lookups that decrypt them again.
#include "corvantile/util.hpp"
#include "platform/ff1.hpp"
#include "platform/panic.hpp"
#include "tesmara/keys.hpp"

namespace tesmara {

namespace {
// The radix is fixed at 2, so a refusal from create would be a programming error and panics.
platform::Ff1 cipher(const Bytes32& dk) {
  auto c = platform::Ff1::create(dk, 2);
  if (!c.ok()) platform::panic("valid radix");
  return std::move(c).value();
}
}  // namespace

Diversifier DiversifierKey::diversifier(const DiversifierIndex& j) const {
  Diversifier d;
  if (!cipher(b_.expose()).encrypt_le_bits(j.bytes, d.bytes).ok())
    platform::panic("called `Result::unwrap()` on an `Err` value");
  return d;
}

// Decryption yields some index for a foreign diversifier too, so a result does not show that this
// key made it.
DiversifierIndex DiversifierKey::diversifier_index(const Diversifier& d) const {
  DiversifierIndex j;
  if (!cipher(b_.expose()).decrypt_le_bits(d.bytes, j.bytes).ok()) platform::panic("the FF1 output of a diversifier is 11 bytes");
  return j;
}

// Rebuilds the address at the decrypted index and compares. Encrypting the index again restores
// the same diversifier under any dk, so the pk_d comparison is what tells a foreign address apart.
std::optional<DiversifierIndex> IncomingViewingKey::diversifier_index(const TesmaraAddress& a) const {
  const DiversifierIndex j = dk_.diversifier_index(a.diversifier());
  const TesmaraAddress again = address_at(j);
  if (again.diversifier() != a.diversifier()) return std::nullopt;
  if (!corvantile::moravi_point_ct_eq(again.pk_d(), a.pk_d()).to_bool_vartime()) return std::nullopt;
  return j;
}

TesmaraAddress FullViewingKey::address_at(const DiversifierIndex& j, TesmaraKeyScope scope) const {
  return scoped_ivk(scope).address_at(j);
}

// Tries External first and derives the scoped viewing key for each attempt. Empty means the
// address belongs to neither scope.
std::optional<TesmaraKeyScope> FullViewingKey::scope_for_address(const TesmaraAddress& a) const {
  for (TesmaraKeyScope s : {TesmaraKeyScope::External, TesmaraKeyScope::Internal})
    if (scoped_ivk(s).diversifier_index(a)) return s;
  return std::nullopt;
}

}  // namespace tesmara
