// The block, transaction and mempool members of the method handle: each builds the chain services from the
// handle's fields, runs the body on the calling worker and answers once.
#include "norla_rpc/methods/chain/block.hpp"
#include "norla_rpc/methods/chain/transaction.hpp"
#include "norla_rpc/methods/chain/transaction_object.hpp"
#include "norla_rpc/methods/node_rpc.hpp"

namespace norla_rpc {

namespace {

// The closures hold copies of the handle's fields, so the returned services do not refer back to
// rpc. The assembly member is not set here; build_transaction_object puts its default in place of
// an empty one.
chain::ChainServices chain_services(const NodeRpc& rpc) {
  chain::ChainServices s;
  if (const auto& read = rpc.read_state()) {
    s.read = [read = *read](norla_state::ReadRequest r) { return read.call(std::move(r)); };
  } else {
    // With no state the read is still callable and fails with this text, so a body gets an
    // ordinary service error through read_as (code -1) and need not test for a missing state.
    s.read = [](norla_state::ReadRequest) -> norla_state::service::read::ReadResult<norla_state::ReadResponse> {
      return platform::err(norla_state::service::read::ReadError::msg("the state is not available"));
    };
  }
  s.mempool = [mempool = rpc.mempool()](node_mempool::MempoolRequest r)
      -> platform::Result<node_mempool::MempoolResponse, node_mempool::MempoolServiceError> {
    // The null test runs on each request and not at set-up, so a call that never asks the mempool,
    // such as get_tx_out with include_mempool false, still works without one.
    if (!mempool) return platform::err(node_mempool::MempoolServiceError(node_mempool::mempool_service_error::Unavailable{"mempool"}));
    return mempool->call(std::move(r));
  };
  // The send result is dropped: send_raw_transaction calls this after the mempool has accepted the
  // transaction, so a failed send does not change the caller's answer.
  s.queue = [queue = rpc.queue_sender()](norla_chain::transaction::UnminedTx t) { static_cast<void>(queue.send(std::move(t))); };
  // Without a tip source best_tip stays unset, which is why get_tx_out tests it before the call.
  if (const auto& tip = rpc.latest_chain_tip()) {
    s.best_tip = [tip = *tip]() -> std::optional<chain::TipHeightAndHash> {
      if (auto t = tip.chain_tip_height_and_hash()) return chain::TipHeightAndHash{t->first, t->second};
      return std::nullopt;
    };
  }
  // Shared ownership matters here: a TransactionObject keeps a bare pointer to this network, and
  // the result writer can run after the services are gone.
  s.network = std::make_shared<const norla_chain::parameters::Network>(rpc.network());
  return s;
}

// The answer of a body: its error, or a writer holding the result (and the network its objects point to).
template <class T, class Write>
MethodOutcome outcome(chain::MethodResult<T> r, std::shared_ptr<const norla_chain::parameters::Network> network,
                      Write write) {
  // A failed body leaves as its error object; no writer is built for it.
  if (!r.ok()) return std::move(r).error();
  auto value = std::make_shared<const T>(std::move(r).value());
  // The writer owns the value and the network through shared pointers, so copies of it share one
  // result and stay valid once the member's local services are destroyed.
  return ResultWriter([value, network, write](JsonWriter& w) -> ResultWriteStatus {
    write(w, *value, *network);
    return {};
  });
}

}  // namespace

void NodeRpc::get_block(std::string hash_or_height, std::optional<std::uint8_t> verbosity, Reply reply) {
  const auto s = chain_services(*this);
  reply(outcome(chain::get_block(s, hash_or_height, verbosity), s.network,
                [](JsonWriter& w, const GetBlock& b, const auto&) { write_get_block(w, b); }));
}

void NodeRpc::get_block_header(std::string hash_or_height, std::optional<bool> verbose, Reply reply) {
  const auto s = chain_services(*this);
  reply(outcome(chain::get_block_header(s, hash_or_height, verbose), s.network,
                [](JsonWriter& w, const GetBlockHeader& h, const auto&) { write_get_block_header(w, h); }));
}

void NodeRpc::get_block_hash(std::int32_t index, Reply reply) {
  const auto s = chain_services(*this);
  reply(outcome(chain::get_block_hash(s, index), s.network,
                [](JsonWriter& w, const norla_chain::block::Hash& h, const auto&) { w.hex(h.bytes, true); }));
}

// Holds the worker until the mempool gives its verdict, since the body waits on a future.
void NodeRpc::send_raw_transaction(std::string raw_transaction_hex, std::optional<bool>, Reply reply) {
  const auto s = chain_services(*this);
  reply(outcome(chain::send_raw_transaction(s, raw_transaction_hex), s.network,
                [](JsonWriter& w, const norla_chain::transaction::Hash& h, const auto&) { w.hex(h.bytes, true); }));
}

void NodeRpc::get_raw_transaction(std::string txid, std::optional<std::uint8_t> verbose,
                                  std::optional<std::string> block_hash, Reply reply) {
  const auto s = chain_services(*this);
  reply(outcome(chain::get_raw_transaction(s, txid, verbose, block_hash), s.network,
                [](JsonWriter& w, const chain::GetRawTransaction& r, const auto&) { chain::write_get_raw_transaction(w, r); }));
}

void NodeRpc::get_mempool_info(Reply reply) {
  const auto s = chain_services(*this);
  reply(outcome(chain::get_mempool_info(s), s.network,
                [](JsonWriter& w, const GetMempoolInfoResponse& i, const auto&) { i.write(w); }));
}

void NodeRpc::get_raw_mempool(std::optional<bool> verbose, Reply reply) {
  const auto s = chain_services(*this);
  reply(outcome(chain::get_raw_mempool(s, verbose), s.network,
                [](JsonWriter& w, const chain::RawMempool& m, const auto&) { chain::write_raw_mempool_result(w, m); }));
}

// An absent or spent output is a success holding an empty optional, not an error object. This is
// the one writer here that reads the network argument; raw transaction objects reach the network
// through their own pointer.
void NodeRpc::get_tx_out(std::string txid, std::uint32_t n, std::optional<bool> include_mempool, Reply reply) {
  const auto s = chain_services(*this);
  reply(outcome(chain::get_tx_out(s, txid, n, include_mempool), s.network,
                [](JsonWriter& w, const std::optional<TxOutInfo>& o, const norla_chain::parameters::Network& network) {
                  write_tx_out(w, o, network, chain::default_script_assembly());
                }));
}

}  // namespace norla_rpc
