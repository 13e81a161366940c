#pragma once
// Why a number written as text was refused, in the usual integer-parse words. Readers differ in what
// they accept (base, sign, width); they share these kinds so every refusal reads the same.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace platform {

namespace integer_text_error {
struct Empty {
  static constexpr std::string_view kName = "Empty";
  std::string message() const { return "cannot parse integer from empty string"; }
};
// A character that is not a digit of the reader's base, or a sign with nothing after it.
struct InvalidDigit {
  static constexpr std::string_view kName = "InvalidDigit";
  std::string message() const { return "invalid digit found in string"; }
};
struct TooLarge {
  static constexpr std::string_view kName = "TooLarge";
  std::string message() const { return "number too large to fit in target type"; }
};
}  // namespace integer_text_error

using IntegerTextError =
    ErrorKinds<integer_text_error::Empty, integer_text_error::InvalidDigit, integer_text_error::TooLarge>;

}  // namespace platform
