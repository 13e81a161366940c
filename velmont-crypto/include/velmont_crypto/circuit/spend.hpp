#pragma once
// The Velmont Spend circuit and the value-commitment gadget it shares with the Output circuit.
//
// Public inputs after ONE: rk.u, rk.v, cv.u, cv.v, anchor, nullifier bits 0..253 packed, nullifier bits
// 254..255 packed. The order of allocations and constraints fixes the Spend proving key.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "karvel/r1cs.hpp"
#include "platform/result.hpp"
#include "ternak/point.hpp"
#include "velmont_crypto/address.hpp"
#include "velmont_crypto/circuit/point.hpp"
#include "velmont_crypto/keys.hpp"
#include "velmont_crypto/pedersen.hpp"
#include "velmont_crypto/value.hpp"

namespace velmont_crypto {

inline constexpr std::size_t kSpendTreeDepth = 32;

// The opening (v, rcv) of a value commitment.
struct ValueCommitmentOpening {
  NoteValue value;
  ValueCommitTrapdoor randomness;
};

// cv = [v] GEN_VALUE_COMMIT_VALUE + [rcv] GEN_VALUE_COMMIT_RANDOMNESS, exposed as two public inputs (u
// then v); returns the 64 value bits, least significant first.
[[nodiscard]] R1csResult<std::vector<CircuitBool>> value_commitment_gadget(
    R1csConstraintSystem& cs, const std::optional<ValueCommitmentOpening>& opening);

// g_d of a payment address (every address has one: it is checked when the address is made).
const ternak::SubgroupPoint& payment_address_g_d(const PaymentAddress& address);

// The point of a proof generation key's ak.
inline const ternak::ExtendedPoint& proof_key_ak_point(const ProofGenerationKey& pgk) { return pgk.ak.point(); }

// One level of an authentication path: the sibling node and whether the path's node is the right child.
struct AuthPathStep {
  ternak::TernakBase sibling;
  bool is_right = false;
};

class SpendCircuit final : public karvel::R1csCircuit {
 public:
  std::optional<ValueCommitmentOpening> value_commitment_opening;
  std::optional<ProofGenerationKey> proof_generation_key;  // wipes its nsk itself
  std::optional<PaymentAddress> payment_address;
  std::optional<ternak::TernakScalar> commitment_randomness;  // rcm
  std::optional<ternak::TernakScalar> ar;                     // alpha, the spend-authorisation randomiser
  std::vector<std::optional<AuthPathStep>> auth_path = std::vector<std::optional<AuthPathStep>>(kSpendTreeDepth);
  std::optional<ternak::TernakBase> anchor;

  SpendCircuit() = default;
  SpendCircuit(const SpendCircuit&) = default;
  SpendCircuit& operator=(const SpendCircuit&) = default;
  // rcm and alpha are wiped (nsk by its key record).
  ~SpendCircuit() override;

  [[nodiscard]] R1csStatus synthesize(R1csConstraintSystem& cs) && override;
};

// The seven public inputs of a spend proof, in circuit order.
std::array<karvel::Scalar, 7> spend_public_inputs(const ternak::ExtendedPoint& rk, const ternak::ExtendedPoint& cv,
                                                  const ternak::TernakBase& anchor,
                                                  std::span<const std::uint8_t, 32> nullifier);

// A stored optional tree node: flag byte 0 (absent) or 1 followed by the node's canonical 32 bytes.
// Consumes what it reads from `in`.
using NodeReadResult = platform::Result<std::optional<Node>, karvel::IoErrorInfo>;
[[nodiscard]] NodeReadResult read_optional_node(std::span<const std::uint8_t>& in);

}  // namespace velmont_crypto
