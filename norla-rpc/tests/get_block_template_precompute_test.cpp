/*
 * Exercises the background building of coinbases and block templates: a worker held in a
 * CoinbaseTaskSlot, the CoinbaseCache its result lands in, the template build that uses that
 * cache, and the wait for new mempool transactions. Control passes from
 * ensure_coinbase_precompute, which may start a worker, to await_precomputed_coinbase, which
 * empties the slot and fills the cache for one height. A gated builder lets a test hold a worker
 * in mid-run, and a fake node counts the service calls of a build. The gate has to be opened
 * before a held worker is waited for, or the wait would not end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_rpc/methods/types/get_block_template/precompute.hpp"
#include "platform/panic.hpp"

namespace {

using namespace norla_rpc;
using norla_chain::parameters::Network;

// A builder that counts its runs and can be held until released.
struct GatedBuilder {
  // Raised on the worker thread before it takes the mutex, hence atomic; a run held at the gate is
  // already counted.
  std::atomic<int> runs{0};
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  bool fail = false;

  // The returned callable captures this, so the gate has to outlive the workers started with it.
  // In the tests the gate is declared before the slot and is therefore destroyed after it.
  CoinbaseBuilder builder() {
    return [this](const Network&, std::uint32_t height, const MinerSetup&) -> CoinbaseBuilderResult {
      ++runs;
      std::unique_lock lock(m);
      cv.wait(lock, [this] { return open; });
      if (fail) platform::panic("prover exploded");
      TemplateTransaction t;
      // The height is carried out in sigops so that a test can tell whose result reached the
      // cache: a run for height 11 gives sigops 11.
      t.sigops = height;
      return t;
    };
  }
  // The flag changes under the mutex so that a worker between checking it and going to sleep
  // cannot miss the notification.
  void set_open(bool o) {
    {
      std::lock_guard lock(m);
      open = o;
    }
    cv.notify_all();
  }
};

TEST(GetBlockTemplatePrecompute, OneWorkerPerHeightAndAtMostOneRunning) {
  const Network net = Network::mainnet();
  const MinerSetup miner;
  GatedBuilder gate;
  // Closed before the first call. With an open gate the worker for 10 could finish early, and the
  // third call would then start 11.
  gate.set_open(false);
  CoinbaseTaskSlot slot;
  ensure_coinbase_precompute(slot, net, miner, 10, gate.builder());
  ensure_coinbase_precompute(slot, net, miner, 10, gate.builder());
  ensure_coinbase_precompute(slot, net, miner, 11, gate.builder());  // 10 still running: nothing starts
  EXPECT_EQ(slot.height, 10u);
  gate.set_open(true);
  slot.task->wait();
  // Three calls gave one run: the second asked for the height already in progress, the third found
  // the slot busy.
  EXPECT_EQ(gate.runs.load(), 1);
  ensure_coinbase_precompute(slot, net, miner, 11, gate.builder());  // finished: 11 may start
  EXPECT_EQ(slot.height, 11u);
  slot.task->wait();
  EXPECT_EQ(gate.runs.load(), 2);

  CoinbaseCache cache;
  await_precomputed_coinbase(slot, cache, 12);  // another height: nothing happens
  EXPECT_TRUE(slot.task.has_value());
  EXPECT_EQ(cache.size(), 0u);
  // The matching height takes the task out of the slot and stores its transaction under the key
  // (11, 0, nullopt).
  await_precomputed_coinbase(slot, cache, 11);
  EXPECT_FALSE(slot.task.has_value());
  ASSERT_TRUE(cache.get(11, 0, std::nullopt).has_value());
  EXPECT_EQ(cache.get(11, 0, std::nullopt)->sigops, 11u);
}

TEST(GetBlockTemplatePrecompute, FailedWorkerWarnsOnceAndStoresNothing) {
  const Network net = Network::mainnet();
  GatedBuilder gate;
  gate.fail = true;
  CoinbaseTaskSlot slot;
  CoinbaseCache cache;
  // Seeds an entry for another height, so that the size of 0 checked below proves the cache was
  // cleared even though the worker delivered nothing.
  cache.insert(7, 0, std::nullopt, TemplateTransaction{});
  ensure_coinbase_precompute(slot, net, MinerSetup{}, 8, gate.builder());
  std::vector<std::string> warnings;
  // The gate is open by default, so the worker runs straight into the panic, whose text arrives in
  // this callback instead of ending the test.
  await_precomputed_coinbase(slot, cache, 8, [&](const std::string& w) { warnings.push_back(w); });
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("prover exploded"), std::string::npos);
  EXPECT_FALSE(cache.get(8, 0, std::nullopt).has_value());
  EXPECT_EQ(cache.size(), 0u);  // re-keyed for 8, the old entry dropped

  // A builder error is dropped silently.
  CoinbaseTaskSlot slot2;
  ensure_coinbase_precompute(slot2, net, MinerSetup{}, 9,
                             [](const Network&, std::uint32_t, const MinerSetup&) -> CoinbaseBuilderResult {
                               return platform::err(norla_chain::transaction::CoinbaseTemplateError(
                                   norla_chain::transaction::coinbase_template_error::TexMinerAddress{}));
                             });
  await_precomputed_coinbase(slot2, cache, 9, [&](const std::string& w) { warnings.push_back(w); });
  // The same vector as before is passed in, so a count still at 1 is the panic's warning and
  // nothing was added for the builder error.
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(GetBlockTemplatePrecompute, RealCoinbaseForAFeeFreeTemplate) {
  const Network net = Network::mainnet();
  MinerSetup miner;
  miner.address.kind = norla_chain::transaction::MinerAddress::Kind::Transparent;
  miner.address.transparent = norla_chain::transparent::TransparentAddress{
      norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash, norla_chain::transparent::NetworkKind::Mainnet, {}};
  const std::uint32_t h = *norla_chain::parameters::network_upgrade_activation_height(
                              norla_chain::parameters::NetworkUpgrade::Nu5, net) + 1;
  CoinbaseTaskSlot slot;
  CoinbaseCache cache;
  ensure_coinbase_precompute(slot, net, miner, h, default_coinbase_builder());
  await_precomputed_coinbase(slot, cache, h);
  auto cached = cache.get(h, 0, std::nullopt);
  ASSERT_TRUE(cached.has_value());
  // The same inputs built directly give the reference bytes. Equality with the cached copy needs
  // the coinbase build to be deterministic for this miner setup.
  auto direct = norla_chain::transaction::new_coinbase_template(net, h, miner, {}, false, {});
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(cached->data, direct->data);
  EXPECT_FALSE(reissuance_applies(net, h));
  // Checks both sides of the boundary: the rule is off at r - 1 and on at r itself, so the
  // reissuance height is inclusive.
  for (const Network& n : {Network::mainnet(), Network::default_testnet()}) {
    const auto r = *norla_chain::parameters::reissuance_height(n);
    EXPECT_FALSE(reissuance_applies(n, r - 1)) << n.display_name();
    EXPECT_TRUE(reissuance_applies(n, r)) << n.display_name();
  }
  EXPECT_FALSE(reissuance_applies(Network::default_regtest(), 0x7FFFFFFF));
}

// Answers from its public fields and counts calls, so a test can tell which services a build used.
// The default mempool_tip is all zeros and so differs from the 0x21-filled tip hash until a test
// copies that hash in.
struct FakeBuildNode : TemplateRequestServices {
  std::optional<TemplateChainInfo> chain;
  std::optional<ServiceError> state_error;
  Hash32 mempool_tip{};
  bool panic_in_select = false;
  int chain_reads = 0, mempool_reads = 0, durations = 0;
  std::uint32_t now_seconds() override { return 0; }
  std::optional<BlockTemplate> precomputed_template(const std::optional<LongPollId>&, std::uint32_t) override { return {}; }
  void mark_tip_seen() override {}
  ChainInfoAnswer chain_info() override {
    ++chain_reads;
    ChainInfoAnswer a;
    a.info = chain;
    a.error = state_error;
    return a;
  }
  MempoolAnswer full_transactions(bool) override {
    ++mempool_reads;
    MempoolAnswer a;
    a.last_seen_tip = mempool_tip;
    return a;
  }
  LongPollWake wait(std::optional<std::uint32_t>) override { return LongPollWake::RecheckTimer; }
  // Returns whatever was offered. As full_transactions fills in just the tip, that is an empty
  // list and the templates hold no mempool transactions.
  platform::Result<std::vector<norla_chain::transaction::AcceptedMempoolTx>, SelectionError> select(
      std::uint32_t, const MempoolAnswer& offered, const ReissuanceInputs&) override {
    if (panic_in_select) platform::panic("selection invariant broken");
    return offered.transactions;
  }
  void record_build_duration(double) override { ++durations; }
  std::optional<Hash32> zavi_state_value(const Hash32&) override { return std::nullopt; }
};

TEST(GetBlockTemplatePrecompute, BuildOutcomes) {
  const Network net = Network::mainnet();
  MinerSetup miner;
  miner.address.kind = norla_chain::transaction::MinerAddress::Kind::Transparent;
  miner.address.transparent = norla_chain::transparent::TransparentAddress{
      norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash, norla_chain::transparent::NetworkKind::Mainnet, {}};
  TemplateChainInfo c;
  c.tip_height = *norla_chain::parameters::network_upgrade_activation_height(norla_chain::parameters::NetworkUpgrade::Nu5, net);
  c.tip_hash.fill(0x21);
  c.chain_history_root = Hash32{};
  c.expected_difficulty = norla_chain::work::CompactDifficulty(0x1f07ffff);
  CoinbaseCache cache;

  {  // On a candidate: no state read, no mempool.
    FakeBuildNode node;
    // The candidate c takes the place of a chain read; node.chain is left empty and the two read
    // counters must stay at 0.
    auto out = build_precompute_template({net, miner, cache, node, c, false});
    ASSERT_TRUE(std::holds_alternative<BlockTemplate>(out));
    EXPECT_EQ(std::get<BlockTemplate>(out).height, c.tip_height + 1);
    EXPECT_FALSE(std::get<BlockTemplate>(out).submit_old.has_value());
    EXPECT_EQ(node.chain_reads + node.mempool_reads, 0);
    EXPECT_EQ(node.durations, 1);
  }
  {  // Refresh with a mempool that has not seen the tip: no template.
    FakeBuildNode node;
    node.chain = c;
    // Without a candidate the chain info comes from the node, and with the last field true the
    // mempool's tip must equal the chain's. A mismatch ends in monostate, which is neither a
    // template nor an error.
    auto out = build_precompute_template({net, miner, cache, node, std::nullopt, true});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(out));
    node.mempool_tip = c.tip_hash;
    EXPECT_TRUE(std::holds_alternative<BlockTemplate>(build_precompute_template({net, miner, cache, node, std::nullopt, true})));
  }
  // Each setup changes copies made for that case, so no case affects the next. The expected error
  // is compared whole, code and message.
  struct ErrorCase {
    const char* name;
    std::function<void(FakeBuildNode&, TemplateChainInfo&, MinerSetup&)> setup;
    RpcError want;
  };
  // A state error becomes code 0 with its message, and its debug text "Gone" is not passed on. The
  // other two failures arise in the build itself and carry code -1.
  const std::vector<ErrorCase> cases = {
      {"state error", [](FakeBuildNode& n, TemplateChainInfo&, MinerSetup&) { n.state_error = ServiceError{"state gone", "Gone"}; },
       RpcError{0, "state gone"}},
      {"tip at max", [](FakeBuildNode&, TemplateChainInfo& ch, MinerSetup&) { ch.tip_height = 0x7FFFFFFF; },
       RpcError{-1, "The resulting height would overflow Height::MAX."}},
      {"coinbase refused", [](FakeBuildNode&, TemplateChainInfo&, MinerSetup& m) { m.address.kind = norla_chain::transaction::MinerAddress::Kind::Tex; },
       RpcError{-1, "Address not supported for miner rewards"}},
  };
  for (const auto& e : cases) {
    SCOPED_TRACE(e.name);
    FakeBuildNode node;
    TemplateChainInfo ch = c;
    MinerSetup m = miner;
    e.setup(node, ch, m);
    node.chain = ch;
    // The cache key has no miner part, so a coinbase stored by the earlier builds for this height
    // could hide the refusal of the Tex address. A fresh cache forces a new build.
    CoinbaseCache fresh;
    auto out = build_precompute_template({net, m, fresh, node, std::nullopt, false});
    ASSERT_TRUE(std::holds_alternative<RpcError>(out));
    EXPECT_EQ(std::get<RpcError>(out), e.want);
    EXPECT_EQ(node.durations, 0);
  }
  FakeBuildNode panicking;
  panicking.chain = c;
  panicking.panic_in_select = true;
  // The last field is false, so the zero mempool tip does not stop the build and select is
  // reached. Its panic must come back as an RpcError with code -1.
  auto out = build_precompute_template({net, miner, cache, panicking, std::nullopt, false});
  ASSERT_TRUE(std::holds_alternative<RpcError>(out));
  EXPECT_EQ(std::get<RpcError>(out).code, -1);
  EXPECT_NE(std::get<RpcError>(out).message.find("selection invariant broken"), std::string::npos);
}

// Plays back a fixed list. nullopt after the last notice stands for a closed source, and read
// tells how many notices the wait consumed.
struct ScriptedNotices : MempoolNoticeSource {
  std::vector<MempoolNotice> notices;
  std::size_t read = 0;
  std::optional<MempoolNotice> next() override {
    if (read >= notices.size()) return std::nullopt;
    return notices[read++];
  }
};

TEST(GetBlockTemplatePrecompute, MempoolAdditionsWakeTheWait) {
  using N = MempoolNotice;
  struct Case {
    std::vector<N> notices;
    bool completes;
    std::size_t consumed;
  };
  // Added and Lagged both end the wait, while Invalidated and Mined are skipped. In the second row
  // Lagged is the third notice, so 3 are consumed and the final Added stays unread.
  const std::vector<Case> cases = {
      {{N::Added}, true, 1},
      {{N::Invalidated, N::Mined, N::Lagged, N::Added}, true, 3},
      {{N::Invalidated, N::Mined}, false, 2},  // closed after skipped notices
      {{}, false, 0},
  };
  for (const auto& c : cases) {
    ScriptedNotices s;
    s.notices = c.notices;
    EXPECT_EQ(wait_for_mempool_additions(s, std::chrono::steady_clock::now()), c.completes);
    EXPECT_EQ(s.read, c.consumed);
  }
}

}  // namespace
