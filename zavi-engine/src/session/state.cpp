// Session state records, their copy-on-write wallet state, and the operations an execute request runs:
// the wallet session's BTC operations with their stored quote, and the light sign session's payments.
#include "zavi_engine/session.hpp"

#include "platform/error_text.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/session_services.hpp"

namespace zavi_engine {

using platform::err;
using platform::json::JsonValue;

namespace {

// Gives null both for a missing key and for a value that is not an object, so callers can probe an
// unchecked request or reply and need only the one null test.
const JsonValue* member_of(const JsonValue& v, std::string_view key) {
  return v.kind == JsonValue::Kind::Object ? v.find(key) : nullptr;
}

bool is_string(const JsonValue* v, std::string_view text) {
  return v && v->kind == JsonValue::Kind::String && v->string == text;
}

// A height is a non-negative JSON integer (not a float, a negative number or a string).
std::optional<std::uint64_t> height_of(const JsonValue* v) {
  if (!v || v->kind != JsonValue::Kind::UInt) return std::nullopt;
  return v->uint;
}

}  // namespace

// The policy is kept as a plain pointer to the built-in one, so the session does not own it. The
// wallet state goes into a shared handle, which lets a stored review hold the same state without
// copying it.
platform::Result<WalletSessionState, ScanError> new_wallet_session_state(std::span<const std::uint8_t, 64> seed) {
  const brelm_zavi::BtcPolicy& policy = brelm_zavi::builtin_btc_policy();
  auto state = open_btc_wallet_state(policy, seed);
  if (!state) return err(std::move(state).error());
  WalletSessionState s;
  s.wallet = std::make_shared<BtcWalletState>(std::move(state).value());
  s.policy = &policy;
  return s;
}

// Each step that can fail runs before the session is assembled, and each failure keeps its own
// kind, so a caller gets either a complete session or the reason for the first step that failed.
platform::Result<LightSessionState, SessionStateError> new_light_session_state(std::span<const std::uint8_t, 64> seed) {
  auto core = new_wallet_session_state(seed);
  if (!core) return err(SessionStateError(session_state_error::Scan{std::move(core).error()}));
  auto owners = derive_owner_keys(seed);
  if (!owners) return err(SessionStateError(session_state_error::OwnerKeys{std::move(owners).error()}));
  auto receiver = fee_provider::token_receiver_from_key(seed);
  if (!receiver) return err(SessionStateError(session_state_error::Receiver{std::move(receiver).error()}));
  LightSessionState s;
  s.owner_addresses = key_record_addresses(owners.value());
  s.receiver = std::move(receiver).value();
  s.core = std::move(core).value();
  return s;
}

// Call this before changing the wallet state through a handle. After a preview the stored review
// shares the state, so the use count is at least 2 and the write goes to a fresh copy, leaving the
// quoted snapshot as it was. With a count of 1 the state is changed in place. The handle must not
// be null, as it is dereferenced either way.
BtcWalletState& make_wallet_state_unique(SharedWalletState& handle) {
  if (handle.use_count() != 1) handle = std::make_shared<BtcWalletState>(*handle);
  return *handle;
}

void restore_wallet_session_state(WalletSessionState& state, SharedWalletState snapshot) {
  state.wallet = std::move(snapshot);
  // The review was quoted on the state being replaced. If it stayed, a matching build would still
  // run on that quote's snapshot instead of the restored wallet.
  state.stored_review.reset();
}

// A light session keeps two review records: the id waiting for its build, and the core's stored
// review with its snapshot. Both must go together with the state they were made from.
void restore_light_session_state(LightSessionState& state, SharedWalletState snapshot) {
  state.pending_review.reset();
  restore_wallet_session_state(state.core, std::move(snapshot));
}

// True only for a build that repeats the review id, tip and height of the last stored quote. A
// mismatch is not an error here: with a review at height 100, a build naming height 101 gets
// false, and btc_session_operation then runs it on the current wallet. Heights are compared in 64
// bits, so a large request value is not cut down into a match.
bool matches_stored_review(const WalletSessionState& state, const JsonValue& request) {
  if (!state.stored_review) return false;
  const BtcReview& review = *state.stored_review;
  const auto height = height_of(member_of(request, "height"));
  return is_string(member_of(request, "op"), "build") && is_string(member_of(request, "expected_review"), review.review_id) &&
         is_string(member_of(request, "tip"), review.tip) && height && *height == review.height;
}

namespace {

// The preview and build pipeline on a working copy, so that neither the session's state nor a snapshot
// ever changes by a quote.
using SessionOperationResult = platform::Result<JsonValue, SessionOperationError>;
namespace soe = session_operation_error;

// A service's reply, its refusal kept whole in `Kind`.
template <class Kind, class E>
SessionOperationResult service_reply(platform::Result<JsonValue, E> reply) {
  if (!reply) return err(SessionOperationError(Kind{std::move(reply).error()}));
  return std::move(reply).value();
}

SessionOperationResult session_activity_reply(const JsonValue& request, const BtcWalletState& state) {
  auto page = session_activity_page(request, state);
  if (!page) return err(SessionOperationError(session_operation_error::Activity{std::move(page).error()}));
  return std::move(page).value();
}

SessionOperationResult preview_or_build_on(const Request& r, const BtcWalletState& state, const brelm_zavi::BtcPolicy& policy,
                                    std::span<const std::uint8_t, 64> seed) {
  auto gate = check_gate(r);
  if (!gate) return err(SessionOperationError(session_operation_error::Gate{std::move(gate).error()}));
  // Copied after the gate check, so a refused request does not pay for a copy of the whole wallet
  // state.
  BtcWalletState working = state;
  // Both this test and the private service dereference the mode, so a preview or build must reach
  // this point with one set.
  if (*r.mode != RequestMode::Transfer)
    return service_reply<soe::PrivatePayment>(
        session_private_preview_or_build(r, gate.value(), working, seed, policy));
  return service_reply<soe::Transfer>(quote_transfer(r, gate.value(), working, seed));
}

}  // namespace

platform::Result<JsonValue, SessionOperationError> btc_session_operation(WalletSessionState& state,
                                                                         const JsonValue& request,
                                                                         std::span<const std::uint8_t, 64> seed) {
  // The page queries come first: they are answered even when the rest would not read as a request.
  const JsonValue* op = member_of(request, "op");
  if (is_string(op, "private-deposit-discovery"))
    return service_reply<soe::Deposit>(session_private_deposit_discovery(request, *state.wallet, seed));
  if (is_string(op, "private-deposit-page"))
    return service_reply<soe::Deposit>(session_private_deposit_page(request, *state.wallet, seed));
  if (is_string(op, "activity-page")) return session_activity_reply(request, *state.wallet);

  auto parsed = read_request(request);
  if (!parsed) return err(SessionOperationError(session_operation_error::Request{std::move(parsed).error()}));
  const Request& r = parsed.value();
  // A request can parse well and still name an operation that this session does not run; it is
  // refused here, before any wallet state is chosen.
  if (r.op != RequestOp::ProvideFee && r.op != RequestOp::PrivateBalance && r.op != RequestOp::Preview &&
      r.op != RequestOp::Build)
    return err(SessionOperationError(session_operation_error::Operation{}));

  // Hold the working state by its own reference: a preview below replaces the stored review.
  const SharedWalletState working = matches_stored_review(state, request) ? state.stored_review->snapshot : state.wallet;

  // A pool policy id is accepted only with a private balance, or with a preview or build whose
  // mode is something other than transfer. A transfer, a fee request or a missing mode that
  // carries one is refused rather than having the id ignored.
  if (r.pool_policy_id) {
    const bool private_op = r.op == RequestOp::PrivateBalance ||
                            ((r.op == RequestOp::Preview || r.op == RequestOp::Build) && r.mode &&
                             *r.mode != RequestMode::Transfer);
    if (!private_op) return err(SessionOperationError(session_operation_error::PoolPolicy{}));
  }

  const brelm_zavi::BtcPolicy& policy = *state.policy;
  switch (r.op) {
    case RequestOp::ProvideFee: {
      auto funded = session_provide_fee(r, seed, *working, policy);
      if (!funded) return err(SessionOperationError(session_operation_error::ProvideFee{std::move(funded).error()}));
      return std::move(funded).value();
    }
    case RequestOp::PrivateBalance:
      return service_reply<soe::PrivatePayment>(session_private_balance(r, policy, seed, working.get()));
    case RequestOp::Build:
      return preview_or_build_on(r, *working, policy, seed);
    case RequestOp::Preview:
      break;
    default:
      return err(SessionOperationError(session_operation_error::Operation{}));
  }

  // The stored review is replaced only at the very end, so a failed preview, or a reply lacking a
  // usable field, leaves the previous review in place.
  auto reply = preview_or_build_on(r, *working, policy, seed);
  if (!reply) return reply;
  const JsonValue* review_id = member_of(reply.value(), "review_id");
  if (!review_id || review_id->kind != JsonValue::Kind::String) return err(SessionOperationError(session_operation_error::MissingReview{}));
  const auto height = height_of(member_of(reply.value(), "height"));
  // The review keeps its height in 32 bits. 4294967295 still fits, while 4294967296 would be
  // stored as 0 by the cast below, so it is refused.
  if (!height || *height > 0xFFFFFFFFu) return err(SessionOperationError(session_operation_error::ReviewHeight{}));
  const JsonValue* tip = member_of(reply.value(), "tip");
  if (!tip || tip->kind != JsonValue::Kind::String) return err(SessionOperationError(session_operation_error::ReviewTip{}));
  // matches_stored_review accepts only a build, so for a preview `working` was `state.wallet`: the
  // snapshot saved here is the very state the quote ran on. A later build naming this review uses
  // it even if the session's wallet has moved on.
  state.stored_review = BtcReview{tip->string, review_id->string, state.wallet, static_cast<std::uint32_t>(*height)};
  return reply;
}

// A payment takes two calls: a preview returns a review id, and the build must send it back as
// `expected_review`. The three page queries are answered first, so reading a page between the two
// calls does not cost the user the pending review.
platform::Result<JsonValue, SessionOperationError> light_payment_operation(LightSessionState& state,
                                                                           const JsonValue& request,
                                                                           std::span<const std::uint8_t, 64> seed) {
  const JsonValue* op = member_of(request, "op");
  if (!op || op->kind != JsonValue::Kind::String) return err(SessionOperationError(session_operation_error::MissingOperation{}));
  const std::string& name = op->string;
  const BtcWalletState& current = *state.core.wallet;
  if (name == "activity-page") return session_activity_reply(request, current);
  if (name == "private-deposit-page")
    return service_reply<soe::Deposit>(session_private_deposit_page(request, current, seed));
  if (name == "private-deposit-discovery")
    return service_reply<soe::Deposit>(session_private_deposit_discovery(request, current, seed));

  // Whatever happens from here on, the pending review is spent.
  const std::optional<std::string> pending = std::exchange(state.pending_review, std::nullopt);
  const bool btc = name == "preview" || name == "build";
  const bool brelm = name == "brelm-preview" || name == "brelm-build";
  if (name == "build" || name == "brelm-build") {
    // The pending id was already taken out of the session, so it serves one attempt: a second
    // build with the same id finds nothing and is refused, as is a build after any other non-page
    // operation. One slot serves both payment kinds, so a new preview of either kind replaces the
    // earlier id.
    const JsonValue* expected = member_of(request, "expected_review");
    if (!pending || !expected || expected->kind != JsonValue::Kind::String || expected->string != *pending)
      return err(SessionOperationError(session_operation_error::ReviewExpired{}));
  }

  // Starts as a refusal, which is what a name in neither group returns.
  platform::Result<JsonValue, SessionOperationError> reply = err(SessionOperationError(session_operation_error::Unsupported{}));
  if (btc) {
    const JsonValue* mode = member_of(request, "mode");
    if (!is_string(mode, "transfer") && !is_string(mode, "shield") && !is_string(mode, "private") &&
        !is_string(mode, "unshield"))
      return err(SessionOperationError(session_operation_error::Unsupported{}));
    // On this path a preview also fills the core's stored review, so the build that follows can
    // run on the quoted snapshot as well as pass the id check above.
    reply = btc_session_operation(state.core, request, seed);
  } else if (brelm) {
    reply = service_reply<soe::BrelmPayment>(session_brelm_payment(request, seed, current));
  } else {
    return reply;
  }
  // After a failure the pending slot stays empty, so the client has to preview again before it can
  // build.
  if (!reply) return reply;
  if (name == "preview" || name == "brelm-preview") {
    const JsonValue* review_id = member_of(reply.value(), "review_id");
    if (!review_id || review_id->kind != JsonValue::Kind::String) return err(SessionOperationError(session_operation_error::MissingPaymentReview{}));
    state.pending_review = review_id->string;
  }
  return reply;
}

}  // namespace zavi_engine
