// The mempool as `norlad start` assembles it: over an ephemeral regtest state with mined blocks, the real
// transaction verifier and the RPC methods, with a fake peer set; plus the script-library adapter, the
// network view and the tasks' stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/start_mempool.hpp"
#include "commands/state_buffer.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/sighash.hpp"
#include "norla_consensus/router/router.hpp"
#include "norla_rpc/json.hpp"
#include "norla_rpc/methods/registration.hpp"
#include "norla_script/script.hpp"
#include "norla_state/service/state_service.hpp"
#include "norla_chain_test_support/test_keys.hpp"
#include "platform/bip32.hpp"
#include "platform/hex.hpp"
#include "platform/log.hpp"
#include "signed_spend.hpp"

namespace {

using namespace norlad::commands;
namespace mp = norlad::components::mempool;
namespace net = norla_network;
namespace svc = norla_state::service;
namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;
using norla_chain::block::Height;
using norla_chain::parameters::Network;
using norla_rpc::JsonValue;

// ---- keys and transactions ----

const norla_chain_test_support::TestKeys kKeys{0x3C};

// Binds the shared helper to this file's key set, so tests name keys by index. `owner` is the key
// the spent output is locked to and `signer` the one that signs. Equal indices give a spend the
// verifier accepts, while different ones give a well-formed transaction that fails consensus
// validation.
tx::SharedTransaction signed_spend(const tp::OutPoint& prev, const tp::Output& spent, std::uint64_t value,
                                   std::uint32_t owner, std::uint32_t signer) {
  return norlad_test::signed_spend(kKeys, prev, spent, value, owner, signer);
}
using norlad_test::hex_of;

// Brelm regtest: every upgrade up to NU7 at height 1.
Network brelm_regtest() {
  norla_chain::parameters::ConfiguredRegtestParameters c;
  // The heights are optional and start out unset, so the container has to be created before the
  // next line can write into it.
  c.activation_heights.emplace();
  (*c.activation_heights)[norla_chain::parameters::NetworkUpgrade::Nu7] = 1;
  return norla_chain::parameters::new_regtest(c).value();
}

// ---- a peer set that answers from a table and records what it was asked ----

class StartPeers final : public MempoolPeerRequests {
 public:
  using Answer = platform::Result<net::NetworkResponse, MempoolPeerError>;
  // Readiness is reported at once, so a failure can only come from `call`, where the tests script
  // it.
  platform::Status<MempoolPeerError> ready() override { return {}; }
  // Records the request before answering, so even a request that ends in an error is counted. The
  // timeout and the stop token are ignored because the answer comes back without waiting; a
  // timeout is simulated by returning `DeadlineElapsed` from the scripted function.
  Answer call(net::NetworkRequest request, std::chrono::nanoseconds, std::stop_token) override {
    // The function is copied under the lock and run after the lock is released. A test can then
    // replace the answer while a mempool thread is still inside the old one, and the copy keeps
    // its captures alive.
    std::function<Answer(const net::NetworkRequest&)> answer;
    {
      std::lock_guard lock(mu_);
      seen_.push_back(request);
      answer = answer_;
    }
    // This is the state before the first `answer_with` and again after `answer_with({})`.
    if (!answer) return platform::err(MempoolPeerError(mempool_peer_error::PeerSet{"no peers answer"}));
    return answer(request);
  }
  // Takes effect from the next `call`. An empty function brings back the default failure, which
  // tests on the shared node do at their end so that their answers don't leak into the next test.
  void answer_with(std::function<Answer(const net::NetworkRequest&)> f) {
    std::lock_guard lock(mu_);
    answer_ = std::move(f);
  }
  // Counts the recorded requests that hold the given alternative of the request variant, whatever
  // answer they got.
  template <class Request>
  std::size_t count() {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(
        std::count_if(seen_.begin(), seen_.end(), [](const auto& r) { return std::holds_alternative<Request>(r); }));
  }
  // Whether some advertisement so far named `id`.
  bool advertised(const tx::MempoolTxId& id) {
    // One advertisement can carry several ids, so each recorded request is searched through rather
    // than compared with a single id.
    std::lock_guard lock(mu_);
    for (const auto& r : seen_)
      if (const auto* a = std::get_if<net::req::AdvertiseTransactionIds>(&r))
        if (std::find(a->ids.begin(), a->ids.end(), id) != a->ids.end()) return true;
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<net::NetworkRequest> seen_;
  std::function<Answer(const net::NetworkRequest&)> answer_;
};

// Polls `done` for up to ten seconds (a guard against a hang, not a time limit of the behaviour).
template <class F>
bool eventually(F done) {
  // 1000 rounds of 10 ms give the ten seconds, plus the time `done` itself takes. The check comes
  // before the sleep, so a condition that already holds costs no delay. `done` isn't called again
  // after it returns true, which lets callers take an item out of a channel inside it.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A task body on its own thread, as the start command spawns it.
struct RunningTask {
  explicit RunningTask(TaskHandle::Body body) {
    std::packaged_task<TaskHandle::Value(std::stop_token)> task(std::move(body));
    // The future must be taken before the task is moved into the thread's lambda on the next line.
    ended = task.get_future();
    // `jthread` passes in its own stop token, which is the one `request_stop` signals. The lambda
    // is mutable because running a packaged task changes it.
    thread = std::jthread([t = std::move(task)](std::stop_token st) mutable { t(st); });
  }
  // Asks the task to stop; true when it ended (within a generous guard) with the stopped value.
  bool stops() {
    thread.request_stop();
    if (ended.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return false;
    // `get` empties the future, so `stops` can be called just once for a task. It would also
    // rethrow an exception that escaped the body.
    auto r = ended.get();
    return r.ok() && *r == "()";
  }
  // Declared before the thread, so on destruction the thread goes first: it requests the stop and
  // joins. A test that leaves early through a failed ASSERT therefore still ends its tasks before
  // the objects declared ahead of them are destroyed.
  std::future<TaskHandle::Value> ended;
  std::jthread thread;
};

// ---- an ephemeral regtest node: state, verifiers, the assembled mempool, the RPC methods ----

struct RegtestNode {
  // Index of the key that coinbases pay to. It is also the default signer in `spend_coinbase`,
  // which makes those spends valid.
  static constexpr std::uint32_t kMinerKey = 1;
  Network network = brelm_regtest();
  // The process id keeps test processes that run side by side out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("start-mempool-" + std::to_string(::getpid()));
  std::shared_ptr<BufferedState> state;
  std::optional<svc::read::ReadStateService> read;
  std::optional<svc::chain_tip::LatestTipWatcher> watcher;
  std::optional<svc::chain_tip::ChainTipChange> change;
  std::optional<std::pair<norlad::components::sync::SyncStatus, norlad::components::sync::RecentSyncLengths>> sync;
  norla_consensus::router::Initialized verification;
  // Shared with the mempool, so a test can script answers and inspect requests while the tasks are
  // using the same object.
  std::shared_ptr<StartPeers> peers = std::make_shared<StartPeers>();
  std::optional<MempoolAssembly> mempool;
  // Receiving end of the misbehaviour channel. Tests read it directly, in the place of whatever
  // would act on a peer's score.
  std::optional<net::peer_set::MisbehaviorReceiver> misbehavior;
  std::optional<norla_rpc::MinedBlockReceiver> mined;  // kept open: generated blocks go there
  std::optional<norla_rpc::MethodTable> table;

  // Builds the node in dependency order: state, verifiers, genesis block, mempool, then the RPC
  // table on top of them. The verifiers and the mempool need each other, and the `setup` handover
  // closes that loop once both exist.
  RegtestNode() {
    // Clears what an earlier process with the same id may have left behind.
    std::filesystem::remove_all(dir);
    norla_state::Config config;
    config.cache_dir = dir;
    config.ephemeral = true;
    config.should_backup_non_finalized_state = false;
    auto [s, r, w, c] = svc::StateService::init(config, network, Height(0), 0);
    // From here the state is reached through this one shared buffer by the verifiers, the mempool
    // and the RPC methods, so they work on the same chain.
    state = std::make_shared<BufferedState>(std::make_unique<svc::StateService>(std::move(s)), 500);
    read.emplace(std::move(r));
    watcher.emplace(std::move(w));
    change.emplace(std::move(c));

    // An empty slot for now. The router is created with it, because the mempool service that
    // belongs in it can't be built until the router has supplied `mempool_verifier`.
    auto setup = std::make_shared<norla_consensus::Handover<norla_consensus::SharedMempoolService>>();
    norla_consensus::router::InitOptions options;
    options.warm_tables = false;
    verification = norla_consensus::router::init({}, network, state, setup, options);
    // Waits for the checkpoint work to finish before the first block is committed.
    verification.checkpoint_validation.get();
    // The chain starts empty, and `generate` needs a tip to build on.
    auto genesis = verification.router->verify(
        norla_consensus::router::Request::commit(norla_chain::block::regtest_genesis_block()));
    // GoogleTest's ASSERT macros can't be used in a constructor, so a failed setup throws instead.
    if (!genesis.ok()) throw std::runtime_error(genesis.error().message());
    sync.emplace(norlad::components::sync::SyncStatus::create(network));

    MempoolAssemblyInputs in{};
    in.config.debug_enable_at_height = 0;  // as the start command forces on regtest
    in.network = network;
    in.peers = peers;
    in.state = state;
    in.verifier = verification.mempool_verifier;
    in.sync_status = sync->first;
    // The watcher and the tip change are copied in. The node keeps its own watcher for the RPC
    // parts and for tests that ask for the tip hash.
    in.latest_chain_tip = *watcher;
    in.chain_tip_change = *change;
    // The sender goes to the mempool and the receiver stays with the node, so a report waits in
    // the channel until a test takes it.
    auto [report_sender, report_receiver] = net::bounded_channel<net::peer_set::MisbehaviorReport>(10);
    in.misbehavior = report_sender;
    misbehavior.emplace(std::move(report_receiver));
    mempool.emplace(assemble_mempool(std::move(in)));
    // Fills the slot the router was given. This has to follow the assembly, which creates
    // `verifiers`, and comes before any transaction is submitted.
    setup->send(mempool->verifiers);

    norla_rpc::NodeRpcParts parts;
    parts.network = network;
    parts.build_version = "v1.0.0";
    parts.user_agent = "/Brelm:1.0.0/";
    parts.latest_warning = [] { return std::optional<norla_rpc::node::LatestWarning>(); };
    parts.mempool = mempool->mempool;
    parts.state = state;
    parts.read_state = *read;
    parts.latest_chain_tip = *watcher;
    auto& handler = parts.block_template_handler;
    handler.network = network;
    norla_rpc::MinerSetup miner;
    miner.address.kind = tx::MinerAddress::Kind::Transparent;
    // Built from the same key that `coinbase_output` looks for. If the two differed, no generated
    // coinbase could be found or spent by the tests.
    miner.address.transparent = tp::TransparentAddress{tp::TransparentAddress::Kind::PayToPublicKeyHash,
                                                       norla_chain::parameters::NetworkKind::Regtest,
                                                       kKeys.key_hash(kMinerKey)};
    miner.coinbase_data = {'M', 'P', 'L'};
    handler.miner_setup = miner;
    handler.router = verification.router;
    auto [mined_sender, mined_receiver] = norla_rpc::new_mined_block_channel();
    handler.mined_block_sender = mined_sender;
    mined.emplace(std::move(mined_receiver));
    // The RPC side gets the same change sender as the mempool, so one subscription sees what
    // either of them publishes.
    norla_rpc::NodeRpc rpc = norla_rpc::NodeRpc(std::move(parts)).with_mempool_change_sender(mempool->changes);
    table.emplace(norla_rpc::register_rpc_methods(std::make_unique<norla_rpc::NodeRpc>(std::move(rpc))));
  }
  // Takes the node apart from the users down to what they use: RPC methods, mempool, verifiers,
  // then the state they share. The directory is removed last, once the node has let go of the
  // state that was given it.
  ~RegtestNode() {
    table.reset();
    mempool.reset();
    verification = {};
    state.reset();
    change.reset();
    watcher.reset();
    read.reset();
    std::filesystem::remove_all(dir);
  }

  // Runs one RPC through the method table without a server. `params` is JSON text put in as it
  // stands, so callers write the brackets and quotes themselves, as in "[130]". A missing or
  // unparsable reply comes back as a default `JsonValue`.
  JsonValue call(std::string method, std::string params = "[]") const {
    norla_rpc::Call c{norla_rpc::RequestId::of(std::uint64_t{1}), std::move(method), std::move(params)};
    auto text = table->call_blocking(c, 1 << 24);
    if (!text) return {};
    auto v = norla_rpc::parse_json(*text);
    return v.ok() ? std::move(v).value() : JsonValue{};
  }
  // Returns an empty string when the response carries no error, so tests compare with "" to check
  // for success.
  static std::string error_message(const JsonValue& response) {
    const auto* e = response.find("error");
    return e && e->find("message") ? e->find("message")->string : std::string();
  }

  // The miner's coinbase output of the block at `height`.
  std::pair<tp::OutPoint, tp::Output> coinbase_output(std::uint32_t height) {
    // Reads through the read service, so the block must already be committed at that height.
    auto answer = read->call(norla_state::ReadRequest::Block{Height(height)});
    const auto* found = answer.ok() ? answer->get_if<norla_state::response::ReadResponse::Block>() : nullptr;
    if (!found || !found->block) throw std::runtime_error("no block at that height");
    const auto& coinbase = found->block->transactions.front();
    const auto& outs = coinbase->data().transparent_bundle->vout;
    // A coinbase may have outputs besides the miner's, so the right one is found by its script.
    // Its index goes into the outpoint, because a spend has to name that exact output.
    for (std::uint32_t i = 0; i < outs.size(); ++i)
      if (outs[i].script_pubkey == kKeys.p2pkh(kMinerKey)) {
        // The block holds a raw number, while the signing helper takes a checked non-negative
        // amount.
        tp::Output o{*norla_chain::Amount<norla_chain::NonNegative>::from_i64(static_cast<std::int64_t>(outs[i].value)),
                     tp::Script{outs[i].script_pubkey}};
        return {tp::OutPoint{coinbase->hash(), i}, o};
      }
    throw std::runtime_error("the coinbase does not pay the miner");
  }

  // A valid spend of the coinbase at `height` paying a conventional fee; another signer makes it invalid.
  tx::SharedTransaction spend_coinbase(std::uint32_t height, std::uint32_t signer = kMinerKey) {
    auto [prev, out] = coinbase_output(height);
    // What the inputs hold beyond the outputs is the fee. A coinbase output of 1,000,000 would be
    // spent to an output of 990,000, leaving 10,000.
    return signed_spend(prev, out, static_cast<std::uint64_t>(out.value.value()) - 10'000, kMinerKey, signer);
  }
};

// The tests share one chain and one mempool, so each admitted spend must use a coinbase that no
// other test has spent. Height 3 appears in two tests, but the first submits only half of that
// transaction's hex, which leaves the coinbase free for the crawler test.
class StartMempool : public ::testing::Test {
 protected:
  // One node for the suite: mining past the coinbase maturity is the expensive part. The coinbases of
  // heights 1 to 30 are mature at the next height, 131, which is also past the grace window of NU7's
  // activation at height 1 (120 blocks of 25 seconds).
  static void SetUpTestSuite() {
    node_ = new RegtestNode();
    const JsonValue generated = node_->call("generate", "[130]");
    ASSERT_EQ(RegtestNode::error_message(generated), "");
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }
  static RegtestNode* node_;
};
RegtestNode* StartMempool::node_ = nullptr;

// Follows one valid transaction from the RPC call to each place that should then know it: the RPC
// listing, the change channel, the peer advertisement, the inbound view and the verifiers' view.
TEST_F(StartMempool, SentTransactionIsVerifiedListedAnnouncedAndGossiped) {
  RegtestNode& node = *node_;
  RunningTask checker(node.mempool->queue_checker);
  RunningTask gossip(node.mempool->transaction_gossip);
  // Subscribed before the send, so the addition can't be published before there is a receiver for
  // it.
  auto changes = node.mempool->changes.subscribe();

  const auto spend = node.spend_coinbase(1);
  const auto id = tx::mempool_tx_id_of(*spend);
  const JsonValue sent = node.call("sendrawtransaction", "[\"" + hex_of(*spend) + "\"]");
  ASSERT_EQ(RegtestNode::error_message(sent), "");
  EXPECT_EQ(sent.find("result")->string, spend->hash().to_hex());

  const JsonValue listed = node.call("getrawmempool");
  ASSERT_NE(listed.find("result"), nullptr);
  const auto& listed_ids = listed.find("result")->array;
  // Looks for the id instead of comparing the whole list, since transactions admitted by other
  // tests stay in the shared mempool.
  EXPECT_TRUE(std::any_of(listed_ids.begin(), listed_ids.end(),
                          [&](const JsonValue& v) { return v.string == spend->hash().to_hex(); }));
  EXPECT_EQ(node.call("getmempoolinfo").find("result")->find("size")->uint, listed_ids.size());

  // The change sender reports the addition.
  std::optional<mp::MempoolChange> added;
  ASSERT_TRUE(eventually([&] {
    // Drains what has arrived and skips items of other kinds. `added` survives from one polling
    // round to the next.
    while (auto item = changes.try_recv())
      if (auto* c = std::get_if<mp::MempoolChange>(&*item); c && c->kind == mp::MempoolChange::Kind::Added) added = *c;
    return added.has_value();
  }));
  EXPECT_TRUE(added->ids.contains(id));
  // The gossip task advertises from its own thread, so this may come some time after the RPC
  // reply.
  EXPECT_TRUE(eventually([&] { return node.peers->advertised(id); }));

  // The inbound service's and the verifiers' views see it too.
  auto ids = node.mempool->inbound->transaction_ids();
  ASSERT_TRUE(ids.ok());
  EXPECT_NE(std::find(ids->begin(), ids->end(), id), ids->end());
  auto found = node.mempool->inbound->transactions_by_id({id});
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().transaction->hash(), spend->hash());
  // The mempool can supply an output that no block contains yet, which is what a transaction
  // chained onto this one would need.
  auto output = node.mempool->verifiers->unspent_output(tp::OutPoint{spend->hash(), 0}).get();
  ASSERT_TRUE(output.ok()) << output.error().message();
  // The signing helper pays to the owner's index plus 100, here key 101.
  EXPECT_EQ(output->lock_script.bytes, kKeys.p2pkh(RegtestNode::kMinerKey + 100));
  auto for_block =
      node.mempool->verifiers->verified_transactions_for_block({spend->hash()}, *node.watcher->chain_tip_hash()).get();
  ASSERT_TRUE(for_block.ok());
  EXPECT_TRUE(for_block->contains(spend->hash()));

  // Sent again, it is refused with the mempool's text.
  EXPECT_EQ(RegtestNode::error_message(node.call("sendrawtransaction", "[\"" + hex_of(*spend) + "\"]")),
            "transaction already exists in mempool");
  EXPECT_TRUE(checker.stops());
  EXPECT_TRUE(gossip.stops());
}

TEST_F(StartMempool, RefusedTransactionsGetClearErrorsAndTheNodeKeepsServing) {
  RegtestNode& node = *node_;
  RunningTask checker(node.mempool->queue_checker);
  // The output belongs to key 1 but key 7 signs, so the transaction parses correctly and is
  // refused only on verification.
  const auto forged = node.spend_coinbase(2, /*signer=*/7);
  const std::string valid_hex = hex_of(*node.spend_coinbase(3));
  struct Case {
    const char* name;
    std::string hex;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"signed by another key", hex_of(*forged),
       "failed to validate tx: " + tx::mempool_tx_id_of(*forged).display() +
           ", error: transaction did not pass consensus validation: "},
      {"not hex", "zz", ""},
      {"truncated", valid_hex.substr(0, valid_hex.size() / 2), ""},
      {"empty", "", ""},
  };
  // The malformed rows have an empty prefix, which matches any text, so for them the test asks
  // only that some error message comes back. The forged row also pins the start of the message and
  // leaves the verifier's own wording open.
  for (const auto& c : cases) {
    const JsonValue r = node.call("sendrawtransaction", "[\"" + c.hex + "\"]");
    const std::string message = RegtestNode::error_message(r);
    EXPECT_FALSE(message.empty()) << c.name;
    EXPECT_EQ(message.rfind(c.expected_prefix, 0), 0u) << c.name << ": " << message;
  }
  // The forged spend is remembered as rejected; the node still answers.
  auto rejected = node.mempool->mempool->call(mp::request::RejectedIds{{tx::mempool_tx_id_of(*forged)}});
  ASSERT_TRUE(rejected.ok());
  EXPECT_EQ(std::get<mp::response::RejectedIds>(*rejected).ids.size(), 1u);
  EXPECT_TRUE(node.call("getrawmempool").find("result") != nullptr);
  EXPECT_TRUE(checker.stops());
}

TEST_F(StartMempool, InvalidTransactionsPushedByAPeerAreReportedAsMisbehaviour) {
  RegtestNode& node = *node_;
  RunningTask checker(node.mempool->queue_checker);
  const auto forged = node.spend_coinbase(5, /*signer=*/8);
  const auto peer = net::PeerSocketAddr::v4(10, 0, 0, 7, 8233);
  // Pushed without an advertiser (the inbound service's own queueing), a failure is not held against anyone.
  const auto anonymous_push = node.spend_coinbase(6, /*signer=*/9);
  // Queued ahead of the peer's push, so a report wrongly made for it would have the chance to
  // arrive first and fail the address check below.
  ASSERT_TRUE(node.mempool->inbound->queue({tx::unmined_tx_new(anonymous_push)}).ok());
  ASSERT_TRUE(node.mempool->inbound->queue_from_peer({tx::unmined_tx_new(forged)}, peer).ok());
  std::optional<net::peer_set::MisbehaviorReport> report;
  ASSERT_TRUE(eventually([&] {
    // Receiving removes the report from the channel. Polling ends with the first one, so it isn't
    // overwritten by a later try.
    report = node.misbehavior->try_recv();
    return report.has_value();
  }));
  EXPECT_EQ(report->addr, peer);
  EXPECT_EQ(report->score_increment, 100u);
  // Only the start is compared, because the verifier's own message follows the colon.
  EXPECT_EQ(report->reason.rfind("invalid mempool transaction " + tx::mempool_tx_id_of(*forged).display() + ": ", 0), 0u)
      << report->reason;
  // Both were rejected; only the peer's push earned a report.
  EXPECT_TRUE(eventually([&] {
    // Waits until both rejections are recorded. Without this, the check for a second report could
    // pass merely because the anonymous transaction had not been processed yet.
    auto r = node.mempool->mempool->call(
        mp::request::RejectedIds{{tx::mempool_tx_id_of(*forged), tx::mempool_tx_id_of(*anonymous_push)}});
    return r.ok() && std::get<mp::response::RejectedIds>(*r).ids.size() == 2;
  }));
  EXPECT_FALSE(node.misbehavior->try_recv().has_value());
  EXPECT_TRUE(checker.stops());
}

// Each row makes the fake peer set fail a download in a different way and expects that cause at
// the end of the error the queue's caller receives.
TEST_F(StartMempool, DownloadsByIdFailWithThePeerSetsFaultAsTheReason) {
  RegtestNode& node = *node_;
  RunningTask checker(node.mempool->queue_checker);
  struct Case {
    std::uint8_t tag;
    StartPeers::Answer answer;
    std::string reason;
  };
  // A distinct id for each row, so that a rejection remembered for one can't affect the next.
  const auto id_of = [](std::uint8_t tag) {
    tx::MempoolTxId id;
    id.id.bytes.fill(tag);
    return id;
  };
  std::vector<Case> cases;
  cases.push_back({0xA1, net::NetworkResponse(net::rsp::Nil{}), "wrong response to transaction request"});
  cases.push_back({0xA2, net::NetworkResponse(net::rsp::Transactions{}), "no transactions returned"});
  cases.push_back({0xA3,
                   net::NetworkResponse(net::rsp::Transactions{{net::TransactionItem::missing(id_of(0xA3))}}),
                   "unexpected missing tx status: single tx failures should be errors"});
  cases.push_back({0xA4, platform::err(MempoolPeerError(mempool_peer_error::PeerSet{"peer connection dropped"})),
                   "peer connection dropped"});
  cases.push_back({0xA5, platform::err(MempoolPeerError(mempool_peer_error::DeadlineElapsed{})), "deadline has elapsed"});
  // The rows are captured by value, as the function runs on the mempool's threads. A request is
  // matched to its row by its single id.
  node.peers->answer_with([cases, id_of](const net::NetworkRequest& r) -> StartPeers::Answer {
    if (const auto* byid = std::get_if<net::req::TransactionsById>(&r))
      for (const auto& c : cases)
        if (byid->ids.size() == 1 && byid->ids[0] == id_of(c.tag)) return c.answer;
    return net::NetworkResponse(net::rsp::Nil{});
  });
  for (const auto& c : cases) {
    // Queueing yields two results in turn: the entry for the id says whether it was taken into the
    // queue, and the receiver inside it later gives the outcome of download and verification. The
    // first must succeed here and the second must fail.
    auto queued = node.mempool->mempool->call(mp::request::QueueWithReplies{{mp::GossipedTx(id_of(c.tag))}});
    ASSERT_TRUE(queued.ok()) << queued.error().message();
    auto& results = std::get<mp::response::QueueResults>(*queued).results;
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].ok());
    auto& receiver = results[0].value();
    ASSERT_EQ(receiver.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto outcome = receiver.get();
    ASSERT_FALSE(outcome.ok());
    // For the last row the text ends in "error downloading transaction: deadline has elapsed".
    EXPECT_EQ(outcome.error().message, "failed to validate tx: " + id_of(c.tag).display() +
                                           ", error: error downloading transaction: " + c.reason);
  }
  node.peers->answer_with({});
  EXPECT_TRUE(checker.stops());
}

TEST_F(StartMempool, CrawledIdsAreDownloadedVerifiedAndAdmitted) {
  RegtestNode& node = *node_;
  const auto spend = node.spend_coinbase(3);
  const auto id = tx::mempool_tx_id_of(*spend);
  // The peer lists the same id twice, but the download is answered only when it asks for exactly
  // one copy. If the duplicates were passed on, the request would get `Nil` and the transaction
  // would not arrive from it.
  node.peers->answer_with([spend, id](const net::NetworkRequest& r) -> StartPeers::Answer {
    if (std::holds_alternative<net::req::MempoolTransactionIds>(r))
      return net::NetworkResponse(net::rsp::TransactionIds{{id, id}});
    if (const auto* byid = std::get_if<net::req::TransactionsById>(&r); byid && byid->ids == std::vector{id})
      return net::NetworkResponse(
          net::rsp::Transactions{{net::TransactionItem::available(tx::unmined_tx_new(spend), std::nullopt)}});
    return net::NetworkResponse(net::rsp::Nil{});
  });
  // Started before the crawler, so it is there to handle the downloads the crawler sets off.
  RunningTask checker(node.mempool->queue_checker);
  RunningTask crawler(node.mempool->crawler);
  EXPECT_TRUE(eventually([&] {
    auto ids = node.mempool->inbound->transaction_ids();
    return ids.ok() && std::find(ids->begin(), ids->end(), id) != ids->end();
  }));
  EXPECT_TRUE(crawler.stops());
  EXPECT_TRUE(checker.stops());
  // Reset only after both tasks have ended, so the crawler never runs against the default failure
  // here.
  node.peers->answer_with({});
}

// ---- without a chain ----

struct DetachedInputs {
  std::optional<std::pair<norlad::components::sync::SyncStatus, norlad::components::sync::RecentSyncLengths>> sync;
  // Held so that the sending side of the tip channel stays open as long as the fixture lives.
  std::optional<svc::WatchSender<svc::chain_tip::TipValue>> tip_sender;
  MempoolAssemblyInputs inputs{};

  DetachedInputs() {
    const Network network = brelm_regtest();
    sync.emplace(norlad::components::sync::SyncStatus::create(network));
    // The default value stands for having no tip, and nothing is sent afterwards, so a mempool
    // built on these inputs stays disabled.
    auto [sender, receiver] = svc::watch_channel(svc::chain_tip::TipValue{});
    tip_sender.emplace(std::move(sender));
    svc::chain_tip::LatestTipWatcher watcher(receiver);
    inputs.network = network;
    inputs.sync_status = sync->first;
    inputs.latest_chain_tip = watcher;
    // Built over the same watcher as `latest_chain_tip`, so both report the same channel.
    inputs.chain_tip_change = svc::chain_tip::ChainTipChange(watcher, network);
  }
};

// Waits for log messages: each mempool task logs its start right before its first wait.
struct StartLines : platform::log::Subscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  // Only messages matter here, so span fields are dropped.
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    {
      std::lock_guard lk(mu);
      // Copied into a string so that it outlasts the event.
      seen.emplace_back(e.message);
    }
    cv.notify_all();
  }
  bool wait_for_all(const std::vector<std::string>& wanted) {
    std::unique_lock lk(mu);
    // The messages are kept and searched from the beginning, so lines logged before this wait
    // count too, and their order doesn't matter.
    return cv.wait_for(lk, std::chrono::seconds(20), [&] {
      return std::all_of(wanted.begin(), wanted.end(),
                         [&](const std::string& w) { return std::find(seen.begin(), seen.end(), w) != seen.end(); });
    });
  }
};

TEST(StartMempoolTasks, EveryTaskEndsPromptlyWhenStoppedWhileWaiting) {
  DetachedInputs d;
  d.inputs.config.debug_enable_at_height = 5;  // no tip ever reaches it: the crawler waits
  auto peers = std::make_shared<StartPeers>();
  d.inputs.peers = peers;
  auto assembly = assemble_mempool(std::move(d.inputs));
  // Without a tip the mempool stays disabled and answers as such.
  auto queued = assembly.mempool->call(mp::request::QueueWithReplies{{mp::GossipedTx(tx::MempoolTxId{})}});
  // The call as a whole succeeds; the refusal is in the entry for the single transaction.
  ASSERT_TRUE(queued.ok());
  ASSERT_EQ(std::get<mp::response::QueueResults>(*queued).results.size(), 1u);
  EXPECT_EQ(std::get<mp::response::QueueResults>(*queued).results[0].error().kind, mp::MempoolError::Kind::Disabled);

  auto lines = std::make_shared<StartLines>();
  // The start lines must pass the filter, and the subscriber must be in place before the tasks
  // start, or a line could be missed and the wait below would run out.
  ASSERT_TRUE(platform::log::set_filter("info"));
  platform::log::set_subscriber(lines);
  RunningTask checker(assembly.queue_checker);
  RunningTask gossip(assembly.transaction_gossip);
  RunningTask crawler(assembly.crawler);
  // Each has started and gone on to its wait.
  const bool started = lines->wait_for_all({"initializing mempool queue checker task",
                                            "initializing transaction gossip task", "initializing mempool crawler task"});
  platform::log::set_subscriber(nullptr);
  EXPECT_TRUE(started);
  EXPECT_TRUE(checker.stops());
  EXPECT_TRUE(gossip.stops());
  EXPECT_TRUE(crawler.stops());
}

TEST(StartMempoolTasks, ProductionCrawlerAsksAsManyPeersAsAreOpenOnceTheSyncerIsIdle) {
  struct Case {
    std::size_t open;
    std::size_t asked;
  };
  // The number of peers asked follows the open ones but is kept between 1 and 3: none open still
  // asks one, two ask two, and five ask three.
  for (const Case c : {Case{0, 1}, Case{2, 2}, Case{5, 3}}) {
    const Network network = Network::brelm();
    auto [status, lengths] = norlad::components::sync::SyncStatus::create(network);
    lengths.push_obtain_tips_length(0);  // close to the tip
    norlad::components::sync::SyncDiagnostics idle;
    idle.tips_answered = true;
    idle.last_restart = norlad::components::sync::RestartReason::ExhaustedTips;
    // The diagnostics start from their default, which the crawler treats as a busy syncer. The
    // `idle` value prepared above is held back until the waiting has been observed.
    auto [diagnostics_sender, diagnostics] = svc::watch_channel(norlad::components::sync::SyncDiagnostics{});
    status.set_diagnostics_receiver(diagnostics);
    auto [tip_sender, tip_receiver] = svc::watch_channel(svc::chain_tip::TipValue{});
    svc::chain_tip::LatestTipWatcher watcher(tip_receiver);
    auto peers = std::make_shared<StartPeers>();
    // The hook's counter, like the busy-look variables below, is captured by reference. It is
    // declared before `crawler`, whose thread is joined first on leaving the loop body.
    std::atomic<int> hook_calls{0};
    MempoolAssemblyInputs in{};
    in.network = network;
    in.peers = peers;
    in.sync_status = status;
    in.latest_chain_tip = watcher;
    in.chain_tip_change = svc::chain_tip::ChainTipChange(watcher, network);
    in.initial_crawl_hook = [&hook_calls, open = c.open] {
      ++hook_calls;
      return open;
    };
    std::mutex busy_mu;
    std::condition_variable busy_seen;
    int busy_looks = 0;
    in.on_crawl_waits_for_syncer = [&] {
      {
        std::lock_guard lk(busy_mu);
        ++busy_looks;
      }
      busy_seen.notify_all();
    };
    auto assembly = assemble_mempool(std::move(in));
    RunningTask crawler(assembly.crawler);
    // While the syncer is busy the initial crawl waits: it looks, waits, looks again, and has not crawled.
    {
      std::unique_lock lk(busy_mu);
      // A single look would only show that the crawler checked once. A second proves it came back
      // after waiting and still found the syncer busy.
      ASSERT_TRUE(busy_seen.wait_for(lk, std::chrono::seconds(10), [&] { return busy_looks >= 2; })) << c.open;
    }
    EXPECT_EQ(hook_calls.load(), 0) << c.open;
    // This is the only thing that changes between waiting and crawling, so the crawl can be put
    // down to the syncer turning idle.
    diagnostics_sender.send(idle);
    EXPECT_TRUE(eventually([&] { return peers->count<net::req::MempoolTransactionIds>() == c.asked; })) << c.open;
    EXPECT_EQ(hook_calls.load(), 1) << c.open;
    EXPECT_TRUE(crawler.stops()) << c.open;
    // Counted again once the task has ended, which catches requests sent after the expected number
    // was first reached.
    EXPECT_EQ(peers->count<net::req::MempoolTransactionIds>(), c.asked) << c.open;
  }
}

// Looks for answers that are lost or handed to the wrong caller when several threads share the
// buffer.
TEST(StartMempoolTasks, ConcurrentCallersThroughTheBufferAreEachAnswered) {
  DetachedInputs d;
  auto assembly = assemble_mempool(std::move(d.inputs));
  constexpr int kThreads = 8, kCalls = 200;
  std::atomic<int> answered{0};
  {
    // Leaving this scope joins the threads, so the total is read only after the last call has been
    // answered.
    std::vector<std::jthread> callers;
    for (int t = 0; t < kThreads; ++t)
      callers.emplace_back([&, t] {
        // The kind alternates with `i + t`: at i = 0 thread 0 asks for `CheckQueue` and thread 1
        // for `QueueStats`. A reply delivered to the wrong caller would then often be of the wrong
        // kind and go uncounted. The full count is 8 × 200 = 1600.
        for (int i = 0; i < kCalls; ++i) {
          // Mixed kinds: the answer must be the asked one.
          auto r = (i + t) % 2 ? assembly.mempool->call(mp::request::QueueStats{})
                               : assembly.mempool->call(mp::request::CheckQueue{});
          if (r.ok() && ((i + t) % 2 ? std::holds_alternative<mp::QueueStatistics>(*r)
                                     : std::holds_alternative<mp::response::CheckedQueue>(*r)))
            ++answered;
        }
      });
  }
  EXPECT_EQ(answered.load(), kThreads * kCalls);
}

TEST(StartMempoolTasks, TheVerifiersViewAnswersAClosedErrorOnceTheMempoolIsGone) {
  DetachedInputs d;
  // Held in an optional so that it can be destroyed while `verifiers` is still in use.
  std::optional<MempoolAssembly> assembly(assemble_mempool(std::move(d.inputs)));
  auto verifiers = assembly->verifiers;
  assembly.reset();  // every strong handle gone: the mempool and its buffer close
  // The future has to complete with an error. If the request were just dropped, this `get` would
  // block or throw.
  auto output = verifiers->unspent_output(tp::OutPoint{}).get();
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().message(), kMempoolClosedError);
  auto block = verifiers->verified_transactions_for_block({}, {}).get();
  ASSERT_FALSE(block.ok());
  verifiers->poll_verified_transactions();  // only wakes a queue checker that no longer runs
}

// ---- the script library and the network ----

TEST(StartMempoolAdapters, ScriptPolicyClassifiesTheStandardTemplates) {
  const auto policy = node_script_policy();
  using K = mp::LockTemplate::Kind;
  // 33 bytes starting with 0x02 have the shape of a compressed public key, and the shape is what
  // classification goes by here.
  const std::vector<std::uint8_t> key33(33, 0x02);
  // Both inserts are at the front, so the key goes in first and its length byte ends up before it.
  // {0xac} becomes 33, the key, 0xac: a 35-byte pay-to-public-key script.
  auto with_key = [&](std::vector<std::uint8_t> s) {
    s.insert(s.begin(), key33.begin(), key33.end());
    s.insert(s.begin(), 33);
    return s;
  };
  std::vector<std::uint8_t> multisig{0x51};  // OP_1 <key> <key> OP_2 OP_CHECKMULTISIG
  for (int i = 0; i < 2; ++i) {
    multisig.push_back(33);
    multisig.insert(multisig.end(), key33.begin(), key33.end());
  }
  // OP_2, the number of keys, then OP_CHECKMULTISIG on the next line. The script comes to 1 + 2 ×
  // 34 + 2 = 71 bytes.
  multisig.push_back(0x52);
  multisig.push_back(0xae);
  // OP_HASH160 and a push of 20 bytes, followed by the hash and OP_EQUAL (0x87), 23 bytes in all.
  std::vector<std::uint8_t> p2sh{0xa9, 0x14};
  p2sh.insert(p2sh.end(), 20, 0x33);
  p2sh.push_back(0x87);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> script;
    std::optional<K> kind;
    std::size_t keys = 0;
  };
  const Case cases[] = {
      {"pay to public key hash", kKeys.p2pkh(1), K::PubKeyHash},
      {"pay to script hash", p2sh, K::ScriptHash},
      {"one of two multisig", multisig, K::MultiSig, 2},
      {"null data", {0x6a, 0x04, 'd', 'a', 't', 'a'}, K::NullData},
      {"pay to public key", with_key({0xac}), K::PubKey},
      {"anyone can spend", {0x51}, std::nullopt},
      {"truncated push", {0x76, 0xa9, 0x14, 0x01}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = policy->classify_lock_script(c.script);
    // A script that fits no template gives an empty result, not an error. That holds for the
    // truncated and empty rows as well as for a lone OP_1.
    ASSERT_EQ(t.has_value(), c.kind.has_value()) << c.name;
    if (!t) continue;
    EXPECT_EQ(t->kind, *c.kind) << c.name;
    if (c.kind == K::MultiSig) {
      EXPECT_EQ(t->key_count, c.keys) << c.name;
    }
  }
  // Three pushes: one byte (0x05), the empty value (OP_0), and one byte (0x07) through
  // OP_PUSHDATA1. The length bytes must be stepped over, not read as opcodes.
  EXPECT_TRUE(policy->is_push_only(std::vector<std::uint8_t>{0x01, 0x05, 0x00, 0x4c, 0x01, 0x07}));
  // This script starts with OP_DUP, which is not a push.
  EXPECT_FALSE(policy->is_push_only(kKeys.p2pkh(1)));
  // With no opcodes there is nothing that isn't a push.
  EXPECT_TRUE(policy->is_push_only(std::vector<std::uint8_t>{}));
}

TEST(StartMempoolAdapters, NetworkViewCarriesMagicAndActivationsOfBothPinnedNetworks) {
  const auto regtest = mempool_network_view(brelm_regtest());
  EXPECT_TRUE(regtest.configured);
  EXPECT_FALSE(regtest.is_brelm_production());
  EXPECT_EQ(regtest.magic, (std::array<char, 4>{'B', 'R', 'E', 'T'}));
  const auto brelm = mempool_network_view(Network::brelm());
  EXPECT_TRUE(brelm.is_brelm_production());
  for (const auto& view : {regtest, brelm}) {
    // Has to stop the test, since `front` on an empty list is undefined.
    ASSERT_FALSE(view.activations.empty());
    EXPECT_EQ(view.activations.front().height, 0u);
    // Strictly rising heights mean that no two entries share one. On the regtest network, where
    // the upgrades up to NU7 activate together at height 1, only a single entry can stand for that
    // height, and the search below expects it to be NU7.
    for (std::size_t i = 1; i < view.activations.size(); ++i)
      EXPECT_LT(view.activations[i - 1].height, view.activations[i].height);
    for (const auto& a : view.activations) EXPECT_GT(a.target_spacing_seconds, 0u);
    const auto nu7 = std::find_if(view.activations.begin(), view.activations.end(),
                                  [](const mp::UpgradeActivation& a) { return a.upgrade == mp::NetworkUpgrade::Nu7; });
    ASSERT_NE(nu7, view.activations.end());
    EXPECT_EQ(nu7->height, 1u);
    EXPECT_EQ(nu7->target_spacing_seconds, 25u);
  }
}

}  // namespace
