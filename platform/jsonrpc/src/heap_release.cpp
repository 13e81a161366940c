#include "platform/jsonrpc/heap_release.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <condition_variable>
#include <map>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/thread_annotations.hpp"
#include "platform/thread_name.hpp"

namespace platform::jsonrpc {

namespace {

void release_free_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// The registered steps, apart from the thread: a registration may outlive every hold.
class ReleaseSteps {
 public:
  std::uint64_t add(std::function<void()> step) {
    platform::MutexLock lock(m_);
    const std::uint64_t id = next_++;
    steps_.emplace(id, std::move(step));
    return id;
  }
  void drop(std::uint64_t id) {
    platform::MutexLock lock(m_);
    steps_.erase(id);
  }
  void run() {
    platform::MutexLock lock(m_);
    for (const auto& [id, step] : steps_) step();
  }

 private:
  // Held while the steps run, so a registration is never dropped under a running step.
  platform::Mutex m_;
  std::map<std::uint64_t, std::function<void()>> steps_ GUARDED_BY(m_);
  std::uint64_t next_ GUARDED_BY(m_) = 0;
};

ReleaseSteps& release_steps() {
  // Never destroyed: a registration in a static object may be dropped after every static destructor.
  static ReleaseSteps* const instance = new ReleaseSteps;
  return *instance;
}

// The releasing thread, owned by the object and joined by its destructor; a stop ends the delay at once.
class HeapReleaser {
 public:
  HeapReleaser()
      : thread_([this](std::stop_token stop) {
          platform::set_thread_name("heap release");
          run(stop);
        }) {}
  ~HeapReleaser() {
    thread_.request_stop();
    thread_.join();
  }
  HeapReleaser(const HeapReleaser&) = delete;
  HeapReleaser& operator=(const HeapReleaser&) = delete;

  void soon() {
    {
      platform::MutexLock lock(m_);
      if (due_) return;
      due_ = true;
    }
    cv_.notify_one();
  }

 private:
  void run(std::stop_token stop) {
    platform::UniqueMutexLock lock(m_);
    for (;;) {
      if (!cv_.wait(lock, stop, [&]() REQUIRES(m_) { return due_; })) return;
      const auto at = std::chrono::steady_clock::now() + kHeapReleaseDelay;
      cv_.wait_until(lock, stop, at, [] { return false; });
      if (stop.stop_requested()) return;
      // Asked again from here on: another release, after this one.
      due_ = false;
      lock.unlock();
      release_steps().run();
      release_free_heap();
      lock.lock();
    }
  }

  platform::Mutex m_;
  std::condition_variable_any cv_;
  bool due_ GUARDED_BY(m_) = false;
  std::jthread thread_;  // last: it starts once the rest is built
};

// The releaser of the live holds, if any.
struct Current {
  platform::Mutex m;
  std::weak_ptr<HeapReleaser> releaser GUARDED_BY(m);
};

Current& current() {
  // Never destroyed: a hold in a static object may go after every static destructor.
  static Current* const instance = new Current;
  return *instance;
}

}  // namespace

void cap_heap_arenas() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, static_cast<int>(kHeapArenas));
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapOwnPagesFrom));
#endif
}

void release_free_heap_soon() {
  std::shared_ptr<HeapReleaser> releaser;
  {
    Current& c = current();
    platform::MutexLock lock(c.m);
    releaser = c.releaser.lock();
  }
  // Should the last hold go meanwhile, this reference is the last and joins the thread here.
  if (releaser) releaser->soon();
}

HeapReleaseHold::HeapReleaseHold() {
  Current& c = current();
  platform::MutexLock lock(c.m);
  auto releaser = c.releaser.lock();
  if (!releaser) {
    releaser = std::make_shared<HeapReleaser>();
    c.releaser = releaser;
  }
  releaser_ = std::move(releaser);
}

HeapReleaseHold::~HeapReleaseHold() = default;

HeapReleaseStep::HeapReleaseStep(std::function<void()> step) : id_(release_steps().add(std::move(step))) {}

HeapReleaseStep::~HeapReleaseStep() { release_steps().drop(id_); }

}  // namespace platform::jsonrpc
