#pragma once
// Blocks: a shared header and the shared transactions it commits to, with the block byte form and the
// limits that bound a block while it is read.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"

namespace norla_chain::transaction {
class Transaction;
}
namespace norla_chain::parameters {
class Network;
}

namespace norla_chain::block {

using TransactionPtr = std::shared_ptr<const transaction::Transaction>;

// The reader never consumes more than this many bytes for one block.
inline constexpr std::uint64_t MAX_BLOCK_BYTES = 2'000'000;
// Lower bound on the mean transaction size while reading.
inline constexpr std::uint64_t MIN_TRANSACTION_BYTES = 54;
// MAX_BLOCK_BYTES / MIN_TRANSACTION_BYTES: the preallocation bound of a block's transaction list.
inline constexpr std::uint64_t MAX_BLOCK_TRANSACTIONS = MAX_BLOCK_BYTES / MIN_TRANSACTION_BYTES;
// Below this many transactions the parallel read is not used.
inline constexpr std::uint64_t PARALLEL_MIN_TRANSACTIONS = 64;

// A block's consensus error of the network-upgrade consistency check.
enum class BlockError : std::uint8_t { WrongTransactionConsensusBranchId };
// "transaction has wrong consensus branch id for block network upgrade"
const char* block_error_message(BlockError e) noexcept;

struct Block {
  std::shared_ptr<const Header> header;
  std::vector<TransactionPtr> transactions;

  // The header's hash; the transactions are bound through the Merkle root, not hashed here.
  Hash hash() const { return header->hash(); }
  // The height in the coinbase input of the first transaction, when there is one.
  std::optional<Height> coinbase_height() const;

  // Header, CompactSize count, transactions.
  [[nodiscard]] Status<IoError> dravo_serialize(Writer& w) const;
  // Over an in-memory slice the parallel fast path is tried first; any other source is read sequentially.
  [[nodiscard]] static Result<Block, SerializationError> dravo_deserialize(Reader& r);
  std::uint64_t dravo_serialized_size() const;

  // Block { header: ..., transactions: [...] }
  std::string debug() const;
};

// The sequential reader: at most MAX_BLOCK_BYTES, a bounded count, the 54-byte mean rule.
[[nodiscard]] Result<Block, SerializationError> read_block_sequential(Reader& r);
// The slice reader: the parallel fast path (one at a time process-wide), else sequential. On success the
// cursor is just past the block; trailing bytes are left unread.
[[nodiscard]] Result<Block, SerializationError> read_block_from_slice(SliceReader& r);
// A whole buffer read sequentially (the built-in genesis blocks).
[[nodiscard]] Result<Block, SerializationError> block_from_bytes(std::span<const std::uint8_t> bytes);
// In-memory encoding; cannot fail for a block that was read ("Writing to a `Vec` should never fail").
std::vector<std::uint8_t> block_to_bytes(const Block& block);

// Every version 5 and 6 transaction's branch id must name the upgrade in force at the coinbase height. The
// block must have a coinbase height ("a valid height").
[[nodiscard]] platform::Status<BlockError> check_transaction_network_upgrade_consistency(
    const Block& block, const parameters::Network& network);

namespace detail {
// Byte length of the transaction at the start of `bytes` by the skimming rules, or none where they cannot
// follow it. Exposed for tests.
std::optional<std::size_t> skim_transaction(std::span<const std::uint8_t> bytes);
// Whether the last slice read took the parallel path (tests only; not synchronised).
bool last_read_was_parallel() noexcept;
}  // namespace detail

}  // namespace norla_chain::block
