#pragma once
// Why an embedded Velmont verifying key is refused: `which` is "spend" or "output". A build whose keys do
// not decode cannot verify Velmont proofs, so start-up stops with this text.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norlad::commands::velmont_keys {

namespace velmont_key_error {
// The key reader refused the bytes; `cause` is its text.
struct Malformed {
  static constexpr std::string_view kName = "Malformed";
  std::string which;
  std::string cause;
  std::string message() const { return "the embedded Velmont " + which + " key: " + cause; }
  std::string debug() const { return "Malformed { which: \"" + which + "\", cause: \"" + cause + "\" }"; }
};
struct TrailingBytes {
  static constexpr std::string_view kName = "TrailingBytes";
  std::string which;
  std::string message() const { return "the embedded Velmont " + which + " key has trailing bytes"; }
  std::string debug() const { return "TrailingBytes { which: \"" + which + "\" }"; }
};
}  // namespace velmont_key_error

using VelmontKeyError = platform::ErrorKinds<velmont_key_error::Malformed, velmont_key_error::TrailingBytes>;

}  // namespace norlad::commands::velmont_keys
