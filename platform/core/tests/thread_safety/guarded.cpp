/*
 * Uses each lock wrapper in turn and touches guarded fields only while the matching mutex is held,
 * also after a wait and after an unlock and relock.
 */
#include "counter.hpp"

int guarded_uses(Counter& c) {
  {
    platform::MutexLock lock(c.mu);
    c.bump_locked();
  }
  {
    platform::WriterLock lock(c.table_mu);
    c.table = 1;
  }
  int seen = 0;
  {
    platform::SharedLock lock(c.table_mu);
    seen += c.table;
  }
  {
    platform::NativeUniqueLock lock(c.mu);
    // From a fresh Counter the bump above makes value 1, so neither wait blocks.
    c.native_changed.wait(lock.native(), [&]() REQUIRES(c.mu) { return c.value > 0; });
    lock.unlock();
    lock.lock();
    seen += c.value;
  }
  platform::UniqueMutexLock lock(c.mu);
  c.changed.wait(lock, [&]() REQUIRES(c.mu) { return c.value > 0; });
  lock.unlock();
  lock.lock();
  return seen + c.value;
}
