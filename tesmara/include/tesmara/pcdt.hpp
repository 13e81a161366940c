#pragma once
// The action section of a partially created transaction (PCDT) for both pools: its plain-data
// record, built by the action bundle builder with every element in place; the effects-only bundle
// from which the signature hash is computed; the IO finalisation (binding signing key, dummy-spend
// signatures); the per-action proving inputs of the prover role; the signed extraction; and the
// constructors the PCDT reader calls on parsed fields.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "reddsa/random.hpp"
#include "tesmara/builder.hpp"

namespace tesmara {

// A DRP-32 key path: the seed fingerprint and hardened child indexes only.
struct Drp32Derivation {
  Bytes32 seed_fingerprint{};
  std::vector<std::uint32_t> derivation_path;
  friend bool operator==(const Drp32Derivation&, const Drp32Derivation&) = default;
};
using ProprietaryMap = std::map<std::string, std::vector<std::uint8_t>>;

struct PcdtSpend {
  Nullifier nullifier;
  SpendAuthVerificationKey rk;
  std::optional<Signature> spend_auth_sig;
  std::optional<TesmaraAddress> recipient;
  std::optional<NoteValue> value;
  std::optional<Rho> rho;
  std::optional<RandomSeed> rseed;
  std::optional<FullViewingKey> fvk;
  std::optional<MerklePath> witness;
  std::optional<Fq> alpha;  // secret until signed: wiped on release
  std::optional<Drp32Derivation> drp32_derivation;
  std::optional<SpendingKey> dummy_sk;  // dummy spends only, until finalize_io signs them
  ProprietaryMap proprietary;

  PcdtSpend(const Nullifier& nf, const SpendAuthVerificationKey& rk_) : nullifier(nf), rk(rk_) {}
  PcdtSpend(const PcdtSpend&) = default;
  PcdtSpend(PcdtSpend&&) = default;
  PcdtSpend& operator=(const PcdtSpend&) = default;
  PcdtSpend& operator=(PcdtSpend&&) = default;
  ~PcdtSpend();
};

struct PcdtOutput {
  ExtractedNoteCommitment cmx;
  TransmittedNoteCiphertext encrypted_note;
  std::optional<TesmaraAddress> recipient;
  std::optional<NoteValue> value;
  std::optional<RandomSeed> rseed;
  NoteVersion note_version = NoteVersion::V1;
  std::optional<Bytes32> ock;
  std::optional<Drp32Derivation> drp32_derivation;
  std::optional<std::string> user_address;
  ProprietaryMap proprietary;
};

struct PcdtAction {
  PcdtSpend spend;
  PcdtOutput output;
  ValueCommitment cv_net;
  std::optional<ValueCommitTrapdoor> rcv;
};

struct PcdtActionBundle {
  std::vector<PcdtAction> actions;
  Flags flags;
  ValueSum value_sum;  // the 65-bit sum, not yet limited to the amount range
  Anchor anchor;
  bool anchor_deferred = false;
  BundleVersion bundle_version;
  std::optional<std::vector<std::uint8_t>> proof;
  std::optional<reddsa::redmoravi::BindingSigningKey> binding_signing_key;
};

// ---- Building ----
// One plan as a PCDT action: the same parts as build_action, kept as data (the dummy key stays).
PcdtAction build_pcdt_action(ActionPlan plan, reddsa::RandomSource& rng);
// The builder's PCDT form: always a record (possibly without actions); a deferred anchor becomes the
// empty tree's root, marked deferred.
[[nodiscard]] platform::Result<std::pair<PcdtActionBundle, ActionIndexMap>, ActionBuildError> build_for_pcdt(
    ActionBundleBuilder&& builder, reddsa::RandomSource& rng);

// ---- Errors ----
enum class ActionVerifyError : std::uint8_t {
  DisallowedCrossAddressTransfer,
  InvalidExtractedNoteCommitment,
  InvalidNullifier,
  InvalidOutputNote,
  InvalidRandomizedVerificationKey,
  InvalidSpendNote,
  InvalidValueCommitment,
  MismatchedFullViewingKey,
  MissingFullViewingKey,
  MissingRandomSeed,
  MissingRecipient,
  MissingRho,
  MissingSpendAuthRandomizer,
  MissingValue,
  MissingValueCommitTrapdoor,
  WrongFvkForNote,
};
enum class ActionSignerError : std::uint8_t { InvalidExternalSignature, MissingSpendAuthRandomizer, WrongSpendAuthorizingKey };
enum class ActionExtractorError : std::uint8_t {
  MissingBindingSignatureSigningKey,
  MissingProof,
  MissingSpendAuthSig,
  ValueSumOutOfRange,
  IdentityRk,
  InvalidEpk,
  NonCanonicalProofSize,
  UnrepresentableFlags,
};
struct ActionIoFinalizerError {
  enum class Kind : std::uint8_t { CrossAddressRestriction, DummySignature, MissingValueCommitTrapdoor, ValueCommitMismatch };
  Kind kind = Kind::MissingValueCommitTrapdoor;
  ActionVerifyError verify = ActionVerifyError::MissingRecipient;       // CrossAddressRestriction
  ActionSignerError signer = ActionSignerError::MissingSpendAuthRandomizer;  // DummySignature
  // "CrossAddressRestriction(MissingRecipient)", "DummySignature(WrongSpendAuthorizingKey)", ...
  std::string debug() const;
  // The user-facing text: "The bundle does not satisfy the cross-address restriction: " and the verification
  // error's text for CrossAddressRestriction; the debug form for the other kinds.
  std::string message() const;
  friend bool operator==(const ActionIoFinalizerError&, const ActionIoFinalizerError&) = default;
};
struct ActionProverError {
  enum class Kind : std::uint8_t {
    AnchorDeferred,
    DisallowedCrossAddressTransfer,
    InvalidOutputNote,
    InvalidSpendNote,
    MissingFullViewingKey,
    MissingRandomSeed,
    MissingRecipient,
    MissingRho,
    MissingSpendAuthRandomizer,
    MissingValue,
    MissingValueCommitTrapdoor,
    MissingWitness,
    ProofFailed,
    RhoMismatch,
    IdentityRk,
    WrongFvkForNote,
  };
  Kind kind = Kind::MissingWitness;
  // The proving error's name for ProofFailed ("InvalidInstances", "ConstraintSystemFailure", ...), the
  // verification error's name for DisallowedCrossAddressTransfer.
  std::string detail;
  ActionVerifyError verify = ActionVerifyError::DisallowedCrossAddressTransfer;  // DisallowedCrossAddressTransfer
  // ProofFailed: the proving system's own message when the proof creation refused; empty when the role
  // refused before proving (the message then follows from the name in `detail`).
  std::string proof_message{};
  std::string debug() const;
  // The user-facing text of the prover role's failure.
  std::string message() const;
  friend bool operator==(const ActionProverError&, const ActionProverError&) = default;
};
// The error of reading a PCDT section's fields into this library's records, in this order.
enum class ParseError : std::uint8_t {
  InvalidAnchor,
  InvalidBindingSignatureSigningKey,
  InvalidDummySpendingKey,
  InvalidEncCiphertext,
  InvalidExtractedNoteCommitment,
  InvalidFullViewingKey,
  InvalidNullifier,
  InvalidOutCiphertext,
  InvalidRandomizedKey,
  InvalidRandomSeed,
  InvalidRecipient,
  InvalidRho,
  InvalidSpendAuthRandomizer,
  InvalidValueCommitment,
  InvalidValueCommitTrapdoor,
  InvalidWitness,
  InvalidDrp32Derivation,
  MissingRho,
  UnexpectedFlagBitsSet,
  InvalidNoteVersion,
};
// The names the PCDT roles report the verification errors under.
using TesmaraPcdtVerifyError = ActionVerifyError;
using TesmaraPcdtProverError = ActionProverError;
using TesmaraPcdtIoFinalizerError = ActionIoFinalizerError;

std::string to_string(ActionVerifyError e);
// The user-facing text of a verification failure; the backquoted words are the PCDT's field names.
std::string message(ActionVerifyError e);
std::string to_string(ActionSignerError e);
std::string to_string(ActionExtractorError e);
std::string to_string(ParseError e);
// The texts shown to the user: "`rcv` missing for `cv_net` verification", "`rcv` must be set for the
// Prover role", "The bundle does not satisfy the cross-address restriction: `recipient` missing for
// verification", ...
std::string text(ActionVerifyError e);
std::string text(const ActionProverError& e);
std::string text(ActionSignerError e);
std::string text(const ActionIoFinalizerError& e);

// Every action must spend from and pay to one expanded receiver (g_d, pk_d) unless the section enables
// cross-address transfers: success, DisallowedCrossAddressTransfer or MissingRecipient, the first failing
// action deciding.
[[nodiscard]] platform::Status<ActionVerifyError> check_cross_address_restriction(const PcdtActionBundle& section);
// The one-byte reason code of a refusal, as the PCDT roles carry it: the error's index (10: a missing recipient).
inline std::uint8_t reason_code(ActionVerifyError e) { return static_cast<std::uint8_t>(e); }

// ---- Effects and IO finalisation ----
// Nothing without actions; the section is only read.
[[nodiscard]] platform::Result<std::optional<Bundle<EffectsOnly>>, ActionExtractorError> extract_effects(
    const PcdtActionBundle& section);
// Checks the cross-address rule and the trapdoors, stores the binding signing key, and signs every
// dummy spend with its own key (removing the key). Running it again only replaces the binding key.
[[nodiscard]] platform::Status<ActionIoFinalizerError> finalize_io(PcdtActionBundle& section, const Bytes32& sighash,
                                                                   reddsa::RandomSource& rng);

// ---- Proving inputs ----
[[nodiscard]] platform::Result<ActionInstance, ActionProverError> pcdt_action_instance(const PcdtAction& action,
                                                                                      Flags flags, const Anchor& anchor);
// The first missing or inconsistent element decides the error.
[[nodiscard]] platform::Result<ActionWitness, ActionProverError> pcdt_action_circuit(const PcdtAction& action,
                                                                                    std::uint8_t circuit_version);
// The prover role: nothing to do without actions; the anchor must be fixed; the cross-address rule;
// all circuits (at the section's bundle version), then all instances, then the proof, stored in the
// section. A key of another circuit version than the section's fails with ProofFailed(Synthesis).
[[nodiscard]] platform::Status<ActionProverError> pcdt_prove(PcdtActionBundle& section, const ActionProver& prover,
                                                             reddsa::RandomSource& rng);

// The authorised action of a signed PCDT action.
[[nodiscard]] platform::Result<Action<Signature>, ActionExtractorError> extract_signed_action(const PcdtAction& action);

// ---- Parsing ----
// A spend and an output as a PCDT carries them: raw encodings, optional where a later role fills them.
struct RawPcdtWitness {
  std::uint32_t position = 0;
  std::array<Bytes32, 32> path{};
};
struct RawPcdtSpend {
  Bytes32 nullifier{};
  Bytes32 rk{};
  std::optional<std::array<std::uint8_t, 64>> spend_auth_sig;
  std::optional<std::array<std::uint8_t, 43>> recipient;
  std::optional<std::uint64_t> value;
  std::optional<Bytes32> rho;
  std::optional<Bytes32> rseed;
  std::optional<std::array<std::uint8_t, 96>> fvk;
  std::optional<RawPcdtWitness> witness;
  std::optional<Bytes32> alpha;     // secret: wiped on release
  std::optional<Drp32Derivation> derivation;  // not yet checked
  std::optional<Bytes32> dummy_sk;  // secret: wiped on release
  ProprietaryMap proprietary;
  RawPcdtSpend() = default;
  RawPcdtSpend(const RawPcdtSpend&) = default;
  RawPcdtSpend& operator=(const RawPcdtSpend&) = default;
  ~RawPcdtSpend();
};
struct RawPcdtOutput {
  Bytes32 cmx{};
  Bytes32 ephemeral_key{};  // taken as it is: the effects step checks it
  std::vector<std::uint8_t> enc_ciphertext;
  std::vector<std::uint8_t> out_ciphertext;
  std::optional<std::array<std::uint8_t, 43>> recipient;
  std::optional<std::uint64_t> value;
  std::optional<Bytes32> rseed;
  std::optional<Bytes32> ock;
  std::optional<Drp32Derivation> derivation;  // not yet checked
  std::optional<std::string> user_address;
  ProprietaryMap proprietary;
};

// The derivation first, then each field in wire order; the first invalid one decides.
[[nodiscard]] platform::Result<PcdtSpend, ParseError> pcdt_spend_parse(const RawPcdtSpend& raw);
// The output of the action spending `spent_nullifier` (the new note's rho), its note carrying `version`.
[[nodiscard]] platform::Result<PcdtOutput, ParseError> pcdt_output_parse(const RawPcdtOutput& raw,
                                                                         const Nullifier& spent_nullifier,
                                                                         NoteVersion version);
[[nodiscard]] platform::Result<PcdtAction, ParseError> pcdt_action_parse(const Bytes32& cv_net, PcdtSpend spend,
                                                                         PcdtOutput output,
                                                                         const std::optional<Bytes32>& rcv);
[[nodiscard]] platform::Result<Drp32Derivation, ParseError> tesmara_drp32_derivation_parse(
    const Bytes32& seed_fingerprint, std::vector<std::uint32_t> path);
// Every output note of a section carries the version its pool expects (InvalidNoteVersion).
[[nodiscard]] platform::Status<ParseError> pcdt_check_note_versions(std::span<const PcdtAction> actions,
                                                                    NoteVersion expected);
// The one note version of a bundle's outputs; none when they differ (or there are no actions).
std::optional<NoteVersion> pcdt_single_note_version(std::span<const PcdtAction> actions);

}  // namespace tesmara
