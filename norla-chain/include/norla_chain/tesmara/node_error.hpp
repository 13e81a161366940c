#pragma once
// Why stored bytes are not a Tesmara tree node: one struct per kind. `message()` is the text the state's
// reader reports, so every text is fixed.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norla_chain::tesmara {

namespace node_error {
struct WrongLength {
  static constexpr std::string_view kName = "WrongLength";
  std::size_t length = 0;
  std::string message() const { return "wrong byte slice len"; }
  std::string debug() const { return "WrongLength { length: " + std::to_string(length) + " }"; }
};
// 32 bytes that are not the canonical encoding of a field element.
struct InvalidFieldElement {
  static constexpr std::string_view kName = "InvalidFieldElement";
  std::string message() const { return "invalid Moravi field element"; }
};
}  // namespace node_error

using NodeError = platform::ErrorKinds<node_error::WrongLength, node_error::InvalidFieldElement>;

}  // namespace norla_chain::tesmara
