/*
 * Turns the place where a block was already found into text: a phrase for messages, the
 * enumerator's own name for debug output, and the duplicate block error built from the phrase. A
 * value outside the enumeration gives an empty string instead of a failure.
 */
#include "norla_state/known_block.hpp"

namespace norla_state {

const char* known_block_message(KnownBlock location) noexcept {
  switch (location) {
    case KnownBlock::Finalized: return "finalized state";
    case KnownBlock::BestChain: return "best chain";
    case KnownBlock::SideChain: return "side chain";
    case KnownBlock::WriteChannel: return "block write channel";
    case KnownBlock::Queue: return "validation/commit queue";
  }
  return "";
}

const char* known_block_debug(KnownBlock location) noexcept {
  switch (location) {
    case KnownBlock::Finalized: return "Finalized";
    case KnownBlock::BestChain: return "BestChain";
    case KnownBlock::SideChain: return "SideChain";
    case KnownBlock::WriteChannel: return "WriteChannel";
    case KnownBlock::Queue: return "Queue";
  }
  return "";
}

std::string duplicate_block_message(KnownBlock location) {
  return std::string("block hash is a duplicate: already in ") + known_block_message(location);
}

}  // namespace norla_state
