#pragma once
// Checks the compact-block relay of a connection runs on whole blocks: the body check of a block rebuilt
// from a compact block, and the byte budget of a reply carrying requested transactions.
#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/parameters/network.hpp"
#include "platform/result.hpp"

namespace norla_network {

// The block errors of the coinbase-position and Merkle-root checks, with the consensus layer's texts.
struct ConsensusBlockError {
  enum class Kind : std::uint8_t {
    NoTransactions,
    CoinbasePosition,    // a transaction error inside the block
    CoinbaseAfterFirst,  // a transaction error inside the block
    BadMerkleRoot,
    DuplicateTransaction,
    WrongTransactionConsensusBranchId,
  };
  Kind kind = Kind::NoTransactions;
  norla_chain::block::MerkleRoot actual, expected;  // BadMerkleRoot
  std::string message() const;
  // The inner transaction error's text for the two transaction kinds, else empty.
  std::string transaction_message() const;
};

// The body check's error: the size text, or a consensus block error.
struct CompactBodyError {
  bool too_large = false;
  ConsensusBlockError block;
  // "compact body exceeds the block byte limit" or the block error's text.
  std::string message() const;
};

// The first transaction is a coinbase and no later one is.
[[nodiscard]] platform::Status<ConsensusBlockError> check_coinbase_position(const norla_chain::block::Block& block);
// The root of the ids equals the header's, no id repeats, every v5/v6 transaction names the block's upgrade.
[[nodiscard]] platform::Status<ConsensusBlockError> check_merkle_and_transactions(
    const norla_chain::parameters::Network& network, const norla_chain::block::Block& block);

// The body check of a block rebuilt from a compact block: at most 2,000,000 serialized bytes (checked before
// any consensus rule), then the coinbase position, then the Merkle root and transaction list.
[[nodiscard]] platform::Status<CompactBodyError> check_compact_body(const norla_chain::block::Block& block,
                                                                    const norla_chain::parameters::Network& network);
// The same check as one job off the caller's thread; the block is shared read-only.
std::future<platform::Status<CompactBodyError>> spawn_compact_body_check(
    std::shared_ptr<const norla_chain::block::Block> block, norla_chain::parameters::Network network);

struct RelayBudget {
  bool fits = false;
  std::uint64_t remaining = 0;  // the new budget when it fits, else the budget as given
};

// The fixed part of a blocktxn reply: the 32-byte hash and the CompactSize of the count.
std::uint64_t block_transactions_fixed_size(std::uint64_t count);

// Whether the requested transactions fit the budget left after the fixed part. An index outside the block's
// transaction list never fits (the caller should have refused it already).
RelayBudget relay_budget_fits(bool fixed_part_fits, std::uint64_t budget_after_fixed,
                              std::span<const std::uint64_t> requested,
                              std::span<const norla_chain::block::TransactionPtr> transactions);

}  // namespace norla_network
