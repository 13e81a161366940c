/*
 * Turns wallet store reads into the figures and records that the RPC methods return. A balance
 * query first turns minconf into a confirmations policy, fetches a wallet summary under it, then
 * adds up that summary or hands it over whole. The note count works from a block height instead:
 * it checks its arguments, settles on a height and sums the metadata of the accounts. Account
 * records need several statements, so they are read inside one transaction and describe a single
 * state of the database.
 */
#include "components/database/ops/balances.hpp"
#include "platform/coin_text.hpp"
#include "platform/uuid.hpp"

#include <cstdio>
#include <limits>


namespace kirrow_core::database::ops {

namespace {

// Checked against wrapping and against MAX_MONEY.
std::optional<std::uint64_t> add_money(std::uint64_t a, std::uint64_t b) {
  // Testing a first keeps the subtraction from wrapping, and the second test bounds the sum before
  // it is computed. With a maximum of 100, a = 70 and b = 30 give 100, while b = 31 gives no
  // value.
  if (a > kMaxMoneyDribs || b > kMaxMoneyDribs - a) return std::nullopt;
  return a + b;
}

}  // namespace

std::string uuid_text(const AccountUuid& u) { return platform::uuid_hyphenated(u); }

store::ConfirmationsPolicy balance_policy(std::optional<std::uint32_t> minconf) {
  // Both counts are set alike, so a minconf of 6 gives {6, 6, false}. A minconf of 0 differs from
  // an absent one in the last flag alone.
  if (!minconf) return {1, 1, false};
  if (*minconf == 0) return {1, 1, true};
  return {*minconf, *minconf, false};
}

platform::Result<TotalBalance, RpcError> total_balance(DbConnection& c, std::optional<std::uint32_t> minconf,
                                                       bool include_watchonly) {
  // Refused before the database is touched. The flag has no effect on the sums that follow.
  if (!include_watchonly) return platform::err(RpcError{kMiscErrorCode, "include_watchonly argument must be set to true (for now)"});
  auto summary = get_wallet_summary(c, balance_policy(minconf));
  if (!summary) return platform::err(store_rpc_error(summary.error()));
  // A missing summary becomes a null pointer and so reports zero balances, where `balances`
  // answers the same state with a sync-required error.
  return total_balance_of(*summary ? &(*summary)->snapshot.account_balances : nullptr);
}

platform::Result<TotalBalance, RpcError> total_balance_of(const store::BalanceMap* balances) {
  std::uint64_t transparent = 0, shielded = 0;
  const auto add_pool = [](std::uint64_t& sum, const dravo_client_backend::wallet::Balance& p) {
    auto s = add_money(sum, p.total().value());
    if (!s) return false;
    sum = *s;
    return true;
  };
  if (balances) {
    for (const auto& [uuid, b] : *balances) {
      // Coinbase funds count as transparent. The chain stops at the first pool that would pass the
      // maximum, and the whole call then fails instead of returning a partial sum.
      bool ok = add_pool(transparent, b.transparent_balance) && add_pool(transparent, b.coinbase_balance);
      ok = ok && add_pool(shielded, b.velmont_balance) && add_pool(shielded, b.tesmara_balance) &&
           add_pool(shielded, b.harvenel_balance);
      if (!ok) return platform::err(RpcError{kWalletErrorCode, "balance overflow"});
    }
  }
  // Both parts can be within the maximum while their sum is not, so the grand total needs its own
  // check.
  auto total = add_money(transparent, shielded);
  if (!total) return platform::err(RpcError{kWalletErrorCode, "balance overflow"});
  return TotalBalance{platform::coin_text(transparent), platform::coin_text(shielded), platform::coin_text(*total)};
}

platform::Result<store::WalletSummary, RpcError> balances(DbConnection& c, std::optional<std::uint32_t> minconf) {
  auto summary = get_wallet_summary(c, balance_policy(minconf));
  if (!summary) return platform::err(store_rpc_error(summary.error()));
  if (!*summary) return platform::err(sync_required());
  return std::move(**summary);
}

platform::Result<std::optional<store::WalletSummary>, RpcError> account_summary(DbConnection& c,
                                                                                const ConfirmationsPolicy& policy) {
  // Unlike `balances`, this passes a missing summary on as an empty optional and leaves its
  // meaning to the caller, who also brings a complete policy.
  auto summary = get_wallet_summary(c, policy);
  if (!summary) return platform::err(store_rpc_error(summary.error()));
  return std::move(*summary);
}

std::uint32_t counting_height(std::uint32_t reference, std::uint32_t minconf) {
  // The increment lets the block at the reference height count as one confirmation. At reference
  // 100, minconf 1 gives 100 and minconf 10 gives 91, since blocks 91 to 100 are ten; minconf 200
  // gives 0.
  const std::uint32_t next = reference == std::numeric_limits<std::uint32_t>::max() ? reference : reference + 1;
  return next > minconf ? next - minconf : 0;
}

platform::Result<NotesCount, RpcError> notes_count(DbConnection& c, std::optional<std::uint32_t> minconf,
                                                   std::optional<std::int64_t> as_of_height) {
  std::optional<std::uint32_t> query_height;
  // The checks run on the signed 64-bit value because the narrowing cast would turn -2 or 2^32
  // into a plausible height.
  if (as_of_height && *as_of_height != -1) {
    if (*as_of_height < 0)
      return platform::err(RpcError{kInvalidParameterCode, "Can not perform the query as of a negative block height"});
    if (*as_of_height == 0)
      return platform::err(RpcError{kInvalidParameterCode, "Can not perform the query as of the genesis block"});
    if (*as_of_height > std::numeric_limits<std::uint32_t>::max())
      return platform::err(RpcError{kInvalidParameterCode, "`as_of_height` parameter out of range"});
    query_height = static_cast<std::uint32_t>(*as_of_height);
  }
  const std::uint32_t confirmations = minconf.value_or(1);
  // Zero confirmations would place the counting height one block past the requested one, 101 for a
  // request of 100, so the pair is refused.
  if (confirmations == 0 && query_height)
    return platform::err(
        RpcError{kInvalidParameterCode, "Require a minimum of 1 confirmation when `asOfHeight` is provided"});

  // Read even when a height was requested, so a wallet without a chain height reports that it must
  // sync rather than a count.
  auto chain = chain_height(c);
  if (!chain) return platform::err(store_rpc_error(chain.error()));
  if (!*chain) return platform::err(sync_required());
  const std::uint32_t at = counting_height(query_height.value_or(**chain), confirmations);

  auto ids = get_account_ids(c);
  if (!ids) return platform::err(store_rpc_error(ids.error()));
  NotesCount out;
  for (const auto& account : *ids) {
    // The account's note summaries at the counting height, all three pools in one read.
    auto meta = account_metadata(c, account, store::NoteFilter::min_value(0), at, {});
    if (!meta) return platform::err(store_rpc_error(meta.error()));
    out.velmont += meta->velmont.count;
    out.tesmara += meta->tesmara.count;
    out.harvenel += meta->harvenel.count;
  }
  return out;
}

std::optional<store::Drp32Derivation> account_derivation(const store::Account& account) {
  if (const auto* d = account.derivation()) return *d;
  // An account imported for another purpose than spending fails the inner test and falls through
  // to the empty result.
  if (const auto* imported = std::get_if<store::ImportedAccount>(&account.kind))
    if (const auto* spending = std::get_if<store::ImportedSpending>(&imported->purpose)) return spending->derivation;
  return std::nullopt;
}

StoreResult<std::vector<AccountUuid>> account_ids_in_table_order(DbConnection& c) {
  return with_wallet_read(c, [](WalletDb& db) -> StoreResult<std::vector<AccountUuid>> {
    std::vector<AccountUuid> out;
    auto r = db.conn().query_each("SELECT uuid FROM accounts ORDER BY id", {},
                                  [&](const dravo_client_sqlite::sql::Row& row)
                                      -> dravo_client_sqlite::sql::SqlResult<platform::Unit> {
                                    // A UUID that cannot be read ends in an error for the whole
                                    // call, so the caller does not get a list that silently lacks
                                    // an account.
                                    auto u = row.get_array<16>(0);
                                    if (!u) return platform::err(std::move(u).error());
                                    out.push_back(*u);
                                    return platform::Unit{};
                                  });
    if (!r) return platform::err(dravo_client_sqlite::WalletStoreError(std::move(r).error()));
    return out;
  });
}

namespace {

using EntryResult = platform::Result<std::optional<AccountEntry>, RpcError>;

// One account's entry, read on a connection that already holds the read lock.
EntryResult entry_on(WalletDb& db, const AccountUuid& uuid, bool include_addresses) {
  auto account = store::get_account(db.conn(), db.network(), uuid);
  if (!account) return platform::err(store_rpc_error(account.error()));
  // A missing account is a success holding nothing, kept apart from a failed read: `account_entry`
  // passes it on, while `account_list` treats it as an internal error.
  if (!*account) return std::optional<AccountEntry>();
  AccountEntry entry;
  entry.name = (*account)->name;
  // The fingerprint and the index are set together or not at all.
  if (auto d = account_derivation(**account)) {
    entry.seedfp = d->seed_fingerprint.to_string();
    entry.zip32_account_index = d->account_index;
  }
  // The addresses are read whatever the flag says, so a failure here fails the entry even when
  // they are left out of it.
  auto addresses = store::list_exposed_addresses(db.conn(), db.network(), uuid);
  if (!addresses) return platform::err(store_rpc_error(addresses.error()));
  if (include_addresses) entry.addresses = std::move(*addresses);
  entry.account_uuid = uuid_text(uuid);
  return std::optional<AccountEntry>(std::move(entry));
}

// The reads of one call share one read transaction, released uncommitted: SQLite takes and drops the
// file's shared lock once for them instead of once per statement, which was most of such a call.
template <class T, class F>
platform::Result<T, RpcError> in_one_snapshot(DbConnection& c, F&& reads) {
  // T appears only in the return type, so callers have to name it.
  return run_in_blocking_context([&] {
    return with_wallet_read(c, [&](WalletDb& db) -> platform::Result<T, RpcError> {
      // Nothing refers to tx after the check, yet it must stay in scope until the reads return,
      // because its lifetime is what holds them in one snapshot.
      auto tx = db.conn().transaction();
      if (!tx) return platform::err(store_rpc_error(dravo_client_sqlite::WalletStoreError::db(std::move(tx).error())));
      return reads(db);
    });
  });
}

}  // namespace

platform::Result<std::optional<AccountEntry>, RpcError> account_entry(DbConnection& c, const AccountUuid& uuid,
                                                                      bool include_addresses) {
  // Even a single entry takes more than one statement, the account and then its addresses, hence
  // the snapshot.
  return in_one_snapshot<std::optional<AccountEntry>>(
      c, [&](WalletDb& db) { return entry_on(db, uuid, include_addresses); });
}

platform::Result<std::vector<AccountEntry>, RpcError> account_list(DbConnection& c,
                                                                   std::optional<bool> include_addresses) {
  const bool with_addresses = include_addresses.value_or(true);
  return in_one_snapshot<std::vector<AccountEntry>>(c, [&](WalletDb& db) -> platform::Result<std::vector<AccountEntry>, RpcError> {
    auto ids = store::get_account_ids(db.conn());
    if (!ids) return platform::err(store_rpc_error(ids.error()));
    std::vector<AccountEntry> out;
    out.reserve(ids->size());
    for (const auto& id : *ids) {
      auto entry = entry_on(db, id, with_addresses);
      // One unreadable entry fails the list; the entries gathered so far are dropped.
      if (!entry) return platform::err(std::move(entry).error());
      // The account was listed a moment ago in the same snapshot: the store itself is inconsistent.
      if (!*entry) return platform::err(RpcError{kInternalErrorCode, "Internal error"});
      out.push_back(std::move(**entry));
    }
    return out;
  });
}

}  // namespace kirrow_core::database::ops
