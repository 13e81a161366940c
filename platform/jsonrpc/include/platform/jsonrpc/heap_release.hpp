#pragma once
// Heap that a burst of requests freed goes back to the system once the burst is over. The allocator keeps
// freed memory in its per-thread arenas for reuse; after a burst of large answers and bodies spread over
// many threads that is gigabytes nobody uses. Servers say when their work has drained; a second later
// (at most once a second however often they say it) the free pages of every arena are handed back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::jsonrpc {

// How long after the work drained the release comes: the tail of the burst (the last answers being
// written, given-up work winding down) has freed its memory by then.
inline constexpr std::chrono::milliseconds kHeapReleaseDelay{1'000};

// Asks for a release within kHeapReleaseDelay; cheap, from any thread. Nothing happens while no
// HeapReleaseHold lives.
void release_free_heap_soon();

// Keeps the thread that makes the releases running while it lives: the first hold starts it, the last one
// to go stops it and joins it (at most a step's time). Every HTTP server holds one for its life.
class HeapReleaseHold {
 public:
  HeapReleaseHold();
  ~HeapReleaseHold();
  HeapReleaseHold(const HeapReleaseHold&) = delete;
  HeapReleaseHold& operator=(const HeapReleaseHold&) = delete;

 private:
  std::shared_ptr<void> releaser_;
};

// Memory a program keeps in caches of its own (a database connection's pages, say) that a burst filled
// and nobody needs once it is over. While the registration lives, its step runs on the releasing thread
// just before the free pages go back; the destructor waits for a step in progress. A step must not
// register or drop a registration.
class HeapReleaseStep {
 public:
  explicit HeapReleaseStep(std::function<void()> step);
  ~HeapReleaseStep();
  HeapReleaseStep(const HeapReleaseStep&) = delete;
  HeapReleaseStep& operator=(const HeapReleaseStep&) = delete;

 private:
  std::uint64_t id_;
};

// Arenas the allocator may keep for the whole process. By default it gives threads arenas of their own up
// to eight per core, and a burst served by hundreds of threads leaves each of those arenas with its own
// fragmented pages that no release can return; a few shared arenas keep one burst's free memory reusable
// by the next and returnable after it.
inline constexpr std::size_t kHeapArenas = 8;

// Blocks from this size up get pages of their own, returned when they are freed. The allocator's default
// raises this bound to the size of the largest block freed so far (up to 32 MiB): after one burst of 9 MiB
// bodies every later body and large answer lands inside the arenas, and what they leave behind there is
// pinned by the small blocks around it.
inline constexpr std::size_t kHeapOwnPagesFrom = 1u << 20;

// Caps the arenas at kHeapArenas and fixes the bound of kHeapOwnPagesFrom. First thing in a server
// program's main: the allocator fixes its cap when it first needs more arenas than cores.
void cap_heap_arenas();

}  // namespace platform::jsonrpc
