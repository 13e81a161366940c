#pragma once
// The pool-independent part of a note commitment tree: a frontier of the pool's depth and a cached root
// behind a reader-writer lock. A thread that panics while computing the root poisons the lock, and every
// later access to the cache then panics as well.
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "incrementalmerkletree/frontier.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_chain::parallel::tree {

inline constexpr const char* kPoisonedLock = "a thread that previously held exclusive lock access panicked";

// Schema of the index type, as the RPC documents it.
using NoteCommitmentSubtreeIndex = std::uint16_t;
inline constexpr const char* kNoteCommitmentSubtreeIndexTitle = "NoteCommitmentSubtreeIndex";
inline constexpr const char* kNoteCommitmentSubtreeIndexDescription =
    "A note commitment subtree index, used to identify a subtree in a shielded pool.\nAlso used to count subtrees.";
inline constexpr std::uint8_t kSubtreeLevel = 16;

template <class H, std::uint8_t DEPTH>
class TreeCore {
 public:
  using Node = H;
  using Frontier = incrementalmerkletree::Frontier<H, DEPTH>;
  static constexpr std::uint8_t kDepth = DEPTH;

  TreeCore() = default;
  explicit TreeCore(Frontier f, std::optional<H> cached = std::nullopt)
      : inner_(std::move(f)), cached_(std::move(cached)) {}
  TreeCore(const TreeCore& o) : inner_(o.inner_), cached_(o.read_cache()) {}
  TreeCore& operator=(const TreeCore& o) {
    if (this != &o) {
      auto c = o.read_cache();
      inner_ = o.inner_;
      const platform::WriterLock lk(mu_);
      check_poison();
      cached_ = std::move(c);
    }
    return *this;
  }

  const Frontier& frontier() const { return inner_; }
  // Exclusive access to the frontier; the cached root is cleared first.
  Frontier& frontier_mut() {
    clear_cached_root();
    return inner_;
  }
  void replace_frontier(Frontier f) {
    clear_cached_root();
    inner_ = std::move(f);
  }

  // The root node, computed at most once between changes.
  H root_node() const {
    if (auto c = read_cache()) return *c;
    const platform::WriterLock lk(mu_);
    check_poison();
    if (cached_) return *cached_;
    // Poisons the cache when the root computation leaves by an exception; nothing is caught.
    struct PoisonOnUnwind {
      bool& poisoned;
      const int in_flight = std::uncaught_exceptions();
      ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > in_flight) poisoned = true;
      }
    } guard{poisoned_};
    cached_ = inner_.root();
    return *cached_;
  }
  std::optional<H> cached_root_node() const { return read_cache(); }
  void clear_cached_root() {
    const platform::WriterLock lk(mu_);
    check_poison();
    cached_.reset();
  }
  // Test hook: poison the lock as a panic under the write lock would.
  void poison_for_test() const {
    const platform::WriterLock lk(mu_);
    poisoned_ = true;
  }

  std::uint64_t size() const { return inner_.tree_size(); }
  const std::optional<incrementalmerkletree::NonEmptyFrontier<H>>& non_empty() const { return inner_.value(); }

  std::optional<NoteCommitmentSubtreeIndex> subtree_index() const {
    if (!non_empty()) return std::nullopt;
    std::uint64_t idx = non_empty()->position().value() >> kSubtreeLevel;
    if (idx > 0xffff) platform::panic("fits in u16");
    return static_cast<NoteCommitmentSubtreeIndex>(idx);
  }
  bool is_complete_subtree() const {
    return non_empty() && (non_empty()->position().value() & 0xffff) == 0xffff;
  }
  std::optional<std::pair<NoteCommitmentSubtreeIndex, H>> completed_subtree() const {
    if (!is_complete_subtree()) return std::nullopt;
    return std::pair{*subtree_index(), non_empty()->root(incrementalmerkletree::Level(kSubtreeLevel))};
  }
  std::uint64_t subtree_leaves_left() const {
    if (!non_empty()) return 65536;
    return 65535 - (non_empty()->position().value() % 65536);
  }
  bool has_new_subtree_since(const TreeCore& prev) const {
    std::int32_t i = subtree_index() ? *subtree_index() : -1;
    std::int32_t j = prev.subtree_index() ? *prev.subtree_index() : -1;
    if (i < j) return false;
    if (i - j > 1) return true;
    if (i == j) return non_empty() && is_complete_subtree();
    if (is_complete_subtree()) return true;
    return prev.non_empty() && !prev.is_complete_subtree();
  }

  // Cached roots when both are present, otherwise the frontiers without hashing.
  friend bool operator==(const TreeCore& a, const TreeCore& b) {
    auto ca = a.read_cache(), cb = b.read_cache();
    if (ca && cb) return *ca == *cb;
    return a.inner_ == b.inner_;
  }

 private:
  void check_poison() const REQUIRES_SHARED(mu_) {
    if (poisoned_) platform::panic(kPoisonedLock);
  }
  std::optional<H> read_cache() const {
    const platform::SharedLock lk(mu_);
    check_poison();
    return cached_;
  }

  Frontier inner_;
  mutable platform::SharedMutex mu_;
  mutable std::optional<H> cached_ GUARDED_BY(mu_);
  mutable bool poisoned_ GUARDED_BY(mu_) = false;
};

}  // namespace norla_chain::parallel::tree
