/*
 * Keeps two wallet processes from using one data directory, by an advisory flock on its .lock
 * file. lock_datadir narrows the directory's permissions, creates the file and returns a
 * DatadirLock that owns the locked descriptor; the lock lasts until that object is destroyed or
 * unlocked. datadir_in_use asks the same question from outside without keeping a lock.
 */
#include "kirrow_core/application/datadir_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kirrow_core/application/errors.hpp"

namespace kirrow_core::application {

DatadirLock& DatadirLock::operator=(DatadirLock&& other) noexcept {
  if (this != &other) {
    this->~DatadirLock();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DatadirLock::~DatadirLock() {
  if (fd_ >= 0) {
    unlock();
    ::close(fd_);
    fd_ = -1;
  }
}

// Leaves the descriptor open, so the destructor can still close it.
void DatadirLock::unlock() noexcept {
  if (fd_ >= 0) (void)::flock(fd_, LOCK_UN);
}

platform::Result<DatadirLock, WalletError> lock_datadir(const std::filesystem::path& datadir) {
  auto fail = [](std::string_view id, i18n::Args args) { return platform::err(error_localized(ErrorKind::Init, id, args)); };
  int rc;
  do {
    rc = ::chmod(datadir.c_str(), 0700);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return fail("err-init-failed-to-restrict-permissions", {{"path", datadir.string()}, {"error", std::strerror(errno)}});
  }
  const std::filesystem::path lock_path = datadir / ".lock";
  // Never through a symbolic link: a planted link would truncate whatever it points at.
  int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail("err-init-failed-to-create-lockfile", {{"path", lock_path.string()}, {"error", std::strerror(errno)}});
  }
  ::close(fd);
  fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail("err-init-failed-to-read-lockfile", {{"path", lock_path.string()}, {"error", std::strerror(errno)}});
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close() may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return fail("err-init-kirrow-already-running", {{"datadir", datadir.string()}});
    return fail("err-init-failed-to-read-lockfile", {{"path", lock_path.string()}, {"error", std::strerror(e)}});
  }
  return DatadirLock(fd);
}

platform::Result<bool, int> datadir_in_use(const std::filesystem::path& datadir) {
  const std::filesystem::path lock_path = datadir / ".lock";
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO without a writer.
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Without a lock file there is nothing for a process to hold.
    if (errno == ENOENT) return false;
    return platform::err(errno);
  }
  int rc;
  do {
    // A shared lock is refused while another open description holds the exclusive one, but two
    // probes at the same time do not refuse each other.
    rc = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  const int e = errno;
  ::close(fd);  // lets go of a lock taken here
  if (rc == 0) return false;
  if (e == EWOULDBLOCK) return true;
  return platform::err(e);
}

}  // namespace kirrow_core::application
