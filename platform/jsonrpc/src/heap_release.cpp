#include "platform/jsonrpc/heap_release.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <condition_variable>
#include <thread>

#include "platform/thread_annotations.hpp"

namespace platform::jsonrpc {

namespace {

void release_free_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// One thread for the process, started by the first request and never joined: it may be asked from any
// server at any time, up to the process's exit.
class HeapReleaser {
 public:
  void soon() {
    {
      platform::MutexLock lock(m_);
      if (due_) return;
      due_ = true;
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  void run() {
    platform::UniqueMutexLock lock(m_);
    for (;;) {
      cv_.wait(lock, [&]() REQUIRES(m_) { return due_; });
      lock.unlock();
      std::this_thread::sleep_for(kHeapReleaseDelay);
      lock.lock();
      // Asked again from here on: another release, after this one.
      due_ = false;
      lock.unlock();
      release_free_heap();
      lock.lock();
    }
  }

  platform::Mutex m_;
  std::condition_variable_any cv_;
  bool due_ GUARDED_BY(m_) = false;
  bool started_ GUARDED_BY(m_) = false;
};

}  // namespace

void cap_heap_arenas() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, static_cast<int>(kHeapArenas));
#endif
}

void release_free_heap_soon() {
  // Never destroyed: its thread outlives every static destructor.
  static HeapReleaser* const releaser = new HeapReleaser;
  releaser->soon();
}

}  // namespace platform::jsonrpc
