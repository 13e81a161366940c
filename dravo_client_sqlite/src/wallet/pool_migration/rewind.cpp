/*
 * Takes back what stored migration plans recorded from blocks above a given height. The row ids of
 * the non-terminal migrations are gathered first, then each plan is read, rewound in memory,
 * compared with its former self and written back through write_migration_plan if it differs. A
 * completed plan that reopens gives way to another live migration of the same account. No
 * transaction is opened here, so after an error the plans already rewritten are undone only by the
 * caller's own transaction.
 */
#include "wallet/pool_migration/rewind.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/queries.hpp"
#include "wallet/pool_migration/store.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

namespace {

constexpr const char* kTarget = "dravo_client_sqlite::wallet::pool_migration";

// The account's live migration other than `id` (the rows the per-account unique index covers).
PmResult<std::optional<std::int64_t>> other_live_migration(sql::Connection& conn, const MigrationTables& tables,
                                                           std::int64_t account, std::int64_t id) {
  // finished_status_list leaves out complete migrations too, whereas the rewind's own query keeps
  // them, since only an unfinished migration holds the account's live slot.
  auto st = conn.prepare_cached("SELECT id FROM " + std::string(tables.migrations) +
                                " WHERE account_id = :account_id AND id <> :id AND status NOT IN (" +
                                finished_status_list() + ") ORDER BY id DESC LIMIT 1");
  if (!st) return platform::err(std::move(st).error());
  if (auto b = (*st)->bind_named({{":account_id", account}, {":id", id}}); !b) return platform::err(std::move(b).error());
  // LIMIT 1 makes one step enough. As the cached statement is not run to its end, it is reset
  // before the result is returned.
  auto more = (*st)->step();
  if (!more) return platform::err(std::move(more).error());
  std::optional<std::int64_t> out;
  if (*more) {
    auto v = (*st)->row().get<std::int64_t>(0);
    if (!v) {
      (*st)->reset();
      return platform::err(std::move(v).error());
    }
    out = *v;
  }
  (*st)->reset();
  return out;
}

}  // namespace

void rewind_plan_to_height(PoolMigrationPlan& plan, std::uint32_t height) {
  for (MigrationTransaction& tx : plan.transactions) {
    // The comparisons are strict, so facts learned at the height itself stay: with height 100, a
    // transaction mined at 100 remains mined and one mined at 101 goes back to broadcast.
    if (tx.unsatisfiable && tx.unsatisfiable->at > height) tx.unsatisfiable.reset();
    if (tx.broadcast_failure_at && *tx.broadcast_failure_at > height) tx.broadcast_failure_at.reset();
    if (tx.state.kind == MigrationTxStateKind::Mined && tx.state.mined_height > height)
      tx.state = MigrationTransactionState::broadcast();
  }
  // This must follow the loop above, which may just have turned mined transactions back. A
  // complete plan without transactions stays complete.
  if (plan.status == MigrationStatus::Complete && !plan.transactions.empty()) {
    for (const MigrationTransaction& tx : plan.transactions) {
      if (tx.state.kind != MigrationTxStateKind::Mined) {
        plan.status = MigrationStatus::InProgress;
        break;
      }
    }
  }
}

PmResult<platform::Unit> rewind_migrations_to_height(sql::Connection& conn, const MigrationTables& tables,
                                                     std::uint32_t height) {
  const std::string text = "SELECT id, account_id FROM " + std::string(tables.migrations) + " WHERE status NOT IN (" +
                           terminal_status_list() + ")";
  // Every row is collected before any plan is rewritten.
  std::vector<std::pair<std::int64_t, std::int64_t>> live;
  {
    auto st = conn.prepare_cached(text);
    if (!st) return platform::err(std::move(st).error());
    for (;;) {
      auto more = (*st)->step();
      if (!more) return platform::err(std::move(more).error());
      if (!*more) break;
      auto id = (*st)->row().get<std::int64_t>(0);
      if (!id) return platform::err(std::move(id).error());
      auto account = (*st)->row().get<std::int64_t>(1);
      if (!account) return platform::err(std::move(account).error());
      live.emplace_back(*id, *account);
    }
  }
  // Newest first, so that when reopened plans compete for their account's one live slot the newest
  // one keeps it.
  std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [id, account] : live) {
    auto plan = read_migration(conn, tables, id);
    if (!plan) return platform::err(std::move(plan).error());
    // The plan as read is kept beside the copy, for the comparison and for the check of its former
    // status.
    PoolMigrationPlan rewound = *plan;
    rewind_plan_to_height(rewound, height);
    if (rewound == *plan) continue;
    if (plan->status == MigrationStatus::Complete && rewound.status != MigrationStatus::Complete) {
      // A newer plan may have been made for the account after this one completed: reopening it would
      // give the account two live migrations. The newer plan stays live and this one is kept on
      // record as superseded, its transactions rewound like any other.
      auto other = other_live_migration(conn, tables, account, id);
      if (!other) return platform::err(std::move(other).error());
      if (*other) {
        platform::log::warn(kTarget, "A rewind reopened a completed pool migration while its account has a live one; "
                                     "the reopened migration is marked superseded",
                            {{"reopened", id}, {"live", **other}, {"height", height}});
        rewound.status = MigrationStatus::Superseded;
      }
    }
    // Each plan is written before the next is looked at, because other_live_migration reads the
    // table. If migrations 7 and 4 of one account both reopen, 7 is stored as live first, and 4
    // then finds it and becomes superseded.
    auto w = write_migration_plan(conn, tables, account, true, id, rewound);
    if (!w) return platform::err(std::move(w).error());
  }
  return platform::Unit{};
}

platform::Result<platform::Unit, WalletStoreError> rewind_pool_migrations(sql::Connection& conn,
                                                                           std::uint32_t height) {
  auto r = rewind_migrations_to_height(conn, kMigrationTables, height);
  if (!r) return platform::err(to_wallet_store_error(r.error()));
  return platform::Unit{};
}

}  // namespace dravo_client_sqlite::wallet::pool_migration
