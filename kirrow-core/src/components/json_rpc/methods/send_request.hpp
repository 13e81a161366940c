#pragma once
// What a send request turns into before anything is proposed: the recipients of the `amounts` array as a
// payment request, the amounts read exactly from their text, the confirmations policy, and the account that
// owns the from-address. Every failure is a finished JSON-RPC error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dravo_client_backend/proposal.hpp"
#include "dravo_keys/address.hpp"
#include "drp321/drp321.hpp"
#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_core/database/database.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/envelope.hpp"
#include "platform/result.hpp"

namespace kirrow_core::json_rpc::send {

using platform::json::JsonValue;
using platform::jsonrpc::ErrorObject;
using AccountUuid = std::array<std::uint8_t, 16>;

inline constexpr std::uint64_t kMaxMoneyDribs = 2'100'000'000'000'000;

// A JSON number (by the text it was read with) or string in DRV, at most eight decimals, to dribs.
[[nodiscard]] platform::Result<std::uint64_t, ErrorObject> parse_amount_value(const JsonValue& amount);
// The hex memo of a recipient: at most 1,024 digits, even, padded with zeros to 512 bytes.
[[nodiscard]] platform::Result<dravo_protocol::MemoBytes, ErrorObject> parse_memo_hex(std::string_view hex);
// The `amounts` (or `recipients`) entries to a payment request, in array order.
[[nodiscard]] platform::Result<drp321::TransactionRequest, ErrorObject> parse_payment_amounts(
    const std::vector<JsonValue>& amounts);

// `minconf` given: both thresholds max(minconf, 1), zero-confirmation shielding exactly for 0. Otherwise the
// configured thresholds (3 and 10 by default); -4 when trusted exceeds untrusted.
[[nodiscard]] platform::Result<dravo_client_backend::ConfirmationsPolicy, ErrorObject> confirmations_policy_from_config(
    std::optional<std::uint32_t> minconf, const config::BuilderSection& builder);

// The paying account of a send's from-address: the store's owner of its receivers, else the first account that
// has exposed exactly that address. -5 when no account holds it, -20 on a store failure.
struct PaymentAccount {
  AccountUuid uuid{};
  // Present for an account derived from a stored seed.
  std::optional<std::pair<std::array<std::uint8_t, 32>, std::uint32_t>> derivation;
};
[[nodiscard]] platform::Result<PaymentAccount, ErrorObject> resolve_payment_source(database::DbConnection& conn,
                                                                                   const dravo_keys::WalletAddress& from);

// -5 "Invalid from address, no payment source found for address."
ErrorObject no_payment_source_error();

}  // namespace kirrow_core::json_rpc::send
