#pragma once
// Why a text is not a canonical "brelm" shielded address: its own header, since the Brelm and the private
// payments both read their receivers with `parse_shielded_receiver`.
#include <string>
#include <string_view>

#include "brelm_token_primitives/token_key_error.hpp"
#include "platform/error_kinds.hpp"

namespace zavi_engine {

namespace shielded_receiver_error {
// Not 6 to 480 bytes starting "brelm1".
struct NotBrelm {
  static constexpr std::string_view kName = "NotBrelm";
  std::string message() const { return "expected a bRelm PoW shielded address"; }
};
// The unified container does not decode: the address library's text, so that it stays a private link.
struct Container {
  static constexpr std::string_view kName = "Container";
  std::string text;
  std::string message() const { return text; }
};
// Another network kind than Test (whose prefix is "brelm"), or another revision than 0.
struct Network {
  static constexpr std::string_view kName = "Network";
  std::string message() const { return "wrong bRelm address network or revision"; }
};
struct Receivers {
  static constexpr std::string_view kName = "Receivers";
  std::string message() const { return "expected exactly one bRelm Harvenel receiver"; }
};
// The receiver does not encode again.
struct Encoding {
  static constexpr std::string_view kName = "Encoding";
  brelm_token_primitives::TokenKeyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Encoding(" + error.debug() + ")"; }
};
// The receiver's own encoding is another text.
struct Noncanonical {
  static constexpr std::string_view kName = "Noncanonical";
  std::string message() const { return "noncanonical Brelm shielded address"; }
};
}  // namespace shielded_receiver_error
using ShieldedReceiverError =
    platform::ErrorKinds<shielded_receiver_error::NotBrelm, shielded_receiver_error::Container,
                         shielded_receiver_error::Network, shielded_receiver_error::Receivers,
                         shielded_receiver_error::Encoding, shielded_receiver_error::Noncanonical>;

}  // namespace zavi_engine
