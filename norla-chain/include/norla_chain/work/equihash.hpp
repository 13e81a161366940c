#pragma once
// The Equihash (200, 9) check of a header's solution.
#include <string>

#include "equihash/verify.hpp"
#include "norla_chain/block/header.hpp"

namespace norla_chain::work {

inline constexpr unsigned EQUIHASH_N = 200;
inline constexpr unsigned EQUIHASH_K = 9;

// The verifier's verdict on a header; its text is fixed whatever the verifier's reason.
struct EquihashError {
  equihash::SolutionError inner;
  std::string message() const { return "invalid equihash solution for BlockHeader"; }
};

// Verifies the solution against the header's first 108 bytes and its nonce, always with (200, 9): a 36-byte
// regression-test solution fails as a solution of the wrong length.
[[nodiscard]] platform::Status<EquihashError> solution_check(const block::Solution& solution, const block::Header& header);
[[nodiscard]] inline platform::Status<EquihashError> solution_check(const block::Header& header) {
  return solution_check(header.solution, header);
}

}  // namespace norla_chain::work
