// One-shot mode: frame the request line, recognise the session objects, read the main request, enforce
// the private-pool rule, route by op and write one sorted compact reply line.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "brelm_zavi/zavi_state.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/one_shot_request.hpp"
#include "zavi_engine/public_receipts.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/private_payment.hpp"
#include "zavi_engine/session.hpp"
#include "io.hpp"

namespace zavi_engine {

using io::os_error;
using io::write_all;

using platform::err;
using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

using Seed = platform::SecretBytes<64>;
template <class T>
using OperationResult = platform::Result<T, OperationError>;


// A session request has exactly the two string members op and wallet. An object with a third
// member is not taken for a session even when its op is one of these names; it goes on to the
// payment and general request readers instead.
bool is_session_request(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Object || v.object.size() != 2) return false;
  const JsonValue* op = v.find("op");
  const JsonValue* wallet = v.find("wallet");
  if (!op || !wallet || op->kind != JsonValue::Kind::String || wallet->kind != JsonValue::Kind::String) return false;
  if (wallet->string != "brelm") return false;
  return op->string == "light-view-session" || op->string == "light-sign-session" || op->string == "wallet-session";
}

OperationResult<Seed> read_seed(InputReader& in) {
  std::array<std::uint8_t, 64> bytes{};
  auto read = in.read_exact(bytes);
  // The array is handed to the secret container before the read result is looked at, so a read
  // that failed halfway goes through the same path as a complete one.
  Seed seed = Seed::take(bytes);
  if (!read) return err(OperationError(operation_error::Input{std::move(read).error()}));
  return seed;
}

platform::Status<OperationError> expect_end_after_seed(InputReader& in) {
  auto next = in.peek();
  if (!next) return err(OperationError(operation_error::Input{std::move(next).error()}));
  if (next->has_value()) return err(OperationError(operation_error::TrailingSeed{}));
  return {};
}

OperationResult<JsonValue> seed_operation(const Request& r, InputReader& in) {
  if (r.op == RequestOp::ProvideFee) {
    auto seed = read_seed(in);
    if (!seed) return err(std::move(seed).error());
    return err(OperationError(operation_error::ProviderLocal{}));
  }
  if (r.wallet != "brelm") return err(OperationError(operation_error::SeedWallet{}));
  auto seed = read_seed(in);
  if (!seed) return err(std::move(seed).error());
  // Must come before any key derivation: input with bytes after the seed is refused as a whole,
  // not answered from its first 64 bytes.
  BRELM_TRY_VOID(expect_end_after_seed(in));
  auto receiver = fee_provider::token_receiver_from_key(seed->span());
  if (!receiver) return err(OperationError(operation_error::Receiver{std::move(receiver).error()}));
  // The two address ops share the receiver: FeeAddress ends here with it alone, while
  // ViewAddresses goes on to derive the owner keys and returns the same string as shielded beside
  // the two record addresses.
  if (r.op == RequestOp::FeeAddress) return json_object({{"fee_brelm_harvenel", json_string(std::move(receiver).value())}});
  auto owners = derive_owner_keys(seed->span());
  if (!owners) return err(OperationError(operation_error::OwnerKeys{std::move(owners).error()}));
  auto [first, second] = key_record_addresses(owners.value());
  return json_object({{"receivers", json_array({json_string(std::move(first)), json_string(std::move(second))})},
                      {"shielded", json_string(std::move(receiver).value())}});
}

// Everything checked before a byte of the seed is read.
}  // namespace

platform::Result<Gate, GateError> check_gate(const Request& r) {
  if (r.wallet != "brelm") return err(GateError(gate_error::Wallet{}));
  if (!r.policy_id) return err(GateError(gate_error::MissingPolicyId{}));
  auto policy_id = parse_hex32(*r.policy_id);
  if (!policy_id) return err(GateError(gate_error::PolicyId{std::move(policy_id).error()}));
  if (!r.height) return err(GateError(gate_error::MissingHeight{}));
  // In 32-bit arithmetic 0xFFFFFFFF + 1 is 0, which would slip under the upper bound tested below,
  // so this height is refused first.
  if (*r.height == 0xFFFFFFFFu) return err(GateError(gate_error::HeightOverflow{}));
  if (!r.tip) return err(GateError(gate_error::MissingTip{}));
  auto tip = parse_nonzero_hex32(*r.tip);
  if (!tip) return err(GateError(gate_error::Tip{std::move(tip).error()}));
  const std::uint32_t activation = production_policy_or_error().activation_height;
  // The upper bound applies to height + 1, the lower to height itself: 499,999,998 gives
  // 499,999,999 and passes, 499,999,999 gives 500,000,000 and is refused, and a height equal to
  // the activation height is accepted.
  if (*r.height + 1 > 499'999'999u || *r.height < activation) return err(GateError(gate_error::Inactive{}));
  Gate g{*r.height, tip.value(), std::nullopt};
  // A preview must come without expected_review, and any other op that reaches this gate must
  // bring a nonzero one, so the value handed on in the Gate is empty exactly for previews.
  if (r.op == RequestOp::Preview) {
    if (r.expected_review) return err(GateError(gate_error::UnexpectedReview{}));
  } else {
    if (!r.expected_review) return err(GateError(gate_error::ReviewRequired{}));
    auto review = parse_nonzero_hex32(*r.expected_review);
    if (!review) return err(GateError(gate_error::Review{std::move(review).error()}));
    g.expected_review = review.value();
  }
  if (!r.mode) return err(GateError(gate_error::MissingMode{}));
  if (*r.mode != RequestMode::Transfer) {
    auto pool = private_pool::check_private_pool_policy(r, *r.height);
    if (!pool) return err(GateError(gate_error::PrivatePool{std::move(pool).error()}));
  }
  // Separate from the parse above: a malformed id is reported as PolicyId, while a well-formed id
  // that differs from the production one, or a request with a relay_payload, ends here as
  // PolicyChanged.
  if (policy_id.value() != production_policy_id() || r.relay_payload) return err(GateError(gate_error::PolicyChanged{}));
  return g;
}

namespace {

// A result of another error type with its error kept in the operation's kind K.
template <class K, class T, class E>
OperationResult<T> operation_result(platform::Result<T, E>&& result) {
  if (!result) return err(OperationError(K{std::move(result).error()}));
  return std::move(result).value();
}

// The order is fixed by the input stream: the gate reads only the request, the seed is the next 64
// bytes, and open_wallet_state continues on the same reader from there. The mode can be read below
// without a test because check_gate returns MissingMode when it is absent.
OperationResult<JsonValue> preview_or_build(const Request& r, InputReader& in) {
  auto gate = check_gate(r);
  if (!gate) return err(OperationError(operation_error::Gate{std::move(gate).error()}));
  auto seed = read_seed(in);
  if (!seed) return err(std::move(seed).error());
  // The wallet's own activity is looked for only where a private payment may need it.
  auto state = open_wallet_state(seed->span(), in, brelm_zavi::builtin_btc_policy(), gate->height, gate->tip,
                                 *r.mode != RequestMode::Transfer);
  if (!state) return err(OperationError(operation_error::WalletState{std::move(state).error()}));
  if (*r.mode != RequestMode::Transfer)
    return operation_result<operation_error::PrivatePayment>(private_pool::run_private_payment(
        r, state.value(), seed->span(), *r.mode, gate->height, gate->tip, gate->expected_review));
  return operation_result<operation_error::Transfer>(quote_transfer(r, gate.value(), state.value(), seed->span()));
}

OperationResult<JsonValue> route(const Request& r, InputReader& in) {
  if (r.pool_policy_id) {
    // The mode is tested for presence before it is read, since route runs ahead of check_gate. A
    // preview with a pool_policy_id but no mode therefore ends as PoolPolicy, not MissingMode.
    const bool private_op = r.op == RequestOp::PrivateBalance ||
                            ((r.op == RequestOp::Preview || r.op == RequestOp::Build) && r.mode && *r.mode != RequestMode::Transfer);
    if (!private_op) return err(OperationError(operation_error::PoolPolicy{}));
  }
  if (r.op == RequestOp::PublicReceipts)
    return operation_result<operation_error::Receipts>(
        public_receipts(r, production_policy_or_error().activation_height));
  switch (r.op) {
    case RequestOp::Policy:
      return operation_result<operation_error::Policy>(policy_report(production_policy_or_error()));
    case RequestOp::FeeAddress:
    case RequestOp::ViewAddresses:
    case RequestOp::ProvideFee:
      return seed_operation(r, in);
    case RequestOp::Preview:
    case RequestOp::Build:
      return preview_or_build(r, in);
    case RequestOp::VerifyFee:
      return operation_result<operation_error::VerifyFee>(fee_provider::verify_fee(r));
    case RequestOp::PrivateBalance:
      return operation_result<operation_error::PrivatePayment>(private_pool::run_private_balance(r, in));
    case RequestOp::PublicReceipts:
      break;
  }
  return err(OperationError(operation_error::Unavailable{}));
}

}  // namespace

std::string one_shot_error::Os::message() const { return os_error(code); }
std::string one_shot_error::Write::message() const { return os_error(code); }

namespace {

platform::Status<OneShotError> write_reply_line(int out_fd, const JsonValue& reply) {
  platform::json::JsonWriter w;
  w.sorted_value(reply);
  std::string out = std::move(w).take();
  out += '\n';
  auto written = write_all(out_fd, out);
  if (!written) return err(OneShotError(one_shot_error::Write{written.error().get_if<io::write_error::Os>()->code}));
  return {};
}

}  // namespace

// Tries the request readers from the most specific to the general one: deposit records on the raw
// line, then sessions, payments and finally route on the parsed JSON. The paths other than the
// session write one reply line on success; when an operation fails, no reply line is written here
// and the caller gets the OneShotError.
platform::Status<OneShotError> handle_one_shot_request(int in_fd, int out_fd) {
  // A duplicate lets this function close its descriptor without touching the caller's in_fd. The
  // minimum of 3 keeps it clear of the standard streams even when one of those is closed, and
  // close-on-exec keeps it out of programs started later.
  const int dup = ::fcntl(in_fd, F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return err(OneShotError(one_shot_error::Os{errno}));
  // Declared before the reader, so it is destroyed after it: the descriptor stays open for as long
  // as the reader exists.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{dup};
  InputReader in(dup);
  auto line = in.read_bounded_line(kMaxRequestLine);
  if (!line) return err(OneShotError(one_shot_error::Input{std::move(line).error()}));
  // The reserve and deposit-receiver records are tried before the general request.
  if (auto deposit = deposit_receiver::dispatch_deposit_request(line.value(), in)) {
    // Two layers: an empty optional means the line is no deposit record and the search goes on; a
    // present one is the final answer, error or not.
    if (!*deposit)
      return err(OneShotError(one_shot_error::Operation{operation_error::Deposit{std::move(*deposit).error()}}));
    return write_reply_line(out_fd, deposit->value());
  }

  auto value = platform::json::parse_json(line.value());
  if (value && is_session_request(value.value())) {
    // The session gets the descriptor, not this reader, so bytes already buffered here would be
    // lost to it. They are refused instead.
    if (in.buffered() > 0) return err(OneShotError(one_shot_error::Pipelined{}));
    auto ended = run_session_request(value.value(), dup, out_fd);
    if (!ended) return err(OneShotError(one_shot_error::Operation{operation_error::Session{std::move(ended).error()}}));
    return {};
  }
  if (!value) return err(OneShotError(one_shot_error::Request{}));
  if (brelm_payment::is_brelm_payment_request(value.value())) {
    auto payment = brelm_payment::one_shot_brelm_payment(value.value(), in);
    if (!payment)
      return err(OneShotError(one_shot_error::Operation{operation_error::BrelmPayment{std::move(payment).error()}}));
    return write_reply_line(out_fd, payment.value());
  }
  auto request = read_request(value.value());
  if (!request) return err(OneShotError(one_shot_error::Request{std::move(request).error()}));

  auto reply = route(request.value(), in);
  if (!reply) return err(OneShotError(one_shot_error::Operation{std::move(reply).error()}));
  return write_reply_line(out_fd, reply.value());
}

}  // namespace zavi_engine
