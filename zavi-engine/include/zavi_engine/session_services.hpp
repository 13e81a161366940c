#pragma once
// What the sessions ask of the engine's other services: the page and discovery queries, the fee
// provider, the private pool and Brelm payments, the funding summary and the private BTC balance. Each is
// one function here so that its owner's code is wired in at one place.
#include <cstdint>
#include <span>

#include "brelm_zavi/zavi_state.hpp"
#include "platform/json.hpp"
#include "zavi_engine/activity.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine {

[[nodiscard]] platform::Result<platform::json::JsonValue, ActivityError> session_activity_page(
    const platform::json::JsonValue& request, const BtcWalletState& state);
// The deposit pages derive the wallet's deposit root key from the signing seed of the execute request.
[[nodiscard]] deposit_receiver::DepositResult<platform::json::JsonValue> session_private_deposit_discovery(
    const platform::json::JsonValue& request, const BtcWalletState& state, std::span<const std::uint8_t, 64> seed);
[[nodiscard]] deposit_receiver::DepositResult<platform::json::JsonValue> session_private_deposit_page(
    const platform::json::JsonValue& request, const BtcWalletState& state, std::span<const std::uint8_t, 64> seed);
[[nodiscard]] platform::Result<platform::json::JsonValue, FeeProviderError> session_provide_fee(
    const Request& request, std::span<const std::uint8_t, 64> seed,
    const BtcWalletState& state, const brelm_zavi::BtcPolicy& policy);
// "private-balance" over the execute's request data (the signing seed) and the session's state.
[[nodiscard]] private_pool::PrivateResult<platform::json::JsonValue> session_private_balance(
    const Request& request, const brelm_zavi::BtcPolicy& policy, std::span<const std::uint8_t> request_data,
    const BtcWalletState* state);
// "preview" and "build" in the modes "shield", "private" and "unshield", on a working copy.
[[nodiscard]] private_pool::PrivateResult<platform::json::JsonValue> session_private_preview_or_build(
    const Request& request, const Gate& gate, BtcWalletState& working, std::span<const std::uint8_t, 64> seed,
    const brelm_zavi::BtcPolicy& policy);
// "brelm-preview" and "brelm-build" over the state's Brelm fee notes and note tree.
[[nodiscard]] brelm_payment::PaymentResult<platform::json::JsonValue> session_brelm_payment(
    const platform::json::JsonValue& request, std::span<const std::uint8_t, 64> seed, const BtcWalletState& state);
// The deposit receivers' funding summary: the deposit page without a cursor, null without private
// deposits or a reserve in the state's epoch.
platform::json::JsonValue session_funding_summary(const BtcWalletState& state);
// The private BTC balance over the active view; an error when it cannot be computed.
[[nodiscard]] private_pool::PrivateResult<std::uint64_t> session_private_btc_balance(const BtcWalletState& state);

}  // namespace zavi_engine
