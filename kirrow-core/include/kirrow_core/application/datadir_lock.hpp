#pragma once
// One wallet process per data directory: an exclusive advisory lock on "<datadir>/.lock", taken while the
// directory is restricted to its owner.
#include <filesystem>

#include "kirrow_core/database/wallet_error.hpp"
#include "platform/result.hpp"

namespace kirrow_core::application {

class DatadirLock {
 public:
  explicit DatadirLock(int fd) : fd_(fd) {}
  DatadirLock(DatadirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DatadirLock& operator=(DatadirLock&& other) noexcept;
  DatadirLock(const DatadirLock&) = delete;
  DatadirLock& operator=(const DatadirLock&) = delete;
  ~DatadirLock();
  // Releases the lock (errors ignored); the descriptor stays open until destruction.
  void unlock() noexcept;

 private:
  int fd_ = -1;
};

// Errors are Init errors: "err-init-failed-to-restrict-permissions", "err-init-failed-to-create-lockfile",
// "err-init-failed-to-read-lockfile" or "err-init-kirrow-already-running". A ".lock" that is a symbolic
// link is refused rather than followed.
[[nodiscard]] platform::Result<DatadirLock, WalletError> lock_datadir(const std::filesystem::path& datadir);

// Whether a running wallet holds the lock of `datadir`, asked without taking it from one: a shared lock
// that the holder's exclusive one refuses (taken and let go at once when nobody holds it). No ".lock" at
// all means no wallet; another failure is an errno value.
[[nodiscard]] platform::Result<bool, int> datadir_in_use(const std::filesystem::path& datadir);

}  // namespace kirrow_core::application
