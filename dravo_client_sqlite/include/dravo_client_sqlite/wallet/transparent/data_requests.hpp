#pragma once
// The transparent part of what the wallet must ask the chain: spends of received outputs, the
// histories of ephemeral addresses, and the retrieval-queue upsert of a transaction.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_transparent/builder.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"

namespace dravo_client_sqlite::wallet {

using TxId = std::array<std::uint8_t, 32>;

// The transaction spending this output must be found.
struct SpendsOfOutput {
  TxId txid{};
  std::uint32_t output_index = 0;
  friend bool operator==(const SpendsOfOutput&, const SpendsOfOutput&) = default;
};
// The transactions of an address from a height on, due at a time (none: now).
struct AddressTransactions {
  TransparentAddress address;
  std::uint32_t block_range_start = 0;
  std::optional<std::chrono::system_clock::time_point> request_at;
  friend bool operator==(const AddressTransactions&, const AddressTransactions&) = default;
};
using TransparentDataRequest = std::variant<SpendsOfOutput, AddressTransactions>;

inline constexpr std::int64_t kRetrievalStatus = 0;       // the raw data is stored
inline constexpr std::int64_t kRetrievalEnhancement = 1;  // the full data must be fetched

// Spend searches first, then ephemeral-address histories; the first failure discards the list.
[[nodiscard]] StoreResult<std::vector<TransparentDataRequest>> generate_transaction_data_requests(
    sql::Connection& conn, const WalletNetwork& network, std::uint32_t chain_tip_height);

// Queues the transaction for a status request when its raw data is stored, else for its full data. A
// call without a dependent keeps the one already queued for the transaction.
[[nodiscard]] StoreResult<platform::Unit> queue_transaction_retrieval(sql::Connection& conn, const TxId& txid,
                                                                      std::optional<std::int64_t> dependent_transaction_id);

// Queues the source transaction of each transparent input, in input order, with the spending
// transaction as dependent. `prevouts` is none without a transparent bundle; a coinbase queues nothing.
[[nodiscard]] StoreResult<platform::Unit> queue_transparent_input_sources(
    sql::Connection& conn, std::int64_t transaction_id,
    const std::optional<std::vector<dravo_transparent::OutPoint>>& prevouts);

}  // namespace dravo_client_sqlite::wallet
