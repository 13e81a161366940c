// "reserve-address", "private-deposit-receiver" and "recognize-private-deposit-receiver".
#include <algorithm>

#include "platform/hex.hpp"
#include "zavi_engine/deposit_receiver.hpp"

namespace zavi_engine::deposit_receiver {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

// Every private id is asked at the last height, so that only whether private deposits exist matters.
constexpr std::uint32_t kAnyHeight = 0xFFFFFFFFu;

// Three refusals are kept apart: no policy compiled in, an epoch that failed to open, and a
// successful open that holds no epoch. The last needs its own test because the result wraps an
// optional.
DepositResult<spv::DepositEpoch> epoch_in_force() {
  const brelm_zavi::BtcPolicy* policy = spv::compiled_btc_policy();
  if (!policy) return err(DepositReceiverError(deposit_receiver_error::PolicyUnconfigured{}));
  auto epoch = spv::open_deposit_epoch(*policy);
  if (!epoch) return err(DepositReceiverError(deposit_receiver_error::Epoch{epoch.error()}));
  if (!epoch.value()) return err(DepositReceiverError(deposit_receiver_error::NoEpoch{}));
  return std::move(*epoch.value());
}

// Both request kinds get the id here, so receivers are derived under the same id that reserve
// requests are checked against.
DepositResult<brelm_zavi::Hash32> private_policy_id(const spv::DepositEpoch& epoch) {
  auto id = spv::private_deposit_policy_id(epoch, kAnyHeight);
  if (!id) return err(DepositReceiverError(deposit_receiver_error::Spv{id.error()}));
  return id.value();
}

}  // namespace

platform::Result<spv::DepositReceiver, HexFieldError> parse_receiver_hex(std::string_view text) {
  // 86 digits are 43 bytes. Upper case is refused, which leaves each receiver a single accepted
  // spelling.
  const bool canonical = text.size() == 86 && std::all_of(text.begin(), text.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                         });
  if (!canonical) return err(HexFieldError(hex_field_error::Noncanonical{}));
  auto bytes = platform::hex_decode(text);
  // The size is tested again on the decoded bytes, because the copy below is bounded by them and
  // not by r.
  if (!bytes || bytes->size() != 43) return err(HexFieldError(hex_field_error::Noncanonical{}));
  spv::DepositReceiver r{};
  std::copy(bytes->begin(), bytes->end(), r.begin());
  return r;
}

// The policy and epoch are settled before the request's own fields are looked at, so a missing
// epoch is reported even when the receiver text is also bad.
DepositResult<JsonValue> reserve_address(const ReserveRequest& r) {
  BRELM_TRY(epoch, epoch_in_force());
  BRELM_TRY(expected, private_policy_id(epoch));
  auto asked = parse_hex32(r.policy_id);
  if (!asked) return err(DepositReceiverError(deposit_receiver_error::PolicyId{asked.error()}));
  // The caller has to name the policy id in force; an address is never returned for a request made
  // under another one.
  if (asked.value() != expected) return err(DepositReceiverError(deposit_receiver_error::UnexpectedPolicy{}));
  auto receiver = parse_receiver_hex(r.receiver);
  if (!receiver) return err(DepositReceiverError(deposit_receiver_error::Receiver{receiver.error()}));
  auto address = spv::reserve_address_for_receiver(epoch, receiver.value());
  if (!address) return err(DepositReceiverError(deposit_receiver_error::Spv{address.error()}));
  // The index is echoed only: the address follows from the receiver alone.
  return json_object({
      {"address", json_string(address->address)},
      {"confirmations", json_uint(2)},
      {"index", json_uint(r.index)},
      {"policy_id", json_string(r.policy_id)},
      {"receiver", json_string(r.receiver)},
      {"script_pubkey", json_string(platform::hex_encode(address->script_pub_key))},
  });
}

DepositResult<JsonValue> handle_receiver_request(const Request& r, InputReader& in) {
  // The seed goes from the reader's buffer (wiped behind it) straight into the wiping type.
  platform::SecretBytes<64> seed;
  // The seed is exactly 64 bytes; a shorter input ends here as an Input error, before any epoch is
  // opened.
  if (auto read = in.read_exact(seed.span_mut()); !read)
    return err(DepositReceiverError(deposit_receiver_error::Input{read.error()}));
  auto next = in.peek();
  if (!next) return err(DepositReceiverError(deposit_receiver_error::Input{next.error()}));
  // The input must end right after the seed. Even a single newline behind it is refused.
  if (next.value()) return err(DepositReceiverError(deposit_receiver_error::TrailingSeed{}));
  BRELM_TRY(epoch, epoch_in_force());
  BRELM_TRY(policy_id, private_policy_id(epoch));
  // The policy pointer is dereferenced without a test because epoch_in_force has already returned
  // PolicyUnconfigured when it is null. Keep this line after that call.
  const brelm_zavi::DepositRootKey root = wallet_deposit_root_key(seed.span(), *spv::compiled_btc_policy());
  // Everything below works from the root key, so the seed is wiped now and not left until the
  // function returns.
  seed.wipe();
  if (const auto* at = std::get_if<PrivateDepositReceiver>(&r)) {
    auto receiver = brelm_zavi::deposit_receiver_at(root, policy_id, at->index);
    if (!receiver) return err(DepositReceiverError(deposit_receiver_error::Derivation{receiver.error()}));
    return json_object({{"receiver", json_string(platform::hex_encode(receiver.value()))}});
  }
  // std::get throws on any other alternative, so a new kind of request needs its own branch above
  // this line.
  const auto& recognize = std::get<RecognizePrivateDepositReceiver>(r);
  auto receiver = parse_receiver_hex(recognize.receiver);
  if (!receiver) return err(DepositReceiverError(deposit_receiver_error::Receiver{receiver.error()}));
  auto index = brelm_zavi::recognize_deposit_receiver(root, policy_id, receiver.value());
  if (!index) return err(DepositReceiverError(deposit_receiver_error::Derivation{index.error()}));
  // A receiver that is not recognized gives a null index, not an error. The test is on the
  // optional, so index 0 still counts as found.
  return json_object({{"index", index.value() ? json_uint(*index.value()) : JsonValue{}}});
}

// An empty optional means that neither parser accepted the line, and the caller may treat it as
// something else. Once a parser accepts it, the answer is a result, whether a value or a refusal.
std::optional<DepositResult<JsonValue>> dispatch_deposit_request(std::string_view line, InputReader& in) {
  if (auto reserve = parse_reserve_request(line)) {
    // The request is the whole input.
    auto next = in.peek();
    if (!next) return DepositResult<JsonValue>(err(DepositReceiverError(deposit_receiver_error::Input{next.error()})));
    // A reserve request carries no seed, so any byte after the line is refused.
    if (next.value())
      return DepositResult<JsonValue>(err(DepositReceiverError(deposit_receiver_error::TrailingReserve{})));
    return reserve_address(reserve.value());
  }
  // The reader still stands at the seed here; handle_receiver_request reads it.
  if (auto receiver = parse_deposit_receiver_request(line)) return handle_receiver_request(receiver.value(), in);
  return std::nullopt;
}

}  // namespace zavi_engine::deposit_receiver
