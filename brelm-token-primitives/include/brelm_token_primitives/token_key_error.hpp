#pragma once
// Why a token key, seed or receiver is refused: one struct per kind. `message()` is the display text
// wallets show.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace brelm_token_primitives {

namespace token_key_error {
struct WrongLength {
  static constexpr std::string_view kName = "WrongLength";
  std::string message() const { return "expected a 32-byte token key or a 64-byte bRelm Wallet seed"; }
};
struct InvalidSpendingKey {
  static constexpr std::string_view kName = "InvalidSpendingKey";
  std::string message() const { return "invalid Brelm DRP-32 spending key"; }
};
struct InvalidReceiver {
  static constexpr std::string_view kName = "InvalidReceiver";
  std::string message() const { return "invalid bRelm Harvenel receiver"; }
};
// The address encoder's refusal, as its text.
struct Address {
  static constexpr std::string_view kName = "Address";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "Address(\"" + text + "\")"; }
};
struct CodecNotInstalled {
  static constexpr std::string_view kName = "CodecNotInstalled";
  std::string message() const { return "BRELM address codec is not installed"; }
};
}  // namespace token_key_error

using TokenKeyError = platform::ErrorKinds<token_key_error::WrongLength, token_key_error::InvalidSpendingKey,
                                           token_key_error::InvalidReceiver, token_key_error::Address,
                                           token_key_error::CodecNotInstalled>;

}  // namespace brelm_token_primitives
