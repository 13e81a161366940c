// The node, chain-information and peer members of the method handle: each reads its fields, runs its body
// on the calling worker and answers once.
#include <chrono>

#include "norla_rpc/methods/node/difficulty.hpp"
#include "norla_rpc/methods/node/info.hpp"
#include "norla_rpc/methods/node_rpc.hpp"

namespace norla_rpc {

namespace {

// With no read state the returned function answers each request with an error, so the bodies need
// no special case. get_info then shows a default difficulty, while get_blockchain_info and
// get_difficulty pass the error on.
ReadStateCall read_call(const std::optional<ReadStateHandle>& read_state) {
  if (read_state) return read_state_call(*read_state);
  return [](norla_state::request::ReadRequest) -> norla_state::service::read::ReadResult<norla_state::response::ReadResponse> {
    return platform::err(norla_state::service::read::ReadError::msg("the read state is not available"));
  };
}

std::int64_t unix_now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

// Returns a function that writes the JSON when it is run, so nothing is serialized at this point.
MethodOutcome null_outcome() {
  return ResultWriter([](JsonWriter& w) -> ResultWriteStatus {
    w.null();
    return {};
  });
}

MethodOutcome number_outcome(double v) {
  return ResultWriter([v](JsonWriter& w) -> ResultWriteStatus {
    w.real(v);
    return {};
  });
}

}  // namespace

void NodeRpc::get_info(Reply reply) {
  InfoInputs in;
  in.build_version = build_version_;
  in.user_agent = user_agent_;
  in.network = network_;
  in.read_state = read_call(read_state_);
  // Both a missing tip watcher and a watcher with no tip leave the height unset, which node_info
  // reports as block 0.
  if (latest_chain_tip_) {
    if (auto h = latest_chain_tip_->chain_tip_height()) in.tip_height = h->value;
  }
  in.address_book = address_book_;
  if (latest_warning_) in.latest_warning = latest_warning_();
  in.now = std::chrono::system_clock::now();
  reply(outcome_of(node_info(in)));
}

void NodeRpc::get_deprecation_info(Reply reply) {
  std::optional<std::uint32_t> tip;
  if (latest_chain_tip_) {
    if (auto h = latest_chain_tip_->chain_tip_height()) tip = h->value;
  }
  // Unwraps the height type into a plain optional; when unset, deprecation_info returns a response
  // without an end of service.
  std::optional<std::uint32_t> end;
  if (end_of_support_height_) end = end_of_support_height_->value;
  reply(record_outcome(deprecation_info(network_, end, tip, unix_now())));
}

void NodeRpc::get_blockchain_info(Reply reply) {
  BlockchainInfoInputs in;
  in.network = network_;
  in.read_state = read_call(read_state_);
  if (latest_chain_tip_) {
    // The lambda captures its own copy of the watcher handle and reads height and time in a single
    // call, so the two belong to the same tip. The time is rounded down to whole unix seconds.
    in.watcher_tip = [watcher = latest_chain_tip_]() -> std::optional<WatcherTip> {
      auto t = watcher->chain_tip_height_and_time();
      if (!t) return std::nullopt;
      return WatcherTip{t->first.value, std::chrono::floor<std::chrono::seconds>(t->second).time_since_epoch().count()};
    };
  }
  in.debug_force_finished_sync = debug_force_finished_sync_;
  in.best_peer_height = best_peer_height_;
  in.clock = platform::system_clock();
  reply(outcome_of(blockchain_info(in)));
}

void NodeRpc::get_network_info(Reply reply) {
  reply(outcome_of(network_info(network_, build_version_, user_agent_, address_book_, std::chrono::system_clock::now())));
}

void NodeRpc::get_peer_info(Reply reply) {
  PeerHeights heights;
  if (peer_height_watcher_) {
    // One read of the watcher, copied before the address book is consulted.
    auto map = std::make_shared<const PeerReportedHeights>(peer_height_watcher_->borrow());
    // The shared pointer lets copies of this function use one map and keeps the map alive as long
    // as they do. A peer missing from it simply has no reported height.
    heights = [map](const norla_network::PeerSocketAddr& a) -> std::optional<std::uint32_t> {
      auto it = map->find(a);
      if (it == map->end()) return std::nullopt;
      return it->second;
    };
  }
  // Two clocks are passed because they serve different ends: wall time decides which peers are
  // recently live, and steady time measures how long a ping has been outstanding.
  auto peers = peer_info(address_book_, heights, std::chrono::system_clock::now(), std::chrono::steady_clock::now());
  if (!peers.ok()) {
    reply(std::move(peers).error());
    return;
  }
  // The list is moved into the writer, which must own the peers because it can run after this
  // method's locals are gone.
  reply(ResultWriter([list = std::move(peers).value()](JsonWriter& w) -> ResultWriteStatus {
    w.begin_array();
    for (const PeerInfo& p : list) p.write(w);
    w.end_array();
    return {};
  }));
}

void NodeRpc::ping(Reply reply) { reply(null_outcome()); }

void NodeRpc::add_node(PeerSocketAddr addr, AddNodeCommand, Reply reply) {
  // The qualified name is needed because the member function of the same name hides the free one.
  auto added = norla_rpc::add_node(network_, address_book_, addr);
  if (!added.ok()) {
    reply(std::move(added).error());
    return;
  }
  reply(null_outcome());
}

void NodeRpc::get_difficulty(Reply reply) {
  // Passing false sends a failed state read to the client as an error, unlike get_info, which asks
  // for the default.
  auto d = chain_tip_difficulty(network_, read_call(read_state_), false);
  if (!d.ok()) {
    reply(std::move(d).error());
    return;
  }
  reply(number_outcome(*d));
}

void NodeRpc::get_standard_fee(Reply reply) {
  // With no tip this stays empty and standard_fee prices height 0.
  std::optional<std::uint32_t> tip;
  if (latest_chain_tip_) {
    if (auto h = latest_chain_tip_->chain_tip_height()) tip = h->value;
  }
  reply(outcome_of(standard_fee(network_, tip)));
}

}  // namespace norla_rpc
