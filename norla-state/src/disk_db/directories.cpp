/*
 * Decides where a database lives, reads and writes the version file inside it, and moves the
 * database of the previous major version to the place of the current one. Paths derived from
 * settings come from state_db_path, while an already open database supplies its own. The move
 * makes its checks first, then renames the directory, and only then rewrites the version file
 * through the new path. Up to and including the rename, a failure returns no value; afterwards, an
 * unreadable or unwritable version panics.
 */
#include "norla_state/service/finalized_state/disk_db/directories.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "norla_chain/common/atomic_write.hpp"
#include "norla_chain/serialization/io_error.hpp"
#include "norla_state/service/finalized_state/disk_db.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"
#include "rocks.hpp"

namespace norla_state::service::finalized_state {

namespace fs = std::filesystem;
using platform::SemVer;

namespace {
constexpr const char* kTarget = "norla_state::service::finalized_state::disk_db";

// config.cpp builds and parses the same "v" plus decimal form when it looks for old directories,
// so the two must agree.
std::string version_dir(std::uint64_t major) {
  std::string out = "v";
  out += std::to_string(major);
  return out;
}
}  // namespace

namespace version_file_error {
std::string OpenFailed::message() const { return "could not open " + quoted_path(path) + ": " + reason; }
std::string OpenFailed::debug() const { return "OpenFailed { path: " + quoted_path(path) + ", reason: \"" + reason + "\" }"; }
std::string DirectoryCheckFailed::message() const { return "could not check " + quoted_path(path) + ": " + reason; }
std::string DirectoryCheckFailed::debug() const {
  return "DirectoryCheckFailed { path: " + quoted_path(path) + ", reason: \"" + reason + "\" }";
}
std::string ReadFailed::message() const { return "could not read " + quoted_path(path) + ": " + reason; }
std::string ReadFailed::debug() const { return "ReadFailed { path: " + quoted_path(path) + ", reason: \"" + reason + "\" }"; }
std::string NotUtf8::message() const { return "stream did not contain valid UTF-8: " + quoted_path(path); }
std::string NotUtf8::debug() const { return "NotUtf8 { path: " + quoted_path(path) + " }"; }
}  // namespace version_file_error

// mkdtemp overwrites the six X characters in templ, so the string afterwards holds the name of the
// directory created. Removing that directory is left to the caller.
fs::path create_temporary_directory(const std::string& prefix) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) platform::panic("temporary directory is created successfully: " + ec.message());
  std::string templ = (tmp / (prefix + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr)
    platform::panic(std::string("temporary directory is created successfully: ") + std::strerror(errno));
  return fs::path(templ);
}

fs::path state_db_path(const Config& config, std::string_view db_kind, std::uint64_t major,
                       const norla_chain::parameters::Network& network) {
  const std::string net = norla_chain::parameters::network_unique_name(network);
  // Each call with ephemeral settings creates another directory under a new name, so the caller
  // has to keep the path; asking again does not lead to the same database.
  if (config.ephemeral)
    return create_temporary_directory("norla-" + std::string(db_kind) + "-" + version_dir(major) + "-" + net + "-");
  return config.cache_dir / std::string(db_kind) / version_dir(major) / net;
}

platform::Result<std::optional<SemVer>, VersionFileError> parse_version_file(const fs::path& version_file,
                                                                             const fs::path& database_directory,
                                                                             std::uint64_t major) {
  // Read with the system calls, so that a missing file is told apart from every other failure (a directory in
  // its place, no permission, a read error).
  const int fd = ::open(version_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e != ENOENT)
      return platform::err(VersionFileError(version_file_error::OpenFailed{version_file, std::strerror(e)}));
    std::error_code ec;
    const bool dir_exists = fs::exists(database_directory, ec);
    if (ec)
      return platform::err(VersionFileError(version_file_error::DirectoryCheckFailed{database_directory, ec.message()}));
    if (!dir_exists) return std::optional<SemVer>();
    return std::optional<SemVer>(SemVer(major, 0, 0));
  }
  std::string text;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // On Linux a directory can be opened read-only, so one in the file's place is noticed here,
    // when read fails with EISDIR.
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return platform::err(VersionFileError(version_file_error::ReadFailed{version_file, std::strerror(e)}));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!platform::is_valid_utf8(text))
    return platform::err(VersionFileError(version_file_error::NotUtf8{version_file}));

  // The text is used exactly as read: no trimming.
  auto full = SemVer::parse(text);
  if (full.ok()) return std::optional<SemVer>(std::move(full).value());
  // The short form omits the major: with major 26, the text "1.0" is parsed as "26.1.0". If this
  // fails too, the error carries the messages of both attempts.
  auto short_form = SemVer::parse(std::to_string(major) + "." + text);
  if (short_form.ok()) return std::optional<SemVer>(std::move(short_form).value());
  return platform::err(VersionFileError(
      version_file_error::Unparsable{full.error().message(), short_form.error().message(), version_file}));
}

platform::Result<std::optional<SemVer>, VersionFileError> read_disk_format_version(
    const Config& config, std::string_view db_kind, std::uint64_t major, const norla_chain::parameters::Network& network) {
  // Returns before state_db_path, which would create a directory just to look for a version in it.
  if (config.ephemeral) return std::optional<SemVer>();
  const fs::path dir = state_db_path(config, db_kind, major, network);
  return parse_version_file(dir / kVersionFileName, dir, major);
}

platform::Status<VersionFileError> store_version_file(const fs::path& version_file, const SemVer& version) {
  const std::string text = version.to_string();
  auto r = norla_chain::common::atomic_write(
      version_file, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // atomic_write reports failure at two levels, an outer result and another inside it. Both are
  // checked, as a successful outer one may still hold an error.
  if (!r.ok()) return platform::err(VersionFileError(version_file_error::StoreFailed{r.error().to_string()}));
  if (!r->ok()) return platform::err(VersionFileError(version_file_error::StoreFailed{r->error().error.to_string()}));
  return {};
}

platform::Status<VersionFileError> store_disk_format_version(const Config& config, std::string_view db_kind,
                                                             std::uint64_t major, const SemVer& version,
                                                             const norla_chain::parameters::Network& network) {
  const fs::path dir = state_db_path(config, db_kind, major, network);
  return store_version_file(dir / kVersionFileName, version);
}

// Uses the path kept by the open database rather than state_db_path, so it also works for an
// ephemeral one, whose path cannot be derived again.
platform::Result<std::optional<SemVer>, VersionFileError> read_database_format_version(const StateDatabase& db) {
  return parse_version_file(db.path() / kVersionFileName, db.path(), db.code_format_version().major);
}

platform::Status<VersionFileError> write_database_format_version(const StateDatabase& db, const SemVer& version) {
  return store_version_file(db.path() / kVersionFileName, version);
}

namespace {
// Component-wise prefix test of two canonical paths.
bool starts_with_path(const fs::path& p, const fs::path& prefix) {
  auto pi = p.begin();
  for (auto qi = prefix.begin(); qi != prefix.end(); ++qi, ++pi) {
    if (qi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *qi) return false;
  }
  return true;
}
}  // namespace

// Moves the database of the preceding major to the path of the current one and returns its
// version, still under the old major. No value means nothing was moved. With code version 27.0.0,
// the network's directory under v26 goes to v27, provided 27 is in restorable_majors.
std::optional<SemVer> reuse_previous_state_cache(std::span<const std::uint64_t> restorable_majors,
                                                 const SemVer& code_format_version, const Config& config,
                                                 std::string_view db_kind,
                                                 const norla_chain::parameters::Network& network) {
  const std::uint64_t major = code_format_version.major;
  // Major 0 has no predecessor: subtracting 1 would wrap around to the largest 64-bit number.
  if (std::find(restorable_majors.begin(), restorable_majors.end(), major) == restorable_majors.end() || major == 0)
    return std::nullopt;
  const fs::path old_path = state_db_path(config, db_kind, major - 1, network);
  std::error_code ec;
  if (!fs::exists(old_path, ec) || ec) return std::nullopt;
  const fs::path new_path = state_db_path(config, db_kind, major, network);

  const fs::path canonical_old = fs::canonical(old_path, ec);
  if (ec) {
    platform::log::warn(kTarget, "could not canonicalize " + quoted_path(old_path) + ": " + ec.message());
    return std::nullopt;
  }
  const fs::path canonical_cache = fs::canonical(config.cache_dir, ec);
  if (ec) {
    platform::log::warn(kTarget, "could not canonicalize " + quoted_path(config.cache_dir) + ": " + ec.message());
    return std::nullopt;
  }
  // Both paths are resolved, so a database reached through a link that leads out of the cache is
  // left where it is.
  if (!starts_with_path(canonical_old, canonical_cache)) {
    platform::log::info(kTarget, "skipped reusing previous state cache: state is outside cache directory");
    return std::nullopt;
  }

  const rocksdb::Options options = database_options();
  // list_column_families also returns an empty list on failure. The old path must therefore hold a
  // database that can be listed, and one that can be listed at the new path blocks the move.
  if (list_column_families(options, old_path).empty() || !list_column_families(options, new_path).empty())
    return std::nullopt;

  if (!new_path.has_parent_path()) platform::panic("new state cache must have a parent path");
  // Creates only the parent, because the rename supplies the last component itself.
  fs::create_directories(new_path.parent_path(), ec);
  if (ec) {
    platform::log::warn(kTarget, "could not create new directory for state cache at " + quoted_path(new_path) + ": " +
                                     ec.message());
    return std::nullopt;
  }
  platform::log::info(kTarget, "created new directory for state cache at " + quoted_path(new_path));

  // A rename does not cross file systems; if it fails, the old database stays in place.
  fs::rename(canonical_old, new_path, ec);
  if (ec) {
    platform::log::warn(kTarget, "could not move state cache from " + quoted_path(old_path) + " to " +
                                     quoted_path(new_path) + ": " + ec.message());
    return std::nullopt;
  }
  platform::log::info(kTarget, "moved state cache from " + quoted_path(old_path) + " to " + quoted_path(new_path));

  // The database already sits under the new major, so a version that cannot be read or written
  // panics instead of returning as if nothing had moved.
  auto found = read_disk_format_version(config, db_kind, major, network);
  if (!found.ok()) platform::panic("unable to read database format version file: " + found.error().message());
  if (!found->has_value()) platform::panic("unable to parse database format version");
  SemVer relabelled = **found;
  // Read with major 27, a file holding "1.0" gives 27.1.0 and a missing file 27.0.0; setting the
  // major back gives 26.1.0 and 26.0.0. Otherwise the older format could pass for the current one,
  // and missing_column_families could report column families it lacks as damage.
  relabelled.major = major - 1;
  if (auto w = store_disk_format_version(config, db_kind, major, relabelled, network); !w.ok())
    platform::panic("unable to write database format version file to disk: " + w.error().message());

  if (!old_path.has_parent_path()) platform::panic("old state cache must have parent path");
  const fs::path old_version_dir = old_path.parent_path();
  fs::directory_iterator listing(old_version_dir, ec);
  if (ec) platform::panic("cached state dir needs to be readable: " + ec.message());
  // Databases of other networks may share the old version directory, so it is removed only when
  // empty.
  if (listing == fs::directory_iterator()) {
    fs::remove_all(old_version_dir, ec);
    if (ec)
      platform::log::warn(kTarget, "could not remove empty old state cache directory at " +
                                       quoted_path(old_version_dir) + ": " + ec.message());
    else
      platform::log::info(kTarget, "removed empty old state cache directory at " + quoted_path(old_version_dir));
  }
  return relabelled;
}

}  // namespace norla_state::service::finalized_state
