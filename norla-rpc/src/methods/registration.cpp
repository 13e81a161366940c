/*
 * Binds RPC method names to callbacks that decode the parameters, run the server method and write
 * the response text. register_rpc_methods fills a MethodTable whose callbacks share one RpcServer.
 * Synchronous methods take no parameters and return their outcome at once, while asynchronous ones
 * answer through a Reply that may be called later or from another thread. call_blocking hides that
 * difference by waiting for the answer, and handle_body uses it to serve a request body from the
 * table.
 */
#include "norla_rpc/methods/registration.hpp"

#include <condition_variable>
#include <mutex>

#include "norla_rpc/methods/openrpc.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_rpc {

// Returns a writer, not finished text: the document is produced when the writer is run with the
// response's JsonWriter, so none is built here.
MethodOutcome RpcServer::rpc_discover() {
  return ResultWriter([](JsonWriter& w) -> ResultWriteStatus {
    write_openrpc_document(w);
    return {};
  });
}

// False when the name is already taken; try_emplace then keeps the first callback and does not
// replace it.
bool MethodTable::insert(std::string name, MethodCallback callback) {
  return map_.try_emplace(std::move(name), std::move(callback)).second;
}

// The pointer refers into the table and must not outlive it; null means that the name is not
// registered.
const MethodCallback* MethodTable::find(std::string_view name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : &it->second;
}

std::vector<std::string> MethodTable::names() const {
  std::vector<std::string> out;
  out.reserve(map_.size());
  for (const auto& [k, v] : map_) out.push_back(k);
  return out;
}

// nullopt tells the caller that the name is not registered. Bad parameters, by contrast, come back
// as the text of an error response.
std::optional<std::string> MethodTable::call_blocking(const Call& call, std::size_t max_response,
                                                      ConnectionId connection) const {
  const MethodCallback* cb = find(call.method);
  if (!cb) return std::nullopt;
  std::optional<std::string_view> params;
  if (call.params) params = *call.params;
  if (cb->kind == MethodCallback::Kind::Synchronous) return cb->sync(call.id, params, max_response);
  struct Slot {
    platform::Mutex m;
    std::condition_variable cv;
    std::optional<std::string> text GUARDED_BY(m);
  };
  // Shared with the callback, because this thread can wake and return while the answering thread
  // is still releasing the mutex; a Slot on this stack would be gone by then.
  auto slot = std::make_shared<Slot>();
  // The mutex must not be held during this call: the callback may respond before it returns, as
  // async_callback does for bad parameters, and would then lock it again on the same thread.
  cb->async(call.id, params, connection, max_response, [slot](std::string text) {
    platform::MutexLock lock(slot->m);
    slot->text = std::move(text);
    slot->cv.notify_all();
  });
  platform::NativeUniqueLock lock(slot->m);
  // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
  // There is no time limit, so an asynchronous method that never replies would block this thread
  // for good.
  slot->cv.wait(lock.native(), [&]() REQUIRES(slot->m) { return slot->text.has_value(); });
  return std::move(slot->text);
}

// Holds the same names, in the same order, as the calls in register_rpc_methods. Nothing here ties
// the two together, so a new method has to be entered in both.
const std::vector<std::string_view>& registered_method_names() {
  static const std::vector<std::string_view> names = {
      "getinfo", "getdeprecationinfo", "getblockchaininfo", "getaddressbalance", "getpbtcaddressbalance",
      "getpbtcstate", "sendrawtransaction", "getblock", "getblockheader", "getbestblockhash",
      "getbestblockheightandhash", "getmempoolinfo", "getrawmempool", "z_gettreestate", "z_getsubtreesbyindex",
      "getrawtransaction", "getaddresstxids", "getaddresswalletsummary", "getaddressutxos", "stop",
      "getblockcount", "getblockhash", "getblocktemplate", "submitblock", "getmininginfo", "getnetworksolps",
      "getnetworkhashps", "getnetworkinfo", "getpeerinfo", "ping", "validateaddress", "z_validateaddress",
      "z_converttex", "getstandardfee", "getblocksubsidy", "getdifficulty", "z_listunifiedreceivers",
      "invalidateblock", "reconsiderblock", "generate", "generatetoaddress", "addnode", "rpc.discover", "gettxout",
  };
  return names;
}

namespace {

using Impl = std::shared_ptr<RpcServer>;
using Body = std::function<void(RpcServer&, const DecodedParams&, Reply)>;

// Typed reads of decoded values; required ones are present once decoding succeeded.
std::string str(const DecodedParams& p, std::size_t i) { return *p.get<std::string>(i); }
// nullopt stands for a parameter that was omitted or null, which leaves the choice of a default to
// the server method.
std::optional<std::string> opt_str(const DecodedParams& p, std::size_t i) {
  if (const auto* s = p.get<std::string>(i)) return *s;
  return std::nullopt;
}
// Decoding stores the unsigned widths as uint64. The cast loses nothing as long as T has the width
// that integer() checked, such as std::uint16_t for U16.
template <class T>
std::optional<T> opt_uint(const DecodedParams& p, std::size_t i) {
  if (const auto* n = p.get<std::uint64_t>(i)) return static_cast<T>(*n);
  return std::nullopt;
}
// integer() stores I32 as int64 for either sign and within 32 bits, so this one type is enough and
// the cast keeps the value.
std::optional<std::int32_t> opt_i32(const DecodedParams& p, std::size_t i) {
  if (const auto* n = p.get<std::int64_t>(i)) return static_cast<std::int32_t>(*n);
  return std::nullopt;
}
std::optional<bool> opt_bool(const DecodedParams& p, std::size_t i) {
  if (const auto* b = p.get<bool>(i)) return *b;
  return std::nullopt;
}
template <class T>
std::optional<T> opt_record(const DecodedParams& p, std::size_t i) {
  if (const auto* v = p.get<T>(i)) return *v;
  return std::nullopt;
}
// Dereferences without a test, so it is for required parameters only. The value is copied out,
// since p is const.
template <class T>
T take(const DecodedParams& p, std::size_t i) {
  return *p.get<T>(i);
}

// Wraps body so that it sees only decoded parameters and a Reply, while id, size limit and
// response text are handled here. A method without a record gets an empty DecodedParams, whatever
// the request sent.
MethodCallback async_callback(Impl impl, std::string_view method, Body body) {
  MethodCallback cb;
  cb.kind = MethodCallback::Kind::Asynchronous;
  // Looked up once, at registration; the record lives in a static table, so the plain pointer
  // stays valid for the callback's whole life.
  const std::vector<ParamSpec>* record = method_params(method);
  cb.async = [impl = std::move(impl), record, body = std::move(body)](const RequestId& id,
                                                                       std::optional<std::string_view> params,
                                                                       ConnectionId, std::size_t max_response,
                                                                       Respond respond) {
    DecodedParams decoded;
    if (record) {
      auto d = decode_params(*record, params);
      if (!d.ok()) {
        // Bad parameters are answered here and body does not run, which is what lets the lambdas
        // below dereference required values.
        respond(write_error_response(id, ErrorObject::invalid_params(d.error().message())));
        return;
      }
      decoded = std::move(d).value();
    }
    // decoded ends when this callback returns, so body must copy what it needs before then. The
    // reply holds its own copy of id, as it may be called after the request is gone.
    body(*impl, decoded, [id, max_response, respond = std::move(respond)](MethodOutcome outcome) {
      respond(write_response(id, outcome, max_response));
    });
  };
  return cb;
}

// For methods without parameters: any params in the request are ignored, and the method runs to
// its end on the caller's thread.
MethodCallback sync_callback(Impl impl, MethodOutcome (RpcServer::*method)()) {
  MethodCallback cb;
  cb.kind = MethodCallback::Kind::Synchronous;
  cb.sync = [impl = std::move(impl), method](const RequestId& id, std::optional<std::string_view>, std::size_t max) {
    return write_response(id, ((*impl).*method)(), max);
  };
  return cb;
}

}  // namespace

MethodTable register_rpc_methods(std::unique_ptr<RpcServer> implementation) {
  // Shared from here on, so the server lives until the last callback that holds it is destroyed.
  Impl impl(std::move(implementation));
  MethodTable table;
  using P = const DecodedParams&;
  // The name serves twice, as the key in the table and as the key for method_params; if the two
  // differed, body would run without its values.
  auto add = [&](std::string_view name, Body body) { table.insert(std::string(name), async_callback(impl, name, std::move(body))); };
  auto add_sync = [&](std::string_view name, MethodOutcome (RpcServer::*m)()) {
    table.insert(std::string(name), sync_callback(impl, m));
  };
  add("getinfo", [](RpcServer& s, P, Reply r) { s.get_info(std::move(r)); });
  add("getdeprecationinfo", [](RpcServer& s, P, Reply r) { s.get_deprecation_info(std::move(r)); });
  add("getblockchaininfo", [](RpcServer& s, P, Reply r) { s.get_blockchain_info(std::move(r)); });
  add("getaddressbalance", [](RpcServer& s, P p, Reply r) {
    s.get_address_balance(take<GetAddressBalanceRequest>(p, 0), std::move(r));
  });
  add("getpbtcaddressbalance", [](RpcServer& s, P p, Reply r) {
    s.get_zavi_address_balance(take<GetZaviAddressBalanceRequest>(p, 0), std::move(r));
  });
  add("getpbtcstate", [](RpcServer& s, P p, Reply r) { s.get_zavi_state(take<GetZaviStateRequest>(p, 0), std::move(r)); });
  add("sendrawtransaction", [](RpcServer& s, P p, Reply r) { s.send_raw_transaction(str(p, 0), opt_bool(p, 1), std::move(r)); });
  add("getblock", [](RpcServer& s, P p, Reply r) { s.get_block(str(p, 0), opt_uint<std::uint8_t>(p, 1), std::move(r)); });
  add("getblockheader", [](RpcServer& s, P p, Reply r) { s.get_block_header(str(p, 0), opt_bool(p, 1), std::move(r)); });
  add_sync("getbestblockhash", &RpcServer::get_best_block_hash);
  add_sync("getbestblockheightandhash", &RpcServer::get_best_block_height_and_hash);
  add("getmempoolinfo", [](RpcServer& s, P, Reply r) { s.get_mempool_info(std::move(r)); });
  add("getrawmempool", [](RpcServer& s, P p, Reply r) { s.get_raw_mempool(opt_bool(p, 0), std::move(r)); });
  add("z_gettreestate", [](RpcServer& s, P p, Reply r) { s.z_get_treestate(str(p, 0), std::move(r)); });
  add("z_getsubtreesbyindex", [](RpcServer& s, P p, Reply r) {
    // start_index is required and can be dereferenced after decoding, whereas limit is passed on
    // as an optional.
    s.z_get_subtrees_by_index(str(p, 0), *opt_uint<std::uint16_t>(p, 1), opt_uint<std::uint16_t>(p, 2), std::move(r));
  });
  add("getrawtransaction", [](RpcServer& s, P p, Reply r) {
    s.get_raw_transaction(str(p, 0), opt_uint<std::uint8_t>(p, 1), opt_str(p, 2), std::move(r));
  });
  add("getaddresstxids", [](RpcServer& s, P p, Reply r) { s.get_address_tx_ids(take<GetAddressTxIdsRequest>(p, 0), std::move(r)); });
  add("getaddresswalletsummary", [](RpcServer& s, P p, Reply r) { s.get_address_wallet_summary(str(p, 0), std::move(r)); });
  add("getaddressutxos", [](RpcServer& s, P p, Reply r) { s.get_address_utxos(take<GetAddressUtxosRequest>(p, 0), std::move(r)); });
  add_sync("stop", &RpcServer::stop);
  add_sync("getblockcount", &RpcServer::get_block_count);
  // `[-1]` is a valid I32 and reaches the method as -1, so the method has to judge negative
  // indexes itself.
  add("getblockhash", [](RpcServer& s, P p, Reply r) { s.get_block_hash(*opt_i32(p, 0), std::move(r)); });
  // `[]` and `[null]` both arrive as nullopt.
  add("getblocktemplate", [](RpcServer& s, P p, Reply r) { s.get_block_template(opt_record<GetBlockTemplateParameters>(p, 0), std::move(r)); });
  add("submitblock", [](RpcServer& s, P p, Reply r) { s.submit_block(take<HexData>(p, 0), opt_record<SubmitBlockParameters>(p, 1), std::move(r)); });
  add("getmininginfo", [](RpcServer& s, P, Reply r) { s.get_mining_info(std::move(r)); });
  add("getnetworksolps", [](RpcServer& s, P p, Reply r) { s.get_network_sol_ps(opt_i32(p, 0), opt_i32(p, 1), std::move(r)); });
  add("getnetworkhashps", [](RpcServer& s, P p, Reply r) { s.get_network_hash_ps(opt_i32(p, 0), opt_i32(p, 1), std::move(r)); });
  add("getnetworkinfo", [](RpcServer& s, P, Reply r) { s.get_network_info(std::move(r)); });
  add("getpeerinfo", [](RpcServer& s, P, Reply r) { s.get_peer_info(std::move(r)); });
  add("ping", [](RpcServer& s, P, Reply r) { s.ping(std::move(r)); });
  add("validateaddress", [](RpcServer& s, P p, Reply r) { s.validate_address(str(p, 0), std::move(r)); });
  add("z_validateaddress", [](RpcServer& s, P p, Reply r) { s.z_validate_address(str(p, 0), std::move(r)); });
  add("z_converttex", [](RpcServer& s, P p, Reply r) { s.z_convert_tex(str(p, 0), std::move(r)); });
  add("getstandardfee", [](RpcServer& s, P, Reply r) { s.get_standard_fee(std::move(r)); });
  add("getblocksubsidy", [](RpcServer& s, P p, Reply r) { s.get_block_subsidy(opt_uint<std::uint32_t>(p, 0), std::move(r)); });
  add("getdifficulty", [](RpcServer& s, P, Reply r) { s.get_difficulty(std::move(r)); });
  add("z_listunifiedreceivers", [](RpcServer& s, P p, Reply r) { s.z_list_unified_receivers(str(p, 0), std::move(r)); });
  add("invalidateblock", [](RpcServer& s, P p, Reply r) { s.invalidate_block(str(p, 0), std::move(r)); });
  add("reconsiderblock", [](RpcServer& s, P p, Reply r) { s.reconsider_block(str(p, 0), std::move(r)); });
  add("generate", [](RpcServer& s, P p, Reply r) { s.generate(*opt_uint<std::uint32_t>(p, 0), std::move(r)); });
  add("generatetoaddress", [](RpcServer& s, P p, Reply r) {
    // The indexes follow the record, num_blocks at 0 and address at 1, also when a named request
    // gives the address first.
    s.generate_to_address(*opt_uint<std::uint32_t>(p, 0), str(p, 1), std::move(r));
  });
  add("addnode", [](RpcServer& s, P p, Reply r) {
    s.add_node(take<PeerSocketAddr>(p, 0), take<AddNodeCommand>(p, 1), std::move(r));
  });
  add_sync("rpc.discover", &RpcServer::rpc_discover);
  add("gettxout", [](RpcServer& s, P p, Reply r) {
    s.get_tx_out(str(p, 0), *opt_uint<std::uint32_t>(p, 1), opt_bool(p, 2), std::move(r));
  });
  return table;
}

// Adapts the table to the overload that takes a CallHandler; the handler's type selects that
// overload, so this does not call itself. The handler refers to table without owning it, and a
// call to an asynchronous method holds the thread until its answer is there.
std::optional<std::string> handle_body(std::string_view body, const MethodTable& table, const EnvelopeLimits& limits) {
  CallHandler handler = [&table](const Call& call, std::size_t max) { return table.call_blocking(call, max); };
  return handle_body(body, handler, limits);
}

}  // namespace norla_rpc
