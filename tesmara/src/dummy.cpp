/*
 * Draws random keys, notes, Merkle paths and addresses, and assembles them into dummy or
 * zero-value spends and dummy output recipients. Randomness comes only from the caller's source,
 * so for a repeatable source the order and size of the draws decide the result. Where a candidate
 * can be invalid, the code loops and draws again instead of reporting failure.
 */
#include "tesmara/dummy.hpp"

#include "platform/secure.hpp"

namespace tesmara {

std::uint32_t tesmara_random_u32(RandomSource& rng) {
  std::uint8_t b[4];
  rng.fill(b);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Reducing 512 random bits to a field element of about 255 bits keeps the result close to uniform.
Fp tesmara_base_random(RandomSource& rng) {
  Bytes64 wide;
  for (int i = 0; i < 8; ++i) rng.fill(std::span<std::uint8_t>(wide.data() + 8 * i, 8));
  const Fp x = tesmara_to_base(wide);
  platform::secure_wipe(wide.data(), wide.size());
  return x;
}

MoraviPoint moravi_point_random(RandomSource& rng) {
  for (;;) {
    const Fp x = tesmara_base_random(rng);
    // Drawn before the root is known, so a rejected x also uses up these four bytes.
    const std::uint32_t w = tesmara_random_u32(rng);
    const CtOption<Fp> y = (x.square() * x + marso_curves::moravi_curve_b()).sqrt();
    if (!y.has_value_vartime()) continue;
    // Makes the parity of y follow the low bit of w: an even root with bit 1 is negated, and the
    // negative of a nonzero even y is odd because the field's modulus is odd.
    const Choice flip = y.value.is_odd() ^ Choice::from_bit(static_cast<std::uint8_t>(w & 1));
    return MoraviPoint{x, Fp::conditional_select(y.value, -y.value, flip), Fp::one()};
  }
}

SpendingKey tesmara_spending_key_random(RandomSource& rng) {
  for (;;) {
    Bytes32 b;
    rng.fill(b);
    std::optional<SpendingKey> sk = SpendingKey::from_bytes(b);
    // Wiped before the result is tested, so accepted and rejected candidates are both cleared.
    platform::secure_wipe(b.data(), b.size());
    if (sk) return *sk;  // a rejected candidate is wiped by its destructor
  }
}

MerklePath tesmara_merkle_path_dummy(RandomSource& rng) {
  MerklePath p;
  p.position = tesmara_random_u32(rng);
  for (auto& s : p.auth_path) s = MerkleHashTesmara{tesmara_base_random(rng)};
  return p;
}

Rho tesmara_rho_dummy(RandomSource& rng) { return Rho{extract_p(moravi_point_random(rng))}; }

// A seed is redrawn if it is refused for this rho or if the note it gives has no commitment. The
// commitment is returned with the note so that callers need not compute it again.
CommittedNote tesmara_note_new_committed(const TesmaraAddress& recipient, NoteValue value, const Rho& rho,
                                         NoteVersion version, RandomSource& rng) {
  for (;;) {
    Bytes32 b;
    rng.fill(b);
    const std::optional<RandomSeed> seed = tesmara_rseed_from_bytes(b, rho);
    platform::secure_wipe(b.data(), b.size());
    if (!seed) continue;
    Note n{recipient, value, rho, *seed, version};
    const CtOption<MoraviPoint> cm = tesmara_note_commitment_checked(n);
    if (cm.has_value_vartime()) return CommittedNote{std::move(n), cm.value};
  }
}

// One drawing loop: the plain form drops the commitment its validity test computed.
Note tesmara_note_new(const TesmaraAddress& recipient, NoteValue value, const Rho& rho, NoteVersion version,
                      RandomSource& rng) {
  return tesmara_note_new_committed(recipient, value, rho, version, rng).note;
}

// A supplied rho is used as is and draws nothing. The spending key travels in the result, unlike
// in tesmara_zero_value_spend, which works from a caller's viewing key and leaves that slot empty.
SpendInfo tesmara_dummy_spend(RandomSource& rng, const std::optional<Rho>& rho, NoteVersion version) {
  const SpendingKey sk = tesmara_spending_key_random(rng);
  const FullViewingKey fvk = FullViewingKey::from_spending_key(sk);
  const TesmaraAddress recipient = fvk.address_at(DiversifierIndex{}, TesmaraKeyScope::External);
  const Rho r = rho ? *rho : tesmara_rho_dummy(rng);
  const Note note = tesmara_note_new(recipient, NoteValue{0}, r, version, rng);
  const MerklePath path = tesmara_merkle_path_dummy(rng);
  return SpendInfo{path, note, fvk, TesmaraKeyScope::External, sk};
}

TesmaraAddress tesmara_dummy_output_recipient(RandomSource& rng) {
  std::optional<FullViewingKey> fvk;
  {
    const SpendingKey sk = tesmara_spending_key_random(rng);
    fvk.emplace(FullViewingKey::from_spending_key(sk));
  }  // sk is wiped here, as soon as its full viewing key exists
  return fvk->address_at(DiversifierIndex{}, TesmaraKeyScope::External);
}

SpendInfo tesmara_zero_value_spend(const TesmaraAddress& recipient, const FullViewingKey& fvk, TesmaraKeyScope scope,
                                   NoteVersion version, RandomSource& rng) {
  const Rho rho = tesmara_rho_dummy(rng);
  const Note note = tesmara_note_new(recipient, NoteValue{0}, rho, version, rng);
  const MerklePath path = tesmara_merkle_path_dummy(rng);
  return SpendInfo{path, note, fvk, scope, std::nullopt};
}

}  // namespace tesmara
