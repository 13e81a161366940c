/*
 * Planted case: value is read after UniqueMutexLock has released mu.
 */
#include "counter.hpp"

int planted(Counter& c) {
  platform::UniqueMutexLock lock(c.mu);
  lock.unlock();
  return c.value;
}
