#pragma once
// Small helpers that several of the store operations use alike.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dravo_client_backend/wallet_error.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet {

// The log target of the store operations that have no narrower one.
inline constexpr const char* kWalletLogTarget = "dravo_client_sqlite::wallet";
inline constexpr const char* kTransparentLogTarget = "dravo_client_sqlite::wallet::transparent";
inline constexpr std::string_view kCommitmentTreeLogTarget = "dravo_client_sqlite::wallet::commitment_tree";

// A failed SQLite step as the store's error.
template <class T>
platform::Err<WalletStoreError> db_err(sql::SqlResult<T>&& r) {
  return platform::err(WalletStoreError(std::move(r).error()));
}

// The store's error as the backend's store interface reports it.
inline dravo_client_backend::StoreError store_error(const WalletStoreError& e) {
  return dravo_client_backend::StoreError{e.text()};
}

inline dravo_keys::AddressGenerationError gen_error(dravo_keys::AddressGenerationError::Kind kind,
                                                    std::uint32_t value = 0, dravo_keys::DiversifierIndex index = {}) {
  dravo_keys::AddressGenerationError e;
  e.kind = kind;
  e.value = value;
  e.index = index;
  return e;
}

inline std::uint32_t sat_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// The index of the row's column of that name, or -1.
inline int column_named(const sql::Row& row, std::string_view name) {
  for (int i = 0; i < row.column_count(); ++i)
    if (row.column_is(i, name)) return i;
  return -1;
}

// The same, with a missing column an error that names it.
inline sql::SqlResult<int> required_column(const sql::Row& row, std::string_view name) {
  for (int i = 0; i < row.column_count(); ++i)
    if (row.column_is(i, name)) return i;
  sql::SqlError e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnIndex);
  e.column_name = std::string(name);
  e.message = std::string(name);
  return platform::err(std::move(e));
}

// The value of the row's column of that name; a missing column is an invalid column index.
template <class T>
sql::SqlResult<T> get_named(const sql::Row& row, std::string_view name) {
  const int i = column_named(row, name);
  if (i < 0) {
    auto e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnIndex);
    e.column_name = std::string(name);
    return platform::err(std::move(e));
  }
  return row.get<T>(i);
}

}  // namespace dravo_client_sqlite::wallet
