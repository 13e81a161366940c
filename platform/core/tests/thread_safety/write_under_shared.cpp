/*
 * Planted case: table is written under a shared hold of table_mu.
 */
#include "counter.hpp"

void planted(Counter& c) {
  platform::SharedLock lock(c.table_mu);
  c.table = 2;
}
