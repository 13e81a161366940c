#pragma once
// Replacing a file's contents atomically through a same-directory temporary file, and the default cache
// directory under which the node keeps its files.
//
// A crash, a kill or a power loss never leaves a half-written target: the temporary file is flushed to
// stable storage before it is renamed over the target, and the directory is flushed after the rename.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "norla_chain/serialization/io_error.hpp"
#include "platform/result.hpp"

namespace norla_chain::common {

// $XDG_CACHE_HOME (when absolute) or ~/.cache, else <cwd>/cache; joined with "norla".
std::filesystem::path default_cache_dir();

// A temporary file that is still open; removed when dropped.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  TempFile(TempFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  TempFile& operator=(TempFile&& o) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // Gives up ownership without removing the file (after a successful rename).
  void release() noexcept;

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// The rename failed: the target is untouched and the temporary file is handed back.
struct PersistError {
  IoError error;
  TempFile file;
};

using PersistResult = platform::Result<std::filesystem::path, PersistError>;

// Outer error: a failure before the file is in place (directory creation, temporary file creation, writing,
// flushing), or a failed flush of the directory after the rename. Inner: the target path, or the rename's
// PersistError. A target without a file name (".", "..", a root) is a caller error: panic "file path must
// have a file name".
[[nodiscard]] platform::Result<PersistResult, IoError> atomic_write(const std::filesystem::path& target,
                                                                     std::span<const std::uint8_t> data);

namespace detail {
// The system calls atomic_write goes through; tests replace them to observe the order and inject failures.
struct FileOps {
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
FileOps& file_ops();
}  // namespace detail

}  // namespace norla_chain::common
