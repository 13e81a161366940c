#pragma once
// Equihash solution check: the one routine behind the tool's verify and the node's header check.
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "equihash/blake2b.hpp"
#include "equihash/solver.hpp"
#include "platform/result.hpp"

namespace equihash {

enum class SolutionErrorKind { BadParameters, NoCollision, WrongOrder, RepeatedIndex, NonZeroRoot };

struct SolutionError {
  SolutionErrorKind kind = SolutionErrorKind::BadParameters;
  // The kind's text alone, e.g. "duplicate indices".
  const char* kind_text() const;
  // "Invalid solution: " followed by the kind's text.
  std::string message() const;
  friend bool operator==(const SolutionError&, const SolutionError&) = default;
};

// Checks a minimal-form solution for parameters (n, k) against the input and nonce.
[[nodiscard]] platform::Status<SolutionError> check_solution(std::uint32_t n, std::uint32_t k,
                                                             std::span<const std::uint8_t> input,
                                                             std::span<const std::uint8_t> nonce,
                                                             std::span<const std::uint8_t> solution);

// Whether (n, k) passes check_solution's parameter test: n a multiple of 8 and at most 512, k at
// least 3 and below n, n divisible by k + 1, and n / (k + 1) in 8..=24 (the widths the bit routines
// handle).
[[nodiscard]] bool params_valid(std::uint32_t n, std::uint32_t k);

// The index list of a minimal-form solution; nothing when its length is wrong for (n, k).
// (n, k) must pass params_valid.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> minimal_to_indices(std::uint32_t n, std::uint32_t k,
                                                                          std::span<const std::uint8_t> solution);

// A node of the plain (unoptimised) collision tree check.
struct HashNode {
  std::vector<std::uint8_t> hash;
  std::vector<std::uint32_t> indices;
};

// The plain form of the tree check over one slice of the index list, node by node as written down:
// one BLAKE2b digest per leaf, unpacked hashes as byte strings, and an all-pairs distinct test.
// check_solution computes the same verdict faster; this form is kept as its reference.
// `state` is the index hash state fed with input and nonce.
[[nodiscard]] platform::Result<HashNode, SolutionError> validate_subtree(const Params& p, const Blake2bState& state,
                                                                         std::span<const std::uint32_t> indices);

}  // namespace equihash
