#pragma once
// The Velmont generators: the six Pedersen segment generators and the six fixed generators, each the
// find_group_hash of its message and personalisation. They are pinned as encodings in
// generators_data.hpp (written by tools/velmont_generators_gen.cpp) and decoded once.
#include <array>

#include "ternak/point.hpp"

namespace velmont_crypto {

inline constexpr std::size_t kPedersenGeneratorCount = 6;

const std::array<ternak::SubgroupPoint, kPedersenGeneratorCount>& PEDERSEN_GENERATORS();

const ternak::SubgroupPoint& GEN_SPENDING_KEY();             // "Dravo_G_", empty message
const ternak::SubgroupPoint& GEN_PROOF_KEY();                // "Dravo_H_", empty message
const ternak::SubgroupPoint& GEN_NOTE_COMMIT_RANDOMNESS();   // "Dravo_PH", "r"
const ternak::SubgroupPoint& GEN_NULLIFIER_POSITION();       // "Dravo_J_", empty message
const ternak::SubgroupPoint& GEN_VALUE_COMMIT_VALUE();       // "Dravo_cv", "v"
const ternak::SubgroupPoint& GEN_VALUE_COMMIT_RANDOMNESS();  // "Dravo_cv", "r"

}  // namespace velmont_crypto
