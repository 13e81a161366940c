#pragma once
// The prover and signer roles: proofs for the Velmont spends and outputs and for each action section,
// and the spend-authorizing signatures of shielded spends.
#include <cstdint>
#include <string>

#include "pcdt/effects.hpp"
#include "reddsa/random.hpp"
#include "tesmara/builder.hpp"
#include "velmont_crypto/prover.hpp"

namespace pcdt {

struct VelmontProverError {
  enum class Kind : std::uint8_t { InconsistentWitness, Parser, Prover };
  Kind kind = Kind::Parser;
  SpendAnchorError witness = SpendAnchorError::IncompleteSpendData;
  VelmontSectionError parser;
  velmont_crypto::VelmontProverError prover = velmont_crypto::VelmontProverError::MissingWitness;
  std::string debug() const;
  friend bool operator==(const VelmontProverError&, const VelmontProverError&) = default;
};

struct ActionProverError {
  enum class Kind : std::uint8_t { InconsistentWitness, Parser, Prover, UnsupportedConsensusBranchId };
  Kind kind = Kind::Parser;
  SpendAnchorError witness = SpendAnchorError::IncompleteSpendData;
  ActionSectionError parser;
  tesmara::ActionProverError prover;
  std::string debug() const;
  friend bool operator==(const ActionProverError&, const ActionProverError&) = default;
};

// The spends' witnesses are checked against the anchor first; only the proved section changes.
[[nodiscard]] platform::Result<Pcdt, VelmontProverError> prove_velmont(Pcdt pcdt, const velmont_crypto::VelmontProver& prover,
                                                                       reddsa::RandomSource& rng);
[[nodiscard]] platform::Result<Pcdt, ActionProverError> prove_tesmara(Pcdt pcdt, const tesmara::ActionProver& prover,
                                                                      reddsa::RandomSource& rng);
[[nodiscard]] platform::Result<Pcdt, ActionProverError> prove_harvenel(Pcdt pcdt, const tesmara::ActionProver& prover,
                                                                       reddsa::RandomSource& rng);

// Signs one parsed spend or action over the shielded signature hash when `ask` randomized by its alpha
// gives its rk; the spend is changed only on success.
[[nodiscard]] platform::Status<velmont_crypto::VelmontSignerError> sign_velmont_spend(
    velmont_crypto::PcdtSpend& spend, const Bytes32& sighash, const velmont_crypto::SpendAuthorizingKey& ask,
    reddsa::RandomSource& rng);
[[nodiscard]] platform::Status<tesmara::ActionSignerError> sign_action(tesmara::PcdtAction& action, const Bytes32& sighash,
                                                                       const tesmara::SpendAuthorizingKey& ask,
                                                                       reddsa::RandomSource& rng);

}  // namespace pcdt
