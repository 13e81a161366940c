#pragma once
// The deposit-right circuit: knowledge of a secret, a nonce, an amount in 1 ..= the BTC supply and a
// value blind whose leaf sits under the public root, with the public nullifier and value commitment.
// Its configuration order, gate trees and region sequence fix the verifying key that every program
// proving or verifying deposit rights shares.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brelm_token_primitives/deposit_right.hpp"
#include "platform/result.hpp"
#include "vird2_gadgets/ecc/chip.hpp"
#include "vird2_gadgets/utilities/lookup_range_check.hpp"
#include "vird2_gadgets/poseidon/pow5.hpp"
#include "vird2_proofs/circuit/circuit_layer.hpp"
#include "vird2_proofs/keygen.hpp"

namespace brelm_token_primitives {

using vird2_proofs::Fp;
using vird2_proofs::Fq;

struct DepositRightConfig {
  std::array<vird2_proofs::Column, 10> advices{};
  std::array<vird2_proofs::Column, 8> fixed{};  // the chip's Lagrange columns; fixed[0] holds constants
  vird2_proofs::Column instance{};
  vird2_proofs::TableColumn table{};
  vird2_gadgets::LookupRangeCheckConfig range{};
  vird2_gadgets::ecc::EccConfig ecc{};
  vird2_gadgets::poseidon::PoseidonChipConfig poseidon{};
  vird2_proofs::Selector q_child_order{};
  vird2_proofs::Selector q_amount{};
};

// The circuit's witness; every field is absent for key generation. The private values are wiped on
// release.
struct DepositRightCircuit {
  using Config = DepositRightConfig;

  std::optional<Fp> secret;
  std::optional<Fp> nonce;
  std::optional<std::uint64_t> amount;
  std::optional<Fq> value_blind;
  std::optional<std::array<Fp, kDepositRightTreeDepth>> siblings;  // level 0 first
  std::optional<std::uint32_t> position;

  DepositRightCircuit() = default;
  DepositRightCircuit(const DepositRightCircuit&) = default;
  DepositRightCircuit(DepositRightCircuit&&) = default;
  DepositRightCircuit& operator=(const DepositRightCircuit&) = default;
  DepositRightCircuit& operator=(DepositRightCircuit&&) = default;
  ~DepositRightCircuit();

  static Config configure(vird2_proofs::ConstraintSystem& cs);
  // The single-pass floor planner over the back end.
  [[nodiscard]] vird2_proofs::PlonkStatus lay_out(const Config& config, vird2_proofs::Assignment& backend,
                                                  std::vector<vird2_proofs::Column> constants) const;
};

// The circuit's synthesis on a fresh single-pass layouter: the same regions in the same order with and
// without a witness; the first failing step's error is returned unchanged.
[[nodiscard]] vird2_proofs::PlonkStatus deposit_right_synthesis(const DepositRightCircuit& circuit,
                                                               const DepositRightConfig& config,
                                                               vird2_proofs::Layouter& layouter);

// The circuit's witness as fixed-size encodings.
struct DepositRightWitnessBytes {
  const std::array<Bytes32, kDepositRightTreeDepth>& elements;  // the siblings
  const Bytes32& secret;
  const Bytes32& extra_element;     // the nonce
  const Bytes32& commitment_blind;  // a scalar-field element
  std::uint64_t value64;            // the amount
  std::uint32_t value32;            // the position
};

// Every value known, in the order elements ("noncanonical deposit-right field"), blind ("invalid
// commitment blind"), secret ("noncanonical deposit-right field", "zero deposit-right secret"), nonce.
[[nodiscard]] platform::Result<DepositRightCircuit, DepositRightError> decode_deposit_right_witness(
    const DepositRightWitnessBytes& bytes);

// The circuit's four instance values, rows 0 to 3.
std::array<Fp, 4> deposit_right_instance_column(const DepositRightInstance& instance);

}  // namespace brelm_token_primitives
