#pragma once
// Why a BTC spend does not read or verify. `message()` is the display text that the node's rejections and
// the session engine's refusals carry, so every text is fixed; callers branch on `kind`.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "brelm_token_primitives/deposit_right_error.hpp"

namespace brelm_token_primitives {

struct BtcSpendError {
  enum class Kind : std::uint8_t {
    // Reading the rights section.
    OversizedSpend,      // "oversized BTC spend"
    MissingRightCount,   // "missing BTC right count"
    InvalidRightCount,   // "invalid BTC right count"
    TruncatedRights,     // "truncated BTC spend rights"
    NoncanonicalRight,   // "duplicate or noncanonical BTC spend right"
    // Reading the token bundle.
    InvalidActionCount,      // "invalid token action count"
    NoncanonicalBundleSize,  // "noncanonical token bundle size"
    BundleEncoding,          // the bundle reader's own text, in `detail`
    EmptyBundle,             // "empty token bundle"
    UnexpectedBundleShape,   // "unexpected token bundle flags, version or trailing data"
    DuplicateNullifier,      // "duplicate token nullifier"
    // Verifying.
    NoTransactionIdDigest,   // "Harvenel bundles have a transaction-id digest only in the version-6 form"
    InvalidSpendSignature,   // "invalid token spend signature"
    InvalidBindingSignature, // "invalid token binding signature"
    InvalidProof,            // "invalid token Vird2 proof"
    InvalidValueCommitment,  // "invalid BTC value commitment"
    IdentityBindingKey,      // "identity BTC binding key"
    InvalidBindingKey,       // "invalid BTC binding key"
    DepositRight,            // a right's public values or proof refused, in `right`
  };
  Kind kind = Kind::OversizedSpend;
  std::string detail;        // BundleEncoding only
  DepositRightError right;   // DepositRight only

  static BtcSpendError of(Kind k) { return {k, {}, {}}; }
  static BtcSpendError bundle_encoding(std::string text) { return {Kind::BundleEncoding, std::move(text), {}}; }
  static BtcSpendError deposit_right(DepositRightError e) { return {Kind::DepositRight, {}, std::move(e)}; }

  std::string message() const;
  friend bool operator==(const BtcSpendError&, const BtcSpendError&) = default;
};

}  // namespace brelm_token_primitives
