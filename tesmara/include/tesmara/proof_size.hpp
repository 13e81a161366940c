#pragma once
// The length of an action bundle's proof: fixed by the action count, so every reader and checker can
// refuse a proof of any other length before the proof system sees it.
#include <cstddef>

namespace tesmara {

// 2720 bytes for the proof's fixed part, then 2272 for each action (4992 for one action, 7264 for two).
constexpr std::size_t action_proof_size(std::size_t actions) { return 2720 + 2272 * actions; }

}  // namespace tesmara
