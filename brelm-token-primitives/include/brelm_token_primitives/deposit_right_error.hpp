#pragma once
// Why deposit-right values or a deposit-right proof are refused. `message()` is the display text, which a
// refused BTC spend carries as its own, so every text is fixed; callers branch on `kind`.
#include <cstdint>
#include <string>
#include <utility>

namespace brelm_token_primitives {

struct DepositRightError {
  enum class Kind : std::uint8_t {
    NoncanonicalField,       // "noncanonical deposit-right field"
    ZeroSecret,              // "zero deposit-right secret"
    InvalidAmount,           // "invalid deposit-right amount"
    NoncanonicalValueBlind,  // "noncanonical deposit-right value blind"
    InvalidValueCommitment,  // "invalid deposit-right value commitment"
    IdentityCommitment,      // "identity deposit-right commitment"
    InvalidProofSize,        // "invalid deposit-right proof size"
    InvalidProof,            // "invalid deposit-right proof"
    TrailingProofBytes,      // "trailing deposit-right proof bytes"
    Keys,                    // the verifying key could not be built: its text, in `detail`
  };
  Kind kind = Kind::NoncanonicalField;
  std::string detail;  // Keys only

  static DepositRightError of(Kind k) { return {k, {}}; }
  static DepositRightError keys(std::string text) { return {Kind::Keys, std::move(text)}; }

  std::string message() const;
  friend bool operator==(const DepositRightError&, const DepositRightError&) = default;
};

}  // namespace brelm_token_primitives
