#pragma once
// The send request as the spending methods read it from a call: the recipients of the `amounts` array as
// a payment request, each amount read exactly from its text, the memo digits, and the confirmations
// policy. Every failure is a finished JSON-RPC error; nothing here reads the wallet.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_client_backend/proposal.hpp"
#include "drp321/drp321.hpp"
#include "kirrow_core/config/kirrow_config.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "platform/result.hpp"
#include "platform/money.hpp"

namespace kirrow_core::json_rpc::send {

using platform::json::JsonValue;
using platform::jsonrpc::ErrorObject;

inline constexpr std::uint64_t kMaxMoneyDribs = static_cast<std::uint64_t>(platform::kMaxMoney);

// A JSON number (by the text it was read with) or string in DRV, at most eight decimals, to dribs.
[[nodiscard]] platform::Result<std::uint64_t, ErrorObject> parse_amount_value(const JsonValue& amount);
// The `amounts` (or `recipients`) entries to a payment request, in array order.
[[nodiscard]] platform::Result<drp321::TransactionRequest, ErrorObject> parse_payment_amounts(
    const std::vector<JsonValue>& amounts);

// `minconf` given: both thresholds max(minconf, 1), zero-confirmation shielding exactly for 0. Otherwise the
// configured thresholds (3 and 10 by default); -4 when trusted exceeds untrusted.
[[nodiscard]] platform::Result<dravo_client_backend::ConfirmationsPolicy, ErrorObject> confirmations_policy_from_config(
    std::optional<std::uint32_t> minconf, const config::BuilderSection& builder);

}  // namespace kirrow_core::json_rpc::send
