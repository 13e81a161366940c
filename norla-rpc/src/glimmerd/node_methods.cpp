/*
 * Lets the glimmerd code use the node's callback-based JSON-RPC methods as plain blocking calls
 * with typed answers. Each method of the adapter starts an RPC call, waits for its reply, has the
 * result written out as JSON text and passes that text to the matching reader in node_results. The
 * readers turn malformed or incomplete JSON into an RpcError, so callers see one error type for
 * both method errors and bad results. The mempool handle is wrapped as a callable in the same
 * spirit.
 */
#include "norla_rpc/glimmerd/node_methods.hpp"

#include <nlohmann/json.hpp>

#include <future>

#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_rpc::glimmerd {

namespace {

using json = nlohmann::json;

// Used wherever a reply cannot be read as expected. It names the method but leaves out the details
// of the mismatch.
RpcError shape_error(const char* what) { return RpcError{-32603, std::string("unexpected result of ") + what}; }

// Calls one method and waits for its reply: the result's JSON text or the method's error.
template <class Call>
platform::Result<std::string, RpcError> call(Call&& start) {
  // Shared with the callback, so the promise stays alive while set_value finishes, even if this
  // function has already woken up and returned.
  auto done = std::make_shared<std::promise<MethodOutcome>>();
  auto answered = done->get_future();
  // The reply must come exactly once: a second one would make set_value throw, and until the first
  // arrives the thread blocks in get(). This must not run on a thread the reply depends on.
  start([done](MethodOutcome outcome) { done->set_value(std::move(outcome)); });
  MethodOutcome outcome = answered.get();
  if (const auto* e = std::get_if<ErrorObject>(&outcome)) return platform::err(RpcError{e->code, e->message});
  JsonWriter w;
  // A successful outcome is a writer, not finished text. It runs here, on the waiting thread, and
  // can still fail, which is reported as an error of the call.
  auto written = std::get<ResultWriter>(outcome)(w);
  if (!written.ok()) return platform::err(RpcError{-32603, written.error().message()});
  return std::move(w).take();
}

// Common frame of the readers below. The read function may use at() and get() freely, because a
// missing key or a wrong type throws a json exception that ends up here as a shape error. It may
// also return an error of its own.
template <class T, class Parse>
platform::Result<T, RpcError> parse(std::string_view text, const char* what, Parse&& read) {
  // The last argument turns parse exceptions off; invalid text then yields a discarded value,
  // which is tested next.
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return platform::err(shape_error(what));
  try {
    return read(j);
  } catch (const json::exception&) {
    return platform::err(shape_error(what));
  }
}

// Despite the optional return type the result holds a value whenever the function returns, since
// bad hex throws. It must therefore be called from within parse, which catches the exception.
std::optional<Bytes> hex_bytes(const json& j) {
  auto b = platform::hex_decode(j.get<std::string>());
  // Thrown as a json exception so that parse handles bad hex in the same way as a field of the
  // wrong type.
  if (!b.ok()) throw json::type_error::create(302, "hex", nullptr);
  return std::move(b).value();
}

// The final state of a pool's commitments object, when there is one.
std::optional<Bytes> final_state(const json& pool) {
  const auto& c = pool.at("commitments");
  // A missing finalState is a normal answer and gives nullopt, but a missing commitments object
  // throws and fails the whole reply.
  if (!c.contains("finalState")) return std::nullopt;
  return hex_bytes(c.at("finalState"));
}

// Adapter from the callback interface to NodeMethods. Every override follows the same steps: start
// the call, pass on its error, otherwise read the text. It shares ownership of the server, which
// therefore lives at least as long as the adapter.
class RpcServerMethods final : public NodeMethods {
 public:
  explicit RpcServerMethods(std::shared_ptr<RpcServer> rpc) : rpc_(std::move(rpc)) {}

  platform::Result<std::string, RpcError> send_raw_transaction(const std::string& hex) override {
    // call runs this lambda before it returns, so capturing the arguments by reference is enough.
    auto r = call([&](Reply reply) { rpc_->send_raw_transaction(hex, std::nullopt, std::move(reply)); });
    if (!r.ok()) return platform::err(std::move(r).error());
    return node_results::sent_transaction(r.value());
  }
  platform::Result<TreeStateAnswer, RpcError> z_gettreestate(const std::string& hash_or_height) override {
    auto r = call([&](Reply reply) { rpc_->z_get_treestate(hash_or_height, std::move(reply)); });
    if (!r.ok()) return platform::err(std::move(r).error());
    return node_results::tree_state(r.value());
  }
  platform::Result<std::vector<SubtreeAnswer>, RpcError> z_getsubtreesbyindex(
      const std::string& pool, std::uint16_t start_index, std::optional<std::uint16_t> limit) override {
    // An empty limit is handed through as it is, leaving the meaning of no limit to the RPC
    // method.
    auto r = call([&](Reply reply) { rpc_->z_get_subtrees_by_index(pool, start_index, limit, std::move(reply)); });
    if (!r.ok()) return platform::err(std::move(r).error());
    return node_results::subtrees(r.value());
  }
  platform::Result<BlockchainInfoAnswer, RpcError> getblockchaininfo() override {
    auto r = call([&](Reply reply) { rpc_->get_blockchain_info(std::move(reply)); });
    if (!r.ok()) return platform::err(std::move(r).error());
    return node_results::blockchain_info(r.value());
  }
  platform::Result<InfoAnswer, RpcError> getinfo() override {
    auto r = call([&](Reply reply) { rpc_->get_info(std::move(reply)); });
    if (!r.ok()) return platform::err(std::move(r).error());
    return node_results::info(r.value());
  }
  platform::Result<std::vector<std::string>, RpcError> getaddresstxids(const std::vector<std::string>& addresses,
                                                                      std::optional<std::uint32_t> start,
                                                                      std::optional<std::uint32_t> end) override {
    auto r = call([&](Reply reply) {
      // The height bounds stay optional in the request, so an absent bound is not replaced by a
      // number here.
      rpc_->get_address_tx_ids(GetAddressTxIdsRequest{addresses, start, end}, std::move(reply));
    });
    if (!r.ok()) return platform::err(std::move(r).error());
    return node_results::transaction_ids(r.value());
  }
  platform::Result<BalanceAnswer, RpcError> getaddressbalance(const std::vector<std::string>& addresses) override {
    auto r = call([&](Reply reply) { rpc_->get_address_balance(GetAddressBalanceRequest{addresses}, std::move(reply)); });
    if (!r.ok()) return platform::err(std::move(r).error());
    return node_results::balance(r.value());
  }
  platform::Result<std::vector<UtxoAnswer>, RpcError> getaddressutxos(const std::vector<std::string>& addresses,
                                                                      std::uint64_t start_height,
                                                                      std::uint32_t max_entries) override {
    auto r = call([&](Reply reply) {
      // The false declines the chain information, so the reply is a bare array, which is the form
      // the utxos reader accepts.
      rpc_->get_address_utxos(GetAddressUtxosRequest{addresses, false, start_height, max_entries}, std::move(reply));
    });
    if (!r.ok()) return platform::err(std::move(r).error());
    return node_results::utxos(r.value());
  }

 private:
  std::shared_ptr<RpcServer> rpc_;
};

}  // namespace

std::shared_ptr<NodeMethods> node_methods(std::shared_ptr<RpcServer> rpc) {
  return std::make_shared<RpcServerMethods>(std::move(rpc));
}

MempoolCall mempool_call(MempoolHandle mempool) {
  // The handle is moved into the closure and lives as long as the callable does, so the caller
  // need not keep its own.
  return [mempool = std::move(mempool)](norla_rpc::node::mempool::MempoolRequest request) {
    return mempool->call(std::move(request));
  };
}

namespace node_results {

platform::Result<std::string, RpcError> sent_transaction(std::string_view text) {
  // The result is a single JSON string; any other JSON type throws in get and becomes a shape
  // error.
  return parse<std::string>(text, "sendrawtransaction", [](const json& j) { return j.get<std::string>(); });
}

platform::Result<TreeStateAnswer, RpcError> tree_state(std::string_view text) {
  return parse<TreeStateAnswer>(text, "z_gettreestate", [](const json& j) -> platform::Result<TreeStateAnswer, RpcError> {
    TreeStateAnswer a;
    auto hash = norla_chain::block::Hash::from_hex(j.at("hash").get<std::string>());
    // from_hex reports failure through its result and does not throw a json exception, so it needs
    // its own check.
    if (!hash.ok()) return platform::err(shape_error("z_gettreestate"));
    a.hash = hash.value();
    a.height = j.at("height").get<std::uint32_t>();
    a.time = j.at("time").get<std::int64_t>();
    a.velmont = final_state(j.at("velmont"));
    a.tesmara = final_state(j.at("tesmara"));
    // Unlike the other two pools, this key may be absent. The outer optional then stays empty,
    // whereas a present pool without a final state sets it to an empty inner value.
    if (j.contains("harvenel")) a.harvenel = final_state(j.at("harvenel"));
    return a;
  });
}

platform::Result<std::vector<SubtreeAnswer>, RpcError> subtrees(std::string_view text) {
  return parse<std::vector<SubtreeAnswer>>(text, "z_getsubtreesbyindex", [](const json& j) {
    std::vector<SubtreeAnswer> out;
    // The root stays as hex text here; its decoding and length check are left to the code that
    // streams the roots. An empty array gives an empty list.
    for (const auto& s : j.at("subtrees")) out.push_back({s.at("root").get<std::string>(), s.at("end_height").get<std::uint32_t>()});
    return out;
  });
}

platform::Result<BlockchainInfoAnswer, RpcError> blockchain_info(std::string_view text) {
  return parse<BlockchainInfoAnswer>(text, "getblockchaininfo", [](const json& j) -> platform::Result<BlockchainInfoAnswer, RpcError> {
    BlockchainInfoAnswer a;
    a.chain = j.at("chain").get<std::string>();
    a.blocks = j.at("blocks").get<std::uint32_t>();
    a.estimated_height = j.at("estimatedheight").get<std::uint32_t>();
    // The branch id of the tip arrives as hex text nested in the consensus object.
    const auto tip = j.at("consensus").at("chaintip").get<std::string>();
    auto b = platform::hex_decode(tip);
    // Exactly four bytes are needed, as the next statement reads indexes 0 to 3.
    if (!b.ok() || b.value().size() != 4) return platform::err(shape_error("getblockchaininfo"));
    // The first byte is the most significant, so "01020304" becomes 0x01020304. Each byte is
    // widened before its shift to keep the arithmetic unsigned.
    a.chain_tip_branch_id = (std::uint32_t{b.value()[0]} << 24) | (std::uint32_t{b.value()[1]} << 16) |
                            (std::uint32_t{b.value()[2]} << 8) | std::uint32_t{b.value()[3]};
    return a;
  });
}

platform::Result<InfoAnswer, RpcError> info(std::string_view text) {
  return parse<InfoAnswer>(text, "getinfo", [](const json& j) {
    // Both fields are required; if either is missing, at() throws and the reply is refused as a
    // whole.
    return InfoAnswer{j.at("build").get<std::string>(), j.at("subversion").get<std::string>()};
  });
}

platform::Result<std::vector<std::string>, RpcError> transaction_ids(std::string_view text) {
  // Converts the array in one step, so a single element that is not a string fails the entire
  // list.
  return parse<std::vector<std::string>>(text, "getaddresstxids",
                                         [](const json& j) { return j.get<std::vector<std::string>>(); });
}

platform::Result<BalanceAnswer, RpcError> balance(std::string_view text) {
  return parse<BalanceAnswer>(text, "getaddressbalance", [](const json& j) {
    // Both amounts are read as unsigned, and the balance is then converted to the signed type of
    // the answer.
    return BalanceAnswer{static_cast<std::int64_t>(j.at("balance").get<std::uint64_t>()), j.at("received").get<std::uint64_t>()};
  });
}

platform::Result<std::vector<UtxoAnswer>, RpcError> utxos(std::string_view text) {
  return parse<std::vector<UtxoAnswer>>(text, "getaddressutxos", [](const json& j) -> platform::Result<std::vector<UtxoAnswer>, RpcError> {
    // The chain-information option is never asked for: the answer is the plain list.
    if (j.is_object() && j.contains("utxos")) {
      platform::panic("internal error: entered unreachable code: chain info is never requested");
    }
    // Iterating a json object or scalar would also work, so a reply that is not a list has to be
    // refused explicitly. An empty list is valid and gives no entries.
    if (!j.is_array()) return platform::err(shape_error("getaddressutxos"));
    std::vector<UtxoAnswer> out;
    for (const auto& u : j) {
      UtxoAnswer a;
      a.address = u.at("address").get<std::string>();
      // The block hash type serves here just as a reader for 32-byte hex, and its bytes are then
      // copied into the transaction id.
      auto txid = norla_chain::block::Hash::from_hex(u.at("txid").get<std::string>());
      if (!txid.ok()) return platform::err(shape_error("getaddressutxos"));
      a.txid = txid.value().bytes;
      a.index = u.at("outputIndex").get<std::uint32_t>();
      // The dereference relies on hex_bytes throwing on bad input instead of returning an empty
      // optional.
      a.script = *hex_bytes(u.at("script"));
      a.value = static_cast<std::int64_t>(u.at("satoshis").get<std::uint64_t>());
      a.height = u.at("height").get<std::uint32_t>();
      out.push_back(std::move(a));
    }
    return out;
  });
}

}  // namespace node_results

}  // namespace norla_rpc::glimmerd
