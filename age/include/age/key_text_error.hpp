#pragma once
// Why a recipient or identity written as text is refused: one struct per kind. `message()` is the text the
// parsers have always given.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace age {

namespace key_text_error {
struct InvalidBech32 {
  static constexpr std::string_view kName = "InvalidBech32";
  std::string message() const { return "invalid Bech32 encoding"; }
};
// A native key whose human-readable part names another kind of key.
struct IncorrectHrp {
  static constexpr std::string_view kName = "IncorrectHrp";
  std::string message() const { return "incorrect HRP"; }
};
// A plugin key whose human-readable part lacks the plugin prefix or, for an identity, its closing dash.
struct InvalidHrp {
  static constexpr std::string_view kName = "InvalidHrp";
  std::string message() const { return "invalid HRP"; }
};
struct InvalidPluginName {
  static constexpr std::string_view kName = "InvalidPluginName";
  std::string message() const { return "invalid plugin name"; }
};
struct IncorrectPubkeyLength {
  static constexpr std::string_view kName = "IncorrectPubkeyLength";
  std::string message() const { return "incorrect pubkey length"; }
};
struct IncorrectIdentityLength {
  static constexpr std::string_view kName = "IncorrectIdentityLength";
  std::string message() const { return "incorrect identity length"; }
};
struct InvalidSec1 {
  static constexpr std::string_view kName = "InvalidSec1";
  std::string message() const { return "invalid SEC-1 encoding"; }
};
struct UncompressedSec1 {
  static constexpr std::string_view kName = "UncompressedSec1";
  std::string message() const { return "not a compressed SEC-1 encoding"; }
};
struct InvalidP256Point {
  static constexpr std::string_view kName = "InvalidP256Point";
  std::string message() const { return "invalid P-256 point"; }
};
// A hybrid recipient of the wrong length, or whose point or encapsulation key is invalid.
struct InvalidRecipient {
  static constexpr std::string_view kName = "InvalidRecipient";
  std::string message() const { return "invalid recipient"; }
};
}  // namespace key_text_error

using KeyTextError =
    platform::ErrorKinds<key_text_error::InvalidBech32, key_text_error::IncorrectHrp, key_text_error::InvalidHrp,
                         key_text_error::InvalidPluginName, key_text_error::IncorrectPubkeyLength,
                         key_text_error::IncorrectIdentityLength, key_text_error::InvalidSec1,
                         key_text_error::UncompressedSec1, key_text_error::InvalidP256Point,
                         key_text_error::InvalidRecipient>;

}  // namespace age
