/*
 * Joins the public Tesmara calls to the generic decryption algorithms and to the pool library's
 * sealing functions. Opening, recovery and the batch instantiate the generic code with
 * TesmaraPool, while sealing goes straight to the library. A TesmaraDomain ties the two sides
 * together: a caller forms it from a bundle kind or an action, and the plaintext parse later
 * receives its rho and version. No state is kept between calls, and a single output that does not
 * open gives an empty optional.
 */
#include "aead.hpp"
#include "generic.hpp"
#include "platform/panic.hpp"
#include "pools.hpp"
#include "tesmara/dummy.hpp"

namespace dravo_note_encryption {

using detail::TesmaraPool;

TesmaraDomain bundle_kind_domain(const tesmara::Rho& rho, tesmara::ValuePool kind) {
  // Harvenel alone selects V2; every other kind falls to V1.
  return {rho, kind == tesmara::ValuePool::Harvenel ? tesmara::NoteVersion::V2 : tesmara::NoteVersion::V1};
}

std::optional<TesmaraDomain> action_domain(const tesmara::ActionOutputView& action, tesmara::NoteVersion kind) {
  // The action's nf serves as the rho of the note it creates; bytes that are no canonical field
  // value give no domain.
  const auto rho = tesmara::Rho::from_bytes(action.nf);
  if (!rho.has_value_vartime()) return std::nullopt;
  return TesmaraDomain{rho.value, kind};
}

EncCiphertext encrypt_note(const TesmaraDomain& domain, const tesmara::Note& note, const tesmara::Fq& esk,
                           const EphemeralKeyBytes& epk, const Memo& memo) {
  // The library call below receives no domain, so the two versions have to be compared here.
  // Without this a V1 note could be sealed for a V2 bundle, where its lead byte is refused.
  if (note.version != domain.kind) platform::panic("the note's version is the kind of its bundle");
  return tesmara::encrypt_note_plaintext(note, esk, epk.bytes, memo);
}

OutCiphertext encrypt_outgoing(const TesmaraDomain&, const std::optional<tesmara::OutgoingViewingKey>& ovk,
                               const tesmara::ValueCommitment& cv_net, const Bytes32& cmx, const EphemeralKeyBytes& epk,
                               const tesmara::MoraviPoint& pk_d, const tesmara::Fq& esk, reddsa::RandomSource& rng) {
  return tesmara::encrypt_outgoing_plaintext(ovk, cv_net, cmx, epk.bytes, pk_d, esk, rng);
}

tesmara::Note new_tesmara_note(const tesmara::TesmaraAddress& recipient, tesmara::NoteValue value,
                               const tesmara::Rho& rho, tesmara::NoteVersion kind, reddsa::RandomSource& rng) {
  return tesmara::tesmara_note_new(recipient, value, rho, kind, rng);
}

std::optional<TesmaraDecryptedOutput> trial_decrypt_full_output(const TesmaraDomain& domain,
                                                                const TesmaraPreparedIvk& ivk,
                                                                const TesmaraOutput& output) {
  return detail::trial_decrypt<TesmaraPool>(domain, ivk, output);
}

// The ivk is needed even with the key in hand: TesmaraPool::parse_ivk multiplies the note's
// diversified base by it to rebuild the recipient.
std::optional<TesmaraDecryptedOutput> decrypt_full_note_plaintext(const TesmaraDomain& domain, const Bytes32& key,
                                                                  const TesmaraPreparedIvk& ivk,
                                                                  const TesmaraOutput& output) {
  return detail::decrypt_full<TesmaraPool>(domain, key, ivk, output);
}

// Rebuilds cmx and the ephemeral key from the note and compares both encodings; either mismatch
// gives false.
bool note_matches_output(const tesmara::Note& note, const EphemeralKeyBytes& epk, const Bytes32& cmx) {
  return TesmaraPool::matches_note(note, epk, cmx);
}

// The ock takes in the decoded value commitment, so an output whose cv_net does not decode cannot
// be recovered this way.
std::optional<TesmaraDecryptedOutput> recover_output_with_ovk(const TesmaraDomain& domain,
                                                              const tesmara::OutgoingViewingKey& ovk,
                                                              const TesmaraOutput& output) {
  return detail::recover_with_ovk<TesmaraPool>(domain, ovk, output);
}

std::optional<TesmaraDecryptedOutput> recover_output_with_ock(const TesmaraDomain& domain,
                                                              const tesmara::MoraviPoint& pk_d, const tesmara::Fq& esk,
                                                              const TesmaraOutput& output) {
  return detail::recover_with_ock<TesmaraPool>(domain, pk_d, esk, output);
}

namespace batch {
std::vector<TesmaraBatchEntry> trial_decrypt_batch(std::span<const TesmaraPreparedIvk> ivks,
                                                   std::span<const TesmaraBatchItem> outputs) {
  return detail::trial_decrypt_batch<TesmaraPool>(ivks, outputs);
}
}  // namespace batch

}  // namespace dravo_note_encryption
