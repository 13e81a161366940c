/*
 * Hands out memory for secrets from pages marked to stay out of core dumps and locked in RAM where
 * the system permits. Small buffers are cut from shared arenas and large ones get their own
 * mapping, all through one process-wide Pool behind a mutex. Buffers are wiped as they are given
 * back, and the caller must return the size it asked for. A separate call turns off core dumps for
 * the process.
 */
#include "platform/secret_memory.hpp"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/panic.hpp"

namespace platform {

namespace {

constexpr std::size_t kAlign = 16;
// Buffers up to a quarter of an arena share arenas; larger ones get pages of their own.
constexpr std::size_t kArenaBytes = 256 * 1024;

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Rounds up to a multiple of `to`: 20 with 16 gives 32.
std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Fresh pages, marked and locked. A lock refused (past RLIMIT_MEMLOCK) still leaves them out of dumps.
struct Mapping {
  char* base = nullptr;
  std::size_t bytes = 0;
  bool locked = false;
};

Mapping map_secret_pages(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) panic("out of memory for secrets");
  (void)::madvise(p, bytes, MADV_DONTDUMP);
  const bool locked = ::mlock(p, bytes) == 0;
  return {static_cast<char*>(p), bytes, locked};
}

class Pool {
 public:
  void* alloc(std::size_t n) {
    const std::size_t size = round_up(n, kAlign);
    std::lock_guard<std::mutex> guard(m_);
    // 65536 bytes still share an arena. 65537 round to 65552 and, with 4096-byte pages, get a
    // mapping of 69632.
    if (size > kArenaBytes / 4) {
      const Mapping own = map_secret_pages(round_up(size, page_size()));
      large_.emplace(own.base, own);
      return own.base;
    }
    for (Arena& a : arenas_)
      if (void* p = a.take(size)) return p;
    arenas_.emplace_back(map_secret_pages(kArenaBytes));
    // A new arena is one free run of 256 KiB and size is at most a quarter of that, so this take
    // cannot return null.
    return arenas_.back().take(size);
  }

  void free(void* p, std::size_t n) noexcept {
    // n must round to the same size as in alloc; a smaller one would leave the tail unwiped and
    // never reusable.
    const std::size_t size = round_up(n, kAlign);
    std::lock_guard<std::mutex> guard(m_);
    if (auto it = large_.find(static_cast<char*>(p)); it != large_.end()) {
      // Wiped while still locked, so the secret cannot be swapped out between the two steps. The
      // length comes from the stored mapping, not from n.
      secure_wipe(p, it->second.bytes);
      if (it->second.locked) (void)::munlock(p, it->second.bytes);
      (void)::munmap(p, it->second.bytes);
      large_.erase(it);
      return;
    }
    for (Arena& a : arenas_)
      if (a.owns(p)) {
        secure_wipe(p, size);
        a.give(static_cast<char*>(p), size);
        return;
      }
    // This function is noexcept, so the exception thrown by panic ends the process.
    panic("freeing memory that is not a secret's");
  }

  SecretMemoryStats stats() {
    std::lock_guard<std::mutex> guard(m_);
    SecretMemoryStats s;
    const auto count = [&](const Mapping& m) {
      s.pages += m.bytes / page_size();
      if (m.locked) s.locked_pages += m.bytes / page_size();
    };
    for (const Arena& a : arenas_) count(a.map);
    for (const auto& [p, m] : large_) count(m);
    return s;
  }

 private:
  // First fit over free runs by offset, merged with their neighbours when given back. Arenas are kept for
  // the life of the process: their pages stay locked and zero.
  struct Arena {
    explicit Arena(Mapping m) : map(m) { free_runs.emplace(0, m.bytes); }
    bool owns(const void* p) const {
      const char* c = static_cast<const char*>(p);
      return c >= map.base && c < map.base + map.bytes;
    }
    void* take(std::size_t size) {
      for (auto it = free_runs.begin(); it != free_runs.end(); ++it) {
        if (it->second < size) continue;
        // Copied out before the erase makes the iterator invalid. Taking 48 bytes from a new arena
        // returns offset 0 and leaves a run of 262096 at offset 48.
        const std::size_t at = it->first, left = it->second - size;
        free_runs.erase(it);
        if (left) free_runs.emplace(at + size, left);
        return map.base + at;
      }
      return nullptr;
    }
    void give(char* p, std::size_t size) {
      std::size_t at = static_cast<std::size_t>(p - map.base);
      // The first free run after the returned block. With runs at 0 and 64, each 32 long, giving
      // back 32 bytes at 32 joins all three into one run of 96 at 0.
      auto next = free_runs.lower_bound(at);
      if (next != free_runs.end() && next->first == at + size) {
        size += next->second;
        next = free_runs.erase(next);
      }
      // Whether or not the following run was merged, the one before `next` is the nearest run
      // below the block.
      if (next != free_runs.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == at) {
          at = prev->first;
          size += prev->second;
          free_runs.erase(prev);
        }
      }
      free_runs.emplace(at, size);
    }
    Mapping map;
    std::map<std::size_t, std::size_t> free_runs;  // offset -> bytes
  };

  std::mutex m_;
  std::vector<Arena> arenas_;
  // Keyed by base address, which is the pointer handed to the caller.
  std::map<char*, Mapping> large_;
};

// Never destroyed: secrets held by other static objects are given back during exit.
Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

}  // namespace

void* secret_alloc(std::size_t n) {
  // Size zero yields null, which secret_free accepts.
  if (n == 0) return nullptr;
  return pool().alloc(n);
}

void secret_free(void* p, std::size_t n) noexcept {
  if (!p) return;
  pool().free(p, n);
}

SecretMemoryStats secret_memory_stats() { return pool().stats(); }

// Both measures are tried even when the first fails, and their errors are joined with "; ". An
// empty string means that both took effect.
std::string forbid_core_dumps() {
  std::string failed;
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) failed = std::string("setrlimit(RLIMIT_CORE): ") + std::strerror(errno);
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    if (!failed.empty()) failed += "; ";
    failed += std::string("prctl(PR_SET_DUMPABLE): ") + std::strerror(errno);
  }
  return failed;
}

}  // namespace platform
