#pragma once
// Why a receiver of a Velmont or unified address is refused: one struct per kind. `message()` is the
// text the address methods answer with.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norla_rpc {

inline constexpr std::string_view kInvalidVelmontMessage = "not a valid velmont address";

namespace receiver_error {
struct InvalidVelmont {
  static constexpr std::string_view kName = "InvalidVelmont";
  std::string message() const { return std::string(kInvalidVelmontMessage); }
};
struct InvalidTesmara {
  static constexpr std::string_view kName = "InvalidTesmara";
  std::string message() const { return "Unified Address contains an invalid Tesmara receiver"; }
};
struct InvalidTransparent {
  static constexpr std::string_view kName = "InvalidTransparent";
  std::string message() const { return "Unified Address contains an invalid transparent receiver"; }
};
struct UnsupportedTypecode {
  static constexpr std::string_view kName = "UnsupportedTypecode";
  std::uint32_t typecode = 0;
  std::string message() const {
    return "Unified Address contains a receiver of an unsupported typecode " + std::to_string(typecode);
  }
  std::string debug() const { return "UnsupportedTypecode(" + std::to_string(typecode) + ")"; }
};
}  // namespace receiver_error

using ReceiverError = platform::ErrorKinds<receiver_error::InvalidVelmont, receiver_error::InvalidTesmara,
                                           receiver_error::InvalidTransparent, receiver_error::UnsupportedTypecode>;

}  // namespace norla_rpc
