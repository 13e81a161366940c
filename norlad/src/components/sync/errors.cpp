/*
 * Builds the errors of block download and verification, turns them into text and metric labels,
 * and decides what sync does about them. Each factory sets a kind and the fields that belong to
 * it, and the other functions switch on that kind before they trust a field. Two separate policies
 * read the same error: should_restart_sync says whether the current attempt must end, and
 * is_retryable says whether the block is worth another try. An error that ends a round is finally
 * wrapped in a RestartError, which carries a reason, a report and, where there is one, the block
 * error itself.
 */
#include "norlad/components/sync/errors.hpp"

#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace norlad::components::sync {

namespace {
constexpr const char* kSyncErrorsTarget = "norlad::components::sync";
using K = BlockDownloadVerifyError::Kind;

// Fields that the caller doesn't set afterwards keep their defaults, so a default hash or height
// means nothing for a kind that doesn't carry one.
BlockDownloadVerifyError make(K kind) {
  BlockDownloadVerifyError e;
  e.kind = kind;
  return e;
}

// Gives Some(address) when the address is present and None otherwise, the form debug() embeds in
// its output.
std::string advertiser_debug(const std::optional<PeerSocketAddr>& a) {
  return a ? "Some(" + a->to_string() + ")" : "None";
}

bool final_checkpoint_timeout(const BlockDownloadVerifyError& e) {
  // The kind is tested as well as the type because other kinds fill the same error field. Both
  // policies use this test, so such a timeout leaves the attempt running and the block retryable.
  return e.kind == K::ValidationRequestError && e.error.type == BoxedError::Type::DeadlineElapsed;
}

// The router classes that end no attempt: the block was already there, or the block itself is at fault.
bool invalid_is_tolerated(const RouterFailure& r) {
  // Keep this list apart from the one in is_retryable: AlreadyVerified and ContentRejection are
  // tolerated here but not retried, while RetryableRejection is retried but still ends the
  // attempt.
  return r.is(VerifyClass::AlreadyVerified) || r.is(VerifyClass::AuthCommitment) || r.is(VerifyClass::BodyMismatch) ||
         r.is(VerifyClass::QueueFull) || r.is(VerifyClass::Utxo) || r.is(VerifyClass::ContentRejection);
}
}  // namespace

// Carries no hash, since the failure belongs to the service and not to one block; has_hash must
// agree with that.
BlockDownloadVerifyError BlockDownloadVerifyError::network_service(BoxedError e) {
  auto r = make(K::NetworkServiceError);
  r.error = std::move(e);
  return r;
}
BlockDownloadVerifyError BlockDownloadVerifyError::verifier_service(BoxedError e) {
  auto r = make(K::VerifierServiceError);
  r.error = std::move(e);
  return r;
}
BlockDownloadVerifyError BlockDownloadVerifyError::duplicate_queued(const BlockHash& h) {
  auto r = make(K::DuplicateBlockQueuedForDownload);
  r.hash = h;
  return r;
}
BlockDownloadVerifyError BlockDownloadVerifyError::already_rejected(const BlockHash& h) {
  auto r = make(K::AlreadyRejected);
  r.hash = h;
  return r;
}
// The text of the wrapped error matters later: kind_label searches it to tell a missing block from
// other download failures.
BlockDownloadVerifyError BlockDownloadVerifyError::download_failed(BoxedError e, const BlockHash& h) {
  auto r = make(K::DownloadFailed);
  r.error = std::move(e);
  r.hash = h;
  return r;
}
BlockDownloadVerifyError BlockDownloadVerifyError::download_timed_out(const BlockHash& h) {
  auto r = make(K::DownloadTimedOut);
  r.hash = h;
  return r;
}
BlockDownloadVerifyError BlockDownloadVerifyError::above_lookahead(Height height, const BlockHash& h) {
  auto r = make(K::AboveLookaheadHeightLimit);
  r.height = height;
  r.hash = h;
  return r;
}
BlockDownloadVerifyError BlockDownloadVerifyError::behind_tip(Height height, const BlockHash& h,
                                                              std::optional<PeerSocketAddr> advertiser) {
  auto r = make(K::BehindTipHeightLimit);
  r.height = height;
  r.hash = h;
  r.advertiser_addr = advertiser;
  return r;
}
BlockDownloadVerifyError BlockDownloadVerifyError::invalid_height(const BlockHash& h,
                                                                  std::optional<PeerSocketAddr> advertiser) {
  auto r = make(K::InvalidHeight);
  r.hash = h;
  r.advertiser_addr = advertiser;
  return r;
}
// The cause goes into body, not error, so code that inspects error finds only its default for this
// kind.
BlockDownloadVerifyError BlockDownloadVerifyError::body_header_mismatch(BodyError e, const BlockHash& h,
                                                                        std::optional<PeerSocketAddr> advertiser) {
  auto r = make(K::BodyHeaderMismatch);
  r.body = std::move(e);
  r.hash = h;
  r.advertiser_addr = advertiser;
  return r;
}
// The failure is kept in router, whose class then drives the label, the restart decision and the
// retry decision.
BlockDownloadVerifyError BlockDownloadVerifyError::invalid(RouterFailure e, Height height, const BlockHash& h,
                                                           std::optional<PeerSocketAddr> advertiser) {
  auto r = make(K::Invalid);
  r.router = std::move(e);
  r.height = height;
  r.hash = h;
  r.advertiser_addr = advertiser;
  return r;
}
// The type inside the wrapped error is what later separates a final checkpoint timeout from a
// plain verification timeout, so it must survive the wrapping.
BlockDownloadVerifyError BlockDownloadVerifyError::validation_request(BoxedError e, Height height, const BlockHash& h) {
  auto r = make(K::ValidationRequestError);
  r.error = std::move(e);
  r.height = height;
  r.hash = h;
  return r;
}
// Takes no height, unlike the two later cancellation stages, which report height and hash
// together.
BlockDownloadVerifyError BlockDownloadVerifyError::cancelled_during_download(const BlockHash& h) {
  auto r = make(K::CancelledDuringDownload);
  r.hash = h;
  return r;
}
BlockDownloadVerifyError BlockDownloadVerifyError::cancelled_awaiting_verifier(Height height, const BlockHash& h) {
  auto r = make(K::CancelledAwaitingVerifierReadiness);
  r.height = height;
  r.hash = h;
  return r;
}
BlockDownloadVerifyError BlockDownloadVerifyError::cancelled_during_verification(Height height, const BlockHash& h) {
  auto r = make(K::CancelledDuringVerification);
  r.height = height;
  r.hash = h;
  return r;
}
// Neither this timeout nor the genesis one concerns a given hash, so both stay on the exclusion
// list in has_hash.
BlockDownloadVerifyError BlockDownloadVerifyError::timeout() { return make(K::Timeout); }
BlockDownloadVerifyError BlockDownloadVerifyError::genesis_timeout() { return make(K::GenesisTimeout); }

std::string BlockDownloadVerifyError::message() const {
  // Both strings are made for every kind, even those that carry neither value; the defaults are
  // then formatted and left unused.
  const auto h = hash.debug();
  const auto ht = height.debug();
  switch (kind) {
    case K::NetworkServiceError: return "permanent readiness error from the network service: " + error.debug;
    case K::VerifierServiceError: return "readiness error from the verifier service: " + error.debug;
    case K::DuplicateBlockQueuedForDownload: return "duplicate block hash queued for download: " + h;
    case K::AlreadyRejected: return "block already failed validation after it was authenticated for early relay: " + h;
    case K::DownloadFailed: return "error downloading block: " + error.debug + " " + h;
    case K::DownloadTimedOut: return "block download round timed out: " + h;
    case K::AboveLookaheadHeightLimit: return "downloaded block was too far ahead of the chain tip: " + ht + " " + h;
    case K::BehindTipHeightLimit: return "downloaded block was too far behind the chain tip: " + ht + " " + h;
    case K::InvalidHeight: return "downloaded block had an invalid height: " + h;
    case K::BodyHeaderMismatch: return "downloaded block body did not match its header: " + body.message + " " + h;
    case K::Invalid: return "block failed consensus validation: " + router.debug + " " + ht + " " + h;
    case K::ValidationRequestError: return "block validation request failed: " + error.debug + " " + ht + " " + h;
    case K::CancelledDuringDownload: return "block download & verification was cancelled during download: " + h;
    case K::CancelledAwaitingVerifierReadiness:
      return "block download & verification was cancelled while waiting for the verifier service: to become ready: " +
             ht + " " + h;
    case K::CancelledDuringVerification:
      return "block download & verification was cancelled during verification: " + ht + " " + h;
    case K::Timeout: return "timeout waiting for the network service to be ready";
    case K::GenesisTimeout: return "the genesis block wasn't downloaded and verified before the genesis timeout";
  }
  // Reached only by a kind with no case above. Leaving out a default lets a compiler warn when a
  // new enumerator isn't handled.
  return {};
}

// Names every field it prints, so a block behind the tip with no known advertiser ends in
// "advertiser_addr: None }". should_restart_sync searches this text for "NotFound", so a change to
// the wording here can change what gets logged there.
std::string BlockDownloadVerifyError::debug() const {
  const auto h = hash.debug();
  const auto ht = height.debug();
  const auto adv = advertiser_debug(advertiser_addr);
  switch (kind) {
    case K::NetworkServiceError: return "NetworkServiceError { error: " + error.debug + " }";
    case K::VerifierServiceError: return "VerifierServiceError { error: " + error.debug + " }";
    case K::DuplicateBlockQueuedForDownload: return "DuplicateBlockQueuedForDownload { hash: " + h + " }";
    case K::AlreadyRejected: return "AlreadyRejected { hash: " + h + " }";
    case K::DownloadFailed: return "DownloadFailed { error: " + error.debug + ", hash: " + h + " }";
    case K::DownloadTimedOut: return "DownloadTimedOut { hash: " + h + " }";
    case K::AboveLookaheadHeightLimit: return "AboveLookaheadHeightLimit { height: " + ht + ", hash: " + h + " }";
    case K::BehindTipHeightLimit:
      return "BehindTipHeightLimit { height: " + ht + ", hash: " + h + ", advertiser_addr: " + adv + " }";
    case K::InvalidHeight: return "InvalidHeight { hash: " + h + ", advertiser_addr: " + adv + " }";
    case K::BodyHeaderMismatch:
      return "BodyHeaderMismatch { error: " + body.debug + ", hash: " + h + ", advertiser_addr: " + adv + " }";
    case K::Invalid:
      return "Invalid { error: " + router.debug + ", height: " + ht + ", hash: " + h + ", advertiser_addr: " + adv + " }";
    case K::ValidationRequestError:
      return "ValidationRequestError { error: " + error.debug + ", height: " + ht + ", hash: " + h + " }";
    case K::CancelledDuringDownload: return "CancelledDuringDownload { hash: " + h + " }";
    case K::CancelledAwaitingVerifierReadiness:
      return "CancelledAwaitingVerifierReadiness { height: " + ht + ", hash: " + h + " }";
    case K::CancelledDuringVerification: return "CancelledDuringVerification { height: " + ht + ", hash: " + h + " }";
    case K::Timeout: return "Timeout";
    case K::GenesisTimeout: return "GenesisTimeout";
  }
  return {};
}

// The views point at string literals, so they stay valid after the error is gone. The labels come
// from a fixed set, which keeps the number of metric series bounded. They don't map one to one to
// kinds: the three cancellations share a label, and some kinds split into several.
std::string_view BlockDownloadVerifyError::kind_label() const {
  switch (kind) {
    case K::NetworkServiceError: return "network_service";
    case K::VerifierServiceError: return "verifier_service";
    case K::DuplicateBlockQueuedForDownload: return "duplicate_queued";
    case K::AlreadyRejected: return "already_rejected";
    case K::DownloadFailed:
      // A case-sensitive substring search, so this label depends on how the wrapped error prints
      // itself.
      return error.debug.find("NotFound") != std::string::npos ? "not_found" : "download_failed";
    case K::DownloadTimedOut: return "download_timed_out";
    case K::AboveLookaheadHeightLimit: return "above_lookahead_limit";
    case K::BehindTipHeightLimit: return "behind_tip";
    case K::InvalidHeight: return "invalid_height";
    case K::BodyHeaderMismatch: return "body_header_mismatch";
    case K::Invalid:
      // The first matching class wins. ContentRejection and RetryableRejection have no label of
      // their own and end up as "invalid", while BodyMismatch shares its label with the
      // BodyHeaderMismatch kind.
      if (router.is(VerifyClass::AlreadyVerified)) return "already_verified";
      if (router.is(VerifyClass::AuthCommitment)) return "auth_commitment_mismatch";
      if (router.is(VerifyClass::Utxo)) return "utxo_lookup_timeout";
      if (router.is(VerifyClass::BodyMismatch)) return "body_header_mismatch";
      if (router.is(VerifyClass::QueueFull)) return "queue_full";
      return "invalid";
    case K::ValidationRequestError:
      if (error.type == BoxedError::Type::DeadlineElapsed) return "final_checkpoint_verify_timeout";
      if (error.type == BoxedError::Type::RequestTimedOut) return "verify_timeout";
      return "validation_request";
    case K::CancelledDuringDownload:
    case K::CancelledAwaitingVerifierReadiness:
    case K::CancelledDuringVerification: return "cancelled";
    case K::Timeout: return "network_ready_timeout";
    case K::GenesisTimeout: return "genesis_timeout";
  }
  return "invalid";
}

bool BlockDownloadVerifyError::has_hash() const noexcept {
  // Lists the kinds without a hash, so a new kind counts as having one unless it is added here.
  return kind != K::NetworkServiceError && kind != K::VerifierServiceError && kind != K::Timeout &&
         kind != K::GenesisTimeout;
}

// Returns true when the error must end the current sync attempt. Tolerated errors return false
// early and log nothing here, so a caller that wants a trace of them has to record it itself.
bool should_restart_sync(const BlockDownloadVerifyError& e) {
  switch (e.kind) {
    case K::DuplicateBlockQueuedForDownload:
    case K::AlreadyRejected:
    case K::DownloadFailed:
    case K::DownloadTimedOut:
    case K::AboveLookaheadHeightLimit:
    case K::BehindTipHeightLimit:
    case K::InvalidHeight:
    case K::BodyHeaderMismatch:
    case K::CancelledDuringDownload:
    case K::CancelledDuringVerification: return false;
    case K::Invalid:
      if (invalid_is_tolerated(e.router)) return false;
      break;
    case K::ValidationRequestError:
      if (final_checkpoint_timeout(e)) return false;
      break;
    // Service errors, both timeouts and a cancellation while waiting for verifier readiness land
    // here, and so would any new kind: the fallback is to restart.
    default: break;
  }
  const auto debug = e.debug();
  // DownloadFailed has already returned false, so a match here means that "NotFound" arrived
  // inside some other kind. The extra log doesn't change the outcome: the warning below still
  // follows and the attempt still ends.
  if (debug.find("NotFound") != std::string::npos) {
    platform::log::error(kSyncErrorsTarget,
                         "a BlockDownloadVerifyError that should have been filtered out was detected, which possibly "
                         "indicates a programming error in the downcast inside "
                         "norlad::components::sync::downloads::Downloads::download_and_verify",
                         {{"e", debug}});
  }
  platform::log::warn(kSyncErrorsTarget, "error downloading and verifying block",
                      {{"e", debug}, {"kind", e.kind_label()}});
  return true;
}

// Counts one error per call under its label, whether or not that error ends the attempt.
void record_block_error(const BlockDownloadVerifyError& e) {
  platform::metrics::increment_counter("sync.block.error.count", {{"kind", e.kind_label()}});
}

// Independent of should_restart_sync, so the answers combine freely: DownloadFailed gives no
// restart and a retry, AlreadyRejected gives neither, and a RetryableRejection gives both.
bool is_retryable(const BlockDownloadVerifyError& e) {
  switch (e.kind) {
    case K::DownloadFailed:
    case K::DownloadTimedOut:
    case K::BehindTipHeightLimit:
    case K::BodyHeaderMismatch: return true;
    case K::ValidationRequestError: return final_checkpoint_timeout(e);
    case K::Invalid:
      return e.router.is(VerifyClass::Utxo) || e.router.is(VerifyClass::AuthCommitment) ||
             e.router.is(VerifyClass::BodyMismatch) || e.router.is(VerifyClass::RetryableRejection) ||
             e.router.is(VerifyClass::QueueFull);
    // Unlisted kinds aren't retried, so a new kind must be added above to get another try.
    default: return false;
  }
}

std::string_view restart_reason_label(RestartReason r) noexcept {
  switch (r) {
    case RestartReason::ExhaustedTips: return "exhausted_tips";
    case RestartReason::ObtainTipsTimeout: return "obtain_tips_timeout";
    case RestartReason::ObtainTipsError: return "obtain_tips_error";
    case RestartReason::ExtendTipsError: return "extend_tips_error";
    case RestartReason::SyncStepTimeout: return "sync_step_timeout";
    case RestartReason::BlockError: return "block_error";
  }
  // An unknown value is reported under the same label as a block error.
  return "block_error";
}

RestartError RestartError::of_block_error(BlockDownloadVerifyError e) {
  RestartError r;
  // The report and the label must be taken before the error is moved into block_error below;
  // afterwards its strings may be empty.
  r.report = e.message();
  r.kind = std::string(e.kind_label());
  r.reason = RestartReason::BlockError;
  r.block_error = std::move(e);
  return r;
}

// Used when no block error is at hand, so kind and block_error keep their defaults.
RestartError RestartError::of_report(RestartReason reason, std::string report) {
  RestartError r;
  r.report = std::move(report);
  r.reason = reason;
  return r;
}

RestartError classify_round_error(RestartReason reason, StepError error) {
  // A block error takes precedence over the step that met it: ExtendTipsError with a block error
  // inside comes out as BlockError, and both the passed reason and the step's own report are
  // dropped.
  if (error.block_error) return RestartError::of_block_error(std::move(*error.block_error));
  return RestartError::of_report(reason, std::move(error.report));
}

}  // namespace norlad::components::sync
