#pragma once
// The last role: a finalized, proven and signed PCDT becomes the transaction, with its binding
// signatures made, its spend signatures checked against the transaction's shielded signature hash and,
// with the keys at hand, its bundles verified.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "dravo_primitives/transaction.hpp"
#include "groth16/params.hpp"
#include "pcdt/effects.hpp"
#include "reddsa/random.hpp"
#include "vird2_gadgets/action/circuit.hpp"

namespace pcdt {

// The action-section extraction errors are the pool library's, in its order.
using ActionExtractError = tesmara::ActionExtractorError;
using VelmontExtractError = velmont_crypto::VelmontTxExtractorError;

struct ActionBundleError {
  enum class Kind : std::uint8_t { Extract, InvalidProof };
  Kind kind = Kind::Extract;
  ActionExtractError extract = ActionExtractError::MissingProof;
  std::size_t expected = 0, actual = 0;  // NonCanonicalProofSize
  std::string debug() const;
  friend bool operator==(const ActionBundleError&, const ActionBundleError&) = default;
};

struct VelmontBundleError {
  enum class Kind : std::uint8_t { ConsensusRuleViolation, Extract, InvalidProofsOrSignatures };
  Kind kind = Kind::Extract;
  VelmontExtractError extract = VelmontExtractError::MissingProof;
  std::string debug() const;
  friend bool operator==(const VelmontBundleError&, const VelmontBundleError&) = default;
};

struct TransparentBundleError {
  enum class Kind : std::uint8_t { Extract };
  Kind kind = Kind::Extract;
  TransparentExtractError extract = TransparentExtractError::MissingScriptSig;
  std::string debug() const;
  friend bool operator==(const TransparentBundleError&, const TransparentBundleError&) = default;
};

struct ExtractorError {
  enum class Kind : std::uint8_t { Extract, Harvenel, Tesmara, Velmont, VelmontRequired, SighashMismatch, Transparent };
  Kind kind = Kind::Extract;
  EffectsError effects;       // Extract
  ActionBundleError action;   // Harvenel, Tesmara
  VelmontBundleError velmont;  // Velmont
  TransparentBundleError transparent;  // Transparent
  // "Extract(UnsupportedConsensusBranchId)", "Tesmara(Extract(NonCanonicalProofSize { expected: 4992, actual: 4991 }))"
  std::string debug() const;
  friend bool operator==(const ExtractorError&, const ExtractorError&) = default;
};

// The proof length of an action bundle.
constexpr std::size_t action_proof_size(std::size_t actions) { return 2720 + 2272 * actions; }

class PcdtExtractor {
 public:
  explicit PcdtExtractor(Pcdt pcdt) : pcdt_(std::move(pcdt)) {}
  // Borrowed: the keys must outlive the extraction.
  PcdtExtractor& with_velmont_keys(const groth16::Groth16VerifyingKey& spend, const groth16::Groth16VerifyingKey& output) {
    velmont_keys_.emplace(&spend, &output);
    return *this;
  }
  // The keys of one circuit version; without it a key is built for each bundle present (slow).
  PcdtExtractor& with_action_key(const vird2_gadgets::action::ActionKeys& key) {
    action_key_ = &key;
    return *this;
  }

  [[nodiscard]] platform::Result<dravo_primitives::Transaction, ExtractorError> extract() &&;
  [[nodiscard]] platform::Result<dravo_primitives::Transaction, ExtractorError> extract_with_rng(reddsa::RandomSource& rng) &&;

 private:
  Pcdt pcdt_;
  // The spend and output verifying keys, both or none.
  std::optional<std::pair<const groth16::Groth16VerifyingKey*, const groth16::Groth16VerifyingKey*>> velmont_keys_;
  const vird2_gadgets::action::ActionKeys* action_key_ = nullptr;
};

}  // namespace pcdt
