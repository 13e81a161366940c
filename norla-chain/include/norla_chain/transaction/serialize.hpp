#pragma once
// Consensus byte form of transactions of every version.
//
// Two reading layers: read_transaction (the format layer) parses the bytes and reports I/O errors of
// kind invalid input or invalid data with fixed texts; read_chain_transaction (the node layer) bounds
// one transaction to 2,000,000 bytes, adds the node's structural rules and reports SerializationError.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "norla_chain/serialization/error.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/transaction.hpp"

namespace norla_chain::transaction {

inline constexpr std::uint64_t kMaxTransactionBytes = 2'000'000;
// A block holds at most 2,000,000 / 54 transactions, 54 bytes being the smallest transaction.
inline constexpr std::uint64_t kMinTransactionBytes = 54;

inline constexpr std::uint32_t kV3GroupId = 0x03C48270;
inline constexpr std::uint32_t kV4GroupId = 0x892F2085;
inline constexpr std::uint32_t kV5GroupId = 0x26A7270A;
inline constexpr std::uint32_t kV6GroupId = 0xD884B698;

// Format layer. `branch` is recorded as the consensus branch of versions 1 to 4, which carry none.
[[nodiscard]] Result<Transaction, IoError> read_transaction(Reader& r, BranchId branch);
[[nodiscard]] Status<IoError> write_transaction(const TransactionData& tx, Writer& w);
[[nodiscard]] inline Status<IoError> write_transaction(const Transaction& tx, Writer& w) {
  return write_transaction(tx.data(), w);
}
// Bytes write_transaction produces, counted (the same component checks apply).
[[nodiscard]] Result<std::uint64_t, IoError> serialized_size(const TransactionData& tx);
// In-memory bytes; a failure is a broken invariant: "Writing to a `Vec` should never fail".
SerializedTransaction transaction_to_bytes(const Transaction& tx);

// Node layer: every transaction the node parses goes through here.
[[nodiscard]] Result<Transaction, SerializationError> read_chain_transaction(Reader& r);
[[nodiscard]] Result<Transaction, SerializationError> read_chain_transaction(std::span<const std::uint8_t> bytes);
// The same read, shared by reference counting as every caller keeps it.
[[nodiscard]] Result<SharedTransaction, SerializationError> read_transaction_strict(Reader& r);

// The Velmont value balance written in a version-4 transaction without Velmont spends and outputs,
// located from the end of its bytes; none when the bytes cannot hold it there.
std::optional<std::uint64_t> velmont_value_balance_from_tail(std::span<const std::uint8_t> bytes, const Transaction& tx);

}  // namespace norla_chain::transaction
