#include "kirrow_core/database/backup.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "components/database/opening.hpp"
#include "sqlite/backup.hpp"
#include "sqlite/sqlite.hpp"

namespace kirrow_core::database {

namespace {

PublishFailure io_failure(PublishFailure::Stage stage, std::filesystem::path path, int err) {
  PublishFailure f;
  f.stage = stage;
  f.path = std::move(path);
  f.error = err;
  f.text = std::strerror(err);
  return f;
}

int fsync_path(const std::filesystem::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd);
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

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
  // Busy and locked sources are handled by the step loop below, not by SQLite's busy handler.
  sql::set_busy_timeout(*src, 0);
  auto dst = sql::Connection::open(std::filesystem::absolute(twin).string(), sql::Connection::OpenMode::ReadWrite);
  if (!dst) return platform::err(sqlite_error(ErrorKind::Generic, dst.error()));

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
  std::vector<std::string> report;
  auto checked = dst->query_each("PRAGMA quick_check", {}, [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
    auto t = r.get<std::string>(0);
    if (!t) return platform::err(std::move(t).error());
    report.push_back(std::move(*t));
    return platform::Unit{};
  });
  if (!checked) return platform::err(sqlite_error(ErrorKind::Generic, checked.error()));
  if (report.size() != 1 || report[0] != "ok") {
    std::string detail;
    for (const auto& line : report) detail += (detail.empty() ? "" : "; ") + line;
    return platform::err(WalletError::localised(ErrorKind::Generic, "err-backup-integrity", {{"detail", detail}}));
  }
  return pages;
}

}  // namespace

WalletError backup_source_error(int extended_code, const std::string& text) {
  // SQLITE_READONLY_RECOVERY (264) and SQLITE_READONLY_ROLLBACK (776): a read-only reader may neither
  // recover a write-ahead log nor roll back a hot journal.
  if ((extended_code & ~0x200) == 264) return WalletError::localised(ErrorKind::Generic, "err-backup-needs-recovery");
  return WalletError::with_source(ErrorKind::Generic, ErrorSource{ErrorSource::Type::Sqlite, text, extended_code, 0});
}

std::optional<PublishFailure> publish_file(const std::filesystem::path& destination, bool durable,
                                           const std::function<std::optional<WalletError>(const std::filesystem::path&)>& producer,
                                           const std::function<void()>& before_publication) {
  using Stage = PublishFailure::Stage;
  if (destination.filename().empty()) {
    PublishFailure f = io_failure(Stage::InProgressFile, destination, EINVAL);
    f.text = "publish destination has no file name";
    return f;
  }
  std::filesystem::path twin = destination;
  twin += ".partial";
  const int fd = ::open(twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure(Stage::InProgressFile, twin, errno);
  ::close(fd);

  auto fail = [&](PublishFailure f) {
    ::unlink(twin.c_str());  // a failure to remove the twin is ignored
    return std::optional<PublishFailure>(std::move(f));
  };
  if (auto e = producer(twin)) {
    PublishFailure f;
    f.stage = Stage::Producer;
    f.path = twin;
    f.producer_error = std::move(*e);
    return fail(std::move(f));
  }
  if (durable) {
    if (int err = fsync_path(twin, O_RDONLY); err != 0) return fail(io_failure(Stage::BeforePublication, twin, err));
  }
  if (before_publication) before_publication();

  bool twin_left = false;
  int leftover_err = 0;
  if (::renameat2(AT_FDCWD, twin.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err == EEXIST) return fail(io_failure(Stage::DestinationExists, destination, err));
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return fail(io_failure(Stage::BeforePublication, destination, err));
    // No no-replace rename here: a hard link never replaces either. Where links fail too, the file is
    // not published rather than risk replacing one that appeared meanwhile.
    if (::link(twin.c_str(), destination.c_str()) != 0) {
      const int lerr = errno;
      if (lerr == EEXIST) return fail(io_failure(Stage::DestinationExists, destination, lerr));
      return fail(io_failure(Stage::BeforePublication, destination, lerr));
    }
    if (::unlink(twin.c_str()) != 0) {
      twin_left = true;
      leftover_err = errno;
    }
  }
  if (durable) {
    const std::filesystem::path dir = destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
    if (int err = fsync_path(dir, O_RDONLY | O_DIRECTORY); err != 0) return io_failure(Stage::AfterPublication, destination, err);
  }
  if (twin_left) return io_failure(Stage::AfterPublication, destination, leftover_err);
  return std::nullopt;
}

platform::Result<std::uint64_t, WalletError> backup_to_file(const std::filesystem::path& source,
                                                            const std::filesystem::path& destination,
                                                            const BackupTuning& tuning, const BackupHooks& hooks) {
  std::uint64_t pages = 0;
  auto failure = publish_file(
      destination, true,
      [&](const std::filesystem::path& twin) -> std::optional<WalletError> {
        auto r = copy_live_database(source, twin, tuning);
        if (!r) return std::move(r).error();
        pages = *r;
        return std::nullopt;
      },
      hooks.before_publication);
  if (!failure) return pages;
  using Stage = PublishFailure::Stage;
  switch (failure->stage) {
    case Stage::InProgressFile:
      if (failure->error == EEXIST)
        return platform::err(
            WalletError::localised(ErrorKind::Generic, "err-backup-partial-in-the-way", {{"path", failure->path.string()}}));
      return platform::err(WalletError::localised(ErrorKind::Generic, "err-backup-cannot-create",
                                                  {{"path", failure->path.string()}, {"error", failure->text}}));
    case Stage::Producer: return platform::err(std::move(*failure->producer_error));
    case Stage::DestinationExists:
      return platform::err(
          WalletError::localised(ErrorKind::Generic, "err-backup-destination-exists", {{"path", destination.string()}}));
    case Stage::BeforePublication:
      return platform::err(WalletError::with_source(
          ErrorKind::Generic, ErrorSource{ErrorSource::Type::Io, failure->text, 0, failure->error}));
    case Stage::AfterPublication:
      return platform::err(WalletError::localised(ErrorKind::Generic, "err-backup-post-publication",
                                                  {{"path", destination.string()}, {"error", failure->text}}));
  }
  return pages;
}

}  // namespace kirrow_core::database
