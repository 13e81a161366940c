#pragma once
// The managed install of the pinned legacy-node release: one verified download per release under the
// state cache directory, reused while its digest marker matches, serialised between processes by a
// lock file. The archive is used only after its SHA-256 equals the pinned digest.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norlad/components/dravod_compat/config.hpp"
#include "norlad/components/dravod_compat/install_lock_error.hpp"
#include "norlad/components/dravod_compat/managed_install_error.hpp"
#include "norlad/components/dravod_compat/manifest.hpp"
#include "platform/result.hpp"

namespace norlad::components::dravod_compat::managed {

inline constexpr std::uint64_t MANAGED_ARCHIVE_MAX_BYTES = 1073741824;  // 1 GiB
inline constexpr std::chrono::seconds MANAGED_DOWNLOAD_TIMEOUT{600};
inline constexpr int MANAGED_MAX_REDIRECTS = 5;
inline constexpr std::chrono::seconds INSTALL_LOCK_TIMEOUT{900};
inline constexpr std::chrono::milliseconds INSTALL_LOCK_POLL_INTERVAL{250};
inline constexpr std::chrono::seconds INSTALL_LOCK_STALE_AGE{30};

enum class Tristate : std::uint8_t { No, Yes, Undetermined };

// The held install lock; releasing it (or destroying it) removes the lock file.
class ManagedInstallLock {
 public:
  explicit ManagedInstallLock(std::filesystem::path path) : path_(std::move(path)) {}
  ManagedInstallLock(ManagedInstallLock&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  ManagedInstallLock(const ManagedInstallLock&) = delete;
  ManagedInstallLock& operator=(const ManagedInstallLock&) = delete;
  ManagedInstallLock& operator=(ManagedInstallLock&&) = delete;
  ~ManagedInstallLock() { release(); }
  void release();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct LockTiming {
  std::chrono::steady_clock::duration timeout = INSTALL_LOCK_TIMEOUT;
  std::chrono::steady_clock::duration poll = INSTALL_LOCK_POLL_INTERVAL;
  std::chrono::seconds stale_age = INSTALL_LOCK_STALE_AGE;
};

// Takes the install lock at `lock_path`: removes stale locks (dead pid, or no pid line and 30 s old),
// waits for live ones.
[[nodiscard]] platform::Result<ManagedInstallLock, InstallLockError> acquire_install_lock(
    const std::filesystem::path& lock_path, const LockTiming& timing = {});

// How a download may proceed. Production uses https only and the 1 GiB cap.
struct DownloadPolicy {
  std::string scheme = "https";
  std::uint64_t max_bytes = MANAGED_ARCHIVE_MAX_BYTES;
  int max_redirects = MANAGED_MAX_REDIRECTS;
  std::chrono::seconds timeout = MANAGED_DOWNLOAD_TIMEOUT;
};

// Streams the archive at `url` into `fd`, following at most five redirects, each of the policy's scheme.
[[nodiscard]] platform::Status<ManagedInstallError> download_managed_archive(const std::string& url, int fd,
                                                                             const DownloadPolicy& policy = {});

// Writes the contents of the tar+gzip member `member` (leading "./" ignored) to `destination`. Entries
// with an absolute path or a ".." component, and a member that is not a regular file, are refused.
[[nodiscard]] platform::Status<ManagedInstallError> extract_managed_member(const std::filesystem::path& archive,
                                                                           std::string_view member,
                                                                           const std::filesystem::path& destination);

[[nodiscard]] platform::Result<std::string, ManagedInstallError> sha256_file_hex(const std::filesystem::path& path);
[[nodiscard]] platform::Status<ManagedInstallError> make_executable(const std::filesystem::path& path);

std::filesystem::path managed_install_dir(const std::filesystem::path& cache_dir,
                                          const manifest::DravodReleaseManifest& m = manifest::release_manifest());
std::optional<std::filesystem::path> managed_legacy_node_path(
    const std::filesystem::path& cache_dir, const manifest::DravodReleaseManifest& m = manifest::release_manifest());

// Full check: marker and binary exist, recorded archive digest equals `expected_archive_sha256` and the
// binary's digest equals the recorded one (ASCII case ignored).
[[nodiscard]] platform::Result<bool, ManagedInstallError> managed_install_is_current(
    const std::filesystem::path& marker, std::string_view expected_archive_sha256, const std::filesystem::path& binary);

// Quick check for the preflight: the binary exists and the marker's first archive digest equals the
// manifest's byte for byte; the binary is not digested.
Tristate managed_install_marker_matches(const std::filesystem::path& cache_dir,
                                        const manifest::DravodReleaseManifest& m = manifest::release_manifest());

// Fetches into a file descriptor; the default is download_managed_archive.
using ArchiveFetcher = std::function<platform::Status<ManagedInstallError>(const std::string& url, int fd)>;

// Installs (or reuses) the pinned release and returns the binary's path.
[[nodiscard]] platform::Result<std::filesystem::path, ManagedInstallError> fetch_managed_legacy_node(
    const std::filesystem::path& cache_dir, const manifest::DravodReleaseManifest& m = manifest::release_manifest(),
    const ArchiveFetcher& fetch = {}, const LockTiming& timing = {});

// The configured path when it resolves, else the managed install when the source is "embedded".
[[nodiscard]] platform::Result<std::filesystem::path, ManagedInstallError> resolve_legacy_node_binary(
    const Config& config, const std::filesystem::path& cache_dir);

}  // namespace norlad::components::dravod_compat::managed
