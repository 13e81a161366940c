#pragma once
// The parts of compact-relay screening that need no other service: the structural check of a compact
// candidate with its running size estimate, and the byte limit of the transactions found for it.
#include <cstdint>
#include <string>
#include <vector>

#include "norla_network/protocol/external/compact.hpp"
#include "norlad/components/inbound/compact_error.hpp"
#include "norlad/components/inbound/neighbours.hpp"

namespace norlad::components::inbound::compact {

// A candidate with this many slots or more cannot be a block.
inline constexpr std::uint64_t COMPACT_SLOT_LIMIT = 37'038;
inline constexpr std::uint64_t COMPACT_BYTE_LIMIT = 2'000'000;
// The smallest transaction a short id can stand for.
inline constexpr std::uint64_t SHORT_ID_TRANSACTION_BYTES = 54;

// Fails with the rule that is broken: slot count, prefilled coinbase at slot 0, later prefilled slots strictly
// increasing and never a coinbase, and the size estimate within the block byte limit.
[[nodiscard]] platform::Status<CandidateStructureError> check_candidate_structure(const norla_network::CompactBlock& candidate);

// The sum of the transactions' sizes, saturating; above the byte limit the candidates are refused.
[[nodiscard]] platform::Status<CandidatesSizeError> check_candidates_size(const std::vector<UnminedTx>& txs);

}  // namespace norlad::components::inbound::compact
