/*
 * Checks a block header's Equihash solution by serializing the header and passing its leading
 * bytes, the nonce and the solution to the verifier.
 */
#include "norla_chain/work/equihash.hpp"

namespace norla_chain::work {

platform::Status<EquihashError> solution_check(const block::Solution& solution, const block::Header& header) {
  auto bytes = dravo_serialize_to_vec(header);
  if (!bytes.ok()) platform::panic("serialization into a vec can't fail");
  // Only the first POW_INPUT_LEN bytes are used as input, and the nonce is passed separately. The
  // span points into bytes, which must outlive the check.
  const std::span<const std::uint8_t> input(bytes->data(), block::Header::POW_INPUT_LEN);
  auto verdict = equihash::check_solution(EQUIHASH_N, EQUIHASH_K, input, header.nonce, solution.bytes());
  if (!verdict.ok()) return platform::err(EquihashError{verdict.error()});
  return {};
}

}  // namespace norla_chain::work
