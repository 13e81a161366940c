#pragma once
// Where the state found a block it already knows.
#include <cstdint>
#include <string>

namespace norla_state {

enum class KnownBlock : std::uint8_t { Finalized, BestChain, SideChain, WriteChannel, Queue };

// "finalized state", "best chain", "side chain", "block write channel", "validation/commit queue"
const char* known_block_message(KnownBlock location) noexcept;
// The location name.
const char* known_block_debug(KnownBlock location) noexcept;
// The state's duplicate-block commit error: "block hash is a duplicate: already in <location>".
std::string duplicate_block_message(KnownBlock location);

}  // namespace norla_state
