#pragma once
// What the block, transaction and mempool methods ask of the node: one call each into the read state and
// the mempool, the best tip, the raw-transaction queue and the configured network. The method handle wraps
// its own service handles into these; tests pass a real read state over an ephemeral database and small
// fakes for the rest.
//
// Every body below runs to completion on the caller's thread and may block on these calls; none keeps
// state between calls or holds a lock across a call.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_rpc/envelope.hpp"
#include "norla_rpc/methods/types/transaction_object.hpp"
#include "norla_rpc/node/mempool_requests.hpp"
#include "norla_state/service/read.hpp"

namespace norla_rpc::chain {

using ReadCall = std::function<norla_state::service::read::ReadResult<norla_state::ReadResponse>(norla_state::ReadRequest)>;
using MempoolCall = std::function<platform::Result<norla_rpc::node::mempool::MempoolResponse, norla_rpc::node::mempool::MempoolServiceError>(
    norla_rpc::node::mempool::MempoolRequest)>;
// One broadcast of a transaction to the raw-transaction retry queue; never waits, and a queue without a
// receiver simply drops it.
using QueueSend = std::function<void(norla_chain::transaction::UnminedTx)>;
using TipHeightAndHash = std::pair<norla_chain::block::Height, norla_chain::block::Hash>;
using BestTip = std::function<std::optional<TipHeightAndHash>()>;

struct ChainServices {
  ReadCall read;
  MempoolCall mempool;
  QueueSend queue;  // may be empty
  BestTip best_tip;
  std::shared_ptr<const norla_chain::parameters::Network> network;
  // The script library's assembly text when empty.
  ScriptAsm assembly;
};

// A method's typed answer, or its error object.
template <class T>
using MethodResult = platform::Result<T, ErrorObject>;

}  // namespace norla_rpc::chain
