#pragma once
// The error objects wallet methods answer with when a database read or the wallet store fails (not installed).
#include <optional>
#include <utility>

#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "kirrow_core/database/rpc_error.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/jsonrpc/envelope.hpp"

namespace kirrow_core::json_rpc::method_errors {

inline platform::jsonrpc::ErrorObject from_db(const database::RpcError& e) {
  return platform::jsonrpc::ErrorObject{e.code, e.message, std::nullopt};
}

inline platform::jsonrpc::ErrorObject store_failure(const dravo_client_sqlite::WalletStoreError& e) {
  return legacy_rpc_error(LegacyCode::DatabaseFailure, e.text());
}

// A wallet-store result passed through; its failure becomes the database error above.
template <class T>
platform::Result<T, platform::jsonrpc::ErrorObject> database_error_to_rpc(
    platform::Result<T, dravo_client_sqlite::WalletStoreError> result) {
  if (!result.ok()) return platform::err(store_failure(result.error()));
  return std::move(result).value();
}

}  // namespace kirrow_core::json_rpc::method_errors
