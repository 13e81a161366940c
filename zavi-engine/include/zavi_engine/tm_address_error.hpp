#pragma once
// Why a text is not a Brelm tm address: its own header, so that the kinds the payment errors share can
// hold it.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace zavi_engine {

// Why a text is not a Brelm tm address.
namespace tm_address_error {
// Not 35 characters starting "tm".
struct NotTm {
  static constexpr std::string_view kName = "NotTm";
  std::string message() const { return "expected a Brelm tm P2PKH address"; }
};
struct Base58Character {
  static constexpr std::string_view kName = "Base58Character";
  std::string message() const { return "invalid Base58 character"; }
};
// More than 26 bytes decoded.
struct TooLong {
  static constexpr std::string_view kName = "TooLong";
  std::string message() const { return "Base58Check text too long"; }
};
struct Checksum {
  static constexpr std::string_view kName = "Checksum";
  std::string message() const { return "invalid Base58Check checksum"; }
};
// Another prefix or length, the zero hash, or a spelling other than the hash's own.
struct Noncanonical {
  static constexpr std::string_view kName = "Noncanonical";
  std::string message() const { return "noncanonical Brelm receiver"; }
};
}  // namespace tm_address_error
using TmAddressError =
    platform::ErrorKinds<tm_address_error::NotTm, tm_address_error::Base58Character, tm_address_error::TooLong,
                         tm_address_error::Checksum, tm_address_error::Noncanonical>;

}  // namespace zavi_engine
