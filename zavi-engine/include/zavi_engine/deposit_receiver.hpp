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
#include "platform/json.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/spv.hpp"

namespace zavi_engine::deposit_receiver {

enum class WalletKind { Brelm };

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
[[nodiscard]] Result<platform::json::JsonValue> reserve_address(const ReserveRequest& r);
// The seed-bearing operations: exactly 64 seed bytes follow the request line, then the end of input.
[[nodiscard]] Result<platform::json::JsonValue> handle_receiver_request(const Request& r, InputReader& in);

// Framing: the answer when the line is a reserve or deposit-receiver request, nothing when neither
// record reads it (the general reader is next).
std::optional<Result<platform::json::JsonValue>> dispatch_deposit_request(std::string_view line, InputReader& in);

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
[[nodiscard]] Result<platform::json::JsonValue> private_deposit_page(const platform::json::JsonValue& request,
                                                                     const DepositSnapshot& snapshot);
[[nodiscard]] Result<platform::json::JsonValue> private_deposit_discovery(const platform::json::JsonValue& request,
                                                                          const DepositSnapshot& snapshot);

}  // namespace zavi_engine::deposit_receiver
