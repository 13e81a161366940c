/*
 * Planted case: value is read after NativeUniqueLock has released mu.
 */
#include "counter.hpp"

int planted(Counter& c) {
  platform::NativeUniqueLock lock(c.mu);
  lock.unlock();
  return c.value;
}
