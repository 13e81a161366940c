#pragma once
// The outcome of one block download and verification, how the syncer judges a failure (restart the
// attempt, queue the block again, report the peer), and why a sync attempt ended.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norlad/components/sync/neighbours.hpp"

namespace norlad::components::sync {

// The classes of a block verifier router error that the syncer's decisions use. The router's adapter sets
// them from the router's concrete error types (the checkpoint and full-verification errors and the state's
// commit errors inside them); a class holds when any of its shapes matched.
enum class VerifyClass : std::uint16_t {
  AlreadyVerified = 1u << 0,
  AuthCommitment = 1u << 1,
  Utxo = 1u << 2,
  BodyMismatch = 1u << 3,
  QueueFull = 1u << 4,
  ContentRejection = 1u << 5,
  RetryableRejection = 1u << 6,
};

// A block verifier router error, as the syncer sees it.
struct RouterFailure {
  std::string message;
  std::string debug;
  std::uint16_t classes = 0;            // VerifyClass bits
  std::uint32_t misbehaviour_score = 0;  // 0 or 100; 0 sends no report
  bool genuine_fault = false;            // counts against an early-relaying peer

  bool is(VerifyClass c) const noexcept { return (classes & static_cast<std::uint16_t>(c)) != 0; }
  RouterFailure& with(VerifyClass c) {
    classes = static_cast<std::uint16_t>(classes | static_cast<std::uint16_t>(c));
    return *this;
  }
};

// The verifier's block error that the early body check builds: display text and debug text.
struct BodyError {
  std::string message;
  std::string debug;
};

struct BlockDownloadVerifyError {
  enum class Kind : std::uint8_t {
    NetworkServiceError,
    VerifierServiceError,
    DuplicateBlockQueuedForDownload,
    AlreadyRejected,
    DownloadFailed,
    DownloadTimedOut,
    AboveLookaheadHeightLimit,
    BehindTipHeightLimit,
    InvalidHeight,
    BodyHeaderMismatch,
    Invalid,
    ValidationRequestError,
    CancelledDuringDownload,
    CancelledAwaitingVerifierReadiness,
    CancelledDuringVerification,
    Timeout,
    GenesisTimeout,
  };
  Kind kind = Kind::Timeout;
  BlockHash hash;
  Height height;
  std::optional<PeerSocketAddr> advertiser_addr;
  BoxedError error;             // the service errors, DownloadFailed, ValidationRequestError
  RouterFailure router;         // Invalid
  BodyError body;               // BodyHeaderMismatch

  static BlockDownloadVerifyError network_service(BoxedError e);
  static BlockDownloadVerifyError verifier_service(BoxedError e);
  static BlockDownloadVerifyError duplicate_queued(const BlockHash& h);
  static BlockDownloadVerifyError already_rejected(const BlockHash& h);
  static BlockDownloadVerifyError download_failed(BoxedError e, const BlockHash& h);
  static BlockDownloadVerifyError download_timed_out(const BlockHash& h);
  static BlockDownloadVerifyError above_lookahead(Height height, const BlockHash& h);
  static BlockDownloadVerifyError behind_tip(Height height, const BlockHash& h, std::optional<PeerSocketAddr> advertiser);
  static BlockDownloadVerifyError invalid_height(const BlockHash& h, std::optional<PeerSocketAddr> advertiser);
  static BlockDownloadVerifyError body_header_mismatch(BodyError e, const BlockHash& h,
                                                       std::optional<PeerSocketAddr> advertiser);
  static BlockDownloadVerifyError invalid(RouterFailure e, Height height, const BlockHash& h,
                                          std::optional<PeerSocketAddr> advertiser);
  static BlockDownloadVerifyError validation_request(BoxedError e, Height height, const BlockHash& h);
  static BlockDownloadVerifyError cancelled_during_download(const BlockHash& h);
  static BlockDownloadVerifyError cancelled_awaiting_verifier(Height height, const BlockHash& h);
  static BlockDownloadVerifyError cancelled_during_verification(Height height, const BlockHash& h);
  static BlockDownloadVerifyError timeout();
  static BlockDownloadVerifyError genesis_timeout();

  // The display message.
  std::string message() const;
  // The derived debug form: the variant name with its named fields.
  std::string debug() const;
  // The metric and log label.
  std::string_view kind_label() const;
  // Whether the error names a block hash (every variant but the service errors and the two time-outs).
  bool has_hash() const noexcept;
};

// Whether the error must end the current sync attempt; logs the restarting ones.
bool should_restart_sync(const BlockDownloadVerifyError& e);
// Counts the error under "sync.block.error.count" with its kind.
void record_block_error(const BlockDownloadVerifyError& e);
// Whether another peer may serve the block successfully, so it is worth queueing again.
bool is_retryable(const BlockDownloadVerifyError& e);

enum class RestartReason : std::uint8_t {
  ExhaustedTips = 0,
  ObtainTipsTimeout = 1,
  ObtainTipsError = 2,
  ExtendTipsError = 3,
  SyncStepTimeout = 4,
  BlockError = 5,
};
// "exhausted_tips", ...
std::string_view restart_reason_label(RestartReason r) noexcept;

// The failure of a sync attempt or round: the error report, an optional kind label and the reason.
struct RestartError {
  std::string report;  // the report's message followed by each cause after ": "
  std::optional<std::string> kind;
  RestartReason reason = RestartReason::BlockError;
  std::optional<BlockDownloadVerifyError> block_error;

  static RestartError of_block_error(BlockDownloadVerifyError e);
  static RestartError of_report(RestartReason reason, std::string report);
};

// An error report of a sync step: a block error (recovered by its type) or any other report.
struct StepError {
  std::optional<BlockDownloadVerifyError> block_error;
  std::string report;
  static StepError of(BlockDownloadVerifyError e) {
    auto text = e.message();
    return StepError{std::move(e), std::move(text)};
  }
  static StepError of(BoxedError e) { return StepError{std::nullopt, std::move(e.message)}; }
};

// A block error keeps its own reason and kind; anything else takes `reason`.
RestartError classify_round_error(RestartReason reason, StepError error);

}  // namespace norlad::components::sync
