#pragma once
// Why the tool refuses a compact target, a header or its nonce seed: one struct per kind. `message()` is the
// line the tool prints after its name.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace brelm_equihash {

// "description (os error N)" for an operating-system error number.
std::string os_error_text(int err);

namespace compact_target_error {
struct Negative {
  static constexpr std::string_view kName = "Negative";
  std::string message() const { return "negative compact target"; }
};
struct Overflow {
  static constexpr std::string_view kName = "Overflow";
  std::string message() const { return "compact target exceeds 256 bits"; }
};
struct Zero {
  static constexpr std::string_view kName = "Zero";
  std::string message() const { return "zero compact target"; }
};
}  // namespace compact_target_error

using CompactTargetError =
    platform::ErrorKinds<compact_target_error::Negative, compact_target_error::Overflow, compact_target_error::Zero>;

namespace header_check_error {
// Not 1487 bytes, or without the solution's length prefix.
struct NotCanonical {
  static constexpr std::string_view kName = "NotCanonical";
  std::string message() const { return "expected a canonical 1487-byte Equihash 200,9 header"; }
};
// `detail` is the verifier's text.
struct InvalidSolution {
  static constexpr std::string_view kName = "InvalidSolution";
  std::string detail;
  std::string message() const { return "invalid Equihash solution: " + detail; }
  std::string debug() const { return "InvalidSolution(\"" + detail + "\")"; }
};
// The header's own compact target is refused.
struct Target {
  static constexpr std::string_view kName = "Target";
  CompactTargetError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Target(" + error.debug() + ")"; }
};
struct AboveTarget {
  static constexpr std::string_view kName = "AboveTarget";
  std::string message() const { return "header hash exceeds its target"; }
};
}  // namespace header_check_error

using HeaderCheckError =
    platform::ErrorKinds<header_check_error::NotCanonical, header_check_error::InvalidSolution,
                         header_check_error::Target, header_check_error::AboveTarget>;

namespace seed_read_error {
struct Os {
  static constexpr std::string_view kName = "Os";
  int code = 0;
  std::string message() const { return os_error_text(code); }
  std::string debug() const { return "Os { code: " + std::to_string(code) + " }"; }
};
// The source ended before 32 bytes.
struct ShortRead {
  static constexpr std::string_view kName = "ShortRead";
  std::string message() const { return "failed to fill whole buffer"; }
};
}  // namespace seed_read_error

using SeedReadError = platform::ErrorKinds<seed_read_error::Os, seed_read_error::ShortRead>;

}  // namespace brelm_equihash
