/*
 * Declares the stored affine constants S (one entry per word value), Q and R.
 */
#pragma once
#include <array>

#include "corvantile/domains.hpp"

namespace corvantile::generated {
extern const std::array<StoredAffine, kWordCount> kS;
extern const std::array<StoredAffine, 3> kQ;
extern const std::array<StoredAffine, 2> kR;
}  // namespace corvantile::generated
