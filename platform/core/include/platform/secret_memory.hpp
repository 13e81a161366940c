#pragma once
// Memory for secrets that is kept out of swap and out of core dumps: the buffers of the secret types come
// from pages that are locked (mlock) and marked not to be dumped (MADV_DONTDUMP), and they are wiped when
// given back. Small buffers share pages (a page per key would soon pass the locked-memory limit).
//
// A process also closes itself to dumps as a whole (`forbid_core_dumps`): no core file, and no reading of
// its memory by another process of the same user.
#include <cstddef>
#include <limits>
#include <new>
#include <string>

#include "platform/secure.hpp"

namespace platform {

// `n` zero bytes from the secret pages (none for 0). Panics when no memory can be had.
void* secret_alloc(std::size_t n);
// Gives back what `secret_alloc(n)` returned, wiping it first. Null is ignored.
void secret_free(void* p, std::size_t n) noexcept;

struct SecretMemoryStats {
  std::size_t pages = 0;         // mapped for secrets
  std::size_t locked_pages = 0;  // of them, locked (the rest are only kept out of dumps)
};
SecretMemoryStats secret_memory_stats();

// RLIMIT_CORE to zero and the process not dumpable (no core, no ptrace or /proc/PID/mem by the same user,
// /proc/PID owned by root). The system's error text when one of them fails; empty on success.
std::string forbid_core_dumps();

// An allocator whose memory is wiped before it is given back: for containers that hold secrets for a
// while (a request buffer, a parser's fields) and grow, leaving their earlier buffers behind otherwise.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace platform
