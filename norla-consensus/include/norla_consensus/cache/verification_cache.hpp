#pragma once
// Remembers which verification requests already succeeded, so that a proof or script check that passed
// once (for the mempool, say) is not run again inside a block. Only successes are remembered, first in,
// first out, up to a fixed capacity; a request without a key is never looked up or remembered.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "batch_control/future.hpp"
#include "platform/metrics.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/result.hpp"

namespace norla_consensus::cache {

using Bytes32 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kDefaultCapacity = 20'000;

struct VerificationCacheKey {
  enum class Tag : std::uint8_t { Proof = 0, Script = 1 };
  Tag tag = Tag::Proof;
  // Proof key: digest, kind, selector (0: one value, 1: two values).
  Bytes32 digest{};
  std::uint8_t kind = 0;
  std::uint8_t selector = 0;
  Bytes32 first{};
  Bytes32 second{};
  // Script key: the input index (with the transaction's digest above).
  std::uint64_t input_index = 0;

  static VerificationCacheKey proof(const Bytes32& digest, std::uint8_t kind, const Bytes32& value);
  static VerificationCacheKey proof2(const Bytes32& digest, std::uint8_t kind, const Bytes32& a, const Bytes32& b);
  static VerificationCacheKey script(std::uint64_t input_index, const Bytes32& tx_digest);

  friend bool operator==(const VerificationCacheKey& a, const VerificationCacheKey& b) noexcept;
};

// Seeded randomly once per process, so peers cannot aim collisions at the set.
struct VerificationCacheKeyHasher {
  std::size_t operator()(const VerificationCacheKey& k) const noexcept;
};

// The shared set and FIFO queue of one cache.
class CacheState {
 public:
  CacheState(std::size_t capacity, std::string label);

  bool contains(const VerificationCacheKey& key);
  // Remembers a key after a success; counts inserts, evictions and the size.
  void insert(const VerificationCacheKey& key);
  // Forgets every key (the counters keep counting; the size gauge drops to zero).
  void clear();
  std::size_t size() const;
  std::size_t capacity() const noexcept { return capacity_; }
  const std::string& label() const noexcept { return label_; }

  void count_hit() const { hit_.increment(); }
  void count_miss() const { miss_.increment(); }

 private:
  mutable platform::Mutex m_;
  bool poisoned_ GUARDED_BY(m_) = false;  // a failure inside the lock: bypass the cache from then on
  std::unordered_set<VerificationCacheKey, VerificationCacheKeyHasher> set_ GUARDED_BY(m_);
  std::vector<VerificationCacheKey> ring_ GUARDED_BY(m_);  // allocated for the capacity
  std::size_t head_ GUARDED_BY(m_) = 0, len_ GUARDED_BY(m_) = 0;
  std::size_t capacity_;
  std::string label_;
  platform::metrics::Counter hit_, miss_, insert_, evict_;
  platform::metrics::Gauge size_;
};

template <class Request>
struct Keyed {
  std::optional<VerificationCacheKey> key;
  Request request;
};

// Wraps a verification function that answers a pending Status<E>. Copies share the cache.
template <class Request, class E>
class VerificationCache {
 public:
  using Answer = batch_control::Future<platform::Status<E>>;
  using Inner = std::function<Answer(Request)>;

  VerificationCache(Inner inner, std::size_t capacity, std::string label)
      : inner_(std::move(inner)), state_(std::make_shared<CacheState>(capacity, std::move(label))) {}

  // A hit answers success at once; a miss passes the request on and remembers its key on success.
  Answer call(Keyed<Request> req) const {
    if (req.key && state_->contains(*req.key)) {
      state_->count_hit();
      return Answer::ready(platform::Status<E>{});
    }
    state_->count_miss();
    auto pending = inner_(std::move(req.request));
    if (!req.key) return pending;
    // An answer already in is remembered now, and stays an answer its reader need not wait for.
    if (pending.is_ready()) {
      if (pending.get().ok()) state_->insert(*req.key);
      return pending;
    }
    // A later answer reaches the reader only once its key is remembered.
    auto remembered = std::make_shared<batch_control::Promise<platform::Status<E>>>(nullptr);
    Answer out = remembered->future();
    pending.then([remembered, key = *req.key, state = state_](const platform::Status<E>& r) {
      if (r.ok()) state->insert(key);
      remembered->set(r);
    });
    return out;
  }

  const std::shared_ptr<CacheState>& state() const noexcept { return state_; }

 private:
  Inner inner_;
  std::shared_ptr<CacheState> state_;
};

}  // namespace norla_consensus::cache
