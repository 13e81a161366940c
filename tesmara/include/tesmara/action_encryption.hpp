#pragma once
// In-band note encryption of the two action pools: the note plaintext for the recipient, the out
// plaintext for the sender, and their opening with an incoming or an outgoing viewing key. One action
// format, one key agreement and one KDF serve both pools; only the lead byte (0x02 Tesmara, 0x03
// Harvenel) and the note version of the decrypted note differ.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "reddsa/random.hpp"
#include "tesmara/bundle.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"

namespace tesmara {

inline constexpr std::size_t kMemoSize = 512;
inline constexpr std::size_t kNotePlaintextSize = 564;
inline constexpr std::size_t kOutPlaintextSize = 64;
// Lead byte, diversifier, value and seed: what the note is made of (the memo follows).
inline constexpr std::size_t kCompactNotePlaintextSize = 52;
using Memo = std::array<std::uint8_t, kMemoSize>;
using EncCiphertext = std::array<std::uint8_t, kEncCiphertextSize>;
using OutCiphertext = std::array<std::uint8_t, kOutCiphertextSize>;

// 0x02 for note version code 0 (Tesmara), 0x03 for code 1 (Harvenel).
std::uint8_t note_plaintext_lead_byte(NoteVersion v) noexcept;

// BLAKE2b-256 "Dravo_TesmaraKDF" over the encoding of the shared secret and the ephemeral key bytes.
Bytes32 tesmara_kdf(const MoraviPoint& shared_secret, const Bytes32& epk_bytes);
// The same from a shared secret already in affine form (batches normalise theirs together).
Bytes32 tesmara_kdf_affine(const MoraviAffine& shared_secret, const Bytes32& epk_bytes);

struct ParsedNotePlaintext {
  Note note;
  TesmaraAddress recipient;
  ExtractedNoteCommitment cmx;  // the note's, formed once by the parse
  MoraviPoint cm;               // the commitment point cmx was extracted from
  MoraviPoint g_d;              // the recipient's diversified base, hashed once by the parse
};
// The recipient of a diversifier, given with its diversified base; none refuses the plaintext.
using RecipientOf = std::function<std::optional<TesmaraAddress>(const Diversifier&, const MoraviPoint& g_d)>;
// The note of an opened plaintext (its first 52 bytes) for the recipient its diversifier gives: none for
// another lead byte than the version's, a seed refused for rho, no recipient, or a note whose commitment
// cannot be formed. rho is the action's nullifier, public with the transaction.
[[nodiscard]] std::optional<ParsedNotePlaintext> parse_note_plaintext(
    NoteVersion version, std::span<const std::uint8_t, kCompactNotePlaintextSize> pt, const Rho& rho,
    const RecipientOf& recipient_of);

// The 580-byte note ciphertext: lead byte, diversifier, value, seed and memo under KDF([esk] pk_d, epk).
EncCiphertext encrypt_note_plaintext(const Note& note, const Fq& esk, const Bytes32& epk_bytes, const Memo& memo);

// The 80-byte out ciphertext of pk_d and esk under ock; without an outgoing viewing key both the key
// and the plaintext are random, so nobody can open it.
OutCiphertext encrypt_outgoing_plaintext(const std::optional<OutgoingViewingKey>& ovk, const ValueCommitment& cv_net,
                                         const Bytes32& cmx, const Bytes32& epk_bytes, const MoraviPoint& pk_d,
                                         const Fq& esk, reddsa::RandomSource& rng);

// The public fields of one action that opening reads (raw bytes, as carried by a transaction).
struct ActionOutputView {
  Bytes32 nf;  // rho of the created note
  Bytes32 cmx;
  Bytes32 epk_bytes;
  std::span<const std::uint8_t, kEncCiphertextSize> enc_ciphertext;
  std::span<const std::uint8_t, kOutCiphertextSize> out_ciphertext;
  Bytes32 cv_net;
};
template <class A>
ActionOutputView action_output_view(const Action<A>& a) {
  return ActionOutputView{a.nf.to_bytes(),           a.cmx.to_bytes(),
                          a.encrypted_note.epk_bytes, a.encrypted_note.enc_ciphertext,
                          a.encrypted_note.out_ciphertext, a.cv_net.to_bytes()};
}

struct DecryptedOutput {
  Note note;
  TesmaraAddress recipient;
  Memo memo;
  MoraviPoint cm;  // the note's commitment point, formed by the opening (the nullifier needs it)
};

// Trial decryption with an incoming viewing key; none for every reason an output does not open.
[[nodiscard]] std::optional<DecryptedOutput> try_note_decryption(NoteVersion version, const IncomingViewingKey& ivk,
                                                                 const ActionOutputView& output);
// Recovery with an outgoing viewing key (the sender's, or the all-zero key of coinbase outputs).
[[nodiscard]] std::optional<DecryptedOutput> try_output_recovery_with_ovk(NoteVersion version,
                                                                          const OutgoingViewingKey& ovk,
                                                                          const ActionOutputView& output);

}  // namespace tesmara
