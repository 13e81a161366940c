#pragma once
// The scanner's maps of recently scanned blocks (transaction positions and revealed nullifiers), the
// marking of Tesmara-family notes as spent, and the queue of transactions whose full data is wanted.
// All run inside the scanner's write transaction.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dravo_primitives/transaction.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

using Bytes32 = std::array<std::uint8_t, 32>;

// The nullifiers one transaction reveals in one pool.
struct TxNullifiers {
  Bytes32 txid{};
  std::uint16_t tx_index = 0;
  std::vector<Bytes32> nullifiers;
};

// Records each transaction's locator, then its nullifiers; a nullifier already mapped moves to the new
// position.
StoreResult<platform::Unit> insert_nullifier_map(sql::Connection& conn, std::uint32_t block_height,
                                                 ShieldedPool pool, std::span<const TxNullifiers> sets);
// The transaction row revealing the nullifier (recorded as mined at its locator), or none.
StoreResult<std::optional<std::int64_t>> query_nullifier_map(sql::Connection& conn, ShieldedPool pool,
                                                             const Bytes32& nf);
StoreResult<platform::Unit> prune_tx_locators_below(sql::Connection& conn, std::uint32_t block_height);

// Asks for the transaction's full data unless it is held already.
StoreResult<platform::Unit> queue_transaction_retrieval(sql::Connection& conn, const std::optional<Bytes32>& txid,
                                                        std::optional<std::int64_t> dependent);
// Asks for the transactions that the transparent inputs spend; nothing for a coinbase.
StoreResult<platform::Unit> queue_transparent_input_sources(
    sql::Connection& conn, std::int64_t dependent, const std::optional<dravo_primitives::TransparentBundle>& bundle);

// Request codes of the retrieval queue.
inline constexpr std::uint32_t kStatusRequest = 0;
inline constexpr std::uint32_t kEnhancementRequest = 1;
// Removing a request that does not exist succeeds.
StoreResult<platform::Unit> remove_retrieval_request(sql::Connection& conn, const Bytes32& txid,
                                                     std::uint32_t query_type);
StoreResult<platform::Unit> remove_enhancement_request(sql::Connection& conn, const Bytes32& txid);

}  // namespace dravo_client_sqlite::wallet
