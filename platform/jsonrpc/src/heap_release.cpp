#include "platform/jsonrpc/heap_release.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <condition_variable>
#include <map>
#include <thread>
#include <utility>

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

  std::uint64_t add_step(std::function<void()> step) {
    platform::MutexLock lock(steps_m_);
    const std::uint64_t id = next_step_++;
    steps_.emplace(id, std::move(step));
    return id;
  }

  void drop_step(std::uint64_t id) {
    platform::MutexLock lock(steps_m_);
    steps_.erase(id);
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
      {
        platform::MutexLock steps(steps_m_);
        for (const auto& [id, step] : steps_) step();
      }
      release_free_heap();
      lock.lock();
    }
  }

  // Held while the steps run, so a registration is never dropped under a running step.
  platform::Mutex steps_m_;
  std::map<std::uint64_t, std::function<void()>> steps_ GUARDED_BY(steps_m_);
  std::uint64_t next_step_ GUARDED_BY(steps_m_) = 0;

  platform::Mutex m_;
  std::condition_variable_any cv_;
  bool due_ GUARDED_BY(m_) = false;
  bool started_ GUARDED_BY(m_) = false;
};

}  // namespace

void cap_heap_arenas() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, static_cast<int>(kHeapArenas));
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapOwnPagesFrom));
#endif
}

namespace {

HeapReleaser& releaser() {
  // Never destroyed: its thread outlives every static destructor.
  static HeapReleaser* const instance = new HeapReleaser;
  return *instance;
}

}  // namespace

void release_free_heap_soon() { releaser().soon(); }

HeapReleaseStep::HeapReleaseStep(std::function<void()> step) : id_(releaser().add_step(std::move(step))) {}

HeapReleaseStep::~HeapReleaseStep() { releaser().drop_step(id_); }

}  // namespace platform::jsonrpc
