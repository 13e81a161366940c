#pragma once
// Lock annotations that clang's -Wthread-safety checks (scripts/check-thread-safety); under GCC they expand
// to nothing. libstdc++'s std::mutex carries no capability attributes, so annotated members use the thin
// wrappers below: same interface as the std types, so std::condition_variable_any and the std lock types
// still work with them, and no state beyond the wrapped mutex.
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define PLATFORM_TSA(x) __attribute__((x))
#else
#define PLATFORM_TSA(x)
#endif

// gRPC's absl defines some of these names with the same attributes; ours replace them.
#undef GUARDED_BY
#undef PT_GUARDED_BY
#undef NO_THREAD_SAFETY_ANALYSIS
#define CAPABILITY(x) PLATFORM_TSA(capability(x))
#define SCOPED_CAPABILITY PLATFORM_TSA(scoped_lockable)
#define GUARDED_BY(x) PLATFORM_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) PLATFORM_TSA(pt_guarded_by(x))
#define REQUIRES(...) PLATFORM_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) PLATFORM_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) PLATFORM_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) PLATFORM_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) PLATFORM_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) PLATFORM_TSA(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) PLATFORM_TSA(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PLATFORM_TSA(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) PLATFORM_TSA(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) PLATFORM_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) PLATFORM_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) PLATFORM_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS PLATFORM_TSA(no_thread_safety_analysis)

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

  // For code that needs the std type itself (std::condition_variable).
  std::mutex& native() RETURN_CAPABILITY(this) { return m_; }

 private:
  std::mutex m_;
};

class CAPABILITY("shared_mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
  void lock_shared() ACQUIRE_SHARED() { m_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { m_.unlock_shared(); }
  bool try_lock_shared() TRY_ACQUIRE_SHARED(true) { return m_.try_lock_shared(); }

 private:
  std::shared_mutex m_;
};

// Holds an exclusive lock for its scope; the analysis knows which capability it holds.
template <class M>
class SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~BasicMutexLock() RELEASE() { m_.unlock(); }
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

 private:
  M& m_;
};

using MutexLock = BasicMutexLock<Mutex>;
using WriterLock = BasicMutexLock<SharedMutex>;

// Holds a shared lock for its scope.
class SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& m) ACQUIRE_SHARED(m) : m_(m) { m_.lock_shared(); }
  ~SharedLock() RELEASE() { m_.unlock_shared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& m_;
};

// An exclusive lock that can be released and taken again in its scope, and that
// std::condition_variable_any can wait on (it has lock()/unlock()).
class SCOPED_CAPABILITY UniqueMutexLock {
 public:
  explicit UniqueMutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~UniqueMutexLock() RELEASE() {
    if (owns_) m_.unlock();
  }
  UniqueMutexLock(const UniqueMutexLock&) = delete;
  UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;

  void lock() ACQUIRE() {
    m_.lock();
    owns_ = true;
  }
  void unlock() RELEASE() {
    owns_ = false;
    m_.unlock();
  }

 private:
  Mutex& m_;
  bool owns_ = true;
};

}  // namespace platform
