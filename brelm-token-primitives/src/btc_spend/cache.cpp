// The cache of recent successful BTC spend verifications. The lock guards only the table and the queue;
// verification runs outside it, once per entry, with concurrent callers of one entry waiting for it.
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "brelm_token_primitives/btc_spend.hpp"
#include "platform/sha256.hpp"
#include "platform/thread_annotations.hpp"

namespace brelm_token_primitives {
namespace {

using Key = std::array<std::uint8_t, 64>;
using Outcome = platform::Result<BtcSpendEffects, BtcSpendError>;

}  // namespace

// An entry is pending while its key is in table but not in completed. Every key in completed also
// has a table entry, so the difference of the two sizes is the number of pending verifications.
struct BtcSpendVerificationCache::Impl {
  // Nested rather than file-local, so that Impl holds no field of a type with internal linkage.
  struct Entry {
    // An owned copy, needed because the entry outlives the caller's span and later callers compare
    // their bytes with it.
    std::vector<std::uint8_t> bytes;
    std::once_flag once;
    // Empty until the once-call finishes. After that it is no longer written, so callers that
    // passed call_once may read it without the lock.
    std::optional<Outcome> outcome;
  };

  DepositRightVerifier verifier;
  std::size_t capacity = 0;
  std::size_t max_pending = 0;
  mutable platform::Mutex mutex;
  std::map<Key, std::shared_ptr<Entry>> table GUARDED_BY(mutex);
  // Oldest completion first. A hit does not move its key, so eviction goes by age and not by last
  // use.
  std::deque<Key> completed GUARDED_BY(mutex);
  std::size_t runs GUARDED_BY(mutex) = 0;

  // Counts every verification started, uncached ones included. The inner scope releases the lock
  // before the slow work begins.
  Outcome run(std::span<const std::uint8_t> bytes, const Bytes32& context) {
    {
      platform::MutexLock lock(mutex);
      ++runs;
    }
    return verify_btc_spend(bytes, context, verifier);
  }
};

BtcSpendVerificationCache::BtcSpendVerificationCache(DepositRightVerifier verifier, std::size_t completed_capacity,
                                                     std::size_t max_pending)
    : impl_(new Impl) {
  impl_->verifier = std::move(verifier);
  // At least one: with a capacity of zero, the eviction in verify would call front() on an empty
  // queue.
  impl_->capacity = completed_capacity < 1 ? 1 : completed_capacity;
  impl_->max_pending = max_pending;
}
BtcSpendVerificationCache::~BtcSpendVerificationCache() { delete impl_; }

std::size_t BtcSpendVerificationCache::size() const {
  platform::MutexLock lock(impl_->mutex);
  return impl_->table.size();
}
std::size_t BtcSpendVerificationCache::completed() const {
  platform::MutexLock lock(impl_->mutex);
  return impl_->completed.size();
}
std::size_t BtcSpendVerificationCache::verifications_run() const {
  platform::MutexLock lock(impl_->mutex);
  return impl_->runs;
}

platform::Result<BtcSpendEffects, BtcSpendError> BtcSpendVerificationCache::verify(std::span<const std::uint8_t> bytes,
                                                                                   const Bytes32& context) {
  // Refuses oversized input before it is hashed or copied into an entry.
  if (bytes.size() > kMaxBtcSpendSize) return platform::err(btc_spend_error::OversizedSpend{});
  // The first half is the context and the second half the SHA-256 of the bytes, so the same spend
  // under another context is a separate entry.
  Key key;
  std::memcpy(key.data(), context.data(), 32);
  const auto digest = platform::sha256(bytes);
  std::memcpy(key.data() + 32, digest.data(), 32);

  std::shared_ptr<Impl::Entry> entry;
  {
    platform::MutexLock lock(impl_->mutex);
    auto it = impl_->table.find(key);
    if (it != impl_->table.end()) {
      const auto& stored = it->second->bytes;
      const bool same = stored.size() == bytes.size() && std::equal(stored.begin(), stored.end(), bytes.begin());
      if (same) entry = it->second;
    } else if (impl_->table.size() - impl_->completed.size() <= impl_->max_pending) {
      entry = std::make_shared<Impl::Entry>();
      entry->bytes.assign(bytes.begin(), bytes.end());
      // Inserted before it is verified, so that a second caller with the same spend finds the
      // entry and waits on it.
      impl_->table.emplace(key, entry);
    }
  }
  // A digest collision with other bytes, or too many spends pending: verify without the cache.
  if (!entry) return impl_->run(bytes, context);

  // Local to each call: only the caller whose lambda ran does the bookkeeping below, while waiters
  // go straight to the outcome.
  bool ran = false;
  std::call_once(entry->once, [&] {
    entry->outcome = impl_->run(entry->bytes, context);
    ran = true;
  });
  if (ran) {
    platform::MutexLock lock(impl_->mutex);
    if (!entry->outcome->ok()) {
      // Failures are never kept: the next call verifies again.
      auto it = impl_->table.find(key);
      // Comparing the pointer makes sure that only this entry is removed, not another one stored
      // under the same key.
      if (it != impl_->table.end() && it->second == entry) impl_->table.erase(it);
    } else {
      // Makes room before adding. With capacity 2 and A, B completed, finishing C drops A. Callers
      // still holding A's entry keep it alive through their shared pointer.
      if (impl_->completed.size() >= impl_->capacity) {
        impl_->table.erase(impl_->completed.front());
        impl_->completed.pop_front();
      }
      impl_->completed.push_back(key);
    }
  }
  // Waiters on a failed verification receive that same failure, even though the entry has already
  // left the table.
  return *entry->outcome;
}

BtcSpendVerificationCache& process_btc_spend_cache() {
  static BtcSpendVerificationCache cache;
  return cache;
}

platform::Result<BtcSpendEffects, BtcSpendError> verify_btc_spend_cached(std::span<const std::uint8_t> bytes,
                                                                         const Bytes32& context) {
  return process_btc_spend_cache().verify(bytes, context);
}

}  // namespace brelm_token_primitives
