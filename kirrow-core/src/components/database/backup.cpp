#include "kirrow_core/database/backup.hpp"


#include <optional>
#include <thread>
#include <vector>

#include "components/database/opening.hpp"
#include "platform/publish.hpp"
#include "dravo_client_sqlite/sqlite/backup.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace kirrow_core::database {

namespace {

WalletError seconds_error(std::string_view id, std::chrono::milliseconds d) {
  return WalletError::localised(ErrorKind::Generic, id,
                                {{"seconds", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count())}});
}

// The online copy of the live database into the twin; the source's page count at the end.
platform::Result<std::uint64_t, WalletError> copy_live_database(const std::filesystem::path& source,
                                                                const std::filesystem::path& twin,
                                                                const BackupTuning& tuning) {
  using clock = std::chrono::steady_clock;
  // Absolute paths: a relative name that looks like a URI ("file:...") is never reinterpreted.
  auto src = sql::Connection::open(std::filesystem::absolute(source).string(), sql::Connection::OpenMode::ReadOnly);
  if (!src) return platform::err(backup_source_error(src.error().extended_code, src.error().text()));
  auto dst = sql::Connection::open(std::filesystem::absolute(twin).string(), sql::Connection::OpenMode::ReadWrite);
  if (!dst) return platform::err(sqlite_error(ErrorKind::Generic, dst.error()));
  // The twin needs no journal or per-step syncs: an interrupted copy is never published, and the
  // publication syncs the finished file before it moves it into place.
  if (auto fast = dst->execute_batch("PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF;"); !fast)
    return platform::err(sqlite_error(ErrorKind::Generic, fast.error()));
  // Busy and locked sources are handled by the step loop below, not by SQLite's busy handler.
  sql::set_busy_timeout(*src, 0);
  sql::set_busy_timeout(*dst, 0);

  std::uint64_t pages = 0;
  {
    auto backup = sql::OnlineBackup::start(*dst, *src);
    if (!backup) return platform::err(backup_source_error(backup.error().extended_code, backup.error().text()));
    const auto started = clock::now();
    std::optional<clock::time_point> busy_since;
    for (;;) {
      auto step = backup->step(tuning.pages_per_step);
      if (!step) return platform::err(backup_source_error(step.error().extended_code, step.error().text()));
      if (*step == sql::OnlineBackup::Step::Done) break;
      const auto now = clock::now();
      if (*step == sql::OnlineBackup::Step::Busy || *step == sql::OnlineBackup::Step::Locked) {
        if (!busy_since) busy_since = now;
        if (now - *busy_since >= tuning.busy_limit) return platform::err(seconds_error("err-backup-source-busy", tuning.busy_limit));
      } else {
        busy_since.reset();
      }
      if (now - started >= tuning.time_limit)
        return platform::err(seconds_error("err-backup-not-completing", tuning.time_limit));
      if (busy_since) std::this_thread::sleep_for(tuning.busy_pause);
    }
    pages = static_cast<std::uint64_t>(std::max(0, backup->page_count()));
  }
  // Only the first row is read: it is the verdict, "ok" or the check's report of what it found. A damaged
  // copy can fail the statement on a later row, which would hide that report behind the bare error.
  auto verdict = dst->query_value<std::string>("PRAGMA quick_check");
  if (!verdict) return platform::err(sqlite_error(ErrorKind::Generic, verdict.error()));
  if (*verdict != "ok")
    return platform::err(WalletError::localised(ErrorKind::Generic, "err-backup-integrity", {{"detail", *verdict}}));
  return pages;
}

}  // namespace

WalletError backup_source_error(int extended_code, const std::string& text) {
  // SQLITE_READONLY_RECOVERY (264) and SQLITE_READONLY_ROLLBACK (776): a read-only reader may neither
  // recover a write-ahead log nor roll back a hot journal.
  if ((extended_code & ~0x200) == 264) return WalletError::localised(ErrorKind::Generic, "err-backup-needs-recovery");
  return WalletError::with_source(ErrorKind::Generic, ErrorSource{ErrorSource::Type::Sqlite, text, extended_code, 0});
}

platform::Result<std::uint64_t, WalletError> backup_to_file(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination,
                                                            const BackupTuning& tuning, const BackupHooks& hooks) {
  std::uint64_t pages = 0;
  std::optional<WalletError> copy_error;
  platform::files::PublishHooks publish_hooks;
  publish_hooks.before_move = hooks.before_publication;
  // The exclusive twin: a twin left by an interrupted backup is reported, never removed.
  auto published = platform::files::publish_file(
      destination, platform::files::TwinMode::exclusive(".partial"),
      [&](const std::filesystem::path& twin) -> std::error_code {
        auto r = copy_live_database(source, twin, tuning);
        if (r) {
          pages = *r;
          return {};
        }
        copy_error = std::move(r).error();
        return std::make_error_code(std::errc::io_error);
      },
      publish_hooks);
  if (published) return pages;
  const platform::files::PublishError& failure = published.error();
  using Kind = platform::files::PublishError::Kind;
  switch (failure.kind) {
    case Kind::Create:
      if (failure.error == std::errc::file_exists)
        return platform::err(
            WalletError::localised(ErrorKind::Generic, "err-backup-partial-in-the-way", {{"path", failure.twin.string()}}));
      return platform::err(WalletError::localised(ErrorKind::Generic, "err-backup-cannot-create",
                                                  {{"path", failure.twin.string()}, {"error", failure.text()}}));
    case Kind::Write:
      if (copy_error) return platform::err(std::move(*copy_error));
      return platform::err(WalletError::with_source(
          ErrorKind::Generic, ErrorSource{ErrorSource::Type::Io, failure.text(), 0, failure.error.value()}));
    case Kind::Exists:
      return platform::err(
          WalletError::localised(ErrorKind::Generic, "err-backup-destination-exists", {{"path", destination.string()}}));
    case Kind::Publish:
      return platform::err(WalletError::with_source(
          ErrorKind::Generic, ErrorSource{ErrorSource::Type::Io, failure.text(), 0, failure.error.value()}));
    case Kind::PostPublication:
      return platform::err(WalletError::localised(ErrorKind::Generic, "err-backup-post-publication",
                                                  {{"path", destination.string()}, {"error", failure.text()}}));
  }
  return pages;
}

}  // namespace kirrow_core::database
