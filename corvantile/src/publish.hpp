#pragma once
// Lock-free once-only publication: any number of first callers may build; one compare-and-swap
// from empty publishes, and every loser frees its own copy. The published value is never freed.
#include <atomic>
#include <memory>

namespace corvantile::detail {

template <class T, class Build>
const T& publish_once(std::atomic<const T*>& slot, Build&& build) {
  if (const T* t = slot.load(std::memory_order_acquire)) return *t;
  auto built = std::make_unique<const T>(build());
  const T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel, std::memory_order_acquire))
    return *built.release();
  return *expected;
}

}  // namespace corvantile::detail
