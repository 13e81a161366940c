#pragma once
// The progress the sync tasks publish and the RPC methods read: one record behind a versioned watch, and
// its classification into the one state a caller acts on.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>

#include "platform/thread_annotations.hpp"

namespace kirrow_core::sync {

struct WalletSyncStatus {
  std::uint32_t tip_height = 0;
  std::optional<std::uint32_t> rolled_back_to;
  std::optional<std::uint32_t> fully_synced_height;
  bool caught_up = false;
  friend bool operator==(const WalletSyncStatus&, const WalletSyncStatus&) = default;
};

// Each write changes one field, bumps the version and wakes every reader waiting for a change.
class SyncStatusWatch {
 public:
  void set_tip_height(std::uint32_t h) {
    update([&](WalletSyncStatus& s) { s.tip_height = h; });
  }
  void set_rolled_back_to(std::optional<std::uint32_t> h) {
    update([&](WalletSyncStatus& s) { s.rolled_back_to = h; });
  }
  void set_fully_synced_height(std::optional<std::uint32_t> h) {
    update([&](WalletSyncStatus& s) { s.fully_synced_height = h; });
  }
  // Never set back to false.
  void set_caught_up() {
    update([&](WalletSyncStatus& s) { s.caught_up = true; });
  }
  WalletSyncStatus read() const {
    platform::MutexLock lk(mu_);
    return status_;
  }
  std::uint64_t version() const {
    platform::MutexLock lk(mu_);
    return version_;
  }
  // Waits for a version other than `seen`; none when `stop` came first.
  std::optional<WalletSyncStatus> wait_changed(std::uint64_t seen, const std::stop_token& stop) const {
    platform::UniqueMutexLock lk(mu_);
    if (!cv_.wait(lk, stop, [&]() REQUIRES(mu_) { return version_ != seen; })) return std::nullopt;
    return status_;
  }

 private:
  template <class F>
  void update(F&& f) {
    {
      platform::MutexLock lk(mu_);
      f(status_);
      ++version_;
    }
    cv_.notify_all();
  }
  mutable platform::Mutex mu_;
  mutable std::condition_variable_any cv_;
  WalletSyncStatus status_ GUARDED_BY(mu_);
  std::uint64_t version_ GUARDED_BY(mu_) = 0;
};

namespace state {
struct Recovering {  // a rewind has not yet been scanned back to the tip
  std::uint32_t rolled_back_to = 0;
  friend bool operator==(const Recovering&, const Recovering&) = default;
};
struct NotScanned {  // no block fully scanned yet
  std::uint32_t tip_height = 0;
  friend bool operator==(const NotScanned&, const NotScanned&) = default;
};
struct Behind {  // more than the lag threshold below the tip
  std::uint32_t fully_synced_height = 0;
  std::uint32_t tip_height = 0;
  friend bool operator==(const Behind&, const Behind&) = default;
};
struct CatchingUp {  // the steady-state task has not yet reached the tip once
  friend bool operator==(const CatchingUp&, const CatchingUp&) = default;
};
struct Synced {
  friend bool operator==(const Synced&, const Synced&) = default;
};
}  // namespace state

// Checked in this order; only `Synced` lets balance and spend methods answer.
using SyncState = std::variant<state::Recovering, state::NotScanned, state::Behind, state::CatchingUp, state::Synced>;

SyncState classify(const WalletSyncStatus& s, std::uint32_t lag_threshold);

}  // namespace kirrow_core::sync
