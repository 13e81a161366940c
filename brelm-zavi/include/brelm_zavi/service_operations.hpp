#pragma once
// Bitcoin service operations carried by Brelm service transactions: header batches into the SPV header
// chain (with the anchor, continuity, freshness and stronger-chain rules and the freeze on a
// reorganisation past a proven block), private deposits (proven, then credited as deposit rights) and
// withdrawal messages.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/result.hpp"

namespace brelm_zavi {

[[nodiscard]] platform::Result<std::vector<HeaderBytes>, PoolWireError> parse_service_header_batch(
    std::span<const std::uint8_t> payload);
[[nodiscard]] SpvStatus apply_bitcoin_header_batch(ZaviState& state, std::uint32_t height, std::uint32_t block_time,
                                                   std::span<const HeaderBytes> headers);
bool bitcoin_chain_extends(const ZaviState& newer, const ZaviState& older);
[[nodiscard]] platform::Status<std::string> apply_bitcoin_service_operation(ZaviState& state, std::uint32_t height,
                                                                           std::uint32_t block_time,
                                                                           std::uint32_t expiry_height,
                                                                           std::span<const std::uint8_t> payload);
[[nodiscard]] SpvStatus assign_reserve_index(ZaviState& state, std::uint32_t height,
                                             const std::array<std::uint8_t, 43>& receiver,
                                             std::span<const std::uint8_t, 34> script_pub_key);

}  // namespace brelm_zavi
