#pragma once

#include <algorithm>
#include <vector>

// The fastest of the repetitions: the least disturbed by the rest of a loaded machine.
inline double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
