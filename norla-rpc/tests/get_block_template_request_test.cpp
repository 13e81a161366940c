/*
 * Runs get_block_template against a scripted node and checks its answers, its error codes and the
 * calls it makes on the way. A template request checks the mode and the miner setup and may be
 * answered by a precomputed template; otherwise it takes a chain snapshot, reads the mempool and
 * selects transactions. When the client's long poll identifier still matches, it waits and starts
 * another turn with a fresh snapshot. The harness owns the fakes, and tests script them before the
 * call and read their counters after it.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_rpc/methods/types/get_block_template/request.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "platform/log.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace norla_rpc;
namespace tx = norla_chain::transaction;
using norla_chain::parameters::Network;

// The tip time comes from the real clock, so the tip looks fresh whenever the test runs.
// FakeNode::now is a fixed time and independent of it.
struct NowTip : ChainTipSource {
  std::optional<BestTip> best_tip() const override {
    return BestTip{1, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()};
  }
};
struct CloseSync : SyncStatusSource {
  bool is_close_to_tip() const override { return true; }
};
struct NoProposals : ProposalServices {
  int verified = 0;
  ChainInfoAnswer chain_info() override { return {}; }
  std::optional<ServiceError> verifier_ready() override { return std::nullopt; }
  std::optional<ServiceError> verify_proposal(std::shared_ptr<const norla_chain::block::Block>) override {
    ++verified;
    return ServiceError{"bad", "Bad(\"Merkle\")"};
  }
};

// Scripted node: chain snapshots and mempool tips are taken in turn (the last one repeats).
struct FakeNode : TemplateRequestServices {
  std::uint32_t now = 1'700'000'000;
  // Needs at least one entry unless state_error is set, because the index is clamped to size() -
  // 1. With three entries, successive reads give 0, 1, 2, 2.
  std::vector<TemplateChainInfo> chains;
  // Left empty, the mempool reports the same tip as the latest chain snapshot, so the two are in
  // step by default.
  std::vector<Hash32> mempool_tips;
  std::optional<ServiceError> state_error, mempool_error;
  std::optional<SelectionError> select_error;
  std::optional<BlockTemplate> precomputed;
  // Taken from the front, one for each wait. Once the list is empty, further waits end as
  // RecheckTimer.
  std::vector<LongPollWake> wakes;
  // The argument of each wait in call order; an empty entry means the wait had no max-time limit.
  std::vector<std::optional<std::uint32_t>> waits;
  std::vector<bool> subscribed;
  int chain_reads = 0, mempool_reads = 0, selections = 0;

  std::uint32_t now_seconds() override { return now; }
  std::optional<BlockTemplate> precomputed_template(const std::optional<LongPollId>&, std::uint32_t) override {
    return precomputed;
  }
  void mark_tip_seen() override {}
  ChainInfoAnswer chain_info() override {
    ChainInfoAnswer a;
    if (state_error) a.error = state_error;
    else a.info = chains[std::min<std::size_t>(chain_reads, chains.size() - 1)];
    // Failed reads are counted too, so the counter tells how many turns were begun.
    ++chain_reads;
    return a;
  }
  MempoolAnswer full_transactions(bool subscribe) override {
    subscribed.push_back(subscribe);
    MempoolAnswer a;
    a.error = mempool_error;
    // chain_info has already advanced chain_reads, so minus one names the snapshot just handed
    // out: after the first read, 1 - 1 gives index 0.
    a.last_seen_tip = mempool_tips.empty() ? chains[std::min<std::size_t>(chain_reads - 1, chains.size() - 1)].tip_hash
                                           : mempool_tips[std::min<std::size_t>(mempool_reads, mempool_tips.size() - 1)];
    ++mempool_reads;
    return a;
  }
  LongPollWake wait(std::optional<std::uint32_t> max_time_wait) override {
    waits.push_back(max_time_wait);
    const auto w = wakes.empty() ? LongPollWake::RecheckTimer : wakes.front();
    if (!wakes.empty()) wakes.erase(wakes.begin());
    return w;
  }
  platform::Result<std::vector<tx::AcceptedMempoolTx>, SelectionError> select(std::uint32_t, const MempoolAnswer& offered,
                                                                              const ReissuanceInputs&) override {
    // Counted before the scripted failure is returned, so a test can tell a selection that failed
    // from one that was not reached.
    ++selections;
    if (select_error) return platform::err(*select_error);
    return offered.transactions;
  }
  std::optional<Hash32> zavi_state_value(const Hash32&) override { return std::nullopt; }
};

// Callers give the height of the block to be built, and the tip is one below it, so next_height
// must be at least 1.
TemplateChainInfo chain(std::uint32_t next_height, std::uint8_t tip, std::uint32_t now) {
  TemplateChainInfo c;
  c.tip_hash.fill(tip);
  c.tip_height = next_height - 1;
  c.chain_history_root = Hash32{};
  c.expected_difficulty = norla_chain::work::CompactDifficulty(0x1f07ffff);
  c.cur_time = now;
  c.min_time = now - 3000;
  // The window ends 5400 seconds after now. A long poll that starts at now therefore arms its
  // max-time wait with 5400 + 1 = 5401 seconds.
  c.max_time = now + 5400;
  return c;
}

struct Harness {
  Network net = Network::mainnet();
  NowTip tip;
  CloseSync sync;
  FakeNode node;
  NoProposals proposals;
  ProposalCache proposal_cache;
  CoinbaseCache coinbase_cache;
  std::optional<MinerSetup> miner;
  // Two above the NU5 activation height, so the next block and the tip below it are both past
  // activation.
  std::uint32_t height = *norla_chain::parameters::network_upgrade_activation_height(
                             norla_chain::parameters::NetworkUpgrade::Nu5, Network::mainnet()) + 2;

  Harness() {
    MinerSetup m;
    m.address.kind = tx::MinerAddress::Kind::Transparent;
    m.address.transparent = norla_chain::transparent::TransparentAddress{
        norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash, norla_chain::transparent::NetworkKind::Mainnet, {}};
    m.coinbase_data = coinbase_data_bytes(std::nullopt);
    miner = m;
    node.chains = {chain(height, 0x11, node.now)};
  }
  // Built anew for each request from the current members, so a test can change the miner or the
  // node script between two requests.
  TemplateRequestContext ctx() { return {net, tip, sync, node, proposals, proposal_cache, coinbase_cache, miner}; }
  // The identifier of a template on snapshot c without transactions. Height, tip hash and max time
  // all go into it, so a snapshot must have its final values before this is called.
  LongPollId current_id(const TemplateChainInfo& c) {
    return long_poll_id_from_input(new_long_poll_input(c.tip_height, c.tip_hash, c.max_time, {}));
  }
};

GetBlockTemplateParameters params(GetBlockTemplateRequestMode mode, std::optional<HexData> data,
                                  std::optional<LongPollId> lp = std::nullopt) {
  GetBlockTemplateParameters p;
  p.mode = mode;
  p.data = std::move(data);
  p.long_poll_id = lp;
  return p;
}

TEST(GetBlockTemplateRequest, ModeAndSetupErrors) {
  Harness h;
  using M = GetBlockTemplateRequestMode;
  auto no_data = get_block_template(h.ctx(), params(M::Proposal, std::nullopt));
  ASSERT_FALSE(no_data.ok());
  EXPECT_EQ(no_data.error(), (RpcError{-32602, "\"data\" parameter must be provided in \"proposal\" mode"}));
  auto with_data = get_block_template(h.ctx(), params(M::Template, HexData{{1, 2}}));
  ASSERT_FALSE(with_data.ok());
  EXPECT_EQ(with_data.error(), (RpcError{-32602, "\"data\" parameter must be omitted in \"template\" mode"}));

  // The miner stays unset for the rest of the test, so the proposal below also shows that proposal
  // mode works without one.
  h.miner.reset();
  auto no_miner = get_block_template(h.ctx(), std::nullopt);
  ASSERT_FALSE(no_miner.ok());
  EXPECT_EQ(no_miner.error(), (RpcError{0, "miner parameters are required for get_block_template"}));

  // Proposal mode with data runs neither check: garbage bytes are a rejection, not an error.
  auto proposal = get_block_template(h.ctx(), params(M::Proposal, HexData{{0xde, 0xad}}));
  ASSERT_TRUE(proposal.ok()) << proposal.error().message;
  const auto* result = std::get_if<ProposalResult>(&*proposal);
  ASSERT_NE(result, nullptr);
  ASSERT_TRUE(result->rejected.has_value());
  // All four requests share this harness, so zero also shows that the three errors above were
  // raised before a chain snapshot was read.
  EXPECT_EQ(h.node.chain_reads, 0);
}

TEST(GetBlockTemplateRequest, ServiceFailuresAreCodeZero) {
  {
    Harness h;
    h.node.state_error = ServiceError{"state is closed", "Closed"};
    auto r = get_block_template(h.ctx(), std::nullopt);
    ASSERT_FALSE(r.ok());
    // The first text of the ServiceError becomes the RPC message; the second one does not appear
    // in the answer.
    EXPECT_EQ(r.error(), (RpcError{0, "state is closed"}));
  }
  {
    Harness h;
    h.node.mempool_error = ServiceError{"mempool is disabled", "Disabled"};
    auto r = get_block_template(h.ctx(), std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (RpcError{0, "mempool is disabled"}));
  }
}

TEST(GetBlockTemplateRequest, SelectionFailuresAreMinusOneWithTheirText) {
  const std::pair<SelectionError, const char*> cases[] = {
      {selection_error::NoMinerSetup{}, "miner parameters are required for get_block_template"},
      {selection_error::Coinbase{norla_chain::transaction::coinbase_template_error::TexMinerAddress{}},
       "Address not supported for miner rewards"},
  };
  for (const auto& [failure, text] : cases) {
    SCOPED_TRACE(text);
    Harness h;
    h.node.select_error = failure;
    auto r = get_block_template(h.ctx(), std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (RpcError{-1, text}));
    // A single selection shows that the failure ends the request instead of starting another turn.
    EXPECT_EQ(h.node.selections, 1);
  }
}

TEST(GetBlockTemplateRequest, AnswersAtOnceWithoutClientIdentifier) {
  Harness h;
  auto r = get_block_template(h.ctx(), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto* t = std::get_if<BlockTemplate>(&*r);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->height, h.height);
  EXPECT_FALSE(t->submit_old.has_value());
  // The fake mempool offers no transactions, so the identifier can be computed from the snapshot
  // alone.
  EXPECT_EQ(t->long_poll_id, h.current_id(h.node.chains[0]));
  EXPECT_EQ(h.node.chain_reads, 1);
  EXPECT_TRUE(h.node.waits.empty());
  // Without a client identifier there is nothing to wait for, so the mempool is read once and
  // without a subscription.
  EXPECT_EQ(h.node.subscribed, std::vector<bool>{false});

  // A mempool behind the state's tip gives a template without transactions instead of a retry.
  Harness behind;
  // This hash differs from the snapshot's tip of 0x11 bytes, which makes the mempool look out of
  // step with the state.
  behind.node.mempool_tips = {Hash32{}};
  auto b = get_block_template(behind.ctx(), std::nullopt);
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(std::get<BlockTemplate>(*b).transactions.empty());
  EXPECT_EQ(behind.node.mempool_reads, 1);
}

TEST(GetBlockTemplateRequest, PrecomputedTemplateIsAnsweredAsIs) {
  Harness h;
  BlockTemplate pre;
  pre.height = 4242;
  h.node.precomputed = pre;
  auto r = get_block_template(h.ctx(), std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<BlockTemplate>(*r).height, 4242u);
  // No snapshot was read, so the answer came straight from precomputed_template.
  EXPECT_EQ(h.node.chain_reads, 0);
}

TEST(GetBlockTemplateRequest, LongPollWaitsUntilTheTipChanges) {
  Harness h;
  const auto first = h.node.chains[0];
  auto second = chain(h.height + 1, 0x22, h.node.now);
  // Two turns on the same tip (a recheck timer in between), then a tip change.
  h.node.chains = {first, first, second};
  h.node.wakes = {LongPollWake::RecheckTimer, LongPollWake::TipChanged};
  auto r = get_block_template(h.ctx(), params(GetBlockTemplateRequestMode::Template, std::nullopt, h.current_id(first)));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& t = std::get<BlockTemplate>(*r);
  EXPECT_EQ(t.height, h.height + 1);
  EXPECT_EQ(t.previous_block_hash, second.tip_hash);
  // The tip has moved, so work on the old template is no longer worth submitting, and the client
  // is told so with an explicit false.
  EXPECT_EQ(t.submit_old, std::optional<bool>(false));
  // The first two snapshots give the client's own identifier, and each ends in a wait. The third
  // has a new tip and is answered at once, which makes three reads but two waits.
  EXPECT_EQ(h.node.chain_reads, 3);
  ASSERT_EQ(h.node.waits.size(), 2u);
  // The max-time branch is armed for the rest of the window plus one second.
  EXPECT_EQ(h.node.waits[0], std::optional<std::uint32_t>(first.max_time - h.node.now + 1));
  EXPECT_EQ(h.node.subscribed, (std::vector<bool>{true, true, true}));
}

TEST(GetBlockTemplateRequest, LongPollRetriesWhileTheMempoolIsBehind) {
  Harness h;
  auto second = chain(h.height + 1, 0x22, h.node.now);
  // The client's identifier belongs to the previous tip, so the state already has news for it.
  // What holds the answer back is the mempool, which reports another tip in its first two reads.
  h.node.chains = {second};
  h.node.mempool_tips = {Hash32{}, Hash32{}, second.tip_hash};
  auto r = get_block_template(h.ctx(),
                              params(GetBlockTemplateRequestMode::Template, std::nullopt, h.current_id(chain(h.height, 0x11, h.node.now))));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(h.node.mempool_reads, 3);
  // The retries go straight to the next turn without calling wait, so no wake has to be scripted.
  EXPECT_TRUE(h.node.waits.empty());
  EXPECT_EQ(std::get<BlockTemplate>(*r).submit_old, std::optional<bool>(false));
}

TEST(GetBlockTemplateRequest, ClockCheckAndMaxTimeWindow) {
  Harness h;
  // The max time lies 7201 seconds ahead instead of the usual 5400. The request takes this as a
  // sign that the clock went back after the snapshot, and fails with code -1.
  h.node.chains[0].max_time = h.node.now + 7201;
  auto r = get_block_template(h.ctx(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (RpcError{-1, "local clock moved backwards while building the block template"}));

  // A request that starts after the max time does not arm the max-time branch.
  Harness late;
  // Set before current_id is called below, because the identifier contains the max time. With an
  // identifier from the old value the two would differ, and the request would answer without
  // waiting.
  late.node.chains[0].max_time = late.node.now - 10;
  late.node.chains.push_back(chain(late.height + 1, 0x33, late.node.now));
  // With the deadline already 10 seconds past, the wait has no time limit, and it takes this tip
  // change to bring in the 0x33 snapshot.
  late.node.wakes = {LongPollWake::TipChanged};
  auto lr = get_block_template(late.ctx(), params(GetBlockTemplateRequestMode::Template, std::nullopt,
                                                  late.current_id(late.node.chains[0])));
  ASSERT_TRUE(lr.ok()) << lr.error().message;
  ASSERT_EQ(late.node.waits.size(), 1u);
  EXPECT_FALSE(late.node.waits[0].has_value());
}

TEST(GetBlockTemplateRequest, ReissuanceInputs) {
  const auto c = chain(100, 1, 0);
  EXPECT_FALSE(reissuance_inputs(Network::mainnet(), c).active);
  // Built-in (main) and calculated (default test network) heights both count: the flag is about the next height.
  for (const Network& net : {Network::mainnet(), Network::default_testnet()}) {
    // chain(r, ...) has its tip at r - 1 and is already active, while chain(r - 1, ...) has its
    // tip at r - 2 and is not. Comparing the tip height instead of the next height would switch
    // one block late.
    const auto r = *norla_chain::parameters::reissuance_height(net);
    auto before = chain(r - 1, 1, 0);
    auto at = chain(r, 1, 0);
    at.nsm_pool = 77;
    EXPECT_FALSE(reissuance_inputs(net, before).active) << net.display_name();
    const auto inputs = reissuance_inputs(net, at);
    EXPECT_TRUE(inputs.active) << net.display_name();
    EXPECT_EQ(inputs.nsm_reserve, 77u);
  }
  auto at_max = c;
  // The height after this tip, 0x80000000, no longer fits a signed 32-bit integer, and the flag
  // stays off although the number is large.
  at_max.tip_height = 0x7FFFFFFF;
  EXPECT_FALSE(reissuance_inputs(Network::default_testnet(), at_max).active);
}

}  // namespace

namespace request_log_test {
// Keeps Info events as flat text so that a test can compare whole lines. The text is put together
// before the lock is taken, and the lock guards just the shared list.
struct InfoCapture final : platform::log::Subscriber {
  std::mutex mu;
  std::vector<std::string> lines;  // "target: message key=value ..."
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    if (e.level != platform::log::Level::Info) return;
    std::string line = std::string(e.target) + ": " + std::string(e.message);
    for (const auto& f : e.fields) line += " " + std::string(f.key) + "=" + f.value;
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
};
}  // namespace request_log_test

// The max-time wake names both times and both identifiers before the next turn.
TEST(GetBlockTemplateRequest, MaxTimeRecheckIsLoggedWithTheIdentifiers) {
  Harness h;
  const auto first = h.node.chains[0];
  h.node.chains = {first, first, chain(h.height + 1, 0x22, h.node.now)};
  // The first wait ends at the deadline and is logged; the second ends on the recheck timer and
  // adds no Info line. The third snapshot has a new tip and ends the request.
  h.node.wakes = {LongPollWake::MaxTime, LongPollWake::RecheckTimer};
  const LongPollId client = h.current_id(first);
  auto capture = std::make_shared<request_log_test::InfoCapture>();
  platform::log::set_subscriber(capture);
  auto r = get_block_template(h.ctx(), params(GetBlockTemplateRequestMode::Template, std::nullopt, client));
  // Removed before the assertions, because a failing ASSERT returns from the test and would leave
  // the capture installed for later ones.
  platform::log::set_subscriber(nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Server and client identifiers are the same text here: the snapshot has not changed since the
  // client's identifier was made from it.
  const std::string expected = "norla_rpc::methods: rechecking long poll after the max time deadline max_time=" +
                               norla_chain::DateTime32(first.max_time).debug() +
                               " cur_time=" + norla_chain::DateTime32(first.cur_time).debug() +
                               " server_long_poll_id=" + client.debug() + " client_long_poll_id=Some(" +
                               client.debug() + ")";
  EXPECT_EQ(capture->lines, std::vector<std::string>{expected});
}
