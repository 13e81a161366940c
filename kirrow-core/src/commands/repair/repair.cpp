// `repair truncate-wallet` and `repair check-witnesses`, on a stopped wallet's database.
#include <cstdio>

#include "../../components/database/write_ops.hpp"
#include "kirrow_core/application/datadir_lock.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/database/from_config.hpp"
#include "platform/log.hpp"

namespace kirrow_core::commands {

namespace {

// The lock is held for the whole command, so a running daemon never shares the database with it.
struct RepairSetup {
  // Members are destroyed in reverse order, so keeping lock ahead of db closes the database before
  // the lock is released.
  application::DatadirLock lock;
  database::Database db;
};

// Takes the lock before opening the database; if the open fails, the local lock is released on
// return.
platform::Result<RepairSetup, WalletError> set_up(const Config& config) {
  auto lock = config::lock_configured_datadir(config);
  if (!lock.ok()) return platform::err(std::move(lock).error());
  auto db = database::open_wallet_database(config);
  if (!db.ok()) return platform::err(std::move(db).error());
  return RepairSetup{std::move(lock).value(), std::move(db).value()};
}

// Keeps only the text of the store's error; every such failure reaches the caller as
// ErrorKind::Generic.
WalletError store_error(const dravo_client_sqlite::WalletStoreError& e) {
  return application::error_with_message(ErrorKind::Generic, e.text());
}

}  // namespace

// Logs and prints the height the truncation returned rather than cmd.max_height, so a caller
// should read the result from standard output. A failure prints nothing there.
CommandResult truncate_wallet(const application::TruncateWalletCmd& cmd, const Config& config) {
  auto setup = set_up(config);
  if (!setup.ok()) return platform::err(std::move(setup).error());
  // Declared after setup, so the connection is given back before the database it came from closes.
  auto conn = database::get_connection(setup.value().db);
  if (!conn.ok()) return platform::err(std::move(conn).error());
  auto height = database::write_wallet_truncate(*conn.value(), cmd.max_height);
  if (!height.ok()) return platform::err(store_error(height.error()));
  platform::log::info("kirrow_core::commands::repair::truncate_wallet",
                      "Wallet truncated to a maximum height of " + std::to_string(height.value()));
  std::printf("%u\n", height.value());
  std::fflush(stdout);
  return platform::Unit{};
}

CommandResult check_witnesses(const application::CheckWitnessesCmd& cmd, const Config& config) {
  constexpr std::string_view kTarget = "kirrow_core::commands::repair::check_witnesses";
  auto setup = set_up(config);
  if (!setup.ok()) return platform::err(std::move(setup).error());
  auto conn = database::get_connection(setup.value().db);
  if (!conn.ok()) return platform::err(std::move(conn).error());
  auto ranges = database::write_wallet_unwitnessed_ranges(*conn.value());
  if (!ranges.ok()) return platform::err(store_error(ranges.error()));
  const auto& list = ranges.value();
  // With no ranges, nothing is printed to standard output and nothing is queued, even if
  // queue_rescan was given.
  if (list.empty()) {
    platform::log::info(kTarget, "Every spendable note has a witness; nothing to rescan");
    return platform::Unit{};
  }
  // A range with start 100 and end 200 prints as "100..200". Printing and flushing come before the
  // queueing, so the list is already out if that step fails.
  for (const auto& r : list) std::printf("%u..%u\n", r.start, r.end);
  std::fflush(stdout);
  const std::string count = std::to_string(list.size());
  if (cmd.queue_rescan) {
    // Queues the same list that was just printed, with no second lookup in between.
    auto queued = database::write_wallet_queue_rescans(*conn.value(), list, dravo_client_sqlite::wallet::ScanPriority::Verify);
    if (!queued.ok()) return platform::err(store_error(queued.error()));
    platform::log::info(kTarget, "Queued " + count + " range(s) to be rescanned on the next sync");
  } else {
    platform::log::info(kTarget, count + " range(s) need rescanning; re-run with --queue-rescan to queue them");
  }
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
