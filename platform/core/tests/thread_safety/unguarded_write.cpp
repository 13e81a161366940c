/*
 * Planted case: value is written with no lock on mu.
 */
#include "counter.hpp"

void planted(Counter& c) { c.value = 1; }
