#pragma once
// The light-wallet service's method bodies, free of any gRPC type: compact blocks and transactions, block
// ranges, single transactions, sending, the mempool listing, tree states, subtree roots and server
// information. Hashes in byte fields are in serialized order, except the completing block hash of a
// subtree root (display order).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_rpc/indexer/methods.hpp"
#include "norla_rpc/indexer/stream_channel.hpp"
#include "norla_rpc/node/mempool_changes.hpp"
#include "norla_rpc/node/mempool_requests.hpp"
#include "norla_state/request.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/read.hpp"
#include "platform/result.hpp"

namespace norla_rpc::glimmerd {

using indexer::Bytes;
using indexer::CallStatus;
using indexer::StatusCode;
using indexer::StreamChannel;
using indexer::StreamSettings;
using Bytes32 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t MAX_RAW_TRANSACTION_BYTES = 2'000'000;
inline constexpr std::size_t MAX_EXCLUDE_ENTRIES = 20'000;
inline constexpr std::uint64_t SIDE_CHAIN_HEIGHT = 18446744073709551615ull;
inline constexpr const char* kVendor = "DravoFoundation/norla";

// ---- what the service asks of the node's JSON-RPC methods ----

struct RpcError {
  std::int32_t code = 0;
  std::string message;
};

struct TreeStateAnswer {
  norla_chain::block::Hash hash;
  std::uint32_t height = 0;
  std::int64_t time = 0;
  std::optional<Bytes> velmont;
  std::optional<Bytes> tesmara;
  // The Harvenel part, itself with an optional state.
  std::optional<std::optional<Bytes>> harvenel;
};
struct SubtreeAnswer {
  std::string root;  // hex text
  std::uint32_t end_height = 0;
};
struct BlockchainInfoAnswer {
  std::string chain;
  std::uint32_t blocks = 0;
  std::uint32_t estimated_height = 0;
  std::uint32_t chain_tip_branch_id = 0;
};
struct InfoAnswer {
  std::string build;
  std::string subversion;
};
struct BalanceAnswer {
  std::int64_t balance = 0;
  std::uint64_t received = 0;
};
struct UtxoAnswer {
  std::string address;
  Bytes32 txid{};  // serialized order
  std::uint32_t index = 0;
  Bytes script;
  std::int64_t value = 0;
  std::uint32_t height = 0;
};

// The node's method implementations, called directly (not over HTTP).
class NodeMethods {
 public:
  virtual ~NodeMethods() = default;
  // The accepted transaction's id as displayed hex.
  virtual platform::Result<std::string, RpcError> send_raw_transaction(const std::string& hex) = 0;
  virtual platform::Result<TreeStateAnswer, RpcError> z_gettreestate(const std::string& hash_or_height) = 0;
  virtual platform::Result<std::vector<SubtreeAnswer>, RpcError> z_getsubtreesbyindex(
      const std::string& pool, std::uint16_t start_index, std::optional<std::uint16_t> limit) = 0;
  virtual platform::Result<BlockchainInfoAnswer, RpcError> getblockchaininfo() = 0;
  virtual platform::Result<InfoAnswer, RpcError> getinfo() = 0;
  // The ids (displayed hex) of the best-chain transactions of the addresses within the optional bounds.
  virtual platform::Result<std::vector<std::string>, RpcError> getaddresstxids(const std::vector<std::string>& addresses,
                                                                              std::optional<std::uint32_t> start,
                                                                              std::optional<std::uint32_t> end) = 0;
  virtual platform::Result<BalanceAnswer, RpcError> getaddressbalance(const std::vector<std::string>& addresses) = 0;
  // With the chain-information option off: the plain list, in chain order.
  virtual platform::Result<std::vector<UtxoAnswer>, RpcError> getaddressutxos(const std::vector<std::string>& addresses,
                                                                              std::uint64_t start_height,
                                                                              std::uint32_t max_entries) = 0;
};

// One mempool request, one answer (the mempool serialises its own requests).
using MempoolCall = std::function<platform::Result<norla_rpc::node::mempool::MempoolResponse, norla_rpc::node::mempool::MempoolServiceError>(
    norla_rpc::node::mempool::MempoolRequest)>;

struct LightWalletHandles {
  std::shared_ptr<NodeMethods> rpc;
  norla_state::service::read::ReadStateService state;
  MempoolCall mempool;
  norla_state::service::chain_tip::LatestTipWatcher chain_tip;
  norla_rpc::node::mempool::ChangeSender mempool_changes;
  norla_chain::parameters::Network network;
};

// ---- messages ----

struct BlockId {
  std::uint64_t height = 0;
  Bytes hash;
};
struct CompactVelmontSpend {
  Bytes32 nf{};
};
struct CompactVelmontOutput {
  Bytes32 cmu{};
  Bytes32 ephemeral_key{};
  std::array<std::uint8_t, 52> ciphertext{};
};
// An action of the Tesmara or Harvenel pool; the nullifiers-only form keeps the nullifier alone.
struct CompactAction {
  Bytes32 nullifier{};
  std::optional<Bytes32> cmx;
  std::optional<Bytes32> ephemeral_key;
  std::optional<std::array<std::uint8_t, 52>> ciphertext;
};
struct CompactTx {
  std::uint64_t index = 0;
  Bytes32 hash{};
  std::vector<CompactVelmontSpend> spends;
  std::vector<CompactVelmontOutput> outputs;
  std::vector<CompactAction> actions;
  std::vector<CompactAction> harvenel_actions;
};
struct ChainMetadata {
  std::uint32_t velmont_tree_size = 0;
  std::uint32_t tesmara_tree_size = 0;
  std::uint32_t harvenel_tree_size = 0;
  friend bool operator==(const ChainMetadata&, const ChainMetadata&) = default;
};
struct CompactBlock {
  std::uint64_t height = 0;
  Bytes32 hash{};
  Bytes32 prev_hash{};
  std::uint32_t time = 0;
  std::vector<CompactTx> vtx;
  ChainMetadata chain_metadata;
};
struct RawTransaction {
  Bytes data;
  std::uint64_t height = 0;
};
struct SendResponse {
  std::int32_t error_code = 0;
  std::string error_message;
};
struct TreeState {
  std::string network;
  std::uint64_t height = 0;
  std::string hash;
  std::uint32_t time = 0;
  std::string velmont_tree;
  std::string tesmara_tree;
  std::string harvenel_tree;
  friend bool operator==(const TreeState&, const TreeState&) = default;
};
struct SubtreeRoot {
  Bytes32 root_hash{};
  Bytes32 completing_block_hash{};  // display order
  std::uint64_t completing_block_height = 0;
};
struct GlimmerdInfo {
  std::string version;
  std::string vendor;
  bool taddr_support = true;
  std::string chain_name;
  std::uint64_t velmont_activation_height = 0;
  std::string consensus_branch_id;
  std::uint64_t block_height = 0;
  std::uint64_t estimated_height = 0;
  std::string dravod_build;
  std::string dravod_subversion;
};

// ---- compact forms ----

enum class CompactForm : std::uint8_t { Full, NullifiersOnly };

// Whether the transaction is listed in a compact block of that form.
bool has_compact_data(const norla_chain::transaction::Transaction& tx, CompactForm form);
CompactTx tx_to_compact(const norla_chain::transaction::Transaction& tx, std::uint64_t index, CompactForm form);
// The consensus bytes, or INTERNAL "failed to serialize transaction".
[[nodiscard]] platform::Result<Bytes, CallStatus> serialize_transaction(const norla_chain::transaction::Transaction& tx);
CompactBlock block_to_compact(const norla_chain::block::Block& block, const norla_chain::block::Hash& hash,
                              std::uint32_t height, ChainMetadata sizes, CompactForm form);

// ---- method bodies ----

using norla_state::request::BlockRef;

[[nodiscard]] platform::Result<BlockRef, CallStatus> parse_block_id(const BlockId& id);
[[nodiscard]] platform::Result<CompactBlock, CallStatus> fetch_compact_block(
    const norla_state::service::read::ReadStateService& state, const norla_chain::parameters::Network& network,
    const BlockRef& block, CompactForm form);
[[nodiscard]] platform::Result<BlockId, CallStatus> get_latest_block(
    const norla_state::service::chain_tip::LatestTipWatcher& tip);
// The two heights of a range; absent ends and hash ends are refused.
[[nodiscard]] platform::Result<std::pair<std::uint32_t, std::uint32_t>, CallStatus> parse_block_range(
    const std::optional<BlockId>& start, const std::optional<BlockId>& end);
// Streams the heights from `start` to `end`, upward or downward, until a status item or a failed send.
void block_range_task(norla_state::service::read::ReadStateService state, norla_chain::parameters::Network network,
                      std::uint32_t start, std::uint32_t end, CompactForm form, StreamChannel<CompactBlock>& channel,
                      const StreamSettings& settings);

[[nodiscard]] platform::Result<RawTransaction, CallStatus> get_transaction(
    const norla_state::service::read::ReadStateService& state, const MempoolCall& mempool, const Bytes& hash);
[[nodiscard]] platform::Result<SendResponse, CallStatus> send_transaction(NodeMethods& rpc, const Bytes& data);
[[nodiscard]] platform::Result<std::vector<CompactTx>, CallStatus> get_mempool_tx(const MempoolCall& mempool,
                                                                                  const std::vector<Bytes>& exclude);

// "main", the production chain's own name ("brelm"), or "test".
std::string network_name(const norla_chain::parameters::Network& network);
[[nodiscard]] CallStatus rpc_lookup_error_to_status(const RpcError& e);
TreeState tree_state_from_rpc(const TreeStateAnswer& answer, const norla_chain::parameters::Network& network);
[[nodiscard]] platform::Result<TreeState, CallStatus> get_tree_state(NodeMethods& rpc,
                                                                     const norla_chain::parameters::Network& network,
                                                                     const BlockId& id);
[[nodiscard]] platform::Result<TreeState, CallStatus> get_latest_tree_state(
    NodeMethods& rpc, const norla_chain::parameters::Network& network,
    const norla_state::service::chain_tip::LatestTipWatcher& tip);
// The subtree list of a pool (0 velmont, 1 tesmara, 2 harvenel), before any root is streamed.
[[nodiscard]] platform::Result<std::vector<SubtreeAnswer>, CallStatus> subtree_list(NodeMethods& rpc,
                                                                                    std::int32_t protocol,
                                                                                    std::uint32_t start_index,
                                                                                    std::uint32_t max_entries);
void subtree_roots_task(norla_state::service::read::ReadStateService state, std::vector<SubtreeAnswer> subtrees,
                        StreamChannel<SubtreeRoot>& channel, const StreamSettings& settings);
// Streams the mempool's transactions, then each added one, each at most once, until the best tip changes,
// the change feed closes, a send fails or a mempool query fails. `tip` must have its current value marked
// seen by the caller.
void mempool_stream_task(MempoolCall mempool, norla_state::service::chain_tip::LatestTipWatcher tip,
                         norla_rpc::node::mempool::ChangeReceiver changes, StreamChannel<RawTransaction>& channel,
                         const StreamSettings& settings);

// ---- transparent addresses ----

inline constexpr std::size_t MAX_TRANSPARENT_ADDRESSES = 10'000;

[[nodiscard]] CallStatus rpc_error_to_status(const RpcError& e);
// The bounds of a transaction listing: absent or height 0 is no bound; a hash is refused.
[[nodiscard]] platform::Result<std::optional<std::uint32_t>, CallStatus> listing_bound(const std::optional<BlockId>& id);
[[nodiscard]] platform::Result<std::vector<std::string>, CallStatus> address_transaction_ids(
    NodeMethods& rpc, const std::string& address, const std::optional<std::pair<std::optional<BlockId>, std::optional<BlockId>>>& range);
void address_transactions_task(norla_state::service::read::ReadStateService state, std::vector<std::string> ids,
                               StreamChannel<RawTransaction>& channel, const StreamSettings& settings);
[[nodiscard]] platform::Result<std::int64_t, CallStatus> address_balance(NodeMethods& rpc,
                                                                         const std::vector<std::string>& addresses);
// Collects the streamed addresses of a balance request, checking each.
class AddressCollector {
 public:
  [[nodiscard]] platform::Status<CallStatus> add(const std::string& address);
  const std::vector<std::string>& addresses() const { return addresses_; }

 private:
  std::vector<std::string> addresses_;
};
[[nodiscard]] platform::Result<std::vector<UtxoAnswer>, CallStatus> address_utxos(NodeMethods& rpc,
                                                                                  const std::vector<std::string>& addresses,
                                                                                  std::uint64_t start_height,
                                                                                  std::uint32_t max_entries);

[[nodiscard]] platform::Result<GlimmerdInfo, CallStatus> get_glimmerd_info(NodeMethods& rpc,
                                                                           const norla_chain::parameters::Network& network);

}  // namespace norla_rpc::glimmerd
