#pragma once
// Storing a transaction the wallet built: its row, the spends of the wallet's inputs and the release
// of their locks, a sent-output row per output, the outputs that pay back into the wallet, and a
// status request when scanning would not find it again.
#include <cstdint>
#include <optional>
#include <vector>

#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/memo.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/transactions/sent_outputs.hpp"
#include "dravo_client_sqlite/wallet/transactions/rows.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace dravo_client_sqlite::wallet {

struct CreatedOutput {
  OutputRecipient recipient;
  std::uint64_t output_index = 0;  // within its pool's part of the transaction
  std::uint64_t value = 0;
  std::optional<dravo_protocol::MemoBytes> memo;
};

struct CreatedTransaction {
  DateTimeOffset created;
  const dravo_primitives::Transaction* tx = nullptr;
  std::vector<CreatedOutput> outputs;
  std::vector<dravo_transparent::OutPoint> spent_outpoints;
  AccountUuid account{};  // the funding account
  std::uint64_t fee = 0;
  std::uint32_t target_height = 0;
  // The wallet broadcasts it itself (and again when the node loses it); false for one handed to a caller to
  // send. Storing a transaction again never clears the mark.
  bool broadcast_by_wallet = false;
};

// Runs inside the caller's write transaction; the first failing step's error is returned and the
// caller rolls back. The transaction's row id.
[[nodiscard]] StoreResult<std::int64_t> store_created_transaction(sql::Connection& conn,
                                                                  const dravo_protocol::WalletNetwork& network,
                                                                  const TransparentGapLimits& gap_limits,
                                                                  const CreatedTransaction& created);

}  // namespace dravo_client_sqlite::wallet
