#include "norlad/components/dravod_compat/managed.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <thread>

#include "components/dravod_compat/fs_util.hpp"
#include "norlad/components/dravod_compat/checks.hpp"
#include "platform/hex.hpp"
#include "platform/publish.hpp"
#include "platform/sha256.hpp"

namespace norlad::components::dravod_compat::managed {

namespace fs = std::filesystem;
using detail::for_each_line;
using detail::iequals_ascii;
using detail::trim;
using platform::err;

namespace {

ManagedInstallError os_failure(int e) { return managed_install_error::Os{e}; }

std::string read_text_or_empty(const fs::path& p) {
  int e = 0;
  return detail::read_file(p, &e).value_or(std::string());
}

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool write_all(int fd, const void* data, std::size_t len) {
  const auto* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// A new, exclusively created file "<dir>/.tmpXXXXXX" with mode 0600, removed when this goes away.
struct TempFile {
  fs::path path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

platform::Status<ManagedInstallError> make_temp(const fs::path& dir, TempFile& out) {
  std::string tmpl = (dir / ".tmpXXXXXX").string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return err(os_failure(errno));
  out.path = tmpl;
  out.fd = fd;
  return {};
}

bool strip_leading_dot_slash(std::string_view& s) {
  bool any = false;
  while (s.substr(0, 2) == "./") {
    s.remove_prefix(2);
    any = true;
  }
  return any;
}


// A pid line "pid=<decimal>" (optional '+', fitting 32 unsigned bits); the first usable one wins.
std::optional<std::uint32_t> lock_pid(std::string_view text) {
  std::optional<std::uint32_t> found;
  for_each_line(text, [&](std::string_view line) {
    if (found || line.substr(0, 4) != "pid=") return;
    std::string_view v = trim(line.substr(4));
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return;
    std::uint32_t pid = 0;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), pid);
    if (ec == std::errc() && ptr == v.data() + v.size()) found = pid;
  });
  return found;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

struct Sink {
  int fd = -1;
  CURL* curl = nullptr;
  std::uint64_t written = 0;
  std::uint64_t limit = 0;
  bool http = true;  // false for a local file:// source, which has no status codes
  bool too_large = false;
  int write_errno = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  long code = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
  if (sink->http && (code < 200 || code > 299)) return len;  // redirect and error bodies are not the archive
  // One byte past the cap is enough to know the archive is too large.
  std::size_t take = len;
  if (sink->written + take > sink->limit + 1) take = static_cast<std::size_t>(sink->limit + 1 - sink->written);
  if (!write_all(sink->fd, data, take)) {
    sink->write_errno = errno;
    return 0;
  }
  sink->written += take;
  if (sink->written > sink->limit) {
    sink->too_large = true;
    return 0;
  }
  return len;
}

std::optional<std::string> url_scheme(const std::string& url, std::string* error) {
  CURLU* h = curl_url();
  if (!h) {
    *error = "out of memory";
    return std::nullopt;
  }
  const CURLUcode rc = curl_url_set(h, CURLUPART_URL, url.c_str(), 0);
  std::optional<std::string> scheme;
  if (rc != CURLUE_OK) {
    *error = curl_url_strerror(rc);
  } else {
    char* s = nullptr;
    if (curl_url_get(h, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && s) {
      scheme = s;
      curl_free(s);
    } else {
      *error = "no scheme";
    }
  }
  curl_url_cleanup(h);
  return scheme;
}

}  // namespace

// ---- lock ----

void ManagedInstallLock::release() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

platform::Result<ManagedInstallLock, InstallLockError> acquire_install_lock(const fs::path& lock_path,
                                                                            const LockTiming& timing) {
  const auto started = std::chrono::steady_clock::now();
  const std::string shown = lock_path.string();
  for (;;) {
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      const std::string line = "pid=" + std::to_string(::getpid()) + "\n";
      if (!write_all(fd, line.data(), line.size())) {
        const int e = errno;
        ::close(fd);
        ::unlink(lock_path.c_str());
        return err(InstallLockError(install_lock_error::Write{shown, e}));
      }
      if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(lock_path.c_str());
        return err(InstallLockError(install_lock_error::Sync{shown, e}));
      }
      ::close(fd);
      return ManagedInstallLock(lock_path);
    }
    if (errno != EEXIST) return err(InstallLockError(install_lock_error::Create{shown, errno}));

    int e = 0;
    const auto text = detail::read_file(lock_path, &e);
    if (!text) {
      if (e == ENOENT) continue;  // released meanwhile
      return err(InstallLockError(install_lock_error::Read{shown, e}));
    }
    bool stale = false;
    if (const auto pid = lock_pid(*text)) {
      if (*pid > 2147483647u)
        stale = true;
      else
        stale = !(::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM);
    } else {
      struct stat st {};
      if (::stat(lock_path.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        return err(InstallLockError(install_lock_error::Inspect{shown, errno}));
      }
      const auto mtime = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      const auto now = std::chrono::system_clock::now();
      stale = mtime <= now && now - mtime >= timing.stale_age;
    }
    if (stale) {
      if (::unlink(lock_path.c_str()) != 0 && errno != ENOENT)
        return err(InstallLockError(install_lock_error::RemoveStale{shown, errno}));
      continue;
    }
    if (std::chrono::steady_clock::now() - started >= timing.timeout)
      return err(InstallLockError(install_lock_error::TimedOut{
          static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(timing.timeout).count()), shown}));
    // Polled on purpose: the holder is another process, whose release (or death, found by the file's pid
    // and age) sends no wake-up this process could wait for.
    std::this_thread::sleep_for(timing.poll);
  }
}

// ---- download ----

platform::Status<ManagedInstallError> download_managed_archive(const std::string& url, int fd,
                                                               const DownloadPolicy& policy) {
  static CurlGlobal global;
  std::string parse_error;
  const auto scheme = url_scheme(url, &parse_error);
  if (!scheme) return err(ManagedInstallError(managed_install_error::InvalidUrl{url, parse_error}));
  if (*scheme != policy.scheme)
    return err(ManagedInstallError(managed_install_error::SchemeRefused{policy.scheme, url}));

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return err(ManagedInstallError(managed_install_error::HttpClient{}));
  const bool http = policy.scheme == "https" || policy.scheme == "http";
  Sink sink{fd, curl.get(), 0, policy.max_bytes, http, false, 0};
  CURL* c = curl.get();
  // Redirects are followed here, one hop at a time, so that each target's scheme is checked first.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, policy.scheme.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(policy.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "norlad-dravod-compat");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);

  std::string current = url;
  int visited = 0;
  for (;;) {
    ++visited;
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    const CURLcode rc = curl_easy_perform(c);
    if (sink.too_large) return err(ManagedInstallError(managed_install_error::ArchiveTooLarge{policy.max_bytes}));
    if (sink.write_errno != 0) return err(ManagedInstallError(managed_install_error::CacheWrite{sink.write_errno}));
    if (rc != CURLE_OK) return err(ManagedInstallError(managed_install_error::Transfer{curl_easy_strerror(rc)}));
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (!http) return {};
    if (code >= 300 && code <= 399 && location) {
      const std::string next = location;
      std::string e;
      const auto next_scheme = url_scheme(next, &e);
      if (!next_scheme || *next_scheme != policy.scheme)
        return err(ManagedInstallError(managed_install_error::RedirectSchemeRefused{policy.scheme}));
      if (visited > policy.max_redirects) return err(ManagedInstallError(managed_install_error::TooManyRedirects{}));
      current = next;
      continue;
    }
    if (code < 200 || code > 299) return err(ManagedInstallError(managed_install_error::HttpStatus{code}));
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    std::string e;
    const auto final_scheme = url_scheme(effective ? effective : "", &e);
    if (!final_scheme || *final_scheme != policy.scheme)
      return err(
          ManagedInstallError(managed_install_error::FinalUrlSchemeRefused{policy.scheme, effective ? effective : ""}));
    return {};
  }
}

// ---- extraction and digests ----

namespace {
// The reader's own text of its last error; it may have none (a null pointer), which a string cannot take.
std::string archive_text(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string("unknown archive error");
}
}  // namespace

platform::Status<ManagedInstallError> extract_managed_member(const fs::path& archive, std::string_view member,
                                                             const fs::path& destination) {
  const int in = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return err(os_failure(errno));
  ::close(in);
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  if (!a) return err(ManagedInstallError(managed_install_error::ArchiveReaderAlloc{}));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive.c_str(), 65536) != ARCHIVE_OK)
    return err(ManagedInstallError(managed_install_error::ArchiveRead{archive_text(a.get())}));
  std::string_view wanted = member;
  strip_leading_dot_slash(wanted);
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return err(ManagedInstallError(managed_install_error::ArchiveRead{archive_text(a.get())}));
    const char* raw = archive_entry_pathname(entry);
    std::string_view name = raw ? raw : "";
    strip_leading_dot_slash(name);
    if (name != wanted) continue;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
      return err(ManagedInstallError(managed_install_error::MemberNotRegular{std::string(member)}));
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return err(ManagedInstallError(managed_install_error::ExtractWrite{errno}));
    char buf[65536];
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        ::close(out);
        return err(ManagedInstallError(managed_install_error::ExtractRead{archive_text(a.get())}));
      }
      if (!write_all(out, buf, static_cast<std::size_t>(n))) {
        const int e = errno;
        ::close(out);
        return err(ManagedInstallError(managed_install_error::ExtractWrite{e}));
      }
    }
    if (::fsync(out) != 0 || ::close(out) != 0)
      return err(ManagedInstallError(managed_install_error::ExtractWrite{errno}));
    return {};
  }
  return err(ManagedInstallError(managed_install_error::MemberMissing{std::string(member)}));
}

platform::Result<std::string, ManagedInstallError> sha256_file_hex(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_failure(errno));
  platform::Sha256 h;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return err(os_failure(e));
    }
    if (n == 0) break;
    h.update(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto d = h.finalize();
  return platform::hex_encode(std::span<const std::uint8_t>(d.data(), d.size()));
}

platform::Status<ManagedInstallError> make_executable(const fs::path& path) {
  if (::chmod(path.c_str(), 0755) != 0) return err(os_failure(errno));
  return {};
}

// ---- install layout and checks ----

fs::path managed_install_dir(const fs::path& cache_dir, const manifest::DravodReleaseManifest& m) {
  return cache_dir / "dravod-compat" / "bin" / m.release_tag / std::string(manifest::kBuildTargetTriple);
}

std::optional<fs::path> managed_legacy_node_path(const fs::path& cache_dir, const manifest::DravodReleaseManifest& m) {
  if (!m.artifact_for(manifest::kBuildTargetTriple)) return std::nullopt;
  return managed_install_dir(cache_dir, m) / "dravod";
}

platform::Result<bool, ManagedInstallError> managed_install_is_current(const fs::path& marker,
                                                                       std::string_view expected_archive_sha256,
                                                                       const fs::path& binary) {
  if (!regular_file_at(marker) || !regular_file_at(binary)) return false;
  std::optional<std::string> archive_digest, binary_digest;
  for_each_line(read_text_or_empty(marker), [&](std::string_view line) {
    if (line.substr(0, 15) == "archive_sha256:") archive_digest = std::string(trim(line.substr(15)));
    if (line.substr(0, 14) == "binary_sha256:") binary_digest = std::string(trim(line.substr(14)));
  });
  if (!archive_digest || !binary_digest) return false;
  if (!iequals_ascii(*archive_digest, expected_archive_sha256)) return false;
  auto actual = sha256_file_hex(binary);
  if (!actual.ok()) return err(actual.error());
  return iequals_ascii(actual.value(), *binary_digest);
}

Tristate managed_install_marker_matches(const fs::path& cache_dir, const manifest::DravodReleaseManifest& m) {
  const auto* art = m.artifact_for(manifest::kBuildTargetTriple);
  if (!art) return Tristate::Undetermined;
  const fs::path dir = managed_install_dir(cache_dir, m);
  if (!regular_file_at(dir / "dravod")) return Tristate::No;
  std::optional<std::string> first;
  for_each_line(read_text_or_empty(dir / "dravod.sha256"), [&](std::string_view line) {
    if (!first && line.substr(0, 15) == "archive_sha256:") first = std::string(trim(line.substr(15)));
  });
  return first && *first == art->runtime_archive_sha256 ? Tristate::Yes : Tristate::No;
}

// ---- install ----

platform::Result<fs::path, ManagedInstallError> fetch_managed_legacy_node(const fs::path& cache_dir,
                                                                          const manifest::DravodReleaseManifest& m,
                                                                          const ArchiveFetcher& fetch,
                                                                          const LockTiming& timing) {
  const auto* art = m.artifact_for(manifest::kBuildTargetTriple);
  if (!art)
    return err(ManagedInstallError(managed_install_error::UnsupportedPlatform{std::string(manifest::kBuildOs),
                                                                              std::string(manifest::kBuildArch)}));
  const fs::path dir = managed_install_dir(cache_dir, m);
  const fs::path binary = dir / "dravod", marker = dir / "dravod.sha256";
  if (const int e = detail::create_dirs(dir)) return err(os_failure(e));
  auto current = managed_install_is_current(marker, art->runtime_archive_sha256, binary);
  if (!current.ok()) return err(current.error());
  if (current.value()) return binary;

  auto lock = acquire_install_lock(dir / ".install.lock", timing);
  if (!lock.ok()) return err(ManagedInstallError(managed_install_error::Lock{lock.error()}));
  current = managed_install_is_current(marker, art->runtime_archive_sha256, binary);
  if (!current.ok()) return err(current.error());
  if (current.value()) return binary;

  TempFile archive_tmp;
  if (auto st = make_temp(dir, archive_tmp); !st.ok()) return err(st.error());
  auto fetched = fetch ? fetch(art->runtime_archive_url, archive_tmp.fd)
                       : download_managed_archive(art->runtime_archive_url, archive_tmp.fd);
  if (!fetched.ok()) return err(fetched.error());
  if (::fsync(archive_tmp.fd) != 0) return err(ManagedInstallError(managed_install_error::CacheWrite{errno}));
  archive_tmp.close();

  // Nothing of the archive is looked at before its digest matches the pinned one.
  auto digest = sha256_file_hex(archive_tmp.path);
  if (!digest.ok()) return err(digest.error());
  if (!iequals_ascii(digest.value(), art->runtime_archive_sha256))
    return err(ManagedInstallError(
        managed_install_error::DigestMismatch{art->target_triple, art->runtime_archive_sha256, digest.value()}));

  // The binary is extracted into a twin, made executable and hashed there, then takes the place of any old one.
  std::optional<ManagedInstallError> unpack_failed;
  std::string binary_digest;
  auto persisted = platform::files::replace_file(
      binary, platform::files::TwinMode::random(), [&](const fs::path& twin) -> std::error_code {
        auto st = extract_managed_member(archive_tmp.path, art->runtime_archive_member_binary_path, twin);
        if (st.ok()) st = make_executable(twin);
        if (st.ok()) {
          auto digest = sha256_file_hex(twin);
          if (digest.ok()) {
            binary_digest = std::move(digest).value();
            return {};
          }
          st = err(digest.error());
        }
        unpack_failed = st.error();
        return std::make_error_code(std::errc::io_error);
      });
  if (!persisted.ok()) {
    const platform::files::PublishError& e = persisted.error();
    using Kind = platform::files::PublishError::Kind;
    if (e.kind == Kind::Write && unpack_failed) return err(*unpack_failed);
    if (e.kind == Kind::Create) return err(os_failure(e.error.value()));
    return err(ManagedInstallError(managed_install_error::PersistBinary{binary.string(), e.error.value()}));
  }

  const std::string marker_text =
      "archive_sha256:" + art->runtime_archive_sha256 + "\nbinary_sha256:" + binary_digest + "\n";
  const int mfd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (mfd < 0) return err(os_failure(errno));
  const bool wrote = write_all(mfd, marker_text.data(), marker_text.size());
  const int werr = errno;
  ::close(mfd);
  if (!wrote) return err(os_failure(werr));
  lock.value().release();
  return binary;
}

platform::Result<fs::path, ManagedInstallError> resolve_legacy_node_binary(const Config& config,
                                                                           const fs::path& cache_dir) {
  if (config.dravod_path) {
    if (is_resolvable_executable(*config.dravod_path)) return *config.dravod_path;
    return err(ManagedInstallError(managed_install_error::UnresolvedPath{config.dravod_path->string()}));
  }
  if (config.dravod_source == DravodBinarySource::Embedded) return fetch_managed_legacy_node(cache_dir);
  return err(ManagedInstallError(managed_install_error::PathNotSet{}));
}

}  // namespace norlad::components::dravod_compat::managed
