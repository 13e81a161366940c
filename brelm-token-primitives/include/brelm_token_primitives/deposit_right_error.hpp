#pragma once
// Why deposit-right values, a witness or a deposit-right proof are refused: one struct per kind. `message()` is the
// display text, which a refused BTC spend carries as its own, so every text is fixed.
#include <string>
#include <string_view>

#include "brelm_zavi/deposit_field_error.hpp"
#include "platform/error_kinds.hpp"

namespace brelm_token_primitives {

namespace deposit_right_error {
// The value's own faults are the deposit field's kinds, whose texts a refused spend carries either way.
using NoncanonicalField = brelm_zavi::deposit_field_error::NoncanonicalField;
using ZeroSecret = brelm_zavi::deposit_field_error::ZeroSecret;
using InvalidAmount = brelm_zavi::deposit_field_error::InvalidAmount;
struct NoncanonicalValueBlind {
  static constexpr std::string_view kName = "NoncanonicalValueBlind";
  std::string message() const { return "noncanonical deposit-right value blind"; }
};
struct InvalidValueCommitment {
  static constexpr std::string_view kName = "InvalidValueCommitment";
  std::string message() const { return "invalid deposit-right value commitment"; }
};
struct IdentityCommitment {
  static constexpr std::string_view kName = "IdentityCommitment";
  std::string message() const { return "identity deposit-right commitment"; }
};
struct InvalidProofSize {
  static constexpr std::string_view kName = "InvalidProofSize";
  std::string message() const { return "invalid deposit-right proof size"; }
};
struct InvalidProof {
  static constexpr std::string_view kName = "InvalidProof";
  std::string message() const { return "invalid deposit-right proof"; }
};
struct TrailingProofBytes {
  static constexpr std::string_view kName = "TrailingProofBytes";
  std::string message() const { return "trailing deposit-right proof bytes"; }
};
// A witness's commitment blind is not a canonical scalar.
struct InvalidCommitmentBlind {
  static constexpr std::string_view kName = "InvalidCommitmentBlind";
  std::string message() const { return "invalid commitment blind"; }
};
// The proof system refused to prove: its text.
struct Prover {
  static constexpr std::string_view kName = "Prover";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "Prover(\"" + text + "\")"; }
};
// The keys could not be built: the proof system's text.
struct Keys {
  static constexpr std::string_view kName = "Keys";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "Keys(\"" + text + "\")"; }
};
}  // namespace deposit_right_error

using DepositRightError =
    platform::ErrorKinds<deposit_right_error::NoncanonicalField, deposit_right_error::ZeroSecret,
                         deposit_right_error::InvalidAmount, deposit_right_error::NoncanonicalValueBlind,
                         deposit_right_error::InvalidValueCommitment, deposit_right_error::IdentityCommitment,
                         deposit_right_error::InvalidProofSize, deposit_right_error::InvalidProof,
                         deposit_right_error::TrailingProofBytes, deposit_right_error::InvalidCommitmentBlind,
                         deposit_right_error::Prover, deposit_right_error::Keys>;

}  // namespace brelm_token_primitives
