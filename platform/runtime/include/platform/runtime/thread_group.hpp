#pragma once
// Owned threads for fire-and-forget work: a detached thread made joinable. Each `spawn` first joins the
// threads that have already returned (their work and its captures gone), so a long-lived owner holds only the ones still running; dropping the
// group (or `join_all`) waits for the rest. Work that can block for long should watch a stop condition its
// owner sets before the group is dropped.
//
// A thread that drops the last handle to its own owner cannot join itself: `adopt_current_thread` hands its
// handle to a process-wide list instead of detaching it. The list joins an adopted thread once it has
// returned (at the next adoption, `reap_adopted` or `join_adopted`), so adopted threads never pile up.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/thread_annotations.hpp"

namespace platform::runtime {

namespace detail {

struct Adopted {
  platform::Mutex mu;
  std::unordered_map<std::thread::id, std::thread> threads GUARDED_BY(mu);
  std::vector<std::thread::id> ended GUARDED_BY(mu);
};
// Never destroyed: an adopted thread may still be running when the process ends.
inline Adopted& adopted() {
  static Adopted* a = new Adopted;
  return *a;
}
// Runs when an adopted thread exits, after everything it did: its handle can then be joined at once.
struct AdoptedExit {
  bool adopted = false;
  ~AdoptedExit() {
    if (!adopted) return;
    Adopted& a = detail::adopted();
    platform::MutexLock lk(a.mu);
    a.ended.push_back(std::this_thread::get_id());
  }
};
inline thread_local AdoptedExit adopted_exit;

}  // namespace detail

// Joins every adopted thread that has returned.
inline void reap_adopted() {
  std::vector<std::thread> finished;
  {
    detail::Adopted& a = detail::adopted();
    platform::MutexLock lk(a.mu);
    for (const std::thread::id id : a.ended) {
      auto it = a.threads.find(id);
      if (it == a.threads.end()) continue;
      finished.push_back(std::move(it->second));
      a.threads.erase(it);
    }
    a.ended.clear();
  }
  for (std::thread& t : finished) t.join();
}

// Takes the calling thread's own handle (`self` must be the calling thread) into the process-wide list.
inline void adopt_current_thread(std::thread self) {
  if (!self.joinable()) return;
  reap_adopted();
  detail::adopted_exit.adopted = true;
  detail::Adopted& a = detail::adopted();
  platform::MutexLock lk(a.mu);
  a.threads.emplace(self.get_id(), std::move(self));
}

// Keeps `t`, a thread its owner gives up on while it still runs (after a bounded shutdown wait), until
// `join_adopted`; the process may end with it running.
inline void abandon_thread(std::thread t) {
  if (!t.joinable()) return;
  reap_adopted();
  detail::Adopted& a = detail::adopted();
  platform::MutexLock lk(a.mu);
  a.threads.emplace(t.get_id(), std::move(t));
}

// Adopted threads not joined yet.
inline std::size_t adopted_count() {
  detail::Adopted& a = detail::adopted();
  platform::MutexLock lk(a.mu);
  return a.threads.size();
}

// Waits for every adopted thread.
inline void join_adopted() {
  std::unordered_map<std::thread::id, std::thread> all;
  {
    detail::Adopted& a = detail::adopted();
    platform::MutexLock lk(a.mu);
    all.swap(a.threads);
    a.ended.clear();
  }
  for (auto& [id, t] : all) t.join();
}

// Joins `t`, or adopts it when it is the calling thread.
inline void join_or_adopt(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id())
    adopt_current_thread(std::move(t));
  else
    t.join();
}

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join_all(); }

  void spawn(std::function<void()> f) {
    reap();
    platform::MutexLock lk(s_->mu);
    const std::uint64_t id = s_->next_id++;
    // The thread shares the bookkeeping, not the group: its work may drop the group's last owner.
    s_->threads.emplace(id, std::thread([s = s_, id, f = std::move(f)]() mutable {
                          f();
                          // The work's captures go before the thread counts as ended: one whose destructor
                          // blocks would otherwise block the next `spawn`, which joins ended threads.
                          f = nullptr;
                          platform::MutexLock done_lk(s->mu);
                          s->ended.push_back(id);
                        }));
  }

  // Threads spawned and not yet joined.
  std::size_t size() const {
    platform::MutexLock lk(s_->mu);
    return s_->threads.size();
  }
  // Threads still running.
  std::size_t running() const {
    platform::MutexLock lk(s_->mu);
    return s_->threads.size() - s_->ended.size();
  }

  // Joins every thread that has returned.
  void reap() {
    std::vector<std::thread> finished;
    {
      platform::MutexLock lk(s_->mu);
      for (std::uint64_t id : s_->ended) {
        auto it = s_->threads.find(id);
        if (it == s_->threads.end()) continue;  // taken by join_all
        finished.push_back(std::move(it->second));
        s_->threads.erase(it);
      }
      s_->ended.clear();
    }
    for (std::thread& t : finished) join_or_adopt(t);
  }

  // Waits for every thread, including ones spawned by the work being waited for. Called from one of the
  // group's own threads (whose work held the group's last owner), that thread is adopted instead.
  void join_all() {
    for (;;) {
      std::unordered_map<std::uint64_t, std::thread> all;
      {
        platform::MutexLock lk(s_->mu);
        if (s_->threads.empty()) return;
        all.swap(s_->threads);
      }
      for (auto& [id, t] : all) join_or_adopt(t);
      platform::MutexLock lk(s_->mu);
      std::erase_if(s_->ended, [&](std::uint64_t id) { return all.count(id) != 0; });
    }
  }

 private:
  struct State {
    platform::Mutex mu;
    std::unordered_map<std::uint64_t, std::thread> threads GUARDED_BY(mu);
    std::deque<std::uint64_t> ended GUARDED_BY(mu);
    std::uint64_t next_id GUARDED_BY(mu) = 0;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// Starts `f` on a thread whose only owner is itself, for work whose end is decided by whoever holds the
// other side of what it waits on: when it returns it is adopted and joined, as above.
inline void spawn_self_owned(std::function<void()> f) {
  auto group = std::make_shared<ThreadGroup>();
  group->spawn([group, f = std::move(f)] { f(); });
}

}  // namespace platform::runtime
