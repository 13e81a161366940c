#pragma once
// Crediting proven private Bitcoin deposits as deposit rights: the nonce bound to the epoch and the
// outpoint, the Poseidon commitment, and the depth-32 deposit-right tree over the Moravi base field.
#include <cstdint>
#include <string>

#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/deposit_field_error.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "marso_curves/fields.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

inline constexpr unsigned kDepositRightDepth = 32;

// SHA-512 of the nonce domain, 0x00, epoch digest, txid (display order), u32le vout, reduced wide.
Hash32 deposit_right_nonce(const Hash32& epoch_digest, const Hash32& txid, std::uint32_t vout);
// Poseidon of [0x50425202, field, nonce, amount]; "invalid deposit-right amount" or
// "noncanonical deposit-right field".
[[nodiscard]] platform::Result<Hash32, DepositFieldError> deposit_right_commitment(const Hash32& field, const Hash32& nonce,
                                                                           std::uint64_t amount);
// Poseidon of [0x50425300 + level, left, right]; level 0 joins two leaves.
marso_curves::Fp deposit_right_node_hash(std::uint8_t level, const marso_curves::Fp& left,
                                         const marso_curves::Fp& right);
// Root of an empty subtree of height `level` (0 to 32); level 0 is the empty leaf.
const marso_curves::Fp& deposit_right_empty_root(unsigned level);
// The current root (the empty tree's root before the first crediting).
Hash32 deposit_right_root(const DepositRightTree& tree);

namespace deposit_credit_error {
// An amount outside 1 to 21 million bitcoin, or one that would take the private units or the reserve
// backing past the supply: `BtcError::Amount`'s text.
struct Amount {
  static constexpr std::string_view kName = "Amount";
  std::string message() const { return brelm_zavi::message(BtcError::Amount); }
};
// A zero epoch digest or txid, or an outpoint already credited.
struct UsedDeposit {
  static constexpr std::string_view kName = "UsedDeposit";
  std::string message() const { return "invalid or already used private Bitcoin deposit"; }
};
// The commitment refuses the field.
struct Commitment {
  static constexpr std::string_view kName = "Commitment";
  DepositFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Commitment { " + error.debug() + " }"; }
};
struct TreeFull {
  static constexpr std::string_view kName = "TreeFull";
  std::string message() const { return "private Bitcoin deposit-right tree is full"; }
};
}  // namespace deposit_credit_error

// Why a private deposit is not credited as a deposit right.
using DepositCreditError =
    platform::ErrorKinds<deposit_credit_error::Amount, deposit_credit_error::UsedDeposit,
                         deposit_credit_error::Commitment, deposit_credit_error::TreeFull>;

// Appends the deposit right of (txid, vout) and records the outpoint, the totals and the new root.
// Changes nothing on failure.
[[nodiscard]] platform::Status<DepositCreditError> credit_private_deposit(CompiledBtcPolicy& state,
                                                                         const Hash32& epoch_digest, const Hash32& txid,
                                                                         std::uint32_t vout, const Hash32& field,
                                                                         std::uint64_t amount);

// Proves and credits a private deposit message; returns the deposit's outpoint. Changes nothing on
// failure.
[[nodiscard]] platform::Result<BitcoinOutpoint, BtcSpvError> apply_private_deposit(ZaviState& state,
                                                                                  std::uint32_t height,
                                                                                  const DepositMessage& message);

}  // namespace brelm_zavi
