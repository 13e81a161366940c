#pragma once
// The node's JSON-RPC method object as the light-wallet service calls it: directly, as functions, waiting
// for each method's reply, and reading what the service needs from the result's JSON form.
#include "norla_rpc/methods/registration.hpp"
// (first: the method table's headers must come before the chain's pool namespaces)
#include <memory>
#include <string_view>

#include "norla_rpc/glimmerd/service.hpp"
#include "norla_rpc/methods/node_rpc.hpp"

namespace norla_rpc::glimmerd {

std::shared_ptr<NodeMethods> node_methods(std::shared_ptr<RpcServer> rpc);
// The node's shared mempool handle as the service's mempool call.
MempoolCall mempool_call(MempoolHandle mempool);

// The readers of the results' JSON forms; a result of another shape is an INTERNAL-coded error (-32603).
namespace node_results {
[[nodiscard]] platform::Result<std::string, RpcError> sent_transaction(std::string_view json);
[[nodiscard]] platform::Result<TreeStateAnswer, RpcError> tree_state(std::string_view json);
[[nodiscard]] platform::Result<std::vector<SubtreeAnswer>, RpcError> subtrees(std::string_view json);
[[nodiscard]] platform::Result<BlockchainInfoAnswer, RpcError> blockchain_info(std::string_view json);
[[nodiscard]] platform::Result<InfoAnswer, RpcError> info(std::string_view json);
[[nodiscard]] platform::Result<std::vector<std::string>, RpcError> transaction_ids(std::string_view json);
[[nodiscard]] platform::Result<BalanceAnswer, RpcError> balance(std::string_view json);
[[nodiscard]] platform::Result<std::vector<UtxoAnswer>, RpcError> utxos(std::string_view json);
}  // namespace node_results

}  // namespace norla_rpc::glimmerd
