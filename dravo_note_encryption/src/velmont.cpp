/*
 * Seals Velmont notes and their outgoing data, and hands opening, recovery and batch work to the
 * generic algorithms through VelmontPool. Both sealing functions follow one path: obtain a 32-byte
 * key, lay out the plaintext in a secret buffer and seal it with detail::aead_seal. The note's key
 * comes from the agreement between esk and the recipient's pk_d, the outgoing one from the ovk and
 * the output's public fields. The caller must pass an epk that belongs to the esk, as neither
 * function compares them.
 */
#include <cstring>

#include "aead.hpp"
#include "generic.hpp"
#include "pools.hpp"

namespace dravo_note_encryption {

using detail::Key;
using detail::VelmontPool;

// The domain is unnamed because sealing does not consult the enforcement: the plaintext is formed
// from the note and memo alone.
EncCiphertext encrypt_note(const VelmontDomain&, const velmont_crypto::Note& note,
                           const velmont_crypto::TernakScalar& esk, const EphemeralKeyBytes& epk, const Memo& memo) {
  // Declared outside the block so that the key outlives the shared point, whose lifetime ends
  // before the plaintext is formed.
  Key key;
  {
    const detail::Wiped<ternak::ExtendedPoint> shared(velmont_crypto::velmont_ka_agree(esk, note.recipient().pk_d().p));
    key = Key(velmont_crypto::velmont_kdf(shared.v, epk.bytes));
  }
  platform::SecretBytes<kNotePlaintextSize> pt(velmont_crypto::velmont_note_plaintext_bytes(note, memo));
  EncCiphertext out;
  detail::aead_seal(key.expose(), pt.span(), out);
  return out;
}

OutCiphertext encrypt_outgoing(const VelmontDomain&, const std::optional<Bytes32>& ovk, const Bytes32& cv,
                               const Bytes32& cmu, const EphemeralKeyBytes& epk,
                               const velmont_crypto::SubgroupPoint& pk_d, const velmont_crypto::TernakScalar& esk,
                               reddsa::RandomSource& rng) {
  Key ock;
  platform::SecretBytes<kOutPlaintextSize> op;
  if (ovk) {
    // cv, cmu and epk all enter the ock, so an out ciphertext moved to another output does not
    // open there.
    ock = Key(velmont_crypto::velmont_prf_ock(*ovk, cv, cmu, epk.bytes));
    const auto pk = ternak::ternak_point_to_bytes(pk_d.p);
    const platform::SecretBytes<32> e(ternak::ternak_scalar_to_bytes(esk));
    // The layout is pk_d in bytes 0 to 31, then esk in bytes 32 to 63.
    std::memcpy(op.data(), pk.data(), 32);
    std::memcpy(op.data() + 32, e.data(), 32);
  } else {
    // With no ovk both the key and the plaintext are random: the result has the usual length, but
    // no viewing key leads to it and it holds nothing about the note.
    rng.fill(ock.span_mut());
    rng.fill(op.span_mut());
  }
  OutCiphertext out;
  detail::aead_seal(ock.expose(), op.span(), out);
  return out;
}

std::optional<VelmontDecryptedOutput> trial_decrypt_full_output(const VelmontDomain& domain,
                                                                const VelmontPreparedIvk& ivk,
                                                                const VelmontOutput& output) {
  return detail::trial_decrypt<VelmontPool>(domain, ivk, output);
}

std::optional<VelmontDecryptedOutput> decrypt_full_note_plaintext(const VelmontDomain& domain, const Bytes32& key,
                                                                  const VelmontPreparedIvk& ivk,
                                                                  const VelmontOutput& output) {
  return detail::decrypt_full<VelmontPool>(domain, key, ivk, output);
}

// For a note with an rcm the answer rests on cmu alone, because such a note derives no ephemeral
// key to compare with epk.
bool note_matches_output(const velmont_crypto::Note& note, const EphemeralKeyBytes& epk, const Bytes32& cmu) {
  return VelmontPool::matches_note(note, epk, cmu);
}

std::optional<VelmontDecryptedOutput> recover_output_with_ovk(const VelmontDomain& domain, const Bytes32& ovk,
                                                              const VelmontOutput& output) {
  return detail::recover_with_ovk<VelmontPool>(domain, ovk, output);
}

std::optional<VelmontDecryptedOutput> recover_output_with_ock(const VelmontDomain& domain,
                                                              const velmont_crypto::SubgroupPoint& pk_d,
                                                              const velmont_crypto::TernakScalar& esk,
                                                              const VelmontOutput& output) {
  return detail::recover_with_ock<VelmontPool>(domain, pk_d, esk, output);
}

namespace batch {
std::vector<VelmontBatchEntry> trial_decrypt_batch(std::span<const VelmontPreparedIvk> ivks,
                                                   std::span<const VelmontBatchItem> outputs) {
  return detail::trial_decrypt_batch<VelmontPool>(ivks, outputs);
}
}  // namespace batch

}  // namespace dravo_note_encryption
