#pragma once
// The fee provider: a wallet without Brelm notes has another wallet fund its carrier. The provider's
// quote, the canonical payload length a carrier is priced on, the carrier result of a build, and the
// "provide-fee" and "verify-fee" operations. Every operation works on a copy of the wallet state.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelm_token_primitives/token_key_error.hpp"
#include "brelm_zavi/errors.hpp"
#include "brelm_zavi/payloads.hpp"
#include "platform/error_kinds.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/fee_provider_error.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine::fee_provider {

// Without provider terms the wallet's own notes pay; with them 0 notes and the two-action fee.
[[nodiscard]] TransferResult<FeeChoice> provider_fee_quote(const Request& r, const BtcWalletState& state, std::uint64_t payload_len);
// The length of the payload a carrier script pushes, after re-encoding it canonically.
[[nodiscard]] platform::Result<std::uint64_t, FeeProviderError> carrier_payload_len(std::span<const std::uint8_t> script);
// k = 0: adds "script". k >= 1: builds the carrier from the first k fee notes and adds "raw" and "txid".
[[nodiscard]] platform::Result<platform::json::JsonValue, FeeProviderError> attach_carrier_result(
    platform::json::JsonValue answer, const BtcWalletState& state, std::span<const std::uint8_t> seed, std::size_t k,
    std::uint64_t fee, std::uint32_t expiry_height, std::span<const std::uint8_t> script);
// Completes a matching transfer build: "script" always; "raw" and "txid" when the wallet's own notes pay
// (a provider-paid carrier is funded by the provider's "provide-fee").
[[nodiscard]] platform::Result<platform::json::JsonValue, FeeProviderError> finish_btc_build(
    platform::json::JsonValue reply, const BtcWalletState& state, std::span<const std::uint8_t> seed, std::size_t k,
    std::uint64_t fee, std::uint32_t expiry_height, std::span<const std::uint8_t> script);

[[nodiscard]] platform::Result<platform::json::JsonValue, FeeProviderError> provide_fee(const Request& r,
                                                                                      std::span<const std::uint8_t> seed,
                                                                                      const BtcWalletState& state);
[[nodiscard]] platform::Result<platform::json::JsonValue, FeeProviderError> verify_fee(const Request& r);

// The Harvenel receiver text of a 64-byte wallet seed or a 32-byte token key.
[[nodiscard]] platform::Result<std::string, brelm_token_primitives::TokenKeyError> token_receiver_from_key(
    std::span<const std::uint8_t> key);

}  // namespace zavi_engine::fee_provider
