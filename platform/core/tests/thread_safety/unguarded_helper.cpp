/*
 * Planted case: bump_locked, which requires mu, is called without it.
 */
#include "counter.hpp"

void planted(Counter& c) { c.bump_locked(); }
