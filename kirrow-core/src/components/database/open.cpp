#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "components/database/connection/pool.hpp"
#include "components/database/opening.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"

namespace kirrow_core::database {

namespace init = dravo_client_sqlite::wallet::init;
using dravo_protocol::NetworkType;

namespace {

constexpr std::string_view kLogTarget = "kirrow_core::components::database";

WalletError io_error(ErrorKind kind, int err) {
  return WalletError::with_source(kind, ErrorSource{ErrorSource::Type::Io, std::strerror(err), 0, err});
}

WalletError migration_error(const init::MigrationRunError& e) {
  return WalletError::with_source(ErrorKind::Init, ErrorSource{ErrorSource::Type::Migration, e.text(), 0, 0});
}

bool needs_seed(const init::MigrationRunError& e) {
  const auto* inner = e.migration_error();
  return inner != nullptr && inner->kind() == init::MigrationError::Kind::SeedRequired;
}

// A file that SQLite cannot read as a database (damaged pages, a foreign header) is named, with what
// SQLite said, instead of surfacing as a bare failure of whichever step read it first.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADb = 26;

bool unreadable_code(int extended) {
  const int primary = extended & 0xff;
  return primary == kSqliteCorrupt || primary == kSqliteNotADb;
}

WalletError unreadable(const std::filesystem::path& path, const std::string& what) {
  return WalletError::localised(ErrorKind::Init, "err-init-db-unreadable", {{"db_path", path.string()}, {"error", what}});
}

WalletError named_if_unreadable(WalletError e, const std::filesystem::path& path) {
  const auto& source = e.source();
  if (source && source->type == ErrorSource::Type::Sqlite && unreadable_code(source->sqlite_extended_code))
    return unreadable(path, source->text);
  return e;
}

}  // namespace

platform::Result<Database, WalletError> open_wallet_database(const DatabaseSettings& settings,
                                                             const OpeningOptions& options) {
  const auto at = [&](OpeningStep s) {
    if (options.at_step) options.at_step(s);
  };
  // 1. The pinned chain goes only with its own profile.
  const bool test = settings.network_type == NetworkType::Test;
  if (settings.brelm_pow != test || (settings.brelm_pow && settings.has_regtest_nuparams))
    return platform::err(WalletError::literal(
        ErrorKind::Init, "Brelm requires network=brelm, brelm_pow=true and its fixed upgrade schedule"));
  // 2, 3. The database path.
  if (!settings.datadir) platform::panic("must be set by command before running any code using paths");
  const std::filesystem::path path = *settings.datadir / settings.wallet_file.value_or("wallet.db");

  // 4. Whether a database exists (an empty file counts as new).
  bool db_existed = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    db_existed = st.st_size != 0;
  } else if (errno != ENOENT) {
    return platform::err(io_error(ErrorKind::Init, errno));
  }

  // 5. Owner-only permissions, whether the file is new or not.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else {
    const int create_err = errno;
    if (create_err != EEXIST || ::chmod(path.c_str(), 0600) != 0) {
      const int err = create_err != EEXIST ? create_err : errno;
      return platform::err(WalletError::localised(ErrorKind::Init, "err-init-failed-to-restrict-permissions",
                                                  {{"error", std::strerror(err)}, {"path", path.string()}}));
    }
  }
  at(OpeningStep::FileCreated);

  // 6-8. The pool and the connection of the opening.
  Database database = build_pool(path, settings.network);
  auto conn = get_connection(database);
  if (!conn) return platform::err(named_if_unreadable(std::move(conn).error(), path));

  // 9. Check before anything is written.
  bool pin_chain = settings.brelm_pow && !db_existed;
  if (db_existed) {
    // Damaged pages deep in the file would otherwise surface only once a task reads them, after the
    // wallet has started its services; SQLite's quick check finds them now, in time linear in the file.
    auto checked = with_connection_read(**conn, [](SqlConnection& c) -> platform::Result<std::string, WalletError> {
      auto verdict = c.query_value<std::string>("PRAGMA quick_check(1)");
      if (!verdict) return platform::err(sqlite_error(ErrorKind::Init, verdict.error()));
      return std::move(verdict).value();
    });
    if (!checked) return platform::err(named_if_unreadable(std::move(checked).error(), path));
    if (*checked != "ok") return platform::err(unreadable(path, *checked));
    auto outcome = with_connection_read(**conn, [&](SqlConnection& c) { return inspect_wallet_database(c, settings, path); });
    if (!outcome) return platform::err(named_if_unreadable(std::move(outcome).error(), path));
    if (*outcome == CheckOutcome::Unfinished) {
      platform::log::info(kLogTarget, "Finishing an interrupted creation of the database");
      auto chain = with_connection_read(**conn, [](SqlConnection& c) {
        return c.query_value<bool>(
            "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type='table' AND name='ext_brelm_chain')");
      });
      if (!chain) return platform::err(named_if_unreadable(sqlite_error(ErrorKind::Init, chain.error()), path));
      pin_chain = settings.brelm_pow && !*chain;
    } else {
      platform::log::info(kLogTarget, "Applying latest database migrations");
    }
  } else {
    platform::log::info(kLogTarget, "Creating empty database");
  }

  // 10. The schema, the store's chain with the wallet's own migrations.
  auto migrated = with_wallet_write(**conn, [&](WalletDb& db) {
    init::MigrationSettings ms;
    ms.extension_migrations = kirrow_migrations(settings.network.network_type(), options.at_step);
    ms.check_seed = true;
    return init::migrate_wallet_db(std::move(ms), db, {});
  });
  if (!migrated) {
    if (needs_seed(migrated.error()))
      return platform::err(WalletError::literal(ErrorKind::Init, "TODO: Support seed-required migrations"));
    // The runner's own reads failed (the migration table, the checks before any migration): say which
    // file and what failed.
    if (migrated.error().kind() == init::MigrationRunError::Kind::Adapter && migrated.error().migration_error())
      return platform::err(unreadable(path, migrated.error().migration_error()->text()));
    return platform::err(migration_error(migrated.error()));
  }
  at(OpeningStep::Migrated);

  // 11, 12. Stamp the database.
  const std::string now = migrated_time_text(std::chrono::system_clock::now());
  const BuildIdentity& build = options.build ? *options.build : this_build();
  auto recorded = with_connection_write(**conn, [&](SqlConnection& c) {
    return record_database_metadata(c, pin_chain, build, now, options.at_step);
  });
  if (!recorded) return platform::err(named_if_unreadable(std::move(recorded).error(), path));
  at(OpeningStep::Recorded);
  return database;
}

}  // namespace kirrow_core::database
