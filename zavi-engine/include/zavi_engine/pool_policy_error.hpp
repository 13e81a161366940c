#pragma once
// Why the private pool's policy check of a request refuses: its own header, so that the gate in front of
// the private modes and the private payment both keep it whole.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"
#include "zavi_engine/hex_fields.hpp"

namespace zavi_engine {

namespace pool_policy_error {
// Below the pool's activation, or another pool policy id than the pool's.
struct Changed {
  static constexpr std::string_view kName = "Changed";
  std::string message() const { return "BTC private pool is inactive or its policy changed"; }
};
struct Missing {
  static constexpr std::string_view kName = "Missing";
  std::string message() const { return "missing BTC private pool policy"; }
};
struct PolicyId {
  static constexpr std::string_view kName = "PolicyId";
  HexFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "PolicyId(" + error.debug() + ")"; }
};
struct Zero {
  static constexpr std::string_view kName = "Zero";
  std::string message() const { return "unexpected zero field"; }
};
}  // namespace pool_policy_error
using PoolPolicyError = platform::ErrorKinds<pool_policy_error::Changed, pool_policy_error::Missing,
                                             pool_policy_error::PolicyId, pool_policy_error::Zero>;

}  // namespace zavi_engine
