#pragma once
// Deposit-right values: the witness a prover holds for one right, the 96 public bytes a spend carries,
// the circuit instance they map to, and the domain-separated Poseidon hashes that bind them. Every
// function is pure and reports failure as a message text; no partial result accompanies an error.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "brelm_token_primitives/deposit_right_error.hpp"
#include "marso_curves/fields.hpp"
#include "platform/money.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"

namespace brelm_token_primitives {

using Bytes32 = std::array<std::uint8_t, 32>;

inline constexpr unsigned kDepositRightTreeDepth = 32;
// The BTC total supply in base units; a right's amount is 1 ..= this.
inline constexpr std::uint64_t kMaxDepositRightAmount = static_cast<std::uint64_t>(platform::kMaxMoney);
inline constexpr std::uint32_t kDepositRightOwnerTag = 0x50425201;
inline constexpr std::uint32_t kDepositRightLeafTag = 0x50425202;
inline constexpr std::uint32_t kDepositRightNullifierTag = 0x50425203;
inline constexpr std::uint32_t kDepositRightTranscriptTag = 0x50425204;
inline constexpr std::uint32_t kDepositRightNodeTag = 0x50425300;  // plus the level

// What the prover holds for one right. The secret and the value blind are wiped on release.
struct DepositRightWitness {
  std::array<Bytes32, kDepositRightTreeDepth> siblings{};  // level 0 (next to the leaf) first
  platform::SecretBytes<32> secret;
  Bytes32 nonce{};
  platform::SecretBytes<32> value_blind;
  std::uint64_t amount = 0;
  std::uint32_t position = 0;  // bit l is the side at level l
};

// The public values of one right, 96 bytes in the order root, nullifier, value commitment.
struct DepositRightPublic {
  Bytes32 root{};
  Bytes32 nullifier{};
  Bytes32 value_commitment{};

  static constexpr std::size_t kSize = 96;
  std::array<std::uint8_t, kSize> to_bytes() const;
  static DepositRightPublic from_bytes(std::span<const std::uint8_t, kSize> bytes);
  friend bool operator==(const DepositRightPublic&, const DepositRightPublic&) = default;
};

// The circuit's single instance column, rows 0 to 3.
struct DepositRightInstance {
  marso_curves::Fp root;
  marso_curves::Fp nullifier;
  marso_curves::Fp commitment_x;
  marso_curves::Fp commitment_y;
};

// A canonical base-field element; "noncanonical deposit-right field".
[[nodiscard]] platform::Result<marso_curves::Fp, DepositRightError> decode_deposit_right_field(const Bytes32& bytes);
// The secret decoder: canonical ("noncanonical deposit-right field") and non-zero, compared in constant
// time ("zero deposit-right secret").
[[nodiscard]] platform::Result<marso_curves::Fp, DepositRightError> deposit_right_field_from_bytes(const Bytes32& bytes);
// H_2(owner tag, secret): what deposit receivers publish.
[[nodiscard]] platform::Result<Bytes32, DepositRightError> deposit_right_owner_hash(const platform::SecretBytes<32>& secret);
// H_4(leaf tag, owner hash, nonce, amount); the amount is checked first ("invalid deposit-right amount").
[[nodiscard]] platform::Result<Bytes32, DepositRightError> deposit_right_leaf(const Bytes32& owner_hash, const Bytes32& nonce,
                                                                        std::uint64_t amount);
// H_3(nullifier tag, secret, nonce).
[[nodiscard]] platform::Result<Bytes32, DepositRightError> deposit_right_nullifier(const platform::SecretBytes<32>& secret,
                                                                             const Bytes32& nonce);
// [amount] V + [blind] R with the Tesmara value-commitment generators; the amount first, then the blind
// ("noncanonical deposit-right value blind").
[[nodiscard]] platform::Result<Bytes32, DepositRightError> deposit_right_value_commitment(
    std::uint64_t amount, const platform::SecretBytes<32>& blind);
// The root reached from a leaf at a position through its 32 siblings (each decoded canonically).
[[nodiscard]] platform::Result<Bytes32, DepositRightError> deposit_right_climb(
    const Bytes32& leaf, std::span<const Bytes32, kDepositRightTreeDepth> siblings, std::uint32_t position);
// Owner hash, leaf, climb, nullifier and value commitment, stopping at the first error.
[[nodiscard]] platform::Result<DepositRightPublic, DepositRightError> deposit_right_public_values(
    const DepositRightWitness& witness);
// The commitment as a non-identity curve point ("invalid deposit-right value commitment",
// "identity deposit-right commitment") before root and nullifier are decoded.
[[nodiscard]] platform::Result<DepositRightInstance, DepositRightError> deposit_right_instance(
    const DepositRightPublic& public_values);

}  // namespace brelm_token_primitives
