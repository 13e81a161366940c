#pragma once
// The wallet's `batch_decryptor` task: the background batch decryptor of the wallet backend, holding one
// pooled connection of the wallet database for its whole run, from which it reads the accounts' viewing
// keys at the start and on every key refresh.
#include <stop_token>

#include "dravo_client_backend/scanning/batch_decryption/decryptor.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/database/wallet_error.hpp"
#include "platform/result.hpp"

namespace kirrow_core::components::sync {

namespace decryptor = dravo_client_backend::sync::decryptor;

// The unified full viewing key of every account (an account holding only an incoming key has none), read
// on the calling thread through the connection's read helper.
[[nodiscard]] platform::Result<decryptor::ViewingKeys, dravo_client_backend::StoreError> read_wallet_viewing_keys(
    database::DbConnection& connection);

// Runs the decryptor inside the span `batch_decryptor` and hands the connection back to the pool when the
// run ends. Ends successfully once every handle is gone or `stop` is requested; a failed key read ends it
// with a Sync error carrying the store's text.
[[nodiscard]] platform::Result<platform::Unit, WalletError> run_batch_decryptor_task(
    decryptor::BatchDecryptor decryptor, const dravo_protocol::WalletNetwork& network,
    database::PooledConnection connection, std::stop_token stop, decryptor::RunOptions options = {});

}  // namespace kirrow_core::components::sync
