#pragma once
// Velmont note encryption: the note ciphertext to the recipient (opened with the incoming viewing key),
// the outgoing ciphertext to the sender (opened with the outgoing viewing key), the plaintext layouts with
// their lead byte, and the checks every decrypted note must pass.
//
// Every decryption reads bytes from outside (a block, a transaction, a light-wallet server): a bad lead
// byte, a non-canonical field, a wrong tag or an inconsistent note all give none, never a crash. The key
// agreements with ivk and esk are constant time; comparisons of derived secrets are too.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "reddsa/random.hpp"
#include "velmont_crypto/address.hpp"
#include "velmont_crypto/note.hpp"
#include "velmont_crypto/primitives.hpp"
#include "velmont_crypto/value.hpp"

namespace velmont_crypto {

inline constexpr std::size_t kMemoSize = 512;
inline constexpr std::size_t kCompactNoteSize = 52;  // lead byte, diversifier, value, seed
inline constexpr std::size_t kNotePlaintextSize = kCompactNoteSize + kMemoSize;  // 564
inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kEncCiphertextSize = kNotePlaintextSize + kAeadTagSize;  // 580
inline constexpr std::size_t kOutPlaintextSize = 64;                                  // pk_d, esk
inline constexpr std::size_t kOutCiphertextSize = kOutPlaintextSize + kAeadTagSize;  // 80

using Memo = std::array<std::uint8_t, kMemoSize>;
using NotePlaintextBytes = std::array<std::uint8_t, kNotePlaintextSize>;
using CompactPlaintextBytes = std::array<std::uint8_t, kCompactNoteSize>;
using OutPlaintextBytes = std::array<std::uint8_t, kOutPlaintextSize>;
using EncCiphertext = std::array<std::uint8_t, kEncCiphertextSize>;
using OutCiphertext = std::array<std::uint8_t, kOutCiphertextSize>;
using EphemeralKeyBytes = std::array<std::uint8_t, 32>;

inline constexpr std::uint8_t kLeadBeforeDrp212 = 0x01;
inline constexpr std::uint8_t kLeadDrp212 = 0x02;

// Which lead bytes a decryption accepts: Off only 0x01, GracePeriod 0x01 and 0x02, On only 0x02.
enum class Drp212Enforcement : std::uint8_t { Off = 0, GracePeriod = 1, On = 2 };
bool velmont_lead_byte_accepted(Drp212Enforcement e, std::uint8_t lead);

// An output as a decryption sees it: the encodings it carries, borrowed from wherever they are held.
struct OutputView {
  std::span<const std::uint8_t, 32> cv;
  std::span<const std::uint8_t, 32> cmu;
  std::span<const std::uint8_t, 32> ephemeral_key;
  std::span<const std::uint8_t, kEncCiphertextSize> enc_ciphertext;
  std::span<const std::uint8_t, kOutCiphertextSize> out_ciphertext;
};

// What a light wallet receives of an output: no memo, no tag, no outgoing ciphertext.
struct CompactOutputView {
  std::span<const std::uint8_t, 32> cmu;
  std::span<const std::uint8_t, 32> ephemeral_key;
  std::span<const std::uint8_t, kCompactNoteSize> enc_ciphertext;
};

struct DecryptedNote {
  Note note;
  PaymentAddress recipient;
  Memo memo{};
};
struct DecryptedCompactNote {
  Note note;
  PaymentAddress recipient;
};

// ---- plaintexts ----

// lead byte || d || value (8, LE) || seed (rcm encoding, or the 32 DRP 212 bytes) || memo.
NotePlaintextBytes velmont_note_plaintext_bytes(const Note& note, const Memo& memo);
// (compact part, memo); always succeeds.
std::pair<CompactPlaintextBytes, Memo> velmont_split_plaintext(std::span<const std::uint8_t, kNotePlaintextSize> p);
// pk_d encoding || esk encoding.
OutPlaintextBytes velmont_outgoing_plaintext_bytes(const Note& note, const TernakScalar& esk);

// The note and its address from a compact plaintext under ivk: the lead byte must pass the enforcement,
// an older seed must be a canonical scalar, the diversifier must have a g_d and pk_d must not be the
// identity.
[[nodiscard]] std::optional<DecryptedCompactNote> velmont_parse_plaintext_ivk(
    Drp212Enforcement e, const PreparedScalar& ivk, std::span<const std::uint8_t, kCompactNoteSize> p);
// The same with the pk_d recovered from an outgoing plaintext.
[[nodiscard]] std::optional<DecryptedCompactNote> velmont_parse_plaintext_ovk(
    Drp212Enforcement e, const SubgroupPoint& pk_d, std::span<const std::uint8_t, kCompactNoteSize> p);
// A prime-order pk_d, none otherwise.
[[nodiscard]] std::optional<SubgroupPoint> velmont_extract_pk_d(std::span<const std::uint8_t, kOutPlaintextSize> op);
// A canonical esk, none otherwise.
[[nodiscard]] std::optional<TernakScalar> velmont_extract_esk(std::span<const std::uint8_t, kOutPlaintextSize> op);

// ---- ephemeral keys ----

// Any point encoding, whatever its order (the verifier refuses small-order keys, this does not).
[[nodiscard]] std::optional<ExtendedPoint> velmont_parse_epk(std::span<const std::uint8_t, 32> b);
// A key prepared for its agreements: the multiples of [8] epk, so that the cofactor is cleared once per key
// and not once per agreement ([8] ([ivk] epk) = [ivk] ([8] epk)). Projective for a key decrypted alone; in
// affine form where a batch normalised its keys' tables together.
struct PreparedEpk {
  ExtendedPoint point;  // the key as decoded
  std::variant<PreparedBase, PreparedAffineBase, PreparedSplitAffineBase> cleared;
  EphemeralKeyBytes bytes;  // as received: the KDF hashes these, not a re-encoding
};
PreparedEpk velmont_prepare_epk(const ExtendedPoint& epk, const EphemeralKeyBytes& bytes);
// Per key in order: the prepared key, or none where it does not decode. One inversion for the decoding of
// the batch and one for its tables. `scalars`: how many incoming viewing keys each key is to be tried
// with; from two on the tables are split ones, whose 168 doublings per key the agreements repay.
std::vector<std::optional<PreparedEpk>> velmont_batch_prepare_epks(std::span<const EphemeralKeyBytes> keys,
                                                                   std::size_t scalars = 1);
// [8] ([ivk] epk); constant time in ivk (the table's form is public).
ExtendedPoint velmont_ka_agree_epk(const PreparedScalar& ivk, const PreparedEpk& epk);

// ---- encryption ----

// The sender's side of one output: esk (derived from a DRP 212 seed, fresh otherwise), epk = [esk] g_d and
// the two ciphertexts. esk is wiped on release.
class VelmontNoteEncryption {
 public:
  // ovk none: the outgoing ciphertext seals random bytes under a random key, so nobody can open it.
  VelmontNoteEncryption(std::optional<std::array<std::uint8_t, 32>> ovk, const Note& note, const Memo& memo);
  VelmontNoteEncryption(std::optional<std::array<std::uint8_t, 32>> ovk, const Note& note, const Memo& memo,
                        const TernakScalar& esk);
  VelmontNoteEncryption(const VelmontNoteEncryption&) = delete;
  VelmontNoteEncryption& operator=(const VelmontNoteEncryption&) = delete;
  ~VelmontNoteEncryption();

  const EphemeralKeyBytes& epk_bytes() const { return epk_bytes_; }
  const ExtendedPoint& epk() const { return epk_; }
  const TernakScalar& esk() const { return esk_; }

  EncCiphertext encrypt_note_plaintext() const;
  // Without an ovk the random key and plaintext come from `rng` (the operating system's by default).
  OutCiphertext encrypt_outgoing_plaintext(const ValueCommitment& cv, const ExtractedNoteCommitment& cmu) const;
  OutCiphertext encrypt_outgoing_plaintext(const ValueCommitment& cv, const ExtractedNoteCommitment& cmu,
                                           reddsa::RandomSource& rng) const;

 private:
  std::optional<std::array<std::uint8_t, 32>> ovk_;
  Note note_;
  Memo memo_;
  TernakScalar esk_;
  ExtendedPoint epk_;
  EphemeralKeyBytes epk_bytes_;
};

// ---- decryption ----

// Trial decryption with an incoming viewing key (prepared once per account); the note must match the
// output's cmu and, for a DRP 212 seed, its ephemeral key.
[[nodiscard]] std::optional<DecryptedNote> velmont_trial_decrypt(Drp212Enforcement e, const PreparedScalar& ivk,
                                                                 const OutputView& output);
[[nodiscard]] std::optional<DecryptedNote> velmont_trial_decrypt_prepared(Drp212Enforcement e,
                                                                          const PreparedScalar& ivk,
                                                                          const PreparedEpk& epk,
                                                                          const OutputView& output);
// The first 52 plaintext bytes only (no tag to check), with the same note checks.
[[nodiscard]] std::optional<DecryptedCompactNote> velmont_trial_decrypt_compact(Drp212Enforcement e,
                                                                                const PreparedScalar& ivk,
                                                                                const CompactOutputView& output);
[[nodiscard]] std::optional<DecryptedCompactNote> velmont_trial_decrypt_compact_prepared(
    Drp212Enforcement e, const PreparedScalar& ivk, const PreparedEpk& epk, const CompactOutputView& output);

// Recovery by the sender with the outgoing viewing key (the all-zero key for coinbase outputs).
[[nodiscard]] std::optional<DecryptedNote> velmont_try_output_recovery(Drp212Enforcement e,
                                                                       std::span<const std::uint8_t, 32> ovk,
                                                                       const OutputView& output);
[[nodiscard]] std::optional<DecryptedNote> velmont_try_output_recovery_with_ock(Drp212Enforcement e,
                                                                                std::span<const std::uint8_t, 32> ock,
                                                                                const OutputView& output);
// The consensus rule's form: recovery with the given key under the enforcement of the block's height.
[[nodiscard]] inline std::optional<DecryptedNote> velmont_output_recovery(std::span<const std::uint8_t, 32> ovk,
                                                                          const OutputView& output,
                                                                          Drp212Enforcement e) {
  return velmont_try_output_recovery(e, ovk, output);
}

}  // namespace velmont_crypto
