/*
 * Sums the unspent shielded notes of the wallet into the balance amounts of each account. The map
 * made by empty_balance_map must exist first, since the later steps only add to entries already in
 * it. add_shielded_balances then runs add_pool_balances for one pool after another over that same
 * map. Each run reads one row per note from a single query, checks the stored values, and puts the
 * note's whole value into one amount chosen by size, scan state, confirmations and lock. The first
 * error ends the work, and what was added before it stays in the caller's map.
 */
#include "dravo_client_sqlite/wallet/summary/balances.hpp"

#include <string>

#include "dravo_protocol/value.hpp"
#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection_sql.hpp"
#include "dravo_client_sqlite/wallet/transparent/utxos.hpp"
#include "wallet/store_helpers.hpp"

namespace dravo_client_sqlite::wallet {

using platform::Unit;
using dravo_protocol::kMaxMoney;
namespace backend = dravo_client_backend::wallet;

// Any range error whose kind is not Overflow is reported as Underflow.
StoreResult<Unit> balance_added(const platform::Status<dravo_protocol::AmountRangeError>& added) {
  if (added.ok()) return Unit{};
  const bool over = added.error().kind == dravo_protocol::AmountRangeError::Kind::Overflow;
  return platform::err(WalletStoreError::balance(over ? ValueBalanceError::Overflow : ValueBalanceError::Underflow));
}

// Accepts 0 through kMaxMoney inclusive. The sign has to be looked at while the value is still
// signed, because -1 cast to 64 unsigned bits becomes 18446744073709551615.
StoreResult<std::uint64_t> received_note_value(std::int64_t v) {
  if (v < 0 || static_cast<std::uint64_t>(v) > kMaxMoney)
    return platform::err(WalletStoreError::corrupted_data("Negative received note value: " + std::to_string(v)));
  return static_cast<std::uint64_t>(v);
}

// A null code is a success without a scope, whereas a code that key_scope_from_code refuses is
// passed on as an error.
StoreResult<std::optional<KeyScope>> stored_key_scope(std::optional<std::int64_t> code) {
  if (!code) return std::optional<KeyScope>{};
  BRELM_TRY(scope, key_scope_from_code(*code));
  return std::optional<KeyScope>(scope);
}

// Entries come from the accounts table and not from the notes, so an account that has received
// nothing still shows up with a default balance.
StoreResult<BalanceMap> empty_balance_map(sql::Connection& conn) {
  BalanceMap map;
  auto r = conn.query_each("SELECT uuid FROM accounts", {}, [&](const sql::Row& row) -> sql::SqlResult<Unit> {
    auto uuid = row.get_array<16>(0);
    if (!uuid) return platform::err(std::move(uuid).error());
    map.emplace(*uuid, backend::AccountBalance{});
    return Unit{};
  });
  if (!r) return platform::err(std::move(r).error());
  return map;
}

namespace {

// The order of the selected columns is a contract with add_pool_balances, which reads them by
// number, so a column added in the middle shifts the later ones. GROUP BY rn.id gives one row per
// note, with MAX and MIN taken over the tt rows joined to it. A null trust status counts as 0, so
// inputs with statuses 1 and null give a minimum of 0: one input not marked as trusted is enough
// to make the whole note's minimum untrusted.
std::string pool_balance_sql(const dravo_protocol::WalletNetwork& network, ShieldedPool pool) {
  const std::string p(pool_table_prefix(pool));
  return "SELECT accounts.uuid, rn.id, rn.value, rn.is_change, rn.recipient_key_scope,\n"
         "scan_state.max_priority,\n"
         "rn.witness_stabilized,\n"
         "t.mined_height,\n"
         "IFNULL(t.trust_status, 0) AS trust_status,\n"
         "MAX(tt.mined_height) AS max_shielding_input_height,\n"
         "MIN(IFNULL(tt.trust_status, 0)) AS min_shielding_input_trust,\n"
         "rn.lock_expiry_height\n"
         "FROM " +
         p + "_received_notes rn\n" + received_note_joins(pool) + "WHERE (" + unexpired_tx_condition(network, "t") +
         ") -- the transaction is unexpired\nAND (" + mined_if_coinbase_condition("t") +
         ") -- and no coinbase whose block left the best chain\nAND rn.id NOT IN (" +
         spent_notes_subquery(network, pool) + ") -- and the received note is unspent\nGROUP BY rn.id";
}

using PoolAdder = platform::Status<dravo_protocol::AmountRangeError> (*)(backend::AccountBalance&,
                                                                        const backend::PoolSums&);

// The final return is reached only by a pool value that none of the cases names.
PoolAdder pool_adder(ShieldedPool pool) {
  switch (pool) {
    case ShieldedPool::Velmont: return &backend::add_velmont_sums;
    case ShieldedPool::Tesmara: return &backend::add_tesmara_sums;
    case ShieldedPool::Harvenel: return &backend::add_harvenel_sums;
  }
  return &backend::add_velmont_sums;
}

}  // namespace

StoreResult<Unit> add_pool_balances(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                    ShieldedPool pool, std::uint32_t target_height,
                                    std::optional<std::uint32_t> anchor_height, const ConfirmationsPolicy& policy,
                                    BalanceMap& balances) {
  // Without an anchor height this stays false, which blocks every note of the pool below. Only
  // notes with a stabilized witness can then still count as deep enough.
  bool any_spendable = false;
  if (anchor_height) {
    BRELM_TRY(spendable, is_any_spendable(conn, *anchor_height, pool));
    any_spendable = spendable;
  }
  BRELM_TRY(st, conn.prepare_cached(pool_balance_sql(network, pool)));
  BRELM_TRY_VOID(st->bind(":target_height", sql::value_of(target_height)));
  // The cast goes through the number of the enumerator, so both enums must give the same pool the
  // same number.
  const auto pool_code = static_cast<ConfirmationsPool>(static_cast<std::uint8_t>(pool));
  const PoolAdder add_sums = pool_adder(pool);
  for (;;) {
    BRELM_TRY(more, st->step());
    if (!more) return Unit{};
    const sql::Row row = st->row();
    BRELM_TRY(uuid, row.get_array<16>(0));
    BRELM_TRY(raw_value, row.get<std::int64_t>(2));
    BRELM_TRY(value, received_note_value(raw_value));
    BRELM_TRY(is_change, row.get<bool>(3));
    BRELM_TRY(scope_code, row.get<std::optional<std::int64_t>>(4));
    BRELM_TRY(key_scope, stored_key_scope(scope_code));
    BRELM_TRY(max_priority, row.get<std::optional<std::int64_t>>(5));
    BRELM_TRY(mined_height, row.get<std::optional<std::uint32_t>>(7));
    BRELM_TRY(trusted, row.get<bool>(8));
    BRELM_TRY(max_shielding, row.get<std::optional<std::uint32_t>>(9));
    BRELM_TRY(min_trust, row.get<bool>(10));
    BRELM_TRY(stabilized, row.get<bool>(6));
    BRELM_TRY(lock_expiry, row.get<std::optional<std::uint32_t>>(11));

    // A note counts as blocked until its scan state shows otherwise: a null priority, a priority
    // above kScannedPriority, or a pool with nothing spendable at the anchor each keep it so. An
    // unknown priority code is an error and not merely a blocked note.
    bool blocked = true;
    if (max_priority) {
      if (!is_scan_priority_code(*max_priority))
        return platform::err(
            WalletStoreError::corrupted_data("Priority code " + std::to_string(*max_priority) + " not recognized."));
      blocked = *max_priority > kScannedPriority || !any_spendable;
    }
    // A stabilized witness settles the matter even for a blocked note, and its confirmations are
    // not counted. Other notes need to be unblocked and have no confirmations remaining under the
    // policy.
    bool deep_enough = stabilized;
    if (!blocked && !stabilized)
      deep_enough = remaining_confirmations(policy, target_height, pool_code, key_scope, mined_height, trusted,
                                            max_shielding, min_trust) == 0;
    // The expiry height itself is still locked: with an expiry of 100, the note is locked for
    // target 100 and free for target 101. A null expiry means no lock.
    const bool locked = lock_expiry && *lock_expiry >= target_height;

    // One amount gets the note's value, the other four zero.
    backend::PoolSums sums;
    const auto dribs = dravo_protocol::dribs_const_from_u64(value);  // checked against MAX_MONEY above
    // The order of the tests matters. Dust is taken out first, so a locked note at or below the
    // threshold is uneconomic, and a lock only shows on a note that is deep enough. Of the rest,
    // change that is unmined or mined too recently is pending spendability. With target 101 and
    // policy.trusted 3 the limit is 98: change mined at 99 goes there, change mined at 98 is
    // pending confirmation. sat_sub keeps the limit at 0 when the target is lower than the
    // policy's count.
    if (value <= kDustThreshold)
      sums.uneconomic = dribs;
    else if (deep_enough && locked)
      sums.locked = dribs;
    else if (deep_enough)
      sums.spendable = dribs;
    else if (is_change && !(mined_height && *mined_height <= sat_sub(target_height, policy.trusted)))
      sums.pending_spendability = dribs;
    else
      sums.pending_confirmation = dribs;

    // A note whose account has no entry in the map is passed over without an error, though its
    // columns have already been checked.
    auto it = balances.find(uuid);
    if (it == balances.end()) continue;
    BRELM_TRY_VOID(balance_added(add_sums(it->second, sums)));
  }
}

StoreResult<Unit> add_shielded_balances(sql::Connection& conn, const dravo_protocol::WalletNetwork& network,
                                        std::uint32_t target_height, std::optional<std::uint32_t> anchor_height,
                                        const ConfirmationsPolicy& policy, BalanceMap& balances) {
  for (auto pool : {ShieldedPool::Tesmara, ShieldedPool::Harvenel, ShieldedPool::Velmont}) {
    const char* name = pool == ShieldedPool::Tesmara   ? "tesmara_balances"
                       : pool == ShieldedPool::Harvenel ? "harvenel_balances"
                                                        : "velmont_balances";
    // The span and its guard live for one turn of the loop, so each pool's work is logged under
    // its own name.
    const auto span = platform::log::info_span("dravo_client_sqlite::wallet", name);
    const auto entered = span.enter();
    BRELM_TRY_VOID(add_pool_balances(conn, network, pool, target_height, anchor_height, policy, balances));
  }
  return Unit{};
}

}  // namespace dravo_client_sqlite::wallet
