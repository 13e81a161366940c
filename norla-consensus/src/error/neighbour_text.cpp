/*
 * Produces display text for transaction download failures and chain-tip follower errors, and debug
 * text for signatures and verification keys given as raw 32-byte arrays.
 */
#include "norla_consensus/error/neighbour_text.hpp"

#include "platform/hex.hpp"

namespace norla_consensus {

std::string TransactionDownloadVerifyError::message() const {
  // Computed before the switch because three kinds append it; a missing error gives an empty
  // suffix. Invalid reads its detail from the separate invalid field instead.
  const std::string inner = error ? error->message() : std::string();
  switch (kind) {
    case Kind::InState: return "transaction is already in state";
    case Kind::StateError: return "error in state service: " + inner;
    case Kind::DownloadFailed: return "error downloading transaction: " + inner;
    case Kind::Cancelled: return "transaction download / verification was cancelled";
    case Kind::Invalid:
      return "transaction did not pass consensus validation: " + (invalid ? invalid->message() : std::string());
    case Kind::NonStandard: return "transaction is non-standard: " + inner;
  }
  return {};
}

// Returns string literals, so the caller has nothing to free and the pointer stays valid for the
// whole run.
const char* tip_follower_error_message(TipFollowerError e) noexcept {
  switch (e) {
    case TipFollowerError::ChainTipClosed: return "chain tip sender was dropped";
    case TipFollowerError::SyncStatusClosed: return "sync status sender was dropped";
    case TipFollowerError::PermanentPeerSetFailure: return "permanent peer set failure";
  }
  return "";
}

std::string reddsa_signature_debug(const std::array<std::uint8_t, 32>& r, const std::array<std::uint8_t, 32>& s) {
  return "Signature { r_bytes: \"" + platform::hex_encode(r) + "\", s_bytes: \"" + platform::hex_encode(s) + "\" }";
}
std::string reddsa_verification_key_bytes_debug(const std::array<std::uint8_t, 32>& bytes) {
  return "VerificationKeyBytes { bytes: \"" + platform::hex_encode(bytes) + "\" }";
}
std::string reddsa_verification_key_debug(const std::array<std::uint8_t, 32>& bytes) {
  // Nests the bytes form, so the result reads VerificationKey(VerificationKeyBytes { bytes: "..."
  // }) and follows any change made to that helper.
  return "VerificationKey(" + reddsa_verification_key_bytes_debug(bytes) + ")";
}

}  // namespace norla_consensus
