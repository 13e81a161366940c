#pragma once
// Printers of error and signature types that other parts of the node own: the mempool's
// download-and-verify error, the chain-tip follower's channel errors and the RedDSA debug forms.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "norla_consensus/error/box_error.hpp"
#include "norla_consensus/error/transaction_error.hpp"

namespace norla_consensus {

// The error of one mempool transaction download-and-verify task.
struct TransactionDownloadVerifyError {
  enum class Kind : std::uint8_t { InState, StateError, DownloadFailed, Cancelled, Invalid, NonStandard };
  Kind kind = Kind::Cancelled;
  std::shared_ptr<const BoxError> error;              // StateError, DownloadFailed, NonStandard
  std::shared_ptr<const TransactionError> invalid;    // Invalid
  std::string message() const;
};

// The error of the task that follows the chain tip, the sync status and the peer set.
enum class TipFollowerError : std::uint8_t { ChainTipClosed, SyncStatusClosed, PermanentPeerSetFailure };
const char* tip_follower_error_message(TipFollowerError e) noexcept;

// Debug forms of the RedDSA types.
std::string reddsa_signature_debug(const std::array<std::uint8_t, 32>& r_bytes, const std::array<std::uint8_t, 32>& s_bytes);
std::string reddsa_verification_key_bytes_debug(const std::array<std::uint8_t, 32>& bytes);
std::string reddsa_verification_key_debug(const std::array<std::uint8_t, 32>& bytes);

}  // namespace norla_consensus
