// The node's zAVI, address index, tree and address validation methods: each picks its handles from the
// record and runs its body.
#include "norla_rpc/methods/address/convert.hpp"
#include "norla_rpc/methods/address/index.hpp"
#include "norla_rpc/methods/address/tree_state.hpp"
#include "norla_rpc/methods/address/wallet_summary.hpp"
#include "norla_rpc/methods/node_rpc.hpp"
#include "norla_rpc/methods/types/validate_address/validate_address.hpp"
#include "norla_rpc/methods/zavi/state.hpp"

namespace norla_rpc {

namespace {

constexpr std::string_view kNoReadState = "the read state service is not available";

// Gives record_outcome something with a write() method, which a bare vector lacks. An empty list
// is written as an empty array, not as null.
struct TxIdList {
  std::vector<std::string> ids;
  void write(JsonWriter& w) const {
    w.begin_array();
    for (const auto& id : ids) w.string(id);
    w.end_array();
  }
};

struct TextResult {
  std::string text;
  void write(JsonWriter& w) const { w.string(text); }
};

// Without a read service every read fails with its own text, so a body's earlier checks still come first.
ReadStateCall read_call_of(const std::optional<ReadStateHandle>& handle) {
  // Both branches return a callable, so callers use the result without testing for a missing
  // handle. The fallback takes the request and drops it.
  if (!handle)
    return [](norla_state::ReadRequest) -> norla_state::service::read::ReadResult<norla_state::ReadResponse> {
      return platform::err(norla_state::service::read::ReadError::msg(std::string(kNoReadState)));
    };
  // Each call reads through its own copy of the handle.
  return [svc = *handle](norla_state::ReadRequest request) { return svc.call(std::move(request)); };
}

// Folds a missing tip handle and a tip with no height yet into one nullopt, so the address and
// tree bodies have a single "no tip" case to handle.
std::optional<norla_chain::block::Height> best_tip_height(const std::optional<ChainTipHandle>& tip) {
  if (!tip) return std::nullopt;
  return tip->chain_tip_height();
}

}  // namespace

void NodeRpc::get_address_balance(GetAddressBalanceRequest address_strings, Reply reply) {
  auto read = read_call_of(read_state());
  reply(outcome_of(norla_rpc::get_address_balance(read, address_strings)));
}

// The tip height is sampled once, before the body runs, so all its range checks see the same
// height even if a block arrives meanwhile. The ids come back as a plain vector, so the error is
// unwrapped by hand and the value wrapped in TxIdList before it can be written.
void NodeRpc::get_address_tx_ids(GetAddressTxIdsRequest request, Reply reply) {
  auto read = read_call_of(read_state());
  auto ids = norla_rpc::get_address_tx_ids(read, best_tip_height(latest_chain_tip()), request,
                                           address_index_result_limit());
  if (!ids.ok()) return reply(std::move(ids).error());
  reply(record_outcome(TxIdList{std::move(ids).value()}));
}

void NodeRpc::get_address_utxos(GetAddressUtxosRequest request, Reply reply) {
  auto read = read_call_of(read_state());
  reply(outcome_of(norla_rpc::get_address_utxos(read, network(), request, address_index_result_limit())));
}

// Unlike the simpler address methods, this one hands its body three callables: state reads,
// mempool requests and a tip reading. The mempool and tip callables own copies of their handles
// and run when the body calls them, so the tip is the one current at that moment, not at the start
// of the request.
void NodeRpc::get_address_wallet_summary(std::string address, Reply reply) {
  auto read = read_call_of(read_state());
  MempoolCall pool = [m = mempool()](node_mempool::MempoolRequest r)
      -> platform::Result<node_mempool::MempoolResponse, node_mempool::MempoolServiceError> {
    // A missing mempool becomes an ordinary Unavailable error, which leaves it to the body to
    // decide what that means for the summary.
    if (!m) return platform::err(node_mempool::MempoolServiceError(node_mempool::mempool_service_error::Unavailable{"mempool service"}));
    return m->call(std::move(r));
  };
  // Height and hash come from one call, so they describe the same block. Two separate calls could
  // straddle a tip change.
  BestTipReading tip = [t = latest_chain_tip()]() -> std::optional<std::pair<norla_chain::block::Height, norla_chain::block::Hash>> {
    if (!t) return std::nullopt;
    return t->chain_tip_height_and_hash();
  };
  reply(outcome_of(norla_rpc::get_address_wallet_summary(read, pool, tip, network(), address, address_index_result_limit())));
}

// The tip height is sampled here, before hash_or_height is interpreted, and stays fixed for the
// whole call.
void NodeRpc::z_get_treestate(std::string hash_or_height, Reply reply) {
  auto read = read_call_of(read_state());
  reply(outcome_of(norla_rpc::z_get_treestate(read, network(), best_tip_height(latest_chain_tip()), hash_or_height)));
}

void NodeRpc::z_get_subtrees_by_index(std::string pool, std::uint16_t start_index, std::optional<std::uint16_t> limit,
                                      Reply reply) {
  auto read = read_call_of(read_state());
  reply(outcome_of(norla_rpc::z_get_subtrees_by_index(read, pool, start_index, limit)));
}

// The outcome of validation goes straight into record_outcome, so this method has no error reply
// of its own: whatever is found out about the address is told in the record.
void NodeRpc::validate_address(std::string address, Reply reply) {
  reply(record_outcome(validate_address_on(address, network(), address_info_log())));
}

void NodeRpc::z_validate_address(std::string address, Reply reply) {
  reply(record_outcome(z_validate_address_on(address, network(), address_info_log())));
}

// A failed conversion replies with its error and returns at once. The early return matters because
// the value may be taken only from a successful result.
void NodeRpc::z_convert_tex(std::string address, Reply reply) {
  auto tex = norla_rpc::z_convert_tex(address, network());
  if (!tex.ok()) return reply(std::move(tex).error());
  reply(record_outcome(TextResult{std::move(tex).value()}));
}

void NodeRpc::z_list_unified_receivers(std::string address, Reply reply) {
  reply(outcome_of(norla_rpc::z_list_unified_receivers(address, network())));
}

// Adapts the generic read call to the typed reader that the shared get_zavi_state body expects.
// That body repeats the network check, but its arguments are built before it starts, so its check
// alone would come too late to stop the policies from being compiled.
void NodeRpc::get_zavi_state(GetZaviStateRequest request, Reply reply) {
  // Checked here as well, so the compiled policies are built only where they are shown.
  if (!network().is_production()) return reply(misc_error_object("BTC is only available on Brelm PoW"));
  auto read = read_call_of(read_state());
  ZaviStateReader reader = [read](ZaviStateQuery query) -> norla_state::service::read::ReadResult<ZaviStateView> {
    auto answer = read(norla_state::ReadRequest::ZaviState{std::move(query)});
    if (!answer.ok()) return platform::err(std::move(answer).error());
    const auto* state = answer.value().get_if<norla_state::ReadResponse::ZaviState>();
    // The request kind fixes the response kind, so any other kind is an internal fault and not a
    // caller's error. The dereference below relies on unexpected_state_response not returning.
    if (state == nullptr) unexpected_state_response(answer.value());
    return zavi_state_view(state->reading);
  };
  // Built once, on the first request that passes the network check, and reused by later ones.
  // Initialisation of a local static is thread-safe, so concurrent first requests wait for one
  // build.
  static const ZaviSummaryPolicies policies = compiled_zavi_summary_policies();
  reply(outcome_of(norla_rpc::get_zavi_state(reader, network(), policies, request)));
}

// Needs no network check of its own: nothing costly is built here, and the shared body checks the
// network before it calls the reader. The reader turns the state response into the plain view,
// unwrapping the height to its integer.
void NodeRpc::get_zavi_address_balance(GetZaviAddressBalanceRequest request, Reply reply) {
  auto read = read_call_of(read_state());
  ZaviAddressBalanceReader reader =
      [read](std::vector<ZaviOwner> owners) -> norla_state::service::read::ReadResult<ZaviAddressBalanceView> {
    auto answer = read(norla_state::ReadRequest::ZaviAddressBalance{std::move(owners)});
    if (!answer.ok()) return platform::err(std::move(answer).error());
    const auto* b = answer.value().get_if<norla_state::ReadResponse::ZaviAddressBalance>();
    if (b == nullptr) unexpected_state_response(answer.value());
    return ZaviAddressBalanceView{b->balance_units, b->tip_height.value, b->tip_hash, b->policy_id};
  };
  reply(outcome_of(norla_rpc::get_zavi_address_balance(reader, network(), request)));
}

}  // namespace norla_rpc
