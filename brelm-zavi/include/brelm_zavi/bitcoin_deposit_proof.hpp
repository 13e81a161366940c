#pragma once
// Bitcoin deposit proofs: byte-exact Bitcoin transaction readers, Merkle inclusion anchored by the
// block's coinbase, inclusion in the SPV header chain, and the private deposit message (tag 0x08).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelm_zavi/bitcoin_headers.hpp"
#include "brelm_zavi/deposit_field_error.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/tagged_hash.hpp"
#include "platform/error_kinds.hpp"
#include "platform/money.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

enum class TxReadError : std::uint8_t { Malformed, Truncated, Unexpected, Coinbase, Value, Output, Merkle };
enum class ProofWireError : std::uint8_t { Version, Tag, Shape, Length };
std::string_view name(TxReadError e);
std::string_view name(ProofWireError e);

inline constexpr std::uint64_t kMaxBitcoinSupply = static_cast<std::uint64_t>(platform::kMaxMoney);  // satoshis

struct MerkleBranch {
  std::vector<Hash32> hashes;  // internal order, leaf level first
  std::uint32_t index = 0;
  std::uint32_t count = 0;
};

struct DepositProof {
  std::uint32_t bitcoin_height = 0;
  Hash32 block_hash{};  // display order
  MerkleBranch deposit_branch;
  MerkleBranch coinbase_branch;
  std::span<const std::uint8_t> deposit_tx;   // borrowed from the message
  std::span<const std::uint8_t> coinbase_tx;  // borrowed from the message
};

struct DepositMessage {
  std::array<std::uint8_t, 43> receiver{};
  std::uint32_t vout = 0;
  std::uint64_t amount = 0;
  DepositProof proof;
};

template <class T>
using TxResult = platform::Result<T, TxReadError>;

// A cursor over borrowed bytes.
struct ByteCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  std::size_t left() const { return bytes.size() - pos; }
};
[[nodiscard]] TxResult<std::uint64_t> read_compact_size(ByteCursor& cursor);

// Transaction ids are returned in internal order.
[[nodiscard]] TxResult<Hash32> read_deposit_transaction(std::span<const std::uint8_t> tx, std::uint32_t vout,
                                                       std::uint64_t amount, std::span<const std::uint8_t> script);
// The id of a Bitcoin transaction in internal order: the double SHA-256 of its serialization without
// marker, flag and witnesses, so a witness-form transaction gets its txid, never its wtxid. Bytes the
// deposit reader cannot read give its error.
[[nodiscard]] TxResult<Hash32> bitcoin_txid(std::span<const std::uint8_t> raw_tx);
[[nodiscard]] TxResult<Hash32> read_coinbase_transaction(std::span<const std::uint8_t> tx, std::uint32_t height);
[[nodiscard]] TxResult<Hash32> read_payout_transaction(std::span<const std::uint8_t> tx, std::size_t max_position,
                                                      std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& outputs);
[[nodiscard]] TxResult<Hash32> read_funding_transaction(std::span<const std::uint8_t> tx, std::uint64_t amount,
                                                       std::span<const std::uint8_t, 34> working_script,
                                                       std::span<const std::uint8_t, 34> change_script);
[[nodiscard]] TxResult<std::array<BitcoinOutpoint, 2>> read_two_spent_outpoints(std::span<const std::uint8_t> tx);
[[nodiscard]] platform::Status<TxReadError> match_spent_outpoints(std::span<const std::uint8_t> tx,
                                                                 std::span<const BitcoinOutpoint> expected);

[[nodiscard]] platform::Status<TxReadError> verify_merkle_branch(const Hash32& leaf, const MerkleBranch& branch,
                                                                const Hash32& root);
[[nodiscard]] platform::Status<TxReadError> verify_anchored_branches(const Hash32& txid, const MerkleBranch& branch,
                                                                    std::span<const std::uint8_t> coinbase_tx,
                                                                    const MerkleBranch& coinbase_branch,
                                                                    std::uint32_t bitcoin_height, const Hash32& root);

// Inclusion of a payment in the header chain, at or above `min_height`.
[[nodiscard]] platform::Result<BitcoinOutpoint, BtcSpvError> verify_bitcoin_payment(
    const BitcoinHeaderChain& chain, const DepositProof& proof, std::uint32_t vout, std::uint64_t amount,
    std::span<const std::uint8_t> script, std::uint32_t min_height);

namespace settlement_proof_error {
// The state has no private multisig reserve to settle against.
struct MissingReserve {
  static constexpr std::string_view kName = "MissingReserve";
  std::string message() const { return "missing reserve policy"; }
};
// The payment is not proven in the header chain at or above the reserve's first height.
struct Unverified {
  static constexpr std::string_view kName = "Unverified";
  std::string message() const { return "unverified Bitcoin settlement"; }
};
// The proven transaction is not the one the settlement names.
struct TxidMismatch {
  static constexpr std::string_view kName = "TxidMismatch";
  std::string message() const { return "settlement txid mismatch"; }
};
}  // namespace settlement_proof_error

// Why a settlement's Bitcoin transaction is not proven to be the one expected.
using SettlementProofError =
    platform::ErrorKinds<settlement_proof_error::MissingReserve, settlement_proof_error::Unverified,
                         settlement_proof_error::TxidMismatch>;

// `reserve_first_height` is absent when the state has no private multisig reserve.
[[nodiscard]] platform::Status<SettlementProofError> verify_settlement(const BitcoinHeaderChain& chain,
                                                                      std::optional<std::uint32_t> reserve_first_height,
                                                                      const DepositProof& proof, const Hash32& expected_txid,
                                                                      std::uint32_t vout, std::uint64_t amount,
                                                                      std::span<const std::uint8_t> script);

[[nodiscard]] platform::Result<DepositProof, ProofWireError> read_deposit_proof(std::span<const std::uint8_t> body);
[[nodiscard]] platform::Result<DepositMessage, ProofWireError> read_deposit_message(std::span<const std::uint8_t> payload);
// Canonical little-endian Moravi base-field element; otherwise `NoncanonicalField`.
[[nodiscard]] platform::Status<DepositFieldError> deposit_right_field_from_bytes(const Hash32& bytes);

}  // namespace brelm_zavi
