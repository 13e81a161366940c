#pragma once
// The Velmont generators: the six Pedersen segment generators and the six fixed generators, each the
// find_group_hash of its message and personalisation. They are pinned as encodings in
// generators_data.hpp (written by tools/velmont_generators_gen.cpp) and decoded once.
#include <array>

#include "ternak/point.hpp"

namespace velmont_crypto {

inline constexpr std::size_t kPedersenGeneratorCount = 6;

const std::array<ternak::SubgroupPoint, kPedersenGeneratorCount>& pedersen_generators();

const ternak::SubgroupPoint& gen_spending_key();             // "Dravo_G_", empty message
const ternak::SubgroupPoint& gen_proof_key();                // "Dravo_H_", empty message
const ternak::SubgroupPoint& gen_note_commit_randomness();   // "Dravo_PH", "r"
const ternak::SubgroupPoint& gen_nullifier_position();       // "Dravo_J_", empty message
const ternak::SubgroupPoint& gen_value_commit_value();       // "Dravo_cv", "v"
const ternak::SubgroupPoint& gen_value_commit_randomness();  // "Dravo_cv", "r"

}  // namespace velmont_crypto
