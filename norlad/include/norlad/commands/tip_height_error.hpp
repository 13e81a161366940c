#pragma once
// Why `tip-height` found no height: the state could not be opened (`cause` is the state's own text), or
// it holds no block.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norlad::commands {

namespace tip_height_error {
struct StateOpen {
  static constexpr std::string_view kName = "StateOpen";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "StateOpen(\"" + cause + "\")"; }
};
struct NoChainTip {
  static constexpr std::string_view kName = "NoChainTip";
  std::string message() const { return "State directory doesn't have a chain tip block"; }
};
}  // namespace tip_height_error

using TipHeightError = platform::ErrorKinds<tip_height_error::StateOpen, tip_height_error::NoChainTip>;

}  // namespace norlad::commands
