#pragma once
// How a request's block reference, by hash or height, names a block in a chain or the database; shared
// by the read queries.
#include <optional>
#include <variant>

#include "norla_state/service/read.hpp"

namespace norla_state::service::read {

inline finalized_state::BlockSelector selector_of(const BlockRef& ref) {
  if (const auto* h = std::get_if<Hash>(&ref)) return *h;
  return std::get<Height>(ref);
}

// The reference's height when the chain holds the block.
inline std::optional<Height> chain_height(const Chain& chain, const BlockRef& ref) {
  if (const auto* h = std::get_if<Hash>(&ref)) return chain.height_of_hash(*h);
  const Height height = std::get<Height>(ref);
  if (!chain.contains_height(height)) return std::nullopt;
  return height;
}

}  // namespace norla_state::service::read
