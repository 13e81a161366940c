/*
 * Lists the refusals a spend can meet on its way from raw bytes to verified effects, grouped by
 * stage: the rights section, then the token bundle behind it, then signatures, keys and proofs.
 * Most kinds are empty structs with a literal text; BundleEncoding and DepositRight carry what a
 * lower layer reported and pass its message on without a prefix. The builder reuses the whole set
 * through btc_spend_build_error::Spend, so a changed text here also changes what a failed build
 * reports.
 */
#pragma once
// Why a BTC spend does not read or verify: one struct per kind. `message()` is the display text that the
// node's rejections and the session engine's refusals carry, so every text is fixed.
#include <string>
#include <string_view>

#include "brelm_token_primitives/deposit_right_error.hpp"
#include "platform/error_kinds.hpp"

namespace brelm_token_primitives {

namespace btc_spend_error {
// Reading the rights section.
struct OversizedSpend {
  // The cap is kMaxBtcSpendSize, 32768 bytes.
  static constexpr std::string_view kName = "OversizedSpend";
  std::string message() const { return "oversized BTC spend"; }
};
// A rights section starts with the marker 0xF9 and a count, the 2 in btc_rights_section_size;
// bytes that end right after the marker have no count to read.
struct MissingRightCount {
  static constexpr std::string_view kName = "MissingRightCount";
  std::string message() const { return "missing BTC right count"; }
};
struct InvalidRightCount {
  static constexpr std::string_view kName = "InvalidRightCount";
  std::string message() const { return "invalid BTC right count"; }
};
// The count fixes the section's length in advance: two rights need 2 + 2 * kBtcSpendRightSize
// bytes before the bundle starts.
struct TruncatedRights {
  static constexpr std::string_view kName = "TruncatedRights";
  std::string message() const { return "truncated BTC spend rights"; }
};
// Covers two causes, a repeated right and a noncanonical one, and the text names both because the
// kind does not say which applied.
struct NoncanonicalRight {
  static constexpr std::string_view kName = "NoncanonicalRight";
  std::string message() const { return "duplicate or noncanonical BTC spend right"; }
};
// Reading the token bundle.
struct InvalidActionCount {
  static constexpr std::string_view kName = "InvalidActionCount";
  std::string message() const { return "invalid token action count"; }
};
// The action count determines the exact size, so a bundle of two actions has to be 2 * 3156 + 2829
// = 9141 bytes, neither more nor less.
struct NoncanonicalBundleSize {
  static constexpr std::string_view kName = "NoncanonicalBundleSize";
  std::string message() const { return "noncanonical token bundle size"; }
};
// The bundle reader's own refusal, as its text.
struct BundleEncoding {
  static constexpr std::string_view kName = "BundleEncoding";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "BundleEncoding(\"" + text + "\")"; }
};
struct EmptyBundle {
  static constexpr std::string_view kName = "EmptyBundle";
  std::string message() const { return "empty token bundle"; }
};
struct UnexpectedBundleShape {
  static constexpr std::string_view kName = "UnexpectedBundleShape";
  std::string message() const { return "unexpected token bundle flags, version or trailing data"; }
};
// Concerns repeats inside one bundle, where the same note would be spent twice. Whether a
// nullifier was already spent on chain is a state rule left to the caller.
struct DuplicateNullifier {
  static constexpr std::string_view kName = "DuplicateNullifier";
  std::string message() const { return "duplicate token nullifier"; }
};
// Verifying.
struct NoTransactionIdDigest {
  // The signature hash covers the version-6 digest, so without one there is no message to check
  // signatures against. This is a refusal of the bundle's form, not a failed signature.
  static constexpr std::string_view kName = "NoTransactionIdDigest";
  std::string message() const { return "Harvenel bundles have a transaction-id digest only in the version-6 form"; }
};
struct InvalidSpendSignature {
  static constexpr std::string_view kName = "InvalidSpendSignature";
  std::string message() const { return "invalid token spend signature"; }
};
struct InvalidBindingSignature {
  static constexpr std::string_view kName = "InvalidBindingSignature";
  std::string message() const { return "invalid token binding signature"; }
};
// verify_token_bundle_auth checks the proof last, so this kind from that function means the spend
// signatures and the binding signature have already passed.
struct InvalidProof {
  static constexpr std::string_view kName = "InvalidProof";
  std::string message() const { return "invalid token Vird2 proof"; }
};
// Arises while combined_binding_key adds the rights' commitments to the bundle's key, before the
// binding signature is checked.
struct InvalidValueCommitment {
  static constexpr std::string_view kName = "InvalidValueCommitment";
  std::string message() const { return "invalid BTC value commitment"; }
};
// Kept apart from InvalidBindingKey because the sum is a proper point here. The secret behind the
// identity is zero, which anyone knows, so a signature under it would prove nothing about balance.
struct IdentityBindingKey {
  static constexpr std::string_view kName = "IdentityBindingKey";
  std::string message() const { return "identity BTC binding key"; }
};
struct InvalidBindingKey {
  static constexpr std::string_view kName = "InvalidBindingKey";
  std::string message() const { return "invalid BTC binding key"; }
};
// A right's public values or proof refused: the deposit-right error is the spend's.
struct DepositRight {
  static constexpr std::string_view kName = "DepositRight";
  DepositRightError error;
  // The text does not show that a right caused the refusal; debug() does.
  std::string message() const { return error.message(); }
  std::string debug() const { return "DepositRight(" + error.debug() + ")"; }
};
}  // namespace btc_spend_error

using BtcSpendError = platform::ErrorKinds<
    btc_spend_error::OversizedSpend, btc_spend_error::MissingRightCount, btc_spend_error::InvalidRightCount,
    btc_spend_error::TruncatedRights, btc_spend_error::NoncanonicalRight, btc_spend_error::InvalidActionCount,
    btc_spend_error::NoncanonicalBundleSize, btc_spend_error::BundleEncoding, btc_spend_error::EmptyBundle,
    btc_spend_error::UnexpectedBundleShape, btc_spend_error::DuplicateNullifier, btc_spend_error::NoTransactionIdDigest,
    btc_spend_error::InvalidSpendSignature, btc_spend_error::InvalidBindingSignature, btc_spend_error::InvalidProof,
    btc_spend_error::InvalidValueCommitment, btc_spend_error::IdentityBindingKey, btc_spend_error::InvalidBindingKey,
    btc_spend_error::DepositRight>;

}  // namespace brelm_token_primitives
