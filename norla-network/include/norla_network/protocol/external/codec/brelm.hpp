#pragma once
// The packed block message "pblhistory1": the block with its header in compact form and a small
// transaction section deflated. The receiver rebuilds the exact block bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/serialization/error.hpp"
#include "platform/result.hpp"

namespace norla_network::codec::brelm {

inline constexpr std::size_t SERIALIZED_HEADER_LEN = 1487;
inline constexpr std::size_t MAX_PACKED_BLOCK_BYTES = 2'000'000;
inline constexpr std::size_t MAX_TRANSACTION_SECTION = MAX_PACKED_BLOCK_BYTES - SERIALIZED_HEADER_LEN;
inline constexpr std::size_t MAX_COMPRESSED_SECTION = 16'384;

// The packed body, or none when packing gains nothing or the block does not qualify.
[[nodiscard]] platform::Result<std::optional<std::vector<std::uint8_t>>, norla_chain::SerializationError> pack_block(
    const norla_chain::block::Block& block);
// The rebuilt block bytes of a packed body.
[[nodiscard]] platform::Result<std::vector<std::uint8_t>, norla_chain::SerializationError> unpack_block(
    std::span<const std::uint8_t> body);

}  // namespace norla_network::codec::brelm
