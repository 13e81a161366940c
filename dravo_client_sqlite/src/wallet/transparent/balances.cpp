/*
 * Adds unspent transparent outputs to the per-account balances with two grouped queries, first for
 * outputs that meet the confirmation policy, then for those still pending. Both are built from the
 * same joins and unspent conditions, so an output is filtered alike on either side. Each result
 * row becomes a Group, checked by read_group, and add_group hands it to one of four backend adders
 * chosen by coinbase status and side. The map is the only state carried from one query to the
 * next.
 */
#include "wallet/transparent/balances.hpp"

#include <string>

#include "dravo_protocol/value.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"

namespace dravo_client_sqlite::wallet {

using platform::Unit;

namespace {

// These are inner joins, so an output without its account, transaction or address row is not
// counted. The aliases u and t are fixed here and used by the other SQL fragments.
std::string joins() {
  return "FROM transparent_received_outputs u\n"
         "JOIN accounts ON accounts.id = u.account_id\n"
         "JOIN transactions t ON t.id_tx = u.transaction_id\n"
         "JOIN addresses ON addresses.id = u.address_id\n";
}

// Begins with AND, so it must follow a complete WHERE condition. Each "--" remark needs its
// closing newline, or it would swallow the SQL appended after it.
std::string unspent_conditions(const dravo_protocol::WalletNetwork& network) {
  return "AND u.id NOT IN (" + spent_transparent_outputs_subquery_sql(network) +
         ") -- the output is unspent\nAND (" + ephemeral_outputs_predicate_sql("u", "addresses", "t", "accounts") +
         ") -- exclude likely-spent wallet-internal ephemeral outputs\nAND (" + mined_if_coinbase_condition("t") +
         ") -- exclude the outputs of a coinbase whose block left the best chain\n";
}

namespace backend = dravo_client_backend::wallet;

struct Group {
  AccountUuid uuid{};
  // Part of the grouping key: outputs of one account with different lock heights arrive as
  // separate groups and are never summed together.
  std::optional<std::uint32_t> lock_expiry_height;
  std::int64_t sum = 0;
  bool coinbase = false;
  bool mature = false;
};

// Reads columns by position, in the order both SELECT lists share. The pending query has no fifth
// column, so with_maturity must be false for it.
StoreResult<Group> read_group(const sql::Row& row, bool with_maturity) {
  Group g;
  BRELM_TRY(uuid, row.get_array<16>(0));
  g.uuid = uuid;
  BRELM_TRY(lock, row.get<std::optional<std::uint32_t>>(1));
  g.lock_expiry_height = lock;
  BRELM_TRY(sum, row.get<std::int64_t>(2));
  // Rejecting negative sums here is what lets add_group report a failed conversion as overflow.
  if (sum < 0) return platform::err(WalletStoreError::corrupted_data("Negative UTXO value " + std::to_string(sum)));
  g.sum = sum;
  BRELM_TRY(coinbase, row.get<bool>(3));
  g.coinbase = coinbase;
  if (with_maturity) {
    BRELM_TRY(mature, row.get<std::optional<bool>>(4));
    g.mature = mature.value_or(false);
  }
  return g;
}

// A group of the confirmed (mature-side) query or of the pending-side one, through the backend's adders.
StoreResult<Unit> add_group(BalanceMap& balances, const Group& g, std::uint32_t target_height, bool confirmed) {
  // Above MAX_MONEY is an overflow, as an addition past it would be (the sum is not negative).
  auto value = dravo_protocol::dribs_from_i64(g.sum);
  if (!value) return platform::err(WalletStoreError::balance(ValueBalanceError::Overflow));
  const backend::TransparentOutputFacts facts{*value, g.lock_expiry_height, g.mature, target_height};
  // Looked up only after the amount has converted, so an overflowing group does not create an
  // account entry.
  auto& record = balances[g.uuid];
  if (g.coinbase)
    return balance_added(confirmed ? backend::add_confirmed_coinbase_output(record, facts)
                                   : backend::add_unconfirmed_coinbase_output(record, facts));
  return balance_added(confirmed ? backend::add_confirmed_transparent_output(record, facts)
                                 : backend::add_unconfirmed_transparent_output(record, facts));
}

// The statements are long (the spent-output subqueries) and their texts fixed per network, so they are
// kept prepared on the connection: parsing them took most of a balance or status read.
template <class F>
StoreResult<Unit> each_row(sql::Connection& conn, const std::string& text, const sql::Params& params, F&& f) {
  BRELM_TRY(cached, conn.prepare_cached(text));
  auto& st = *cached;
  BRELM_TRY_VOID(st.bind_named(params));
  for (;;) {
    BRELM_TRY(more, st.step());
    if (!more) return Unit{};
    // The first error from the callback ends the walk; whatever it did for earlier rows stays
    // done.
    BRELM_TRY_VOID(f(st.row()));
  }
}

}  // namespace

StoreResult<Unit> add_transparent_account_balances(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                                   std::uint32_t target_height, const ConfirmationsPolicy& policy,
                                                   BalanceMap& balances) {
  const auto span = platform::log::info_span(
      "dravo_client_sqlite::wallet::transparent", "add_transparent_account_balances",
      {{"target_height", target_height}, {"confirmations_policy", confirmations_policy_debug(policy)}});
  const auto entered = span.enter();
  // With a minimum of 10 and target height 100, an output mined at 95 has 5 confirmations and is
  // pending, while one mined at 90 has 10 and is not.
  const std::uint32_t min_conf = policy.allow_zero_conf_shielding ? 0 : policy.untrusted;
  const sql::Params params = {{":target_height", target_height}, {":min_confirmations", min_conf}};

  // Index 0 in a block marks the coinbase; an unknown index is read as 1, hence as an ordinary
  // output. A transaction mined at height 1000 turns mature at target height 1000 +
  // kCoinbaseMaturity, and an unmined one is never mature.
  const std::string mature_side =
      "SELECT accounts.uuid, u.lock_expiry_height, SUM(u.value_drib),\n"
      "IFNULL(t.tx_index, 1) == 0 AS is_coinbase,\n"
      "(t.mined_height IS NOT NULL AND :target_height - t.mined_height >= " +
      std::to_string(kCoinbaseMaturity) + ") AS is_mature\n" + joins() + "WHERE (" +
      transaction_acceptance_condition("t") + ")\n" + unspent_conditions(network) +
      "GROUP BY accounts.uuid, u.lock_expiry_height, is_coinbase, is_mature";
  BRELM_TRY_VOID(each_row(conn, mature_side, params, [&](const sql::Row& row) -> StoreResult<Unit> {
    BRELM_TRY(g, read_group(row, true));
    return add_group(balances, g, target_height, true);
  }));

  // With a zero minimum the mature side already took every unmined output of an unexpired transaction;
  // the pending side then keeps only mined outputs short of the minimum, so nothing is counted twice.
  const std::string pending_side =
      "SELECT accounts.uuid, u.lock_expiry_height, SUM(u.value_drib),\n"
      "IFNULL(t.tx_index, 1) == 0 AS is_coinbase\n" +
      joins() +
      "WHERE (\n"
      "(t.mined_height < :target_height AND :target_height - t.mined_height < :min_confirmations)\n"
      "OR (:min_confirmations > 0 AND t.mined_height IS NULL\n"
      "AND (t.expiry_height = 0 OR t.expiry_height >= :target_height)\n"
      "AND " + not_dropped_condition("t") + ")\n"
      ")\n" +
      unspent_conditions(network) + "GROUP BY accounts.uuid, u.lock_expiry_height, is_coinbase";
  // An unmined output is taken here only under a nonzero minimum, and an expiry height of 0 passes
  // at every target height. Maturity is not selected, so these groups keep mature at false.
  return each_row(conn, pending_side, params, [&](const sql::Row& row) -> StoreResult<Unit> {
    BRELM_TRY(g, read_group(row, false));
    return add_group(balances, g, target_height, false);
  });
}

}  // namespace dravo_client_sqlite::wallet
