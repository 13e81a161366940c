/*
 * Planted case: table, guarded by table_mu, is written under mu.
 */
#include "counter.hpp"

void planted(Counter& c) {
  platform::MutexLock lock(c.mu);
  c.table = 3;
}
