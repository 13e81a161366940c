#pragma once
// The indexer service's method bodies, free of any gRPC type: the checks and state query of `GetBlock`, the
// check of the known chain tips, and the three stream tasks that feed a `StreamChannel` until their source
// ends, the client goes away or a send waits longer than the send time-out.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_rpc/indexer/stream_channel.hpp"
#include "norla_rpc/node/mempool_changes.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/read.hpp"
#include "platform/result.hpp"

namespace norla_rpc::indexer {

inline constexpr const char* kMethodsTarget = "norla_rpc::indexer::methods";
inline constexpr std::size_t MAX_KNOWN_CHAIN_TIP_HASHES = 100;

// INFO "client disconnected, dropping mempool_change task": a mempool-change stream's client closed its end
// (a send that timed out has its own warning).
void log_mempool_change_client_disconnected();

using Bytes = std::vector<std::uint8_t>;
using BlockHash = norla_chain::block::Hash;
using BlockHashSet = std::unordered_set<BlockHash>;

// Numbered as the indexer protocol's change types.
enum class MempoolChangeKind : std::uint8_t { Added = 0, Invalidated = 1, Mined = 2 };

// The messages, with every hash in display order.
struct BlockHashAndHeight {
  std::array<std::uint8_t, 32> hash{};
  std::uint32_t height = 0;
  friend bool operator==(const BlockHashAndHeight&, const BlockHashAndHeight&) = default;
};
struct BlockAndHash {
  std::array<std::uint8_t, 32> hash{};
  Bytes data;
};
struct MempoolChangeMessage {
  MempoolChangeKind change_type = MempoolChangeKind::Added;
  std::array<std::uint8_t, 32> tx_hash{};
  Bytes auth_digest;  // 32 bytes, or empty for a plain id
};

std::array<std::uint8_t, 32> display_order(const std::array<std::uint8_t, 32>& serialized);

// Timings of the stream tasks; the defaults are the service's, tests shorten them.
struct StreamSettings {
  std::chrono::steady_clock::duration send_timeout = STREAM_SEND_TIMEOUT;
};

// What the service serves from; each call and task uses its own copies.
struct IndexerHandles {
  norla_state::service::read::ReadStateService read_state;
  norla_state::service::chain_tip::LatestTipWatcher chain_tip;
  // The mempool's change broadcast; each mempool stream subscribes its own receiver.
  norla_rpc::node::mempool::ChangeSender mempool_changes;
};

// `GetBlock`: a 4-byte big-endian height or a 32-byte display-order hash.
[[nodiscard]] platform::Result<BlockAndHash, CallStatus> get_block(const norla_state::service::read::ReadStateService& state,
                                                                    std::span<const std::uint8_t> hash_or_height);

// The known chain tips of a `NonFinalizedStateChange` request, display order in, block hashes out.
[[nodiscard]] platform::Result<BlockHashSet, CallStatus> known_chain_tips(const std::vector<Bytes>& chain_tip_hashes);

// The stream tasks; each closes its channel's sending side when it ends.
void chain_tip_change_task(norla_state::service::chain_tip::LatestTipWatcher watcher,
                           StreamChannel<BlockHashAndHeight>& channel, const StreamSettings& settings);
void non_finalized_state_change_task(norla_state::service::read::ReadStateService state, BlockHashSet known,
                                     StreamChannel<BlockAndHash>& channel, const StreamSettings& settings);
void mempool_change_task(norla_rpc::node::mempool::ChangeReceiver receiver, StreamChannel<MempoolChangeMessage>& channel,
                         const StreamSettings& settings);

}  // namespace norla_rpc::indexer
