#pragma once
// The effects of a PCDT: its Global checks, its sections parsed into the pool libraries' records, the
// lock time, and the transaction data that the transaction id and the signature hashes commit to.
//
// The transaction format library has one transaction data type, in its authorized form; the effects
// are held in it with zero proofs and zero signatures, which the transaction-id digests do not read.
// Effects data must never be written out or given an authorizing digest.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dravo_primitives/transaction.hpp"
#include "pcdt/pcdt.hpp"
#include "platform/result.hpp"
#include "tesmara/pcdt.hpp"
#include "velmont_crypto/builder/pcdt.hpp"

namespace pcdt {

// ---- lock time ---------------------------------------------------------------------------------------

// The largest required time lock, else the largest required height lock, else the fallback (0 when
// absent); none when inputs require both kinds.
std::optional<std::uint32_t> determine_lock_time(const PcdtGlobal& global, const std::vector<PcdtTransparentInput>& inputs);

// ---- transparent section -----------------------------------------------------------------------------

enum class TransparentParseError : std::uint8_t {
  InvalidRequiredTimeLocktime,
  InvalidRequiredHeightLocktime,
  InvalidScriptSig,
  InvalidValue,
  InvalidScriptPubkey,
  InvalidRedeemScript,
  InvalidSighashType,
  InvalidPartialSignature,
};
enum class TransparentExtractError : std::uint8_t { MissingScriptSig };
std::string to_string(TransparentParseError e);

// Every input checked in order, then every output; the section itself is returned unchanged.
[[nodiscard]] platform::Status<TransparentParseError> parse_transparent_section(const PcdtTransparentBundle& section);

struct ExtractedTransparent {
  dravo_primitives::TransparentBundle bundle;
  std::vector<dravo_primitives::TxOut> spent_coins;  // in input order
};
// None for a section without inputs and outputs.
[[nodiscard]] platform::Result<std::optional<ExtractedTransparent>, TransparentExtractError> extract_transparent_bundle(
    const PcdtTransparentBundle& section);

// The outputs the inputs spend, in input order: what the signature hashes commit to.
std::vector<dravo_primitives::TxOut> spent_outputs(const PcdtTransparentBundle& section);

// ---- Velmont section ---------------------------------------------------------------------------------

struct VelmontSectionError {
  bool missing_anchor = false;
  velmont_crypto::VelmontPcdtParseError bundle = velmont_crypto::VelmontPcdtParseError::InvalidAnchor;
  std::string debug() const;  // "MissingAnchor" or "Bundle(InvalidAnchor)"
  friend bool operator==(const VelmontSectionError&, const VelmontSectionError&) = default;
};
[[nodiscard]] platform::Result<velmont_crypto::PcdtBundle, VelmontSectionError> parse_velmont_section(
    const PcdtVelmontBundle& section, bool require_anchor);

velmont_crypto::RawPcdtSpend velmont_raw_spend(const PcdtVelmontSpend& spend);
velmont_crypto::RawPcdtOutput velmont_raw_output(const PcdtVelmontOutput& output);

// ---- action sections ---------------------------------------------------------------------------------

// Reading the action fields fails with the pool library's tesmara::ParseError.

struct ActionSectionError {
  bool missing_anchor = false;
  tesmara::ParseError bundle = tesmara::ParseError::InvalidAnchor;
  std::string debug() const;
  friend bool operator==(const ActionSectionError&, const ActionSectionError&) = default;
};

struct ParsedActionSection {
  tesmara::PcdtActionBundle bundle;
  std::optional<Bytes32> anchor;  // the section's own: whether an anchor was given
};

// Fills absent value commitments and note commitments, and makes memo-only ciphertexts complete, in
// action order; the first action that cannot be completed gives its error.
[[nodiscard]] platform::Status<tesmara::ParseError> complete_derived_values(PcdtActionBundle& section);

// The tree root reached from `cmx` at `position` through 32 siblings, leaf level first.
tesmara::Anchor merkle_root_from_witness(const tesmara::ExtractedNoteCommitment& cmx, std::uint32_t position,
                                         const std::array<tesmara::MerkleHashTesmara, 32>& siblings);

enum class SpendAnchorError : std::uint8_t { IncompleteSpendData, WitnessDoesNotRootToAnchor };
// Every spend with a witness and a non-zero value must root to the bundle's anchor.
[[nodiscard]] platform::Status<SpendAnchorError> check_spend_anchors(const tesmara::PcdtActionBundle& bundle);

// Runs complete_derived_values on a copy first. Expected note version 0 or 1; bundle version 0, 1 or 2.
[[nodiscard]] platform::Result<ParsedActionSection, ActionSectionError> parse_action_section(
    const PcdtActionBundle& section, std::uint8_t expected_note_version, std::uint8_t bundle_version,
    bool require_anchor);

// ---- effects -------------------------------------------------------------------------------------------

struct EffectsError {
  enum class Kind : std::uint8_t {
    IncompatibleLockTimes = 0,
    HarvenelExtract = 1,
    HarvenelNotSupported = 2,
    HarvenelParse = 3,
    TesmaraExtract = 4,
    TesmaraParse = 5,
    VelmontExtract = 6,
    VelmontParse = 7,
    TransparentExtract = 8,
    TransparentParse = 9,
    UnknownConsensusBranchId = 10,
    UnsupportedConsensusBranchId = 11,
    UnsupportedTxVersion = 12,
  };
  Kind kind = Kind::UnknownConsensusBranchId;
  std::uint32_t version = 0;           // UnsupportedTxVersion
  std::uint32_t version_group_id = 0;  // UnsupportedTxVersion
  TransparentParseError transparent = TransparentParseError::InvalidValue;          // TransparentParse
  VelmontSectionError velmont;                                                      // VelmontParse
  ActionSectionError action;                                                        // TesmaraParse, HarvenelParse
  velmont_crypto::VelmontTxExtractorError velmont_extract{};                        // VelmontExtract
  tesmara::ActionExtractorError action_extract{};                                   // *Extract of the action pools
  // "UnsupportedTxVersion { version: 4, version_group_id: 0x892f2085 }", "VelmontParse(MissingAnchor)", ...
  std::string debug() const;
  friend bool operator==(const EffectsError&, const EffectsError&) = default;
};

// What the Global section decides: the version, the branch and the Tesmara bundle version.
struct GlobalChoice {
  dravo_primitives::TxVersion version = dravo_primitives::TxVersion::v5();
  dravo_primitives::BranchId branch = dravo_primitives::BranchId::Nu5;
  std::uint8_t tesmara_bundle_version = 0;
};
// The branch first, then the version with its group id (and for version 5 the empty Harvenel section).
[[nodiscard]] platform::Result<GlobalChoice, EffectsError> check_global(const Pcdt& pcdt);

// The transaction data without authorisation (see above).
[[nodiscard]] platform::Result<dravo_primitives::TransactionData, EffectsError> into_effects(Pcdt pcdt);

}  // namespace pcdt
