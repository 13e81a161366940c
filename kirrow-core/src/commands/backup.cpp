/*
 * Copies the wallet database to a destination the user names and reports how many pages were
 * copied. The source is checked first, then the destination is settled, and only then does
 * database::backup_to_file run. The closing message also names the encryption identity file,
 * because only the database path is handed to the copy.
 */
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/database/backup.hpp"

namespace kirrow_core::commands {

namespace fs = std::filesystem;

platform::Result<fs::path, WalletError> resolve_backup_destination(const fs::path& destination, std::time_t now_utc) {
  std::error_code ec;
  // The error_code overload does not throw; a path that does not exist yet gives false and is then
  // taken as the file name itself.
  const bool is_dir = fs::is_directory(destination, ec);
  fs::path candidate = destination;
  if (is_dir) {
    std::tm tm{};
    ::gmtime_r(&now_utc, &tm);
    char name[64];
    // UTC with a resolution of one second: a time of 0 gives
    // kirrow-wallet-backup-19700101-000000.db, and a second backup into the same directory within
    // that second is reported as a timestamp collision.
    std::strftime(name, sizeof name, "kirrow-wallet-backup-%Y%m%d-%H%M%S.db", &tm);
    candidate = destination / name;
  }
  struct stat st{};
  // lstat does not follow links, so a dangling symbolic link also counts as an existing
  // destination.
  if (::lstat(candidate.c_str(), &st) == 0) {
    return platform::err(application::error_localized(
        ErrorKind::Generic, is_dir ? "err-backup-timestamp-collision" : "err-backup-destination-exists",
        {{"path", candidate.string()}}));
  }
  return candidate;
}

CommandResult backup(const application::BackupCmd& cmd, const Config& config) {
  const fs::path source = config::wallet_db_path(config);
  struct stat st{};
  // An empty file counts as no wallet, just like a missing one.
  if (::stat(source.c_str(), &st) != 0 || st.st_size == 0) {
    return platform::err(application::error_localized(ErrorKind::Generic, "err-backup-no-wallet", {{"path", source.string()}}));
  }
  auto dest = resolve_backup_destination(cmd.destination, std::time(nullptr));
  if (!dest.ok()) return platform::err(std::move(dest).error());
  database::BackupTuning tuning;  // 4096 pages a step, 250 ms pauses, 30 s busy, 600 s overall
  auto pages = database::backup_to_file(source, dest.value(), tuning);
  if (!pages.ok()) return platform::err(std::move(pages).error());
  std::printf("%s\n%s\n",
              i18n::localize("cmd-backup-complete", {{"path", dest.value().string()}, {"pages", std::to_string(pages.value())}}).c_str(),
              i18n::localize("cmd-backup-identity-reminder", {{"identity", config::encryption_identity_path(config).string()}}).c_str());
  std::fflush(stdout);
  return platform::Unit{};
}

}  // namespace kirrow_core::commands
