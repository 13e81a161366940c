#pragma once
// One-shot private deposit receivers: the "reserve-address" record and the deposit-receiver records, the
// wallet's deposit root key, and the three operations.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "brelm_zavi/deposit_keys.hpp"
#include "brelm_zavi/errors.hpp"
#include "platform/error_kinds.hpp"
#include "platform/json.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/shared_kinds.hpp"
#include "zavi_engine/spv.hpp"

namespace zavi_engine::deposit_receiver {

enum class WalletKind { Brelm };

// Why a deposit request or page is refused; `message()` is the text the answer carries.
namespace deposit_receiver_error {
struct PolicyUnconfigured {
  static constexpr std::string_view kName = "PolicyUnconfigured";
  std::string message() const { return "BTC mainnet policy is not configured"; }
};
// The compiled policy's deposit epoch did not open.
struct Epoch {
  static constexpr std::string_view kName = "Epoch";
  spv::EpochError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Epoch(" + error.debug() + ")"; }
};
struct NoEpoch {
  static constexpr std::string_view kName = "NoEpoch";
  std::string message() const { return "no BTC deposit epoch"; }
};
// The private policy id or a reserve address refused by the zAVI layer.
struct Spv {
  static constexpr std::string_view kName = "Spv";
  brelm_zavi::BtcSpvError error;
  std::string message() const { return error.message(); }
};
struct PolicyId {
  static constexpr std::string_view kName = "PolicyId";
  HexFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "PolicyId(" + error.debug() + ")"; }
};
struct UnexpectedPolicy {
  static constexpr std::string_view kName = "UnexpectedPolicy";
  std::string message() const { return "unexpected BTC private deposit policy"; }
};
struct Receiver {
  static constexpr std::string_view kName = "Receiver";
  HexFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Receiver(" + error.debug() + ")"; }
};
// A receiver that the root key cannot derive or recognise.
struct Derivation {
  static constexpr std::string_view kName = "Derivation";
  brelm_zavi::DepositFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Derivation(" + error.debug() + ")"; }
};
using Input = shared_kind::Input;
using TrailingSeed = shared_kind::TrailingSeed;
struct TrailingReserve {
  static constexpr std::string_view kName = "TrailingReserve";
  std::string message() const { return "unexpected trailing reserve address data"; }
};
struct PageCursor {
  static constexpr std::string_view kName = "PageCursor";
  std::string message() const { return "invalid deposit page cursor"; }
};
// The page was asked at another height than the snapshot's.
struct PageHeight {
  static constexpr std::string_view kName = "PageHeight";
  std::string message() const { return "deposit page height changed"; }
};
struct MissingPageTip {
  static constexpr std::string_view kName = "MissingPageTip";
  std::string message() const { return "missing checked deposit page tip"; }
};
struct MissingTip {
  static constexpr std::string_view kName = "MissingTip";
  std::string message() const { return "missing verified Brelm tip"; }
};
using Tip = shared_kind::Tip;
// No epoch, no private deposit section or no multisig reserve.
struct PolicyUnavailable {
  static constexpr std::string_view kName = "PolicyUnavailable";
  std::string message() const { return "BTC private deposit policy unavailable"; }
};
// No epoch or no root key in the snapshot.
struct StateUnavailable {
  static constexpr std::string_view kName = "StateUnavailable";
  std::string message() const { return "BTC deposit state unavailable"; }
};
struct PageStart {
  static constexpr std::string_view kName = "PageStart";
  std::string message() const { return "invalid deposit address page start"; }
};
struct MissingReserve {
  static constexpr std::string_view kName = "MissingReserve";
  std::string message() const { return "missing BTC deposit epoch"; }
};
struct ScanHeight {
  static constexpr std::string_view kName = "ScanHeight";
  std::string message() const { return "invalid Bitcoin scan height"; }
};
// Another height than the snapshot's, or a Bitcoin height below the reserve's first.
struct DiscoveryHeight {
  static constexpr std::string_view kName = "DiscoveryHeight";
  std::string message() const { return "unexpected BTC discovery height"; }
};
struct MissingHeader {
  static constexpr std::string_view kName = "MissingHeader";
  std::string message() const { return "missing verified Bitcoin header"; }
};
// Not an array, or more than 32 outpoints.
struct Outputs {
  static constexpr std::string_view kName = "Outputs";
  std::string message() const { return "invalid BTC discovery outputs"; }
};
struct MissingTxid {
  static constexpr std::string_view kName = "MissingTxid";
  std::string message() const { return "missing Bitcoin txid"; }
};
using Txid = shared_kind::Txid;
struct Vout {
  static constexpr std::string_view kName = "Vout";
  std::string message() const { return "invalid Bitcoin vout"; }
};
}  // namespace deposit_receiver_error
using DepositReceiverError =
    platform::ErrorKinds<deposit_receiver_error::PolicyUnconfigured, deposit_receiver_error::Epoch,
                         deposit_receiver_error::NoEpoch, deposit_receiver_error::Spv,
                         deposit_receiver_error::PolicyId, deposit_receiver_error::UnexpectedPolicy,
                         deposit_receiver_error::Receiver, deposit_receiver_error::Derivation,
                         deposit_receiver_error::Input, deposit_receiver_error::TrailingSeed,
                         deposit_receiver_error::TrailingReserve, deposit_receiver_error::PageCursor,
                         deposit_receiver_error::PageHeight, deposit_receiver_error::MissingPageTip,
                         deposit_receiver_error::MissingTip, deposit_receiver_error::Tip,
                         deposit_receiver_error::PolicyUnavailable, deposit_receiver_error::StateUnavailable,
                         deposit_receiver_error::PageStart, deposit_receiver_error::MissingReserve,
                         deposit_receiver_error::ScanHeight, deposit_receiver_error::DiscoveryHeight,
                         deposit_receiver_error::MissingHeader, deposit_receiver_error::Outputs,
                         deposit_receiver_error::MissingTxid, deposit_receiver_error::Txid,
                         deposit_receiver_error::Vout>;
template <class T>
using DepositResult = platform::Result<T, DepositReceiverError>;


// The one operation of the reserve record.
struct ReserveAddress {
  std::string policy_id;
  std::uint32_t index = 0;
  std::string receiver;
};
using ReserveRequest = ReserveAddress;

struct PrivateDepositReceiver {
  WalletKind wallet = WalletKind::Brelm;
  std::uint32_t index = 0;
};
struct RecognizePrivateDepositReceiver {
  WalletKind wallet = WalletKind::Brelm;
  std::string receiver;
};
using Request = std::variant<PrivateDepositReceiver, RecognizePrivateDepositReceiver>;

// Whole-document readers tagged by "op": an object by name (every field once, nothing else) or an array
// of the op and the fields in order. Framing passes a refused line on to the next reader.
[[nodiscard]] RecordResult<ReserveRequest> parse_reserve_request(std::string_view text);
[[nodiscard]] RecordResult<Request> parse_deposit_receiver_request(std::string_view text);

// 86 lower-case hex characters, else `Noncanonical`.
[[nodiscard]] platform::Result<spv::DepositReceiver, HexFieldError> parse_receiver_hex(std::string_view text);

// The wallet's deposit root key, bound to the compiled policy record.
brelm_zavi::DepositRootKey wallet_deposit_root_key(std::span<const std::uint8_t> seed,
                                                   const brelm_zavi::BtcPolicy& policy);

// "reserve-address": needs no seed; the caller has made sure the input ends after the request line.
[[nodiscard]] DepositResult<platform::json::JsonValue> reserve_address(const ReserveRequest& r);
// The seed-bearing operations: exactly 64 seed bytes follow the request line, then the end of input.
[[nodiscard]] DepositResult<platform::json::JsonValue> handle_receiver_request(const Request& r, InputReader& in);

// Framing: the answer when the line is a reserve or deposit-receiver request, nothing when neither
// record reads it (the general reader is next).
std::optional<DepositResult<platform::json::JsonValue>> dispatch_deposit_request(std::string_view line, InputReader& in);

// What a view or signing session lends the deposit pages: its zAVI snapshot and the wallet's receivers.
// Everything is borrowed for the call.
struct DepositSnapshot {
  const spv::DepositEpoch* epoch = nullptr;  // null: no deposit epoch
  std::uint32_t height = 0;
  bool frozen = false;
  const brelm_zavi::DepositRootKey* root = nullptr;                         // required by discovery
  const std::map<std::uint32_t, spv::DepositReceiver>* registrations = nullptr;  // null: none
};

// The wallet's registered receivers below the cursor, highest first, at most 32 visited; null without
// an epoch, a private deposit section or a multisig reserve.
platform::json::JsonValue deposit_page(const DepositSnapshot& snapshot, std::optional<std::uint32_t> before);
// The session operations "private-deposit-page" and "private-deposit-discovery" on the request object.
[[nodiscard]] DepositResult<platform::json::JsonValue> private_deposit_page(const platform::json::JsonValue& request,
                                                                            const DepositSnapshot& snapshot);
[[nodiscard]] DepositResult<platform::json::JsonValue> private_deposit_discovery(
    const platform::json::JsonValue& request, const DepositSnapshot& snapshot);

}  // namespace zavi_engine::deposit_receiver
