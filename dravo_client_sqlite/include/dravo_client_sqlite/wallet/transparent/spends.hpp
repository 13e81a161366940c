#pragma once
// Spends of transparent outputs, in whatever order the output and its spender reach the store: the
// link rows for held outputs, the spend map for outpoints not (yet) held, the spend search queue and
// the spend locators of scanned blocks; and the queries built on them.
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/builder.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"

namespace dravo_client_sqlite::wallet {

using dravo_transparent::OutPoint;

// Links the held output to its spender (true), or records the spend in the spend map (false); in
// either case the output leaves the spend search queue.
[[nodiscard]] StoreResult<bool> mark_transparent_output_spent(sql::Connection& conn, std::int64_t spent_in_tx,
                                                              const OutPoint& outpoint);

// Queues the output (of the transaction row `transaction_id`) for a search of its spender.
[[nodiscard]] StoreResult<platform::Unit> queue_transparent_spend_search(
    sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
    const dravo_transparent::TransparentAddress& address, std::int64_t transaction_id, std::uint32_t output_index);

// One transaction of a scanned block and the outpoints its transparent inputs spend.
struct BlockTransactionSpends {
  std::array<std::uint8_t, 32> txid{};
  std::uint16_t tx_index = 0;
  std::vector<OutPoint> spends;
};
// Records the block position of every spender; the latest scanned spender of an outpoint wins.
[[nodiscard]] StoreResult<platform::Unit> put_transparent_spend_locators(sql::Connection& conn,
                                                                        std::uint32_t block_height,
                                                                        std::span<const BlockTransactionSpends> txs);

// The accounts owning the held outputs that the inputs spend.
[[nodiscard]] StoreResult<std::set<AccountUuid>> accounts_spending_transparent_inputs(
    sql::Connection& conn, std::span<const OutPoint> prevouts);

struct OutPointKey {
  std::array<std::uint8_t, 32> txid{};
  std::uint32_t index = 0;
  friend auto operator<=>(const OutPointKey&, const OutPointKey&) = default;
};
// Held outputs that no mined transaction spends, with their accounts.
[[nodiscard]] StoreResult<std::map<OutPointKey, AccountUuid>> list_outputs_without_mined_spend(sql::Connection& conn);

// The accounts contributing inputs to the transaction, largest total first, then the account whose
// oldest input was mined first (unmined counts as 2147483647), then the lower account id.
[[nodiscard]] StoreResult<std::vector<std::pair<AccountUuid, std::uint64_t>>> funding_accounts_of_transaction(
    sql::Connection& conn, std::int64_t transaction_id);

}  // namespace dravo_client_sqlite::wallet
