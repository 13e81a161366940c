#pragma once
// Equihash solution check: the one routine behind the tool's verify and the node's header check.
#include <cstdint>
#include <span>
#include <string>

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

}  // namespace equihash
