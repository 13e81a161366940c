#pragma once
// The node's one implementation of the JSON-RPC methods: a plain record of service handles and settings
// that the start command builds once, completes with its setters, and moves into the method table.
//
// Execution model
// - The JSON-RPC server runs every asynchronous callback on a worker of its own pool. The callback decodes
//   the parameters first; only when they decode does it call the `NodeRpc` member, so a call whose
//   parameters fail never reaches a service.
// - A member runs its body on the calling worker and may block there on service calls (read-state queries,
//   state and mempool requests, the address book lock). It answers through `reply` exactly once, normally
//   before it returns; a member that hands work to another thread may answer from that thread instead.
// - The four tip methods, `stop` and `rpc.discover` are synchronous: they read only this record and answer
//   at once on the server's own thread.
// - After registration nothing writes a field. Every handle is shared by its copies; the only field that
//   calls write is the first-template record, under its own mutex, held only to compare and replace one
//   value. No body holds a lock across a wait. A body that must change a handle (block generation) works on
//   its own copy of this record.
// - A service answering with a response of another kind than asked is a broken invariant: the body panics
//   with a message beginning "internal error: entered unreachable code: ".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_consensus/service/service.hpp"
#include "norla_network/address_book.hpp"
#include "norla_network/channel.hpp"
#include "norla_network/peer_services.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "norla_rpc/methods/mining/generation_turn.hpp"
#include "norla_rpc/methods/mining/template_serving.hpp"
#include "norla_rpc/methods/registration.hpp"
#include "norla_rpc/methods/template_handler.hpp"
#include "norla_rpc/node/latest_warning.hpp"
#include "norla_rpc/node/mempool_changes.hpp"
#include "norla_rpc/node/mempool_requests.hpp"
#include "norla_rpc/node/peer_height.hpp"
#include "norla_rpc/queue.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/read.hpp"

namespace norla_rpc {

namespace node_mempool = norla_rpc::node::mempool;

// The mempool as the methods ask it: one request, one answer. `call` waits for readiness itself; its
// errors are the mempool's display texts.
class MempoolService {
 public:
  virtual ~MempoolService() = default;
  [[nodiscard]] virtual platform::Result<node_mempool::MempoolResponse, node_mempool::MempoolServiceError> call(
      node_mempool::MempoolRequest request) = 0;
};
using MempoolHandle = std::shared_ptr<MempoolService>;

// The state service for the invalidate and reconsider requests: the verifiers' view of it.
using StateHandle = norla_consensus::SharedStateService;
using ReadStateHandle = norla_state::service::read::ReadStateService;
using ChainTipHandle = norla_state::service::chain_tip::LatestTipWatcher;
using AddressBookHandle = norla_network::SharedAddressBook;
using MempoolChangeSender = node_mempool::ChangeSender;

// The last warning or error event the node logged, or none; the node's tracing component supplies it.
using LatestWarningSource = std::function<std::optional<norla_rpc::node::LatestWarning>()>;

// Each connected peer's reported best height.
using PeerReportedHeights =
    std::unordered_map<norla_network::PeerSocketAddr, std::uint32_t, norla_network::PeerSocketAddrHash>;
using PeerHeightWatcher = norla_network::WatchReceiver<PeerReportedHeights>;
// The highest height a connected peer advertised, none without peers; read on every network.
using node::BestPeerHeight;

// The sending end of the raw-transaction retry queue: never waits; a full ring drops its oldest value.
using QueueSender = queue::TxSender;

// The chain tip for which a first-template latency was last recorded, shared by every copy of the handle.
struct FirstTemplateRecord {
  FirstTemplateLatency latency;
};

inline constexpr std::size_t kAddressIndexResultLimit = 100000;

// The record's fields in one place: the construction below and tests fill it.
struct NodeRpcParts {
  norla_chain::parameters::Network network;
  std::string build_version;
  std::string user_agent;
  bool debug_force_finished_sync = false;
  BestPeerHeight best_peer_height;
  MempoolHandle mempool;
  StateHandle state;
  std::optional<ReadStateHandle> read_state;
  std::optional<ChainTipHandle> latest_chain_tip;
  QueueSender queue_sender;
  std::optional<AddressBookHandle> address_book;
  LatestWarningSource latest_warning;
  TemplateHandler block_template_handler;
};

// What the start command gives the construction, in the order it has them.
struct NodeRpcInputs {
  norla_chain::parameters::Network network;
  // The [mining] settings, the block verifier router, the sync status and the rest of the block-template
  // handler's inputs; its network is the one above.
  TemplateHandlerInputs template_handler;
  bool debug_force_finished_sync = false;
  BestPeerHeight best_peer_height;
  std::string build_version;  // rendered; "v" is put in front when missing
  std::string user_agent;
  MempoolHandle mempool;
  StateHandle state;
  // Always given by the node; optional so that a record can be filled field by field.
  std::optional<ReadStateHandle> read_state;
  std::optional<ChainTipHandle> latest_chain_tip;
  std::optional<AddressBookHandle> address_book;
  LatestWarningSource latest_warning;  // none reported when empty
};

class NodeRpc;
class PrecomputeTask;

// The handle and the raw-transaction queue task that construction started. The task runs until the queue's
// last sender is gone or `queue_task` is stopped; dropping `queue_task` stops and joins it.
struct NodeRpcStart;

class NodeRpc final : public RpcServer {
 public:
  explicit NodeRpc(NodeRpcParts parts);
  // The start command's construction: starts the retry queue and its task, builds the block-template
  // handler, and fills the record (the three start-up fields stay absent).
  static NodeRpcStart create(NodeRpcInputs inputs);
  NodeRpc(const NodeRpc&) = default;
  NodeRpc& operator=(const NodeRpc&) = delete;
  NodeRpc(NodeRpc&&) = default;
  NodeRpc& operator=(NodeRpc&&) = delete;

  // ---- fields (read-only after registration) ----
  const norla_chain::parameters::Network& network() const { return network_; }
  const std::string& build_version() const { return build_version_; }
  const std::string& user_agent() const { return user_agent_; }
  bool debug_force_finished_sync() const { return debug_force_finished_sync_; }
  const MempoolHandle& mempool() const { return mempool_; }
  const StateHandle& state() const { return state_; }
  // Present in every handle the node builds; tests may leave the chain services out.
  const std::optional<ReadStateHandle>& read_state() const { return read_state_; }
  const std::optional<ChainTipHandle>& latest_chain_tip() const { return latest_chain_tip_; }
  const QueueSender& queue_sender() const { return queue_sender_; }
  const std::optional<AddressBookHandle>& address_book() const { return address_book_; }
  const LatestWarningSource& latest_warning() const { return latest_warning_; }
  const TemplateHandler& block_template_handler() const { return block_template_handler_; }
  TemplateHandler& block_template_handler() { return block_template_handler_; }
  const std::shared_ptr<FirstTemplateRecord>& first_template_record() const { return first_template_record_; }
  // Held by a block generation call while it mines; every copy of the handle shares it.
  GenerationTurn& generation_turn() const { return *generation_turn_; }
  std::size_t address_index_result_limit() const { return address_index_result_limit_; }
  const std::optional<norla_chain::block::Height>& end_of_support_height() const { return end_of_support_height_; }
  const std::optional<MempoolChangeSender>& mempool_change_sender() const { return mempool_change_sender_; }
  const std::optional<PeerHeightWatcher>& peer_height_watcher() const { return peer_height_watcher_; }

  // ---- setters of the start command, before registration ----
  // Kept only on the Brelm production network (a watcher already there is replaced); dropped elsewhere.
  NodeRpc with_peer_height_watcher(PeerHeightWatcher watcher) &&;
  NodeRpc with_mempool_change_sender(MempoolChangeSender sender) &&;
  NodeRpc with_end_of_support_height(std::optional<norla_chain::block::Height> height) &&;

  // ---- the methods ----
  void get_info(Reply reply) override;
  void get_deprecation_info(Reply reply) override;
  void get_blockchain_info(Reply reply) override;
  void get_address_balance(GetAddressBalanceRequest address_strings, Reply reply) override;
  void get_zavi_address_balance(GetZaviAddressBalanceRequest request, Reply reply) override;
  void get_zavi_state(GetZaviStateRequest request, Reply reply) override;
  void send_raw_transaction(std::string raw_transaction_hex, std::optional<bool> allow_high_fees, Reply reply) override;
  void get_block(std::string hash_or_height, std::optional<std::uint8_t> verbosity, Reply reply) override;
  void get_block_header(std::string hash_or_height, std::optional<bool> verbose, Reply reply) override;
  MethodOutcome get_best_block_hash() override;
  MethodOutcome get_best_block_height_and_hash() override;
  void get_mempool_info(Reply reply) override;
  void get_raw_mempool(std::optional<bool> verbose, Reply reply) override;
  void z_get_treestate(std::string hash_or_height, Reply reply) override;
  void z_get_subtrees_by_index(std::string pool, std::uint16_t start_index, std::optional<std::uint16_t> limit,
                               Reply reply) override;
  void get_raw_transaction(std::string txid, std::optional<std::uint8_t> verbose, std::optional<std::string> block_hash,
                           Reply reply) override;
  void get_address_tx_ids(GetAddressTxIdsRequest request, Reply reply) override;
  void get_address_wallet_summary(std::string address, Reply reply) override;
  void get_address_utxos(GetAddressUtxosRequest request, Reply reply) override;
  MethodOutcome stop() override;
  MethodOutcome get_block_count() override;
  void get_block_hash(std::int32_t index, Reply reply) override;
  void get_block_template(std::optional<GetBlockTemplateParameters> parameters, Reply reply) override;
  void submit_block(HexData hex_data, std::optional<SubmitBlockParameters> parameters, Reply reply) override;
  void get_mining_info(Reply reply) override;
  void get_network_sol_ps(std::optional<std::int32_t> num_blocks, std::optional<std::int32_t> height,
                          Reply reply) override;
  void get_network_hash_ps(std::optional<std::int32_t> num_blocks, std::optional<std::int32_t> height,
                           Reply reply) override;
  void get_network_info(Reply reply) override;
  void get_peer_info(Reply reply) override;
  void ping(Reply reply) override;
  void validate_address(std::string address, Reply reply) override;
  void z_validate_address(std::string address, Reply reply) override;
  void z_convert_tex(std::string address, Reply reply) override;
  void get_standard_fee(Reply reply) override;
  void get_block_subsidy(std::optional<std::uint32_t> height, Reply reply) override;
  void get_difficulty(Reply reply) override;
  void z_list_unified_receivers(std::string address, Reply reply) override;
  void invalidate_block(std::string block_hash, Reply reply) override;
  void reconsider_block(std::string block_hash, Reply reply) override;
  void generate(std::uint32_t num_blocks, Reply reply) override;
  void generate_to_address(std::uint32_t num_blocks, std::string address, Reply reply) override;
  void add_node(PeerSocketAddr addr, AddNodeCommand command, Reply reply) override;
  void get_tx_out(std::string txid, std::uint32_t n, std::optional<bool> include_mempool, Reply reply) override;

 private:
  norla_chain::parameters::Network network_;
  std::string build_version_;
  std::string user_agent_;
  bool debug_force_finished_sync_ = false;
  BestPeerHeight best_peer_height_;
  MempoolHandle mempool_;
  StateHandle state_;
  std::optional<ReadStateHandle> read_state_;
  std::optional<ChainTipHandle> latest_chain_tip_;
  QueueSender queue_sender_;
  std::optional<AddressBookHandle> address_book_;
  LatestWarningSource latest_warning_;
  TemplateHandler block_template_handler_;
  std::shared_ptr<FirstTemplateRecord> first_template_record_ = std::make_shared<FirstTemplateRecord>();
  std::shared_ptr<GenerationTurn> generation_turn_ = std::make_shared<GenerationTurn>();
  std::size_t address_index_result_limit_ = kAddressIndexResultLimit;
  std::optional<norla_chain::block::Height> end_of_support_height_;
  std::optional<MempoolChangeSender> mempool_change_sender_;
  std::optional<PeerHeightWatcher> peer_height_watcher_;
};

struct NodeRpcStart {
  NodeRpc rpc;
  std::jthread queue_task;
};

// Starts the block-template precompute task for `rpc` with a receiver subscribed from `sender`: nothing
// (null) when the handle's template handler has no mining parameters or no published-template link.
std::unique_ptr<PrecomputeTask> start_block_template_precompute(const NodeRpc& rpc, const MempoolChangeSender& sender);

// "No blocks in state": the tip methods' answer before the state published a tip.
inline constexpr std::string_view kNoBlocksInState = "No blocks in state";

}  // namespace norla_rpc
