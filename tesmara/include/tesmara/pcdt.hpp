#pragma once
// The action section of a partially created transaction (PCDT) for both pools: its plain-data
// record, built by the action bundle builder with every element in place; the effects-only bundle
// from which the signature hash is computed; the IO finalisation (binding signing key, dummy-spend
// signatures); the per-action proving inputs of the prover role; the signed extraction; and the
// constructors the PCDT reader calls on parsed fields.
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
  std::string detail;  // the reason of DisallowedCrossAddressTransfer, the proving error of ProofFailed
  std::string debug() const;
  // The user-facing text of the prover role's failure.
  std::string message() const;
  friend bool operator==(const ActionProverError&, const ActionProverError&) = default;
};
enum class PcdtParseError : std::uint8_t { InvalidValueCommitment, InvalidValueCommitTrapdoor, InvalidDrp32Derivation };
std::string to_string(ActionVerifyError e);
// The user-facing text of a verification failure; the backquoted words are the PCDT's field names.
std::string message(ActionVerifyError e);
std::string to_string(ActionSignerError e);
std::string to_string(ActionExtractorError e);
std::string to_string(PcdtParseError e);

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
// all circuits, then all instances, then the proof, stored in the section.
[[nodiscard]] platform::Status<ActionProverError> pcdt_prove(PcdtActionBundle& section, const ActionProver& prover,
                                                             reddsa::RandomSource& rng);

// The authorised action of a signed PCDT action.
[[nodiscard]] platform::Result<Action<Signature>, ActionExtractorError> extract_signed_action(const PcdtAction& action);

// ---- Parsing ----
[[nodiscard]] platform::Result<PcdtAction, PcdtParseError> pcdt_action_parse(const Bytes32& cv_net, PcdtSpend spend,
                                                                             PcdtOutput output,
                                                                             const std::optional<Bytes32>& rcv);
[[nodiscard]] platform::Result<Drp32Derivation, PcdtParseError> tesmara_drp32_derivation_parse(
    const Bytes32& seed_fingerprint, std::vector<std::uint32_t> path);

}  // namespace tesmara
