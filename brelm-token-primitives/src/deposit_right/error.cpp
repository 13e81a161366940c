/*
 * Turns a deposit-right error into text for people to read, with a fixed string for nearly every
 * listed kind.
 */
#include "brelm_token_primitives/deposit_right_error.hpp"

namespace brelm_token_primitives {

std::string DepositRightError::message() const {
  using K = Kind;
  switch (kind) {
    case K::NoncanonicalField: return "noncanonical deposit-right field";
    case K::ZeroSecret: return "zero deposit-right secret";
    case K::InvalidAmount: return "invalid deposit-right amount";
    case K::NoncanonicalValueBlind: return "noncanonical deposit-right value blind";
    case K::InvalidValueCommitment: return "invalid deposit-right value commitment";
    case K::IdentityCommitment: return "identity deposit-right commitment";
    case K::InvalidProofSize: return "invalid deposit-right proof size";
    case K::InvalidProof: return "invalid deposit-right proof";
    case K::TrailingProofBytes: return "trailing deposit-right proof bytes";
    // Passes on text stored when the error was made, such as the proof system's own message when
    // key generation fails.
    case K::Keys: return detail;
  }
  // Reached by a kind that has no case above.
  return "unknown deposit-right error";
}

}  // namespace brelm_token_primitives
