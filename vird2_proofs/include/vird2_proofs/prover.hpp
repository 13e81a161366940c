#pragma once
// Proof creation: one proof for one or more circuits sharing a proving key, every commitment,
// challenge and evaluation in the protocol's fixed order.
#include <span>
#include <vector>

#include "vird2_proofs/multiopen.hpp"
#include "vird2_proofs/proof_queries.hpp"
#include "vird2_proofs/witness.hpp"

namespace vird2_proofs {

// One circuit's public inputs: one slice per instance column, from row 0 upward.
using InstanceEntry = std::vector<std::span<const Fp>>;

namespace detail {
// Runs a circuit's floor planner against the prover's assignment target.
using ProverLayOut = std::function<platform::Status<PlonkError>(std::size_t circuit, Assignment&, std::vector<Column>)>;
[[nodiscard]] platform::Status<PlonkError> prove_circuits_with(const CommitmentParams& params, const ProvingKey& pk,
                                                               std::size_t circuits,
                                                               std::span<const InstanceEntry> instances,
                                                               const ProverLayOut& lay_out,
                                                               const std::function<std::uint64_t()>& next_word,
                                                               TranscriptWriter& transcript);
}  // namespace detail

template <KeygenCircuit C, class Rng>
[[nodiscard]] platform::Status<PlonkError> prove_circuits(const CommitmentParams& params, const ProvingKey& pk,
                                                          std::span<const C> circuits,
                                                          std::span<const InstanceEntry> instances, Rng& rng,
                                                          TranscriptWriter& transcript) {
  ConstraintSystem fresh;
  const typename C::Config config = C::configure(fresh);
  return detail::prove_circuits_with(
      params, pk, circuits.size(), instances,
      [&](std::size_t i, Assignment& a, std::vector<Column> constants) {
        return circuits[i].lay_out(config, a, std::move(constants));
      },
      [&rng] { return static_cast<std::uint64_t>(rng()); }, transcript);
}

}  // namespace vird2_proofs
