#pragma once
// Reading stored transactions back: the parse of stored bytes under the right consensus branch, the
// transaction reads, the transaction listing's statements and the accounts behind revealed nullifiers.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace dravo_client_sqlite::wallet {

using StoredTransaction = std::pair<std::uint32_t, dravo_primitives::Transaction>;

// The branch follows the mined height, else a non-zero stored expiry, else the transaction's own
// non-zero expiry, else the chain tip; with none, CorruptedData. Bad bytes are `Io`.
[[nodiscard]] StoreResult<StoredTransaction> parse_stored_transaction(const dravo_protocol::WalletNetwork& network,
                                                                      std::span<const std::uint8_t> raw,
                                                                      std::optional<std::uint32_t> mined_height,
                                                                      std::optional<std::uint32_t> expiry_height,
                                                                      std::optional<std::uint32_t> chain_tip);

// Nothing for an unknown txid or a row without bytes.
[[nodiscard]] StoreResult<std::optional<StoredTransaction>> read_stored_transaction(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network, const std::array<std::uint8_t, 32>& txid);

// Stored transactions not built by the wallet (no fee recorded) that spend transparent outputs of the given
// one, paid to the wallet or elsewhere; each once.
[[nodiscard]] StoreResult<std::vector<std::pair<std::int64_t, dravo_primitives::Transaction>>>
transactions_spending_outputs_of(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                 std::int64_t transaction_id);

// The bound statements of one page of the transaction listing. `listing` yields its (account,
// transaction) rows of `v_transactions` in the listing's order: account_uuid, mined_height, txid,
// expiry_height, account_balance_delta, fee_paid, sent_note_count, received_note_count, block_time,
// expired_unmined, sort_height, failed. `outputs` yields the `v_tx_outputs` rows of every transaction on
// the page (output_pool, output_index, from_account_uuid, to_account_uuid, to_address, value, is_change,
// memo, txid), each transaction's in the view's order. Run both in one read transaction.
struct TransactionListing {
  sql::Statement listing;
  sql::Statement outputs;
};
[[nodiscard]] StoreResult<TransactionListing> prepare_transaction_listing(
    sql::Connection& conn, const std::optional<AccountUuid>& account, std::optional<std::uint32_t> start_height,
    std::optional<std::uint32_t> end_height, std::optional<std::uint32_t> offset, std::optional<std::uint32_t> limit);

// The accounts owning the Tesmara or Harvenel notes whose nullifiers the bundle's actions reveal.
[[nodiscard]] StoreResult<std::set<AccountUuid>> accounts_spending_nullifiers(
    sql::Connection& conn, ShieldedPool pool, const std::optional<dravo_primitives::ActionBundle>& bundle);

}  // namespace dravo_client_sqlite::wallet
