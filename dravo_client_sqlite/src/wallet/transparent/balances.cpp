#include "wallet/transparent/balances.hpp"

#include <string>

#include "dravo_protocol/value.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"

namespace dravo_client_sqlite::wallet {

using platform::Unit;

namespace {

std::string joins() {
  return "FROM transparent_received_outputs u\n"
         "JOIN accounts ON accounts.id = u.account_id\n"
         "JOIN transactions t ON t.id_tx = u.transaction_id\n"
         "JOIN addresses ON addresses.id = u.address_id\n";
}

std::string unspent_conditions(const dravo_protocol::WalletNetwork& network) {
  return "AND u.id NOT IN (" + spent_transparent_outputs_subquery_sql(network) +
         ") -- the output is unspent\nAND (" + ephemeral_outputs_predicate_sql("u", "addresses", "t", "accounts") +
         ") -- exclude likely-spent wallet-internal ephemeral outputs\nAND (" + mined_if_coinbase_condition("t") +
         ") -- exclude the outputs of a coinbase whose block left the best chain\n";
}

struct Group {
  AccountUuid uuid{};
  bool locked = false;
  std::uint64_t sum = 0;
  bool coinbase = false;
  bool mature = false;
};

StoreResult<Group> read_group(const sql::Row& row, std::uint32_t target_height, bool with_maturity) {
  Group g;
  BRELM_TRY(uuid, row.get_array<16>(0));
  g.uuid = uuid;
  BRELM_TRY(lock, row.get<std::optional<std::uint32_t>>(1));
  g.locked = lock && *lock >= target_height;
  BRELM_TRY(sum, row.get<std::int64_t>(2));
  if (sum < 0) return platform::err(WalletStoreError::corrupted_data("Negative UTXO value " + std::to_string(sum)));
  // Above MAX_MONEY fails at the addition below, as an overflow.
  g.sum = static_cast<std::uint64_t>(sum);
  BRELM_TRY(coinbase, row.get<bool>(3));
  g.coinbase = coinbase;
  if (with_maturity) {
    BRELM_TRY(mature, row.get<std::optional<bool>>(4));
    g.mature = mature.value_or(false);
  }
  return g;
}

StoreResult<Unit> add_group(BalanceMap& balances, const Group& g, bool pending) {
  auto& record = balances[g.uuid];
  BalanceAmounts a;
  if (g.sum <= kDustThreshold)
    a.dust = g.sum;
  else if (g.locked)
    a.locked = g.sum;
  else if (!pending && (!g.coinbase || g.mature))
    a.spendable = g.sum;
  else
    a.pending_spendability = g.sum;
  auto target = g.coinbase ? &AccountPoolBalances::transparent_coinbase : &AccountPoolBalances::transparent;
  if (auto r = record.add(target, a); !r) return platform::err(WalletStoreError::balance(r.error()));
  return Unit{};
}

template <class F>
StoreResult<Unit> each_row(sql::Connection& conn, const std::string& text, const sql::Params& params, F&& f) {
  BRELM_TRY(st, conn.prepare(text));
  BRELM_TRY_VOID(st.bind_named(params));
  for (;;) {
    BRELM_TRY(more, st.step());
    if (!more) return Unit{};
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
  const std::uint32_t min_conf = policy.allow_zero_conf_shielding ? 0 : policy.untrusted;
  const sql::Params params = {{":target_height", target_height}, {":min_confirmations", min_conf}};

  const std::string mature_side =
      "SELECT accounts.uuid, u.lock_expiry_height, SUM(u.value_drib),\n"
      "IFNULL(t.tx_index, 1) == 0 AS is_coinbase,\n"
      "(t.mined_height IS NOT NULL AND :target_height - t.mined_height >= " +
      std::to_string(kCoinbaseMaturity) + ") AS is_mature\n" + joins() + "WHERE (" +
      transaction_acceptance_condition("t") + ")\n" + unspent_conditions(network) +
      "GROUP BY accounts.uuid, u.lock_expiry_height, is_coinbase, is_mature";
  BRELM_TRY_VOID(each_row(conn, mature_side, params, [&](const sql::Row& row) -> StoreResult<Unit> {
    BRELM_TRY(g, read_group(row, target_height, true));
    return add_group(balances, g, false);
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
  return each_row(conn, pending_side, params, [&](const sql::Row& row) -> StoreResult<Unit> {
    BRELM_TRY(g, read_group(row, target_height, false));
    return add_group(balances, g, true);
  });
}

}  // namespace dravo_client_sqlite::wallet
