/*
 * Turns a spend error's kind into its display text, with two kinds taking their text from data the
 * error carries.
 */
#include "brelm_token_primitives/btc_spend_error.hpp"

namespace brelm_token_primitives {

// The switch has no default, so a compiler can warn when a new kind lacks a text; the final return
// covers values outside the enumeration.
std::string BtcSpendError::message() const {
  using K = Kind;
  switch (kind) {
    case K::OversizedSpend: return "oversized BTC spend";
    case K::MissingRightCount: return "missing BTC right count";
    case K::InvalidRightCount: return "invalid BTC right count";
    case K::TruncatedRights: return "truncated BTC spend rights";
    // The rights reader returns this kind both for a repeated nullifier and for a wrong proof
    // length.
    case K::NoncanonicalRight: return "duplicate or noncanonical BTC spend right";
    case K::InvalidActionCount: return "invalid token action count";
    case K::NoncanonicalBundleSize: return "noncanonical token bundle size";
    // The text comes from the bundle decoder, stored when the error was made.
    case K::BundleEncoding: return detail;
    case K::EmptyBundle: return "empty token bundle";
    case K::UnexpectedBundleShape: return "unexpected token bundle flags, version or trailing data";
    case K::DuplicateNullifier: return "duplicate token nullifier";
    case K::NoTransactionIdDigest: return "Harvenel bundles have a transaction-id digest only in the version-6 form";
    case K::InvalidSpendSignature: return "invalid token spend signature";
    case K::InvalidBindingSignature: return "invalid token binding signature";
    case K::InvalidProof: return "invalid token Vird2 proof";
    case K::InvalidValueCommitment: return "invalid BTC value commitment";
    case K::IdentityBindingKey: return "identity BTC binding key";
    case K::InvalidBindingKey: return "invalid BTC binding key";
    case K::DepositRight: return right.message();
  }
  return "unknown BTC spend error";
}

}  // namespace brelm_token_primitives
