// The method handle's mining, generation and invalidation members: each adapts the handle's services to a
// method body of this folder and answers through the reply.
#include "norla_rpc/methods/types/get_block_template/mining.hpp"

#include <algorithm>
#include <thread>

#include "norla_chain/diagnostic/task.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_rpc/methods/mining/block_subsidy.hpp"
#include "norla_rpc/methods/mining/generate.hpp"
#include "norla_rpc/methods/mining/invalidate.hpp"
#include "norla_rpc/methods/mining/solution_rate.hpp"
#include "norla_rpc/methods/mining/submit_block.hpp"
#include "norla_rpc/methods/mining/template_serving.hpp"
#include "node_template_services.hpp"
#include "norla_rpc/methods/node_rpc.hpp"
#include "norla_rpc/methods/types/get_block_template/drp317.hpp"
#include "norla_rpc/methods/types/get_block_template/request.hpp"
#include "platform/jsonrpc/caller.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_rpc {
namespace {

using namespace mining_detail;

namespace tx = norla_chain::transaction;
using Clock = std::chrono::steady_clock;
using norla_state::ReadRequest;
using norla_state::response::ReadResponse;

ErrorObject to_error(const RpcError& e) { return error_object(static_cast<std::int32_t>(e.code), e.message); }

// Wraps a function that writes JSON and cannot fail into a successful outcome. The function is
// stored and run later, so it must own what it writes; the callers below capture by value or by
// move.
template <class F>
MethodOutcome written(F write) {
  return ResultWriter([write = std::move(write)](JsonWriter& w) -> ResultWriteStatus {
    write(w);
    return {};
  });
}

// One answer for a handle that lacks the state or, in the mining info and solution rate methods,
// the chain tip.
ErrorObject no_state() { return misc_error_object("the state service is not available"); }

// Adapts the channel's sender to the sink interface that block submission reports to, and tells
// its two failures apart.
class MinedSink final : public MinedBlockSink {
 public:
  explicit MinedSink(MinedBlockSender sender) : sender_(std::move(sender)) {}
  platform::Status<MinedBlockSendError> try_send(const norla_chain::block::Hash& hash,
                                                 norla_chain::block::Height height) override {
    if (sender_.try_send(MinedBlock{hash, height})) return {};
    // A failed send does not say why, so the channel is asked afterwards: closed gives Closed, and
    // anything else is taken as Full.
    if (sender_.is_closed()) return platform::err(MinedBlockSendError(mined_block_error::Closed{}));
    return platform::err(MinedBlockSendError(mined_block_error::Full{}));
  }

 private:
  MinedBlockSender sender_;
};

// A handler without a router (a handle built without verification) refuses every block as not ready.
class NoRouter final : public BlockCommitter {
  // Gives its verdict at once, ignoring the time limit and the stop token, so a submission without
  // a router does not sit out a wait.
  struct Refused final : PendingCommit {
    std::optional<CommitVerdict> wait_for(std::chrono::nanoseconds, const std::stop_token&) override {
      CommitVerdict v;
      v.kind = CommitVerdict::Kind::NotReady;
      v.error = "the block verifier router is not available";
      return v;
    }
  };

 public:
  std::shared_ptr<PendingCommit> commit(std::shared_ptr<const norla_chain::block::Block>) override {
    return std::make_shared<Refused>();
  }
};

// How long an accepted block's answer waits for the backup to write it: a pass takes milliseconds, a slow
// disk seconds.
constexpr std::chrono::milliseconds kOnDiskBound{60'000};

// Gathers what one submission needs from the template handler. An empty `read_state` leaves
// `wait_on_disk` unset, which is how block generation avoids a disk wait for every block.
SubmitBlockHandle submit_handle(const TemplateHandler& h, const std::optional<ReadStateHandle>& read_state) {
  SubmitBlockHandle s;
  // The callback keeps a pointer to the value inside the caller's optional, so the handle must not
  // be used after that optional is gone or reset.
  if (read_state)
    s.wait_on_disk = [rs = &*read_state]() { return rs->wait_until_backed_up(kOnDiskBound); };
  s.router = h.router ? router_committer(h.router) : std::make_shared<NoRouter>();
  s.mined_blocks = std::make_shared<MinedSink>(h.mined_block_sender);
  s.recent_template_bodies = h.proposal_cache;
  if (h.submit_follow_ups) s.follow_ups = h.submit_follow_ups;
  return s;
}

// Only an `RpcError` becomes an error object. A refused block is a successful result whose outcome
// `submit_block_response` turns into the answer.
MethodOutcome submit_outcome(platform::Result<SubmitOutcome, RpcError> r) {
  if (!r.ok()) return to_error(r.error());
  return written([response = submit_block_response(*r)](JsonWriter& w) { write_submit_block_response(w, response); });
}

// Empty both when there is no tip handle and when the handle has no tip yet.
std::optional<std::uint32_t> tip_height(const std::optional<ChainTipHandle>& tip) {
  if (!tip) return std::nullopt;
  if (auto h = tip->chain_tip_height()) return h->value;
  return std::nullopt;
}

// Shared by the RPC method and by block generation. The context is built on locals of this call
// and must not be kept beyond it. `services` is passed twice because the one object implements
// both the template and the proposal interface. The proposal and coinbase caches are dereferenced
// without a test, so the handler must have both.
platform::Result<BlockTemplateReply, RpcError> block_template_body(const NodeRpc& rpc,
                                                                   const std::optional<GetBlockTemplateParameters>& params) {
  NodeTemplateServices services(rpc);
  const TemplateHandler& h = rpc.block_template_handler();
  TipSource tip(rpc.latest_chain_tip());
  SyncSource sync(h.sync_status);
  TemplateRequestContext ctx{rpc.network(), tip,           sync, services, services, *h.proposal_cache,
                             *h.coinbase_cache, h.miner_setup, h.provers};
  return get_block_template(ctx, params);
}

// A private copy of the handle for block generation.
class NodeGeneration final : public GenerationHandle {
 public:
  NodeGeneration(NodeRpc copy, std::stop_token caller) : rpc_(std::move(copy)), caller_(std::move(caller)) {}
  const norla_chain::parameters::Network& network() const override { return rpc_.network(); }
  // Points into this object's own handler: the pointer is good until the setup is replaced or the
  // object is destroyed.
  MinerSetup* mining_parameters() override {
    auto& h = rpc_.block_template_handler();
    return h.miner_setup ? &*h.miner_setup : nullptr;
  }
  void install_mining_parameters(MinerSetup setup) override {
    rpc_.block_template_handler().install_mining_parameters(std::move(setup));
  }
  void detach_from_precompute() override { rpc_.block_template_handler().detach_from_precompute(); }
  // Without parameters this is a plain template request, the kind of reply that `generate` needs.
  platform::Result<BlockTemplateReply, RpcError> block_template() override { return block_template_body(rpc_, std::nullopt); }
  // Each block is committed without waiting for the disk; `generate` waits once for all of them.
  platform::Result<SubmitOutcome, RpcError> submit_block(std::span<const std::uint8_t> bytes) override {
    return norla_rpc::submit_block(submit_handle(rpc_.block_template_handler(), std::nullopt), bytes);
  }
  std::optional<std::string> wait_on_disk() override {
    // Without a state there is nothing to wait for, and the empty result reads as success.
    if (!rpc_.read_state()) return std::nullopt;
    return rpc_.read_state()->wait_until_backed_up(kOnDiskBound);
  }
  // The stop token is copied along; copies of a token share one stop state, so a copy still
  // notices when the caller leaves.
  std::unique_ptr<GenerationHandle> copy() const override { return std::make_unique<NodeGeneration>(rpc_, caller_); }
  bool shutting_down() const override { return norla_chain::diagnostic::is_shutting_down(); }
  bool caller_gone() const override { return caller_.stop_requested(); }
  // Never null here. Calls keep each other out only as long as the copies of `NodeRpc` hand out
  // the same turn object.
  GenerationTurn* generation_turn() const override { return &rpc_.generation_turn(); }
  // Empty means unknown: no state, a failed read or an unexpected answer. `keep_best_chain` keeps
  // such hashes, so a failed lookup does not remove a block from the answer.
  std::optional<bool> in_best_chain(const norla_chain::block::Hash& hash) const override {
    if (!rpc_.read_state()) return std::nullopt;
    auto r = rpc_.read_state()->call(ReadRequest(ReadRequest::Depth{hash}));
    if (!r.ok()) return std::nullopt;
    const auto* depth = r.value().template get_if<ReadResponse::Depth>();
    if (depth == nullptr) return std::nullopt;
    // Tests whether there is a depth, not its value: a block at depth 0 is in the best chain.
    return depth->depth.has_value();
  }

 private:
  // Held by value, so a setup installed here goes into this object's copy of the handle.
  NodeRpc rpc_;
  // The token of the request that started the call, taken on the thread that handles it.
  std::stop_token caller_;
};

// Writes each hash as a hex string, unlike `write_reconsidered_hashes`, which writes arrays of
// bytes. The list is moved into the writer because `r` is gone by the time it runs.
MethodOutcome hashes_outcome(platform::Result<std::vector<norla_chain::block::Hash>, RpcError> r) {
  if (!r.ok()) return to_error(r.error());
  return written([hashes = std::move(*r)](JsonWriter& w) {
    w.begin_array();
    for (const auto& h : hashes) w.hex(h.bytes, true);
    w.end_array();
  });
}

}  // namespace

void NodeRpc::get_block_template(std::optional<GetBlockTemplateParameters> parameters, Reply reply) {
  auto r = block_template_body(*this, parameters);
  if (!r.ok()) return reply(to_error(r.error()));
  // Proposals build no template, so only a template answer counts as the first one on its tip.
  if (const auto* answer = std::get_if<BlockTemplate>(&*r); answer && latest_chain_tip_) {
    // Must run before the reply is built: `answer` points into `r`, which is moved from below.
    record_first_template_latency(first_template_record_->latency, *latest_chain_tip_, answer->previous_block_hash);
  }
  reply(written([answer = std::move(*r)](JsonWriter& w) { write_block_template_reply(w, answer); }));
}

// The optional parameters are accepted but not read. Passing `read_state_` makes an accepted
// block's answer wait for the disk, up to `kOnDiskBound`, which generated blocks do only once per
// call.
void NodeRpc::submit_block(HexData hex_data, std::optional<SubmitBlockParameters>, Reply reply) {
  reply(submit_outcome(norla_rpc::submit_block(submit_handle(block_template_handler_, read_state_), hex_data.bytes)));
}

void NodeRpc::get_mining_info(Reply reply) {
  // Both are dereferenced in the next call, so a handle that lacks either one answers with the
  // error.
  if (!read_state_ || !latest_chain_tip_) return reply(no_state());
  auto r = norla_rpc::get_mining_info(network_, mining_info_sources(*read_state_, *latest_chain_tip_));
  if (!r.ok()) return reply(to_error(r.error()));
  reply(record_outcome(std::move(*r)));
}

void NodeRpc::get_network_sol_ps(std::optional<std::int32_t> num_blocks, std::optional<std::int32_t> height, Reply reply) {
  if (!read_state_ || !latest_chain_tip_) return reply(no_state());
  auto r = norla_rpc::get_network_sol_ps(mining_info_sources(*read_state_, *latest_chain_tip_), num_blocks, height);
  if (!r.ok()) return reply(to_error(r.error()));
  reply(written([v = *r](JsonWriter& w) { w.uint(v); }));
}

// The same figure under a second method name; the arguments pass through unchanged, so the two
// cannot drift apart.
void NodeRpc::get_network_hash_ps(std::optional<std::int32_t> num_blocks, std::optional<std::int32_t> height, Reply reply) {
  get_network_sol_ps(num_blocks, height, std::move(reply));
}

void NodeRpc::get_block_subsidy(std::optional<std::uint32_t> height, Reply reply) {
  // Starts as a source that always fails and is replaced when there is a state. Without a state
  // the call still goes ahead, and fails for this reason only if it has to look up a block.
  BlockInfoSource block_info =
      [](std::uint32_t) -> norla_state::service::read::ReadResult<std::optional<norla_state::BlockInfo>> {
    return platform::err(norla_state::service::read::ReadError::msg("the state service is not available"));
  };
  if (read_state_) block_info = read_state_block_info(*read_state_);
  auto r = norla_rpc::get_block_subsidy(network_, height, tip_height(latest_chain_tip_), block_info);
  if (!r.ok()) return reply(to_error(r.error()));
  reply(record_outcome(std::move(*r)));
}

// A malformed hash is refused the same way whether or not the handle has a state service.
static platform::jsonrpc::RpcStatus hash_refusal(const std::string& block_hash) {
  // Parsed only to see whether it is valid; the method body parses the text again for its own use.
  auto h = norla_chain::block::Hash::from_hex(block_hash);
  if (h.ok()) return {};
  return platform::err(error_object(LegacyCode::InvalidParameter, h.error().message()));
}

void NodeRpc::invalidate_block(std::string block_hash, Reply reply) {
  // Comes before the state test, so a malformed hash on a handle without a state is reported as a
  // bad hash.
  if (auto hash = hash_refusal(block_hash); !hash.ok()) return reply(std::move(hash).error());
  if (!state_) return reply(no_state());
  auto r = norla_rpc::invalidate_block(*state_, block_hash);
  if (!r.ok()) return reply(to_error(r.error()));
  // Success carries no data and is answered with JSON null.
  reply(written([](JsonWriter& w) { w.null(); }));
}

void NodeRpc::reconsider_block(std::string block_hash, Reply reply) {
  if (auto hash = hash_refusal(block_hash); !hash.ok()) return reply(std::move(hash).error());
  if (!state_) return reply(no_state());
  auto r = norla_rpc::reconsider_block(*state_, block_hash);
  if (!r.ok()) return reply(to_error(r.error()));
  // The hashes are moved into the writer, which outlives `r`.
  reply(written([hashes = std::move(*r)](JsonWriter& w) { write_reconsidered_hashes(w, hashes); }));
}

void NodeRpc::generate(std::uint32_t num_blocks, Reply reply) {
  // The stop token is fetched here, on the thread handling the request, and `*this` is copied into
  // the node, so the steps of generation act on copies of this handle.
  const NodeGeneration node(*this, platform::jsonrpc::caller_stop_token());
  reply(hashes_outcome(norla_rpc::generate(node, num_blocks)));
}

void NodeRpc::generate_to_address(std::uint32_t num_blocks, std::string address, Reply reply) {
  const NodeGeneration node(*this, platform::jsonrpc::caller_stop_token());
  // The parser is bound to this node's network, so an address of another network is refused before
  // any block is mined.
  reply(hashes_outcome(norla_rpc::generate_to_address(node, num_blocks, address, miner_address_parser(network_))));
}

}  // namespace norla_rpc
