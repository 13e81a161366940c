#pragma once
// Writers of `transactions` rows, the transaction locator map and status requests. All run on the
// caller's connection, inside the caller's transaction; none commits.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "dravo_primitives/transaction.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

using TxIdBytes = std::array<std::uint8_t, 32>;

// How a transaction takes part in a pool migration; declared in this order, stored as its code.
enum class Drp318Kind : std::uint8_t { MigrationStep, Crossing, Ordinary, Unclassified };
std::int64_t drp318_code(Drp318Kind kind);

// A point in time with its UTC offset: the instant as seconds and nanoseconds since the Unix epoch,
// shown in the offset's local time.
struct DateTimeOffset {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000
  std::int32_t offset_seconds = 0;
  friend bool operator==(const DateTimeOffset&, const DateTimeOffset&) = default;
};
// "2024-05-01 12:00:00.25+00:00": local date and time, a fraction of at least one digit, the offset.
std::string created_text(const DateTimeOffset& t);

// The transaction's id and position within its block.
struct TxMeta {
  TxIdBytes txid{};
  std::uint16_t index = 0;
};

// Writes the full transaction and merges with an existing row of its txid (see the .cpp for the
// merge rules). `Io` when the transaction cannot be serialized.
[[nodiscard]] StoreResult<std::int64_t> store_transaction_row(sql::Connection& conn,
                                                              const dravo_primitives::Transaction& tx,
                                                              std::optional<std::uint64_t> fee,
                                                              std::optional<DateTimeOffset> created_at,
                                                              std::optional<std::uint32_t> target_height,
                                                              std::uint32_t observed_height);
// Records the mined position, creating a bare row when none exists.
[[nodiscard]] StoreResult<std::int64_t> insert_mined_transaction(sql::Connection& conn, const TxMeta& meta,
                                                                 std::uint32_t height);
// A missing row changes nothing.
[[nodiscard]] StoreResult<platform::Unit> set_transaction_fee(sql::Connection& conn, std::int64_t id_tx,
                                                              std::uint64_t fee);
// CorruptedData when no row has the id.
[[nodiscard]] StoreResult<platform::Unit> update_transaction_drp318_kind(sql::Connection& conn, std::int64_t id_tx,
                                                                         Drp318Kind kind);

// One position holds one txid and one txid one position; anything else is a constraint error.
[[nodiscard]] StoreResult<platform::Unit> put_tx_locator(sql::Connection& conn, std::uint32_t block_height,
                                                         std::uint16_t tx_index, const TxIdBytes& txid);
// An existing status request is left as it is.
[[nodiscard]] StoreResult<platform::Unit> queue_status_request(sql::Connection& conn, const TxIdBytes& txid);

}  // namespace dravo_client_sqlite::wallet
