#pragma once
// The typed refusals of deposit-right commitments and the deposit key schedule.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace brelm_zavi {

namespace deposit_field_error {
// An amount of zero or above the Bitcoin supply.
struct InvalidAmount {
  static constexpr std::string_view kName = "InvalidAmount";
  std::string message() const { return "invalid deposit-right amount"; }
};
// A field or nonce outside the base field.
struct NoncanonicalField {
  static constexpr std::string_view kName = "NoncanonicalField";
  std::string message() const { return "noncanonical deposit-right field"; }
};
struct ZeroSecret {
  static constexpr std::string_view kName = "ZeroSecret";
  std::string message() const { return "zero deposit-right secret"; }
};
// Every derivation counter reduced to zero.
struct NoNonzeroSecret {
  static constexpr std::string_view kName = "NoNonzeroSecret";
  std::string message() const { return "failed to derive a nonzero deposit secret"; }
};
}  // namespace deposit_field_error

// What deposit-right commitments and the deposit key schedule refuse.
using DepositFieldError =
    platform::ErrorKinds<deposit_field_error::InvalidAmount, deposit_field_error::NoncanonicalField,
                         deposit_field_error::ZeroSecret, deposit_field_error::NoNonzeroSecret>;

}  // namespace brelm_zavi
