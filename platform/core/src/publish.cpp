// Atomic no-replace publication through a synced twin.
#include "platform/publish.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace platform::files {

namespace {

using Kind = PublishError::Kind;

std::error_code sys(int e) { return std::error_code(e, std::generic_category()); }

// The path is given only for creation failures and for the leftover twin reported at the end of
// sync_and_move.
PublishError failure(Kind kind, int e, std::filesystem::path twin = {}) {
  return PublishError{kind, sys(e), std::move(twin), {}};
}

// Returns 0 or an errno value. A write may take fewer bytes than asked, so each round goes on from
// `done`; an empty span makes no call at all.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of zero sets no errno, so EIO stands in for it and the loop cannot spin without
    // progress.
    if (n <= 0) return n == 0 ? EIO : errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// A hook stands in for the system call and must follow its contract: zero on success, otherwise
// non-zero with errno set.
int fsync_fd(int fd, const PublishHooks& hooks) {
  while ((hooks.fsync ? hooks.fsync(fd) : ::fsync(fd)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// These errors say that the kernel or file system lacks the no-replace rename, not that it refused
// this one. They alone lead to the hard link attempt.
bool rename_unsupported(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP; }

enum class Move : std::uint8_t { NoReplace, Replace };

// Steps shared by every entry point once the twin holds its content: sync, move, directory sync.
// `open_fd` is the twin's descriptor when the caller still holds it open (-1 otherwise).
platform::Status<PublishError> sync_and_move(const std::filesystem::path& destination, const std::filesystem::path& twin,
                                             int open_fd, Move move, const PublishHooks& hooks) {
  // Used only while the destination is still unpublished. The error arrives already built, so its
  // errno was read before the unlink could change it.
  auto fail = [&](PublishError e) -> platform::Status<PublishError> {
    ::unlink(twin.c_str());  // a failure to remove the twin is not reported over the first failure
    return platform::err(std::move(e));
  };
  // Every mode syncs the twin: a rename of unsynced data can publish an empty or short file after a crash.
  {
    // This function takes over open_fd and closes it on success and failure alike, so a caller
    // must not close it again.
    int fd = open_fd;
    // Read-only: a writer may have left the twin without write permission (an executable, say).
    if (fd < 0) fd = ::open(twin.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(failure(Kind::Publish, errno));
    const int e = fsync_fd(fd, hooks);
    const int c = ::close(fd) == 0 ? 0 : errno;
    if (e != 0) return fail(failure(Kind::Publish, e));
    // On the descriptor that wrote the data, a close error can be a delayed write error, so it
    // counts as Write; on one reopened just for syncing it counts as Publish.
    if (c != 0) return fail(failure(open_fd >= 0 ? Kind::Write : Kind::Publish, c));
  }
  // At this point the twin is synced and closed, and the destination has not been touched.
  if (hooks.before_move) hooks.before_move();

  bool twin_left = false;
  int leftover = 0;
  // The hook branches set errno as a real refusal would, so the code below handles both alike.
  const int rc = move == Move::Replace ? ::rename(twin.c_str(), destination.c_str())
                 : hooks.no_renameat2    ? (errno = EINVAL, -1)
                                         : ::renameat2(AT_FDCWD, twin.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && move == Move::Replace) return fail(failure(Kind::Publish, errno));
  if (rc != 0) {
    const int e = errno;
    // The destination was there already; it keeps its content and only the twin goes.
    if (e == EEXIST) return fail(failure(Kind::Exists, e));
    if (!rename_unsupported(e)) return fail(failure(Kind::Publish, e));
    // A hard link never replaces either. Where links fail too, nothing is published: a check-then-rename
    // could overwrite a file created between the check and the rename.
    const int lrc = hooks.no_hard_links ? (errno = EPERM, -1) : ::link(twin.c_str(), destination.c_str());
    if (lrc != 0) {
      const int le = errno;
      return fail(failure(le == EEXIST ? Kind::Exists : Kind::Publish, le));
    }
    // After the link the content has two names and is published. Failing to drop the twin's name
    // is therefore remembered and reported last, not returned as a failed publication.
    if (::unlink(twin.c_str()) != 0) {
      twin_left = true;
      leftover = errno;
    }
  }
  // The new name is an entry in the folder, so it survives a crash for certain only once the
  // folder is synced too. A bare "a.bin" has no parent path and uses ".".
  const std::filesystem::path dir = destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on the destination holds the new content, so errors are PostPublication: the caller
  // must not take them to mean that nothing was published.
  if (dfd < 0) return platform::err(failure(Kind::PostPublication, errno));
  const int de = fsync_fd(dfd, hooks);
  ::close(dfd);
  if (de != 0) return platform::err(failure(Kind::PostPublication, de));
  if (twin_left) return platform::err(failure(Kind::PostPublication, leftover, twin));
  return {};
}

// Steps 1 and 2: the twin, created exclusively with exactly 0600. The open descriptor on success.
platform::Result<int, PublishError> create_twin(const std::filesystem::path& destination, const std::filesystem::path& twin,
                                                const TwinMode& mode) {
  // Tested before anything on disk changes, since a path such as "dir/" or ".." names no file to
  // publish.
  const std::filesystem::path name = destination.filename();
  if (name.empty() || name == "." || name == "..") {
    PublishError e = failure(Kind::Create, EINVAL, destination);
    e.detail = "publish destination has no file name";
    return platform::err(std::move(e));
  }
  // No stale twin is the ordinary case, so ENOENT is fine. In the other modes an existing twin
  // stays and makes the exclusive open below fail.
  if (mode.kind == TwinMode::Kind::ReplaceStale && ::unlink(twin.c_str()) != 0 && errno != ENOENT)
    return platform::err(failure(Kind::Create, errno, twin));
  // O_EXCL fails if anything has this name, even a symbolic link, so the twin is always a file
  // newly made here.
  const int fd = ::open(twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return platform::err(failure(Kind::Create, errno, twin));
  struct stat st{};
  // The umask can take bits away from the requested mode: 0277 would leave 0400. The mode is set
  // again only when it differs.
  if (::fstat(fd, &st) != 0 || ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    // Saved first, because close and unlink may overwrite errno.
    const int e = errno;
    ::close(fd);
    ::unlink(twin.c_str());
    return platform::err(failure(Kind::Create, e, twin));
  }
  return fd;
}

}  // namespace

// Except for At, which uses the caller's path as it is, the twin lies beside the destination,
// because rename and link work only within one file system. Random mode gives a new name on each
// call, so callers ask once and pass the result on.
std::filesystem::path twin_path(const std::filesystem::path& destination, const TwinMode& mode) {
  std::string name = destination.filename().string();
  if (mode.kind == TwinMode::Kind::At) return mode.path;
  if (mode.kind == TwinMode::Kind::Random) {
    char hex[17];
    // Sixteen digits and the terminator fill the buffer: a value of 0xab for "a.bin" gives
    // "a.bin.00000000000000ab.tmp".
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(platform::os_random_u64()));
    name += std::string(".") + hex + ".tmp";
  } else {
    name += mode.suffix;
  }
  return destination.parent_path() / name;
}

namespace {

// The writer works by path, so the descriptor is closed before it runs and sync_and_move opens the
// twin afresh. The destination ends up with the twin's permissions, 0600 unless the writer changes
// them.
platform::Status<PublishError> fill_and_move(const std::filesystem::path& destination, const TwinMode& mode,
                                             const TwinWriter& writer, Move move, const PublishHooks& hooks) {
  const std::filesystem::path twin = twin_path(destination, mode);
  auto fd = create_twin(destination, twin, mode);
  if (!fd.ok()) return platform::err(std::move(fd).error());
  ::close(*fd);
  if (const std::error_code e = writer(twin)) {
    ::unlink(twin.c_str());
    return platform::err(PublishError{Kind::Write, e, {}, {}});
  }
  return sync_and_move(destination, twin, -1, move, hooks);
}

// One descriptor serves for writing and syncing. It is closed here only when the write fails;
// otherwise sync_and_move takes it over.
platform::Status<PublishError> write_and_move(const std::filesystem::path& destination, const TwinMode& mode,
                                              std::span<const std::uint8_t> bytes, Move move, const PublishHooks& hooks) {
  const std::filesystem::path twin = twin_path(destination, mode);
  auto fd = create_twin(destination, twin, mode);
  if (!fd.ok()) return platform::err(std::move(fd).error());
  if (const int e = write_all(*fd, bytes); e != 0) {
    ::close(*fd);
    ::unlink(twin.c_str());
    return platform::err(failure(Kind::Write, e));
  }
  return sync_and_move(destination, twin, *fd, move, hooks);
}

}  // namespace

platform::Status<PublishError> publish_file(const std::filesystem::path& destination, const TwinMode& mode,
                                            const TwinWriter& writer, const PublishHooks& hooks) {
  return fill_and_move(destination, mode, writer, Move::NoReplace, hooks);
}

platform::Status<PublishError> publish_bytes(const std::filesystem::path& destination, const TwinMode& mode,
                                             std::span<const std::uint8_t> bytes, const PublishHooks& hooks) {
  return write_and_move(destination, mode, bytes, Move::NoReplace, hooks);
}

// Rename swaps the new file in as one step, so a reader opening the destination gets the old
// content or the new, never a mixture.
platform::Status<PublishError> replace_file(const std::filesystem::path& destination, const TwinMode& mode,
                                            const TwinWriter& writer, const PublishHooks& hooks) {
  return fill_and_move(destination, mode, writer, Move::Replace, hooks);
}

platform::Status<PublishError> replace_bytes(const std::filesystem::path& destination, const TwinMode& mode,
                                             std::span<const std::uint8_t> bytes, const PublishHooks& hooks) {
  return write_and_move(destination, mode, bytes, Move::Replace, hooks);
}

platform::Status<PublishError> replace_bytes(const std::filesystem::path& destination,
                                             std::span<const std::uint8_t> bytes, const PublishHooks& hooks) {
  const std::filesystem::path name = destination.filename();
  // Parent folders are made only for a usable file name; a bad one goes on to create_twin and
  // fails there without leaving new folders behind.
  if (!name.empty() && name != "." && name != ".." && destination.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(destination.parent_path(), ec);  // 0777 less the umask
    if (ec) return platform::err(PublishError{Kind::Create, ec, destination.parent_path(), {}});
  }
  return replace_bytes(destination, TwinMode::random(), bytes, hooks);
}

}  // namespace platform::files
