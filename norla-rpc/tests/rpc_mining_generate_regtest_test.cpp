// generate end to end on regtest: the method handle over an ephemeral state, the real block verifier
// router and a mempool that offers nothing; each generated block is verified and committed, and the best
// tip moves by one per block.
#include <gtest/gtest.h>

#include "norla_rpc/methods/types/get_block_template/mining.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "norla_state_test_support/finalized_chain_support.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_state/service/state_service.hpp"
#include "norla_rpc/methods/mining/precompute_spawn.hpp"
#include "rpc_core_fixture.hpp"
#include "platform/clock.hpp"
#include "platform/metrics.hpp"

namespace {

using namespace rpc_core_test;
using norla_chain::block::Height;
using norla_chain::parameters::Network;
namespace svc = norla_state::service;

// The state service for the verifiers: one request at a time, answered on the caller's thread.
class SerialState final : public norla_consensus::StateService {
 public:
  explicit SerialState(svc::StateService& s) : s_(s) {}
  // Semantically verified commits wait at the door while held, so that a test can look at the state while
  // their verification is still running.
  void hold_commits() {
    std::lock_guard lock(gate_m_);
    held_ = true;
  }
  void release_commits() {
    {
      std::lock_guard lock(gate_m_);
      held_ = false;
    }
    gate_cv_.notify_all();
  }
  std::future<norla_consensus::StateResult> call(norla_consensus::StateRequest request) override {
    if (request.is<norla_consensus::StateRequest::CommitSemanticallyVerifiedBlock>()) {
      std::unique_lock lock(gate_m_);
      gate_cv_.wait(lock, [&] { return !held_; });
    }
    std::promise<norla_consensus::StateResult> p;
    svc::ServiceResult r = [&] {
      std::lock_guard lock(m_);
      auto f = s_.call(std::move(request));
      return f.get();
    }();
    if (r.ok()) {
      p.set_value(std::move(*r));
    } else {
      // The verifiers look for the state's typed commit errors inside the box.
      const auto& e = r.error().error;
      if (const auto* c = std::get_if<svc::CommitSemanticallyVerifiedError>(&e))
        p.set_value(platform::err(norla_consensus::BoxError::from(*c)));
      else if (const auto* k = std::get_if<svc::CommitCheckpointVerifiedError>(&e))
        p.set_value(platform::err(norla_consensus::BoxError::from(*k)));
      else
        p.set_value(platform::err(norla_consensus::BoxError::text(r.error().message())));
    }
    return p.get_future();
  }

 private:
  std::mutex m_;
  svc::StateService& s_;
  std::mutex gate_m_;
  std::condition_variable gate_cv_;
  bool held_ = false;
};

// A mempool that has always seen the current tip and offers what the test gives it (nothing at first).
class EmptyMempool final : public MempoolService {
 public:
  explicit EmptyMempool(const svc::chain_tip::LatestTipWatcher& tip) : tip_(tip) {}
  platform::Result<node_mempool::MempoolResponse, node_mempool::MempoolServiceError> call(node_mempool::MempoolRequest request) override {
    if (!std::holds_alternative<node_mempool::request::FullTransactions>(request))
      return platform::err(node_mempool::MempoolServiceError(node_mempool::mempool_service_error::NotActive{}));
    node_mempool::FullTransactionList list;
    if (auto h = tip_.chain_tip_hash()) list.last_seen_tip_hash = *h;
    list.transactions = offered;
    return node_mempool::MempoolResponse(std::move(list));
  }
  std::vector<node_mempool::VerifiedMempoolTx> offered;  // set before the node is asked

 private:
  svc::chain_tip::LatestTipWatcher tip_;
};

// An ephemeral regtest node: state with the genesis block, the real router, an empty mempool, a
// transparent miner setup, and the method table over the handle.
struct RegtestNode {
  Network net = Network::default_regtest();
  disk_test::TempDir dir;
  // Holds the state's mining-candidate publications until their verifier lets go.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::optional<svc::StateService> service;
  std::optional<svc::read::ReadStateService> read;
  std::optional<svc::chain_tip::LatestTipWatcher> watcher;
  std::optional<svc::chain_tip::ChainTipChange> change;
  std::shared_ptr<SerialState> state;
  norla_consensus::router::Initialized verification;
  std::optional<MinedBlockReceiver> mined_receiver;
  std::shared_ptr<EmptyMempool> mempool;
  std::optional<NodeRpc> rpc;
  std::optional<MethodTable> table;

  RegtestNode() {
    auto config = finalized_test::config_in(dir);
    config.should_backup_non_finalized_state = false;
    auto [s, r, w, c] = svc::StateService::init(config, net, Height(0), 0, clock);
    service.emplace(std::move(s));
    read.emplace(std::move(r));
    watcher.emplace(std::move(w));
    change.emplace(std::move(c));
    auto genesis = service->call(norla_state::Request::CommitCheckpointVerifiedBlock{
                                     finalized_test::checkpoint(norla_chain::block::regtest_genesis_block(), 0)})
                       .get();
    if (!genesis.ok()) throw std::runtime_error(genesis.error().message());

    state = std::make_shared<SerialState>(*service);
    auto mempool_setup = std::make_shared<norla_consensus::Handover<norla_consensus::SharedMempoolService>>();
    mempool_setup->close();
    norla_consensus::router::InitOptions options;
    options.warm_tables = false;
    verification = norla_consensus::router::init({}, net, state, mempool_setup, options);
    verification.checkpoint_validation.get();

    auto parts = basic_parts(net);
    parts.state = state;
    parts.read_state = *read;
    parts.latest_chain_tip = *watcher;
    mempool = std::make_shared<EmptyMempool>(*watcher);
    parts.mempool = mempool;
    MinerSetup miner;
    miner.address.kind = norla_chain::transaction::MinerAddress::Kind::Transparent;
    miner.address.transparent = norla_chain::transparent::TransparentAddress{
        norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash,
        norla_chain::parameters::NetworkKind::Regtest, {7}};
    miner.coinbase_data = {'N', 'R', 'L', 'A'};
    parts.block_template_handler.miner_setup = miner;
    parts.block_template_handler.router = verification.router;
    auto [mined_sender, receiver] = new_mined_block_channel();
    mined_receiver.emplace(std::move(receiver));
    parts.block_template_handler.mined_block_sender = mined_sender;
    rpc.emplace(std::move(parts));
    table.emplace(register_rpc_methods(std::make_unique<NodeRpc>(*rpc)));
  }
  ~RegtestNode() {
    table.reset();
    rpc.reset();
    verification = {};
    state.reset();
    change.reset();
    watcher.reset();
    read.reset();
    service.reset();
  }

  // The tip watcher follows the state's answers; allow it a generous moment to catch up.
  bool tip_becomes(const std::string& hash) {
    for (int i = 0; i < 200; ++i) {
      if (auto h = watcher->chain_tip_hash(); h && h->to_string() == hash) return true;
      (void)watcher->best_tip_changed_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST(RpcMiningGenerateRegtest, MinesAndCommitsBlocksThroughTheRouter) {
  RegtestNode node;
  const MethodTable& table = *node.table;
  auto& watcher = *node.watcher;
  auto& read = *node.read;
  auto& mined_receiver = *node.mined_receiver;
  const auto tip_becomes = [&](const std::string& h) { return node.tip_becomes(h); };
  const JsonValue r = call(table, "generate", std::string("[3]"));
  const JsonValue* e = error_of(r);
  ASSERT_EQ(e, nullptr) << e->find("message")->string;
  const JsonValue* hashes = result_of(r);
  ASSERT_NE(hashes, nullptr);
  ASSERT_EQ(hashes->array.size(), 3u);
  ASSERT_TRUE(tip_becomes(hashes->array[2].string));
  EXPECT_EQ(watcher.chain_tip_height(), Height(3));
  // Every accepted block went to the gossip channel.
  for (int i = 0; i < 3; ++i) {
    auto m = mined_receiver.try_recv();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->height.value, static_cast<std::uint32_t>(i + 1));
  }

  // The last block submitted again is a duplicate; with a broken Merkle root it is rejected.
  auto tip_hash = *watcher.chain_tip_hash();
  auto stored = read.call(norla_state::ReadRequest::Block{tip_hash});
  ASSERT_TRUE(stored.ok());
  const auto* block = stored->get_if<norla_state::response::ReadResponse::Block>();
  ASSERT_TRUE(block && block->block);
  auto bytes = norla_chain::block::block_to_bytes(*block->block);
  const auto hex = [](const std::vector<std::uint8_t>& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto x : b) s += {digits[x >> 4], digits[x & 15]};
    return s;
  };
  EXPECT_EQ(result_of(call(table, "submitblock", "[\"" + hex(bytes) + "\"]"))->string, "duplicate");
  bytes[4 + 32] ^= 1;  // the Merkle root's first byte
  EXPECT_EQ(result_of(call(table, "submitblock", "[\"" + hex(bytes) + "\"]"))->string, "rejected");

  // Mining information at the new tip.
  const JsonValue info = call(table, "getmininginfo");
  ASSERT_NE(result_of(info), nullptr);
  EXPECT_EQ(result_of(info)->find("blocks")->uint, 3u);
  EXPECT_EQ(result_of(info)->find("currentblocktx")->uint, 0u);
  EXPECT_EQ(result_of(info)->find("chain")->string, "test");
  EXPECT_NE(result_of(call(table, "getblocksubsidy"))->find("totalblocksubsidy"), nullptr);

  // The generated blocks are not finalized: the last one can be invalidated and reconsidered.
  const std::string last = "[\"" + hashes->array[2].string + "\"]";
  const JsonValue inv = call(table, "invalidateblock", last);
  ASSERT_NE(result_of(inv), nullptr) << error_of(inv)->find("message")->string;
  EXPECT_TRUE(result_of(inv)->is_null());
  EXPECT_TRUE(tip_becomes(hashes->array[1].string));
  const JsonValue rec = call(table, "reconsiderblock", last);
  ASSERT_NE(result_of(rec), nullptr) << error_of(rec)->find("message")->string;
  ASSERT_EQ(result_of(rec)->array.size(), 1u);
  ASSERT_EQ(result_of(rec)->array[0].array.size(), 32u);
  EXPECT_TRUE(tip_becomes(hashes->array[2].string));
}

// Waits (bounded) until the published template is built on `parent`.
bool published_on(PublishedTemplate& channel, const Hash32& parent) {
  auto channel_ptr = std::shared_ptr<PublishedTemplate>(&channel, [](PublishedTemplate*) {});
  PublishedTemplate::Receiver receiver(channel_ptr);
  for (int i = 0; i < 400; ++i) {
    if (auto t = receiver.borrow_and_mark_seen(); t && t->previous_block_hash == parent) return true;
    (void)receiver.wait_changed_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(RpcMiningGenerateRegtest, PrecomputeTaskPublishesATemplateForEachNewTip) {
  RegtestNode node;
  const auto& candidates = node.read->mining_candidate_sender();
  ASSERT_TRUE(candidates);
  const auto receivers = candidates->receiver_count();
  auto task = spawn_block_template_precompute(*node.rpc);
  ASSERT_NE(task, nullptr);
  PublishedTemplate& channel = *node.rpc->block_template_handler().published_template;
  const auto genesis = norla_chain::block::regtest_genesis_block()->hash();
  ASSERT_TRUE(published_on(channel, genesis.bytes));
  // The task follows the state's mining candidates through its own subscription (and handle copies).
  EXPECT_GT(candidates->receiver_count(), receivers);

  // getblocktemplate answers the precomputed template for the tip.
  const JsonValue t = call(*node.table, "getblocktemplate");
  ASSERT_NE(result_of(t), nullptr) << error_of(t)->find("message")->string;
  EXPECT_EQ(result_of(t)->find("previousblockhash")->string, genesis.to_string());
  EXPECT_EQ(result_of(t)->find("height")->uint, 1u);

  // A mined block moves the tip; the task follows with a template on it.
  const JsonValue g = call(*node.table, "generate", std::string("[1]"));
  ASSERT_NE(result_of(g), nullptr) << error_of(g)->find("message")->string;
  ASSERT_TRUE(node.tip_becomes(result_of(g)->array[0].string));
  ASSERT_TRUE(published_on(channel, node.watcher->chain_tip_hash()->bytes));
  const JsonValue next = call(*node.table, "getblocktemplate");
  ASSERT_NE(result_of(next), nullptr);
  EXPECT_EQ(result_of(next)->find("height")->uint, 2u);
  task->stop();
  EXPECT_TRUE(task->finished());
  task.reset();
  EXPECT_EQ(candidates->receiver_count(), receivers);  // nothing of the task is left subscribed
}

TEST(RpcMiningGenerateRegtest, BlockUnderVerificationIsTheMiningCandidateUntilItIsCommitted) {
  RegtestNode node;
  auto task = spawn_block_template_precompute(*node.rpc);
  ASSERT_NE(task, nullptr);
  PublishedTemplate& channel = *node.rpc->block_template_handler().published_template;
  // The first block after the checkpoints hands the state over to non-finalized commits; candidates are
  // computed from then on.
  const JsonValue first = call(*node.table, "generate", std::string("[1]"));
  ASSERT_NE(result_of(first), nullptr) << error_of(first)->find("message")->string;
  ASSERT_TRUE(node.tip_becomes(result_of(first)->array[0].string));
  const auto parent = *node.watcher->chain_tip_hash();
  ASSERT_TRUE(published_on(channel, parent.bytes));
  auto subscribed = node.read->call(norla_state::ReadRequest::MiningCandidateChanges{});
  ASSERT_TRUE(subscribed.ok());
  auto listener = subscribed->get_if<norla_state::ReadResponse::MiningCandidateChanges>()->listener;
  const auto answered = [&] {
    auto r = node.read->call(norla_state::ReadRequest::MiningCandidate{});
    return r.ok() ? r->get_if<norla_state::ReadResponse::MiningCandidate>()->candidate : nullptr;
  };

  // While the mined block waits for its commit, the verifier has made it the state's candidate: the chain
  // information the precompute task builds the next template on.
  node.state->hold_commits();
  auto mined = std::async(std::launch::async, [&] { return call(*node.table, "generate", std::string("[1]")); });
  auto seen = listener->wait_for_candidate_for(std::chrono::seconds(30));
  const bool got = seen && seen->ok();
  const auto answered_while_held = answered();
  node.state->release_commits();
  ASSERT_TRUE(got);
  const auto candidate = **seen;
  EXPECT_EQ(answered_while_held, candidate);
  EXPECT_EQ(candidate->parent_hash, parent);
  EXPECT_EQ(candidate->chain_info.tip_height, Height(2));

  ASSERT_EQ(mined.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const JsonValue g = mined.get();
  ASSERT_NE(result_of(g), nullptr) << error_of(g)->find("message")->string;
  EXPECT_EQ(result_of(g)->array[0].string, candidate->chain_info.tip_hash.to_string());
  ASSERT_TRUE(node.tip_becomes(result_of(g)->array[0].string));
  ASSERT_TRUE(published_on(channel, candidate->chain_info.tip_hash.bytes));
  // Committed: the block is the tip now, no longer a candidate; the verifier let go of it, which ends its
  // publication.
  EXPECT_EQ(answered(), nullptr);
  bool emptied = false;
  while (!emptied) {
    auto st = listener->changed_for(std::chrono::seconds(30));
    if (!st || !st->ok()) break;
    emptied = !listener->borrow();
  }
  EXPECT_TRUE(emptied);
  task->stop();
}

TEST(RpcMiningGenerateRegtest, LongPollAnswersOnceTheTipMoves) {
  RegtestNode node;
  const JsonValue first = call(*node.table, "getblocktemplate");
  ASSERT_NE(result_of(first), nullptr) << error_of(first)->find("message")->string;
  JsonValue held = *result_of(first);
  const std::string parent = held.find("previousblockhash")->string;
  const std::string id = held.find("longpollid")->string;
  const auto poll = [&](const std::string& longpollid) {
    return std::async(std::launch::async, [&node, longpollid] {
      return call(*node.table, "getblocktemplate", "[{\"longpollid\": \"" + longpollid + "\"}]");
    });
  };

  // A client holding the current template waits; a new block ends its wait with a template on that block.
  // At these heights the regtest max time follows the clock, and the long-poll identifier holds it: a
  // template held across a second boundary is stale, so it is answered at once with one on the same tip
  // and a later max time, which the client holds in turn.
  auto waiting = poll(id);
  const JsonValue g = call(*node.table, "generate", std::string("[1]"));
  ASSERT_NE(result_of(g), nullptr) << error_of(g)->find("message")->string;
  const std::string mined = result_of(g)->array[0].string;
  for (;;) {
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const JsonValue answered = waiting.get();
    ASSERT_NE(result_of(answered), nullptr) << error_of(answered)->find("message")->string;
    const JsonValue& t = *result_of(answered);
    EXPECT_NE(t.find("longpollid")->string, held.find("longpollid")->string);
    if (t.find("previousblockhash")->string == mined) break;
    ASSERT_EQ(t.find("previousblockhash")->string, parent);
    ASSERT_GT(t.find("maxtime")->uint, held.find("maxtime")->uint) << "answered on the same tip with no reason";
    held = t;
    waiting = poll(held.find("longpollid")->string);
  }
}

TEST(RpcMiningGenerateRegtest, FirstTemplateLatencyIsRecordedOncePerTip) {
  RegtestNode node;
  const auto recorded = [] {
    auto h = platform::metrics::histogram_value(kFirstTemplateMetric);
    return h ? h->count : 0;
  };
  const auto before = recorded();
  for (int i = 0; i < 2; ++i) {
    const JsonValue t = call(*node.table, "getblocktemplate");
    ASSERT_NE(result_of(t), nullptr) << error_of(t)->find("message")->string;
  }
  EXPECT_EQ(recorded(), before + 1);  // the second template on the same tip is not a first one

  // A proposal is not a template: it records nothing.
  (void)call(*node.table, "getblocktemplate", std::string("[{\"mode\": \"proposal\", \"data\": \"00\"}]"));
  EXPECT_EQ(recorded(), before + 1);

  const JsonValue g = call(*node.table, "generate", std::string("[1]"));
  ASSERT_NE(result_of(g), nullptr) << error_of(g)->find("message")->string;
  ASSERT_TRUE(node.tip_becomes(result_of(g)->array[0].string));
  const JsonValue next = call(*node.table, "getblocktemplate");
  ASSERT_NE(result_of(next), nullptr) << error_of(next)->find("message")->string;
  EXPECT_EQ(recorded(), before + 2);  // a new tip gets its own first template
}

// A paying transparent transaction with one output script, told apart by `tag`.
node_mempool::VerifiedMempoolTx offered_transaction(std::uint8_t tag, std::vector<std::uint8_t> script) {
  namespace tx = norla_chain::transaction;
  tx::TransactionData d;
  d.version = tx::TxVersion::v4();
  d.transparent_bundle.emplace();
  Hash32 spent;
  spent.fill(tag);
  d.transparent_bundle->vin.push_back({{spent, 0}, {0x51}, 0xFFFFFFFF});
  d.transparent_bundle->vout.push_back({0, std::move(script)});
  node_mempool::VerifiedMempoolTx v;
  v.accepted.unmined =
      tx::unmined_tx_new(std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d))));
  v.accepted.unmined.drp317_fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(10000);
  v.accepted.fee = *norla_chain::Amount<norla_chain::NonNegative>::from_i64(10000);
  return v;
}

TEST(RpcMiningGenerateRegtest, TemplatesOnRegtestSkipTheZaviClaimAdmission) {
  RegtestNode node;
  // One ordinary transaction and one whose output pushes a zAVI payload: off the pinned network admission
  // never looks at them, and both reach the template (in the order of the selection's random draw).
  node.mempool->offered = {offered_transaction(1, {0x76, 0xa9, 0x14, 1, 0x88, 0xac}),
                           offered_transaction(2, {0x6a, 0x05, 'Z', 'A', 'V', 'I', 0x01})};
  const JsonValue t = call(*node.table, "getblocktemplate");
  ASSERT_NE(result_of(t), nullptr) << error_of(t)->find("message")->string;
  std::set<std::string> listed, offered;
  for (const auto& entry : result_of(t)->find("transactions")->array) listed.insert(entry.find("hash")->string);
  for (const auto& o : node.mempool->offered) offered.insert(o.mined_id().to_hex());
  EXPECT_EQ(listed, offered);
}

}  // namespace
