#pragma once
// The sync engine's shared vocabulary: block references, the error every sync task and step ends with,
// the step outcome, and the small shared signals between the tasks (the data notify, the recovery
// boundary, the published status).
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "kirrow_chain/chain_error.hpp"
#include "platform/error_kinds.hpp"
#include "platform/thread_annotations.hpp"

namespace kirrow_core::sync {

using Hash32 = std::array<std::uint8_t, 32>;  // computed order; shown reversed
using kirrow_chain::ChainError;

inline constexpr std::uint32_t RECENT_WINDOW = 100;

// 64 lowercase hex digits of the reversed hash.
std::string display_hash(const Hash32& h);

struct BlockRef {
  Hash32 hash{};
  std::uint32_t height = 0;
  friend bool operator==(const BlockRef&, const BlockRef&) = default;
};

inline std::uint32_t saturating_next(std::uint32_t h) { return h == UINT32_MAX ? h : h + 1; }
// max(a, b - 100), the subtraction saturating at 0.
inline std::uint32_t recent_window_start(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t w = b > RECENT_WINDOW ? b - RECENT_WINDOW : 0;
  return a > w ? a : w;
}

// The wallet store's failures as the sync tasks tell them apart.
struct StoreError {
  enum class Kind : std::uint8_t {
    CommitmentTree,
    PutBlocksCommitmentTree,
    TruncateCommitmentTree,
    BlockConflict,
    RequestedRewindInvalid,
    Other,
  };
  Kind kind = Kind::Other;
  std::string text;
  std::uint32_t height = 0;  // BlockConflict: the conflicting height; RequestedRewindInvalid: the safe height
  bool is_tree_divergence() const {
    return kind == Kind::CommitmentTree || kind == Kind::PutBlocksCommitmentTree ||
           kind == Kind::TruncateCommitmentTree;
  }
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

// Why a block could not be scanned: one struct per kind; `message()` is the scanner's text, which the
// sync error shows.
namespace scan_error {
struct BlockNotScanned {
  static constexpr std::string_view kName = "BlockNotScanned";
  std::uint32_t height = 0;
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "BlockNotScanned { height: " + std::to_string(height) + " }"; }
};
}  // namespace scan_error

using ScanError = platform::ErrorKinds<scan_error::BlockNotScanned>;

struct SyncError {
  enum class Kind : std::uint8_t {
    BatchDecryptorUnavailable,
    Chain,
    Scan,
    Tree,
    Other,
    WalletDivergedBelowBirthday,
    WalletTreeDiverged,
  };
  Kind kind = Kind::Other;
  ChainError chain;         // Chain
  StoreError store;         // Other
  std::string text;         // Scan, Tree
  std::uint32_t birthday = 0;
  std::uint32_t observed_at = 0;
  std::uint32_t rolled_back_to = 0;

  static SyncError decryptor_unavailable() { return of_kind(Kind::BatchDecryptorUnavailable); }
  static SyncError of_chain(ChainError e) {
    SyncError s = of_kind(Kind::Chain);
    s.chain = std::move(e);
    return s;
  }
  static SyncError of_scan(const ScanError& e) {
    SyncError s = of_kind(Kind::Scan);
    s.text = e.message();
    return s;
  }
  static SyncError of_tree(std::string t) {
    SyncError s = of_kind(Kind::Tree);
    s.text = std::move(t);
    return s;
  }
  static SyncError of_store(StoreError e) {
    SyncError s = of_kind(Kind::Other);
    s.store = std::move(e);
    return s;
  }
  static SyncError diverged_below_birthday(std::uint32_t b) {
    SyncError s = of_kind(Kind::WalletDivergedBelowBirthday);
    s.birthday = b;
    return s;
  }
  static SyncError tree_diverged(std::uint32_t observed, std::uint32_t rolled, std::uint32_t b) {
    SyncError s = of_kind(Kind::WalletTreeDiverged);
    s.observed_at = observed;
    s.rolled_back_to = rolled;
    s.birthday = b;
    return s;
  }
  static SyncError of_kind(Kind k) {
    SyncError s;
    s.kind = k;
    return s;
  }

  bool is_chain(ChainError::Kind k) const { return kind == Kind::Chain && chain.kind == k; }
  // A stale or unreachable view: pinning again is the remedy.
  bool is_transient_chain() const {
    return is_chain(ChainError::Kind::SourceUnavailable) || is_chain(ChainError::Kind::ViewExpired);
  }
  bool is_tree_divergence() const {
    return kind == Kind::Tree || (kind == Kind::Other && store.is_tree_divergence());
  }
  // The display form.
  std::string message() const;
  // The debug form: the variant name with its wrapped error or its named fields.
  std::string debug() const;
  friend bool operator==(const SyncError&, const SyncError&) = default;
  // A short key naming the cause, for rate-limited warnings.
  std::string cause() const;
};

// "SourceUnavailable(\"...\")": a chain error in its debug form.
std::string chain_error_debug(const ChainError& e);

// What a step did when it did not fail.
struct StepOutcome {
  enum class Kind : std::uint8_t {
    Scanned,        // every block asked for is stored
    Reached,        // stopped at the limit; `height` is where scanning stopped
    BeyondViewTip,  // the view cannot serve the range yet; nothing written; re-pin and pass again
  };
  Kind kind = Kind::Scanned;
  std::uint32_t height = 0;
  static StepOutcome scanned() { return {}; }
  static StepOutcome reached(std::uint32_t h) { return {Kind::Reached, h}; }
  static StepOutcome beyond_view_tip() { return {Kind::BeyondViewTip, 0}; }
  friend bool operator==(const StepOutcome&, const StepOutcome&) = default;
};

// A notify-one wake-up: a raise with nobody waiting is kept as one pending wake-up; raises collapse.
class DataNotify {
 public:
  void notify() {
    {
      platform::MutexLock lk(mu_);
      pending_ = true;
    }
    cv_.notify_one();
  }
  // True when woken (the pending wake-up consumed), false when `stop` was requested first.
  bool wait(const std::stop_token& stop);
  bool pending() const {
    platform::MutexLock lk(mu_);
    return pending_;
  }

 private:
  mutable platform::Mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ GUARDED_BY(mu_) = false;
};

// The height dividing history recovery (below) from the steady-state task; it only ever rises.
class RecoveryBoundary {
 public:
  explicit RecoveryBoundary(std::uint32_t initial = 0) : value_(initial) {}
  std::uint32_t load() const { return value_.load(std::memory_order_acquire); }
  // Raises to at least `candidate`; returns the value afterwards.
  std::uint32_t raise(std::uint32_t candidate) {
    std::uint32_t cur = value_.load(std::memory_order_acquire);
    while (cur < candidate && !value_.compare_exchange_weak(cur, candidate, std::memory_order_acq_rel)) {
    }
    return cur < candidate ? candidate : cur;
  }

 private:
  std::atomic<std::uint32_t> value_;
};

// Raised when the scan queue gains work that no new block brings (an account added while the wallet
// runs): it cuts short the waits of the scanning tasks so that the work starts at once. A waiter takes its
// token before it reads the queue, so a raise in between is never lost.
class ScanWake {
 public:
  std::stop_token token() const {
    platform::MutexLock lk(mu_);
    return source_.get_token();
  }
  void raise() {
    platform::MutexLock lk(mu_);
    source_.request_stop();
    source_ = std::stop_source();
  }

 private:
  mutable platform::Mutex mu_;
  std::stop_source source_ GUARDED_BY(mu_);
};

// A stop token that fires when either of two does (the task's stop, or a wake-up).
class EitherStop {
 public:
  EitherStop(const std::stop_token& a, const std::stop_token& b) : a_(a, Fire{&source_}), b_(b, Fire{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Fire {
    std::stop_source* s;
    void operator()() const { s->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Fire> a_;
  std::stop_callback<Fire> b_;
};

}  // namespace kirrow_core::sync
