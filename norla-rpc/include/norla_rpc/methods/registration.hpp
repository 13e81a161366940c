#pragma once
// The node's method table: 44 exact names, each bound to a callback over the one implementation of
// `RpcServer`. Asynchronous callbacks decode "params" with the method's parameter record, call the
// method and answer through a completion; synchronous ones ignore "params" and answer at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "norla_rpc/envelope.hpp"
#include "norla_rpc/methods/params.hpp"

namespace norla_rpc {

// How a method answers: called exactly once, possibly from another thread.
using Reply = std::function<void(MethodOutcome)>;

// The node's methods. Parameters arrive decoded; "not given" optionals are empty. The implementation must
// be safe to call from several threads at once.
class RpcServer {
 public:
  virtual ~RpcServer() = default;

  virtual void get_info(Reply reply) = 0;
  virtual void get_deprecation_info(Reply reply) = 0;
  virtual void get_blockchain_info(Reply reply) = 0;
  virtual void get_address_balance(GetAddressBalanceRequest address_strings, Reply reply) = 0;
  virtual void get_zavi_address_balance(GetZaviAddressBalanceRequest request, Reply reply) = 0;
  virtual void get_zavi_state(GetZaviStateRequest request, Reply reply) = 0;
  virtual void send_raw_transaction(std::string raw_transaction_hex, std::optional<bool> allow_high_fees, Reply reply) = 0;
  virtual void get_block(std::string hash_or_height, std::optional<std::uint8_t> verbosity, Reply reply) = 0;
  virtual void get_block_header(std::string hash_or_height, std::optional<bool> verbose, Reply reply) = 0;
  virtual MethodOutcome get_best_block_hash() = 0;
  virtual MethodOutcome get_best_block_height_and_hash() = 0;
  virtual void get_mempool_info(Reply reply) = 0;
  virtual void get_raw_mempool(std::optional<bool> verbose, Reply reply) = 0;
  virtual void z_get_treestate(std::string hash_or_height, Reply reply) = 0;
  virtual void z_get_subtrees_by_index(std::string pool, std::uint16_t start_index, std::optional<std::uint16_t> limit,
                                       Reply reply) = 0;
  virtual void get_raw_transaction(std::string txid, std::optional<std::uint8_t> verbose,
                                   std::optional<std::string> block_hash, Reply reply) = 0;
  virtual void get_address_tx_ids(GetAddressTxIdsRequest request, Reply reply) = 0;
  virtual void get_address_wallet_summary(std::string address, Reply reply) = 0;
  virtual void get_address_utxos(GetAddressUtxosRequest request, Reply reply) = 0;
  virtual MethodOutcome stop() = 0;
  virtual MethodOutcome get_block_count() = 0;
  virtual void get_block_hash(std::int32_t index, Reply reply) = 0;
  virtual void get_block_template(std::optional<GetBlockTemplateParameters> parameters, Reply reply) = 0;
  virtual void submit_block(HexData hex_data, std::optional<SubmitBlockParameters> parameters, Reply reply) = 0;
  virtual void get_mining_info(Reply reply) = 0;
  virtual void get_network_sol_ps(std::optional<std::int32_t> num_blocks, std::optional<std::int32_t> height, Reply reply) = 0;
  virtual void get_network_hash_ps(std::optional<std::int32_t> num_blocks, std::optional<std::int32_t> height,
                                   Reply reply) = 0;
  virtual void get_network_info(Reply reply) = 0;
  virtual void get_peer_info(Reply reply) = 0;
  virtual void ping(Reply reply) = 0;
  virtual void validate_address(std::string address, Reply reply) = 0;
  virtual void z_validate_address(std::string address, Reply reply) = 0;
  virtual void z_convert_tex(std::string address, Reply reply) = 0;
  virtual void get_standard_fee(Reply reply) = 0;
  virtual void get_block_subsidy(std::optional<std::uint32_t> height, Reply reply) = 0;
  virtual void get_difficulty(Reply reply) = 0;
  virtual void z_list_unified_receivers(std::string address, Reply reply) = 0;
  virtual void invalidate_block(std::string block_hash, Reply reply) = 0;
  virtual void reconsider_block(std::string block_hash, Reply reply) = 0;
  virtual void generate(std::uint32_t num_blocks, Reply reply) = 0;
  virtual void generate_to_address(std::uint32_t num_blocks, std::string address, Reply reply) = 0;
  virtual void add_node(PeerSocketAddr addr, AddNodeCommand command, Reply reply) = 0;
  // The OpenRPC description; overridable, but the node's own document by default.
  virtual MethodOutcome rpc_discover();
  virtual void get_tx_out(std::string txid, std::uint32_t n, std::optional<bool> include_mempool, Reply reply) = 0;
};

using ConnectionId = std::uint64_t;
// Receives the finished response text of an asynchronous call.
using Respond = std::function<void(std::string)>;

struct MethodCallback {
  enum class Kind : std::uint8_t { Synchronous, Asynchronous };
  Kind kind = Kind::Asynchronous;
  std::function<std::string(const RequestId&, std::optional<std::string_view> params, std::size_t max_response)> sync;
  std::function<void(const RequestId&, std::optional<std::string_view> params, ConnectionId, std::size_t max_response,
                     Respond respond)>
      async;
};

class MethodTable {
 public:
  // Keeps the first callback under a name; a later one is dropped.
  bool insert(std::string name, MethodCallback callback);
  const MethodCallback* find(std::string_view name) const;
  std::size_t size() const { return map_.size(); }
  std::vector<std::string> names() const;

  // Runs a call to completion on this thread (waiting for an asynchronous answer); nullopt when the
  // name has no entry. Suits a server that handles each body on its own thread, and tests.
  std::optional<std::string> call_blocking(const Call& call, std::size_t max_response, ConnectionId connection = 0) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, MethodCallback, Hash, std::equal_to<>> map_;
};

// The method names in registration order.
const std::vector<std::string_view>& registered_method_names();

[[nodiscard]] MethodTable register_rpc_methods(std::unique_ptr<RpcServer> implementation);

// Handles a body through a method table.
std::optional<std::string> handle_body(std::string_view body, const MethodTable& table, const EnvelopeLimits& limits);

}  // namespace norla_rpc
