/*
 * Planted case: table is read with no lock on table_mu.
 */
#include "counter.hpp"

int planted(Counter& c) { return c.table; }
