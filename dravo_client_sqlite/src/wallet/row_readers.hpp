#pragma once
// Readers of the single result row of a caller's statement, and small value conversions beside the
// store (the ones callers outside the store use are public, in value_conversions.hpp). Every reader
// returns the SQLite layer's error unchanged; callers wrap it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/value_conversions.hpp"

namespace dravo_client_sqlite::wallet {

using NamedParams = std::span<const sql::NamedParam>;

// The address when it has been exposed; nothing when "exposed_at_height" is NULL.
[[nodiscard]] sql::SqlResult<std::optional<std::string>> read_exposed_address_row(sql::Statement& st,
                                                                                  NamedParams params);
// Both bounds or nothing.
[[nodiscard]] sql::SqlResult<std::optional<std::pair<std::uint32_t, std::uint32_t>>> read_block_height_bounds_row(
    sql::Statement& st);
[[nodiscard]] sql::SqlResult<std::optional<std::uint32_t>> read_min_birthday_row(sql::Statement& st);
// (start at or below the birthday, end - 1 saturating at 0).
[[nodiscard]] sql::SqlResult<std::pair<bool, std::uint32_t>> read_first_range_of_priority_row(
    sql::Statement& st, NamedParams params, std::uint32_t birthday_height);
[[nodiscard]] sql::SqlResult<std::optional<std::uint32_t>> read_min_checkpoint_row(sql::Statement& st);
[[nodiscard]] sql::SqlResult<std::optional<std::uint32_t>> read_max_block_height_row(sql::Statement& st,
                                                                                     NamedParams params);
struct SpendLocator {
  std::uint32_t block_height = 0;
  std::uint16_t tx_index = 0;
  std::array<std::uint8_t, 32> txid{};
  friend bool operator==(const SpendLocator&, const SpendLocator&) = default;
};
[[nodiscard]] sql::SqlResult<SpendLocator> read_spend_locator_row(sql::Statement& st, NamedParams params);
// Columns 0-2 of a row as (block height, index in the block, txid).
[[nodiscard]] sql::SqlResult<SpendLocator> spend_locator_columns(const sql::Row& r);
[[nodiscard]] sql::SqlResult<bool> read_exists_row(sql::Statement& st, NamedParams params);
// Success when a row exists; the no-rows error otherwise.
[[nodiscard]] sql::SqlResult<platform::Unit> read_table_exists_row(sql::Statement& st, NamedParams params);

// The quoted names of the terminal pool-migration states among the codes, in input order.
std::vector<std::string> terminal_migration_state_list(std::span<const std::uint8_t> codes);

}  // namespace dravo_client_sqlite::wallet
