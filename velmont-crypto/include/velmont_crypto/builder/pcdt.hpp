#pragma once
// The Velmont side of a partially created transaction: raw spend, output and bundle fields as the PCDT
// container carries them, their parsed records with every check, the nullifier check against a full
// viewing key, the effects-only bundle the signature hash is computed over, and I/O finalisation (the
// binding signing key and the signatures of dummy spends).
//
// Raw fields come from outside (another party's PCDT): every parse reports an error, never a panic.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "reddsa/reddsa.hpp"
#include "velmont_crypto/builder.hpp"

namespace velmont_crypto {

using ProprietaryMap = std::map<std::string, std::vector<std::uint8_t>>;

struct Drp32Derivation {
  std::array<std::uint8_t, 32> seed_fingerprint{};
  std::vector<std::uint32_t> derivation_path;
  friend bool operator==(const Drp32Derivation&, const Drp32Derivation&) = default;
};

// ---- raw fields ------------------------------------------------------------------------------------------

struct RawProofGenerationKey {
  std::array<std::uint8_t, 32> ak{};
  std::array<std::uint8_t, 32> nsk{};
};
struct RawWitness {
  std::uint32_t position = 0;
  std::vector<std::array<std::uint8_t, 32>> siblings;
};

struct RawPcdtSpend {
  std::array<std::uint8_t, 32> cv{};
  std::array<std::uint8_t, 32> nullifier{};
  std::array<std::uint8_t, 32> rk{};
  std::optional<ProofBytes> zkproof;
  std::optional<std::array<std::uint8_t, 64>> spend_auth_sig;
  std::optional<std::array<std::uint8_t, 43>> recipient;
  std::optional<std::uint64_t> value;
  std::optional<std::array<std::uint8_t, 32>> rcm;
  std::optional<std::array<std::uint8_t, 32>> rseed;
  std::optional<std::array<std::uint8_t, 32>> rcv;
  std::optional<RawProofGenerationKey> proof_generation_key;
  std::optional<RawWitness> witness;
  std::optional<std::array<std::uint8_t, 32>> alpha;
  std::optional<Drp32Derivation> drp32_derivation;
  std::optional<std::array<std::uint8_t, 32>> dummy_ask;
  ProprietaryMap proprietary;
  ~RawPcdtSpend();
};

struct RawPcdtOutput {
  std::array<std::uint8_t, 32> cv{};
  std::array<std::uint8_t, 32> cmu{};
  std::array<std::uint8_t, 32> ephemeral_key{};
  std::vector<std::uint8_t> enc_ciphertext;
  std::vector<std::uint8_t> out_ciphertext;
  std::optional<ProofBytes> zkproof;
  std::optional<std::array<std::uint8_t, 43>> recipient;
  std::optional<std::uint64_t> value;
  std::optional<std::array<std::uint8_t, 32>> rseed;
  std::optional<std::array<std::uint8_t, 32>> rcv;
  std::optional<std::array<std::uint8_t, 32>> ock;
  std::optional<Drp32Derivation> drp32_derivation;
  std::optional<std::string> user_address;
  ProprietaryMap proprietary;
  ~RawPcdtOutput();
};

// ---- parsed records --------------------------------------------------------------------------------------

struct PcdtSpend {
  ValueCommitment cv;
  Nullifier nullifier;
  RedTernakVerificationKey rk;
  std::optional<ProofBytes> zkproof{};
  std::optional<reddsa::Signature> spend_auth_sig{};
  std::optional<PaymentAddress> recipient{};
  std::optional<NoteValue> value{};
  std::optional<Rseed> rseed{};  // from rcm (older kind) or rseed (DRP 212)
  std::optional<ValueCommitTrapdoor> rcv{};
  std::optional<ProofGenerationKey> proof_generation_key{};
  std::optional<AuthPath> witness{};
  std::optional<TernakScalar> alpha{};
  std::optional<Drp32Derivation> drp32_derivation{};
  std::optional<SpendAuthorizingKey> dummy_auth_key{};
  ProprietaryMap proprietary{};
  ~PcdtSpend();
};

struct PcdtOutput {
  ValueCommitment cv;
  ExtractedNoteCommitment cmu;
  EphemeralKeyBytes ephemeral_key{};
  EncCiphertext enc_ciphertext{};
  OutCiphertext out_ciphertext{};
  std::optional<ProofBytes> zkproof{};
  std::optional<PaymentAddress> recipient{};
  std::optional<NoteValue> value{};
  std::optional<Rseed> rseed{};  // the raw field is a DRP 212 seed
  std::optional<ValueCommitTrapdoor> rcv{};
  std::optional<std::array<std::uint8_t, 32>> ock{};
  std::optional<Drp32Derivation> drp32_derivation{};
  std::optional<std::string> user_address{};
  ProprietaryMap proprietary{};
  ~PcdtOutput();
};

struct PcdtBundle {
  std::vector<PcdtSpend> spends;
  std::vector<PcdtOutput> outputs;
  ValueSum value_sum;
  ternak::TernakBase anchor = ternak::TernakBase::zero();
  std::optional<reddsa::redternak::BindingSigningKey> bsk;
};

// ---- parsing ---------------------------------------------------------------------------------------------

enum class VelmontPcdtParseError : std::uint8_t {
  InvalidAnchor = 0,
  InvalidBindingSignatureSigningKey = 1,
  InvalidDummySpendAuthorizingKey = 2,
  InvalidEncCiphertext = 3,
  InvalidExtractedNoteCommitment = 4,
  InvalidNoteCommitRandomness = 5,
  InvalidOutCiphertext = 6,
  InvalidProofGenerationKey = 7,
  InvalidRandomizedKey = 8,
  InvalidRecipient = 9,
  InvalidSpendAuthRandomizer = 10,
  InvalidValueCommitment = 11,
  InvalidValueCommitTrapdoor = 12,
  InvalidWitness = 13,
  InvalidDrp32Derivation = 14,
  MixedNoteCommitRandomnessAndRseed = 15,
};
std::string_view debug_name(VelmontPcdtParseError e);

enum class VelmontPcdtVerifyError : std::uint8_t {
  InvalidExtractedNoteCommitment = 0,
  InvalidNullifier = 1,
  InvalidRandomizedVerificationKey = 2,
  InvalidValueCommitment = 3,
  MismatchedFullViewingKey = 4,
  MissingProofGenerationKey = 5,
  MissingRandomSeed = 6,
  MissingRecipient = 7,
  MissingSpendAuthRandomizer = 8,
  MissingValue = 9,
  MissingValueCommitTrapdoor = 10,
  MissingWitness = 11,
  WrongFvkForNote = 12,
};
std::string_view debug_name(VelmontPcdtVerifyError e);

[[nodiscard]] platform::Result<PcdtSpend, VelmontPcdtParseError> velmont_pcdt_parse_spend(const RawPcdtSpend& raw);
[[nodiscard]] platform::Result<PcdtOutput, VelmontPcdtParseError> velmont_pcdt_parse_output(const RawPcdtOutput& raw);
// The anchor first, then bsk; the records are already parsed.
[[nodiscard]] platform::Result<PcdtBundle, VelmontPcdtParseError> velmont_pcdt_parse_bundle(
    std::vector<PcdtSpend> spends, std::vector<PcdtOutput> outputs, ValueSum value_sum,
    std::span<const std::uint8_t, 32> anchor, const std::optional<std::array<std::uint8_t, 32>>& bsk);
// Every index hardened (top bit set), else InvalidDrp32Derivation.
[[nodiscard]] platform::Result<Drp32Derivation, VelmontPcdtParseError> parse_drp32_derivation(
    std::span<const std::uint8_t, 32> seed_fingerprint, std::span<const std::uint32_t> indices);

[[nodiscard]] platform::Result<ViewingKey, VelmontPcdtVerifyError> velmont_pcdt_spend_viewing_key(
    const PcdtSpend& spend, const std::optional<FullViewingKey>& expected_fvk);
[[nodiscard]] platform::Status<VelmontPcdtVerifyError> velmont_pcdt_verify_nullifier(
    const PcdtSpend& spend, const std::optional<FullViewingKey>& expected_fvk);

RawPcdtOutput velmont_pcdt_output_to_fields(const PcdtOutput& output);
void velmont_pcdt_outputs_to_fields(std::span<const PcdtOutput> outputs, std::vector<RawPcdtOutput>& out);

// ---- effects and I/O finalisation ------------------------------------------------------------------------

struct EffectsSpend {
  ValueCommitment cv;
  ternak::TernakBase anchor;
  Nullifier nullifier;
  RedTernakVerificationKey rk;
};
struct EffectsOutput {
  ValueCommitment cv;
  ExtractedNoteCommitment cmu;
  EphemeralKeyBytes ephemeral_key{};
  EncCiphertext enc_ciphertext{};
  OutCiphertext out_ciphertext{};
};
struct EffectsBundle {
  std::vector<EffectsSpend> spends;
  std::vector<EffectsOutput> outputs;
  std::int64_t value_balance = 0;
};

enum class VelmontSignerError : std::uint8_t {
  InvalidExternalSignature = 0,
  MissingSpendAuthRandomizer = 1,
  WrongSpendAuthorizingKey = 2,
};
std::string_view debug_name(VelmontSignerError e);

struct VelmontIoFinalizerError {
  enum class Kind : std::uint8_t { DummySignature = 0, InvalidValueSum = 3, MissingValueCommitTrapdoor = 4,
                                   ValueCommitMismatch = 5 };
  Kind kind = Kind::InvalidValueSum;
  VelmontSignerError signer = VelmontSignerError::InvalidExternalSignature;  // DummySignature only
  // "DummySignature(MissingSpendAuthRandomizer)", "InvalidValueSum", ...
  std::string debug_string() const;
  friend bool operator==(const VelmontIoFinalizerError&, const VelmontIoFinalizerError&) = default;
};

enum class VelmontTxExtractorError : std::uint8_t {
  MissingBindingSignatureSigningKey = 0,
  MissingProof = 1,
  MissingSpendAuthSig = 2,
  ValueSumOutOfRange = 3,
};
std::string_view debug_name(VelmontTxExtractorError e);

// None when the bundle has no spends and no outputs.
[[nodiscard]] platform::Result<std::optional<EffectsBundle>, VelmontTxExtractorError> pcdt_velmont_effects(
    const PcdtBundle& bundle);
// The binding signing key (checked against the commitments and the value sum) and the signatures of
// the dummy spends; no dummy key is left in the bundle afterwards.
[[nodiscard]] platform::Status<VelmontIoFinalizerError> pcdt_velmont_finalise_io(
    PcdtBundle& bundle, std::span<const std::uint8_t, 32> sighash, RandomSource& rng);

// The signer's step for one spend: ask randomised by the spend's alpha must give its rk.
[[nodiscard]] platform::Status<VelmontSignerError> pcdt_velmont_sign_spend(PcdtSpend& spend,
                                                                           const SpendAuthorizingKey& ask,
                                                                           std::span<const std::uint8_t, 32> sighash,
                                                                           RandomSource& rng);

// The authorised bundle of a finished PCDT bundle, its binding signature made with the stored bsk over
// the sighash; none when the bundle is empty.
[[nodiscard]] platform::Result<std::optional<AuthorizedBundle>, VelmontTxExtractorError> pcdt_velmont_extract(
    const PcdtBundle& bundle, std::span<const std::uint8_t, 32> sighash, RandomSource& rng);

}  // namespace velmont_crypto
