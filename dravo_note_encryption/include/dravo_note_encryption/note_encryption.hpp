#pragma once
// In-band note encryption of the three shielded pools as the wallet uses it: every output carries its note
// for the recipient (opened with an incoming viewing key) and for the sender (opened with an outgoing
// viewing key). A domain says how one pool's outputs are read: Velmont by the DRP 212 enforcement of the
// output's height, the Tesmara protocol by rho and the bundle kind (Tesmara 0x02, Harvenel 0x03).
//
// Outputs come from peers and blocks: no decryption reports why an output did not open, every failure is
// simply none. Key agreements with ivk and esk are constant time, and so are comparisons of derived
// secrets; plaintexts and keys are wiped after use.
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "dravo_protocol/network.hpp"
#include "reddsa/random.hpp"
#include "tesmara/action_encryption.hpp"
#include "tesmara/note_encryption.hpp"
#include "velmont_crypto/note_encryption.hpp"

namespace dravo_note_encryption {

inline constexpr std::size_t kMemoSize = 512;
inline constexpr std::size_t kCompactNotePlaintextSize = 52;
inline constexpr std::size_t kNotePlaintextSize = 564;
inline constexpr std::size_t kEncCiphertextSize = 580;
inline constexpr std::size_t kOutPlaintextSize = 64;
inline constexpr std::size_t kOutCiphertextSize = 80;
static_assert(kMemoSize == velmont_crypto::kMemoSize && kMemoSize == tesmara::kMemoSize);
static_assert(kEncCiphertextSize == velmont_crypto::kEncCiphertextSize && kEncCiphertextSize == tesmara::kEncCiphertextSize);

using Memo = std::array<std::uint8_t, kMemoSize>;
using EncCiphertext = std::array<std::uint8_t, kEncCiphertextSize>;
using OutCiphertext = std::array<std::uint8_t, kOutCiphertextSize>;
using Bytes32 = std::array<std::uint8_t, 32>;

// The encoding of an output's ephemeral public key as carried (the KDF hashes these bytes, not a
// re-encoding of the decoded point).
struct EphemeralKeyBytes {
  Bytes32 bytes{};
  EphemeralKeyBytes() = default;
  explicit EphemeralKeyBytes(const Bytes32& b) : bytes(b) {}
  explicit EphemeralKeyBytes(std::span<const std::uint8_t, 32> b) { std::copy(b.begin(), b.end(), bytes.begin()); }
  // EphemeralKeyBytes("<64 hex digits>")
  std::string debug_string() const;
  friend bool operator==(const EphemeralKeyBytes&, const EphemeralKeyBytes&) = default;
};
std::ostream& operator<<(std::ostream& os, const EphemeralKeyBytes& e);

// ---- Velmont ----

using velmont_crypto::Drp212Enforcement;

struct VelmontDomain {
  Drp212Enforcement enforcement = Drp212Enforcement::Off;
  friend bool operator==(const VelmontDomain&, const VelmontDomain&) = default;
};
// Off below the Worsel activation (or without one), the grace period for the 32256 blocks from it (the
// end saturates at 2^32 - 1), on afterwards.
Drp212Enforcement drp212_enforcement_at(std::optional<std::uint32_t> worsel_activation, std::uint32_t height);
VelmontDomain velmont_domain_at(const dravo_protocol::WalletNetwork& network, std::uint32_t height);

using VelmontOutput = velmont_crypto::OutputView;
using VelmontDecryptedOutput = velmont_crypto::DecryptedNote;
using VelmontPreparedIvk = velmont_crypto::PreparedScalar;

// 0x01 and the rcm encoding for a note with a commitment trapdoor, 0x02 and the seed otherwise.
[[nodiscard]] EncCiphertext encrypt_note(const VelmontDomain& domain, const velmont_crypto::Note& note,
                                         const velmont_crypto::TernakScalar& esk, const EphemeralKeyBytes& epk,
                                         const Memo& memo);
// Without an ovk the key and the plaintext are random (from `rng`, the operating system's by default), so
// nobody can open the result.
[[nodiscard]] OutCiphertext encrypt_outgoing(const VelmontDomain& domain, const std::optional<Bytes32>& ovk,
                                             const Bytes32& cv, const Bytes32& cmu, const EphemeralKeyBytes& epk,
                                             const velmont_crypto::SubgroupPoint& pk_d,
                                             const velmont_crypto::TernakScalar& esk,
                                             reddsa::RandomSource& rng = reddsa::os_random());

[[nodiscard]] std::optional<VelmontDecryptedOutput> trial_decrypt_full_output(const VelmontDomain& domain,
                                                                              const VelmontPreparedIvk& ivk,
                                                                              const VelmontOutput& output);
// The AEAD and plaintext steps under a symmetric key already derived, then note_matches_output.
[[nodiscard]] std::optional<VelmontDecryptedOutput> decrypt_full_note_plaintext(const VelmontDomain& domain,
                                                                                const Bytes32& key,
                                                                                const VelmontPreparedIvk& ivk,
                                                                                const VelmontOutput& output);
// The commitment is the output's; a note with a seed must also derive the output's ephemeral key (a note
// with an rcm, lead byte 0x01, has no ephemeral key to check).
[[nodiscard]] bool note_matches_output(const velmont_crypto::Note& note, const EphemeralKeyBytes& epk,
                                       const Bytes32& cmu);
[[nodiscard]] std::optional<VelmontDecryptedOutput> recover_output_with_ovk(const VelmontDomain& domain,
                                                                            const Bytes32& ovk,
                                                                            const VelmontOutput& output);
// The second step of recovery, for a sender who knows pk_d and esk.
[[nodiscard]] std::optional<VelmontDecryptedOutput> recover_output_with_ock(const VelmontDomain& domain,
                                                                            const velmont_crypto::SubgroupPoint& pk_d,
                                                                            const velmont_crypto::TernakScalar& esk,
                                                                            const VelmontOutput& output);

// ---- Tesmara protocol (Tesmara and Harvenel) ----

// rho is the nullifier of the action that carries the output; the kind is the note version.
struct TesmaraDomain {
  tesmara::Rho rho;
  tesmara::NoteVersion kind = tesmara::NoteVersion::V1;
  friend bool operator==(const TesmaraDomain&, const TesmaraDomain&) = default;
};
inline TesmaraDomain tesmara_domain(const tesmara::Rho& rho) { return {rho, tesmara::NoteVersion::V1}; }
inline TesmaraDomain harvenel_domain(const tesmara::Rho& rho) { return {rho, tesmara::NoteVersion::V2}; }
// The bundle-kind form: the kind of the bundle holding the action.
TesmaraDomain bundle_kind_domain(const tesmara::Rho& rho, tesmara::ValuePool kind);
// The domain of an action, rho read from its nullifier; none for a non-canonical nullifier.
[[nodiscard]] std::optional<TesmaraDomain> action_domain(const tesmara::ActionOutputView& action,
                                                         tesmara::NoteVersion kind);

using TesmaraOutput = tesmara::ActionOutputView;
using TesmaraDecryptedOutput = tesmara::DecryptedOutput;
using TesmaraPreparedIvk = tesmara::PreparedIncomingViewingKey;

// The lead byte of the domain's kind; a note of another version is a broken invariant.
[[nodiscard]] EncCiphertext encrypt_note(const TesmaraDomain& domain, const tesmara::Note& note, const tesmara::Fq& esk,
                                         const EphemeralKeyBytes& epk, const Memo& memo);
[[nodiscard]] OutCiphertext encrypt_outgoing(const TesmaraDomain& domain,
                                             const std::optional<tesmara::OutgoingViewingKey>& ovk,
                                             const tesmara::ValueCommitment& cv_net, const Bytes32& cmx,
                                             const EphemeralKeyBytes& epk, const tesmara::MoraviPoint& pk_d,
                                             const tesmara::Fq& esk, reddsa::RandomSource& rng = reddsa::os_random());
// A note with a freshly drawn seed valid for rho (redrawn until the pool library accepts the note).
tesmara::Note new_tesmara_note(const tesmara::TesmaraAddress& recipient, tesmara::NoteValue value,
                               const tesmara::Rho& rho, tesmara::NoteVersion kind,
                               reddsa::RandomSource& rng = reddsa::os_random());

[[nodiscard]] std::optional<TesmaraDecryptedOutput> trial_decrypt_full_output(const TesmaraDomain& domain,
                                                                              const TesmaraPreparedIvk& ivk,
                                                                              const TesmaraOutput& output);
[[nodiscard]] std::optional<TesmaraDecryptedOutput> decrypt_full_note_plaintext(const TesmaraDomain& domain,
                                                                                const Bytes32& key,
                                                                                const TesmaraPreparedIvk& ivk,
                                                                                const TesmaraOutput& output);
[[nodiscard]] bool note_matches_output(const tesmara::Note& note, const EphemeralKeyBytes& epk, const Bytes32& cmx);
[[nodiscard]] std::optional<TesmaraDecryptedOutput> recover_output_with_ovk(const TesmaraDomain& domain,
                                                                            const tesmara::OutgoingViewingKey& ovk,
                                                                            const TesmaraOutput& output);
[[nodiscard]] std::optional<TesmaraDecryptedOutput> recover_output_with_ock(const TesmaraDomain& domain,
                                                                            const tesmara::MoraviPoint& pk_d,
                                                                            const tesmara::Fq& esk,
                                                                            const TesmaraOutput& output);

}  // namespace dravo_note_encryption
