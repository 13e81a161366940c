#pragma once
// What the node knows of its connected peers' heights, shared by the sync progress and the info methods.
#include <cstdint>
#include <functional>
#include <optional>

namespace norla_rpc::node {

// The greatest height a connected peer advertises; none while no peer is connected.
using BestPeerHeight = std::function<std::optional<std::uint32_t>()>;

// A connected peer this many blocks or more above the tip raises the estimated network tip to its own height:
// the node is not done while a peer it talks to is that far ahead. It is the sync progress's slow-sync distance.
inline constexpr std::uint32_t kFarAheadPeerBlocks = 61;

}  // namespace norla_rpc::node
