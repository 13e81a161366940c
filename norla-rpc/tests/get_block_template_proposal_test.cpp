/*
 * Tests the path of a block proposal and the gates in front of mining and precompute.
 * check_block_proposal applies the sync gate, then decodes the bytes, compares height and subsidy
 * with the chain where a reissuance height exists, and asks the verifier; an accepted body goes
 * into ProposalCache. Failures of the node come back as RpcError, while a bad proposal is a
 * successful answer carrying a hyphenated reason. The fakes are read through the context at call
 * time, so a test changes one field between calls to move on to the next outcome.
 */
#include <gtest/gtest.h>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_rpc/block_template.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"

namespace {

using namespace norla_rpc;
namespace tx = norla_chain::transaction;
using norla_chain::parameters::Network;
using std::chrono::seconds;
using std::chrono::system_clock;

// An empty tip stands for a node that has no chain tip yet.
struct FakeTip : ChainTipSource {
  std::optional<BestTip> tip;
  std::optional<BestTip> best_tip() const override { return tip; }
};
// The defaults describe a node that is in sync, so a test sets just the flag it is about.
struct FakeSync : SyncStatusSource {
  bool close = true;
  bool catching_up = false;
  bool is_close_to_tip() const override { return close; }
  bool is_catching_up() const override { return catching_up; }
};

// A fixed clock passed into the gates, which makes tip ages exact and the results independent of
// when the tests run.
const system_clock::time_point kNow = system_clock::time_point(seconds(1'700'000'000));

TEST(GetBlockTemplateSyncGate, MainNetworkRules) {
  const Network main = Network::mainnet();
  struct Case {
    const char* name;
    std::optional<BestTip> tip;
    bool close;
    // Tip times are whole seconds, so a step of less than a second has to be added on this side.
    std::chrono::nanoseconds extra;  // added to "now"
    std::optional<std::int64_t> code;
  };
  const std::int64_t t0 = 1'700'000'000;
  // The age limit is inclusive: 7500 s passes and one nanosecond more gives -10. A tip 600 s in
  // the future has a negative age and passes. Being far from the tip fails even with a tip of age
  // 0, and a missing tip has its own code, -1.
  const std::vector<Case> cases = {
      {"fresh", BestTip{10, t0 - 60}, true, {}, std::nullopt},
      {"exactly 7500 s", BestTip{10, t0 - 7500}, true, {}, std::nullopt},
      {"7500 s and 1 ns", BestTip{10, t0 - 7500}, true, std::chrono::nanoseconds(1), -10},
      {"future tip", BestTip{10, t0 + 600}, true, {}, std::nullopt},
      {"not close", BestTip{10, t0}, false, {}, -10},
      {"no tip", std::nullopt, true, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTip tip;
    tip.tip = c.tip;
    FakeSync sync;
    sync.close = c.close;
    auto r = ensure_synced_for_mining(main, tip, sync, kNow + c.extra);
    if (!c.code) {
      // The message operand is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(r.ok()) << r.error().message;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, *c.code);
    }
  }
}

TEST(GetBlockTemplateSyncGate, MessagesAndConfiguredNetworks) {
  FakeTip tip;
  tip.tip = BestTip{41234, 1'700'000'000 - 8124};
  FakeSync sync;
  // The tip is 8124 s older than kNow and now is moved back by 750 ms, so the age is 8123.25 s,
  // printed as 8123 secs and 250000000 nanos.
  auto r = ensure_synced_for_mining(Network::mainnet(), tip, sync, kNow + std::chrono::milliseconds(-750));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (RpcError{-10,
                                 "Norla has not synced to the chain tip, time since tip: TimeDelta { secs: 8123, nanos: "
                                 "250000000 }, local tip: Height(41234). Hint: check your network connection, clock, "
                                 "and time zone settings."}));
  // Negative spans round the seconds down and keep the nanos positive: -1.5 s is -2 s plus
  // 500000000 ns.
  EXPECT_EQ(time_since_tip_debug(std::chrono::milliseconds(-1500)), "TimeDelta { secs: -2, nanos: 500000000 }");

  FakeTip none;
  auto no_tip = ensure_synced_for_mining(Network::mainnet(), none, sync, kNow);
  ASSERT_FALSE(no_tip.ok());
  EXPECT_EQ(no_tip.error(), (RpcError{-1, "no chain tip available yet"}));

  // The pinned network passes with any tip, however old, and still needs one.
  const Network pinned = Network::brelm();
  FakeSync far;
  far.close = false;
  FakeTip old;
  // A tip time of 0 makes the age 1,700,000,000 s, far over the 7500 s limit of the main network.
  old.tip = BestTip{5, 0};
  // The expectations below describe networks with proof of work, so they are skipped if this one
  // has it disabled.
  if (!pinned.disable_pow()) {
    EXPECT_TRUE(ensure_synced_for_mining(pinned, old, far, kNow).ok());
    EXPECT_EQ(ensure_synced_for_mining(pinned, none, far, kNow).error().code, -1);
  }
  // Other configured networks ignore the tip age and follow the sync status.
  const Network testnet = Network::default_testnet();
  if (!testnet.disable_pow()) {
    EXPECT_TRUE(ensure_synced_for_mining(testnet, old, sync, kNow).ok());
    // The tip is the same as in the line above and just the sync status differs, so -10 here comes
    // from the status and not from the age.
    EXPECT_EQ(ensure_synced_for_mining(testnet, old, far, kNow).error().code, -10);
  }
}

// The precompute task's gate adds the catching-up check to the mining gate on every network, the regtest
// network (which needs no proof of work and counts itself close to the tip) included; the mining gate that
// getblocktemplate answers with does not read it.
TEST(GetBlockTemplateSyncGate, PrecomputeWaitsWhileTheSyncerCatchesUp) {
  FakeTip tip;
  tip.tip = BestTip{10, 1'700'000'000 - 60};
  FakeTip none;
  struct Case {
    const char* name;
    Network network;
    // Points at one of the two tips above, which must outlive the table.
    const FakeTip* tip;
    bool close;
    bool catching_up;
    std::optional<std::int64_t> mining, precompute;  // error codes, none for success
  };
  // In the regtest row without a tip the mining gate still passes, so that network is not asked
  // for one, and the -10 of precompute comes from catching up. On the main network without a tip
  // both gates give -1 although the syncer is catching up, so the mining gate's error takes
  // precedence.
  const std::vector<Case> cases = {
      {"regtest at the tip", Network::default_regtest(), &tip, true, false, std::nullopt, std::nullopt},
      {"regtest catching up", Network::default_regtest(), &tip, true, true, std::nullopt, -10},
      {"regtest without a tip, catching up", Network::default_regtest(), &none, true, true, std::nullopt, -10},
      {"main network at the tip", Network::mainnet(), &tip, true, false, std::nullopt, std::nullopt},
      {"main network catching up", Network::mainnet(), &tip, true, true, std::nullopt, -10},
      {"main network far behind", Network::mainnet(), &tip, false, true, -10, -10},
      {"main network without a tip", Network::mainnet(), &none, true, true, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSync sync;
    sync.close = c.close;
    sync.catching_up = c.catching_up;
    // Both gates get identical inputs, so a difference between the two answers can come only from
    // the catching-up check.
    for (const bool precompute : {false, true}) {
      const auto want = precompute ? c.precompute : c.mining;
      auto r = precompute ? ensure_synced_for_precompute(c.network, *c.tip, sync, kNow)
                          : ensure_synced_for_mining(c.network, *c.tip, sync, kNow);
      if (!want) {
        EXPECT_TRUE(r.ok()) << precompute << ": " << r.error().message;
        continue;
      }
      ASSERT_FALSE(r.ok()) << precompute;
      EXPECT_EQ(r.error().code, *want) << precompute;
      // Where mining passes and precompute fails, catching up is the one possible cause, so the
      // exact message can be required.
      if (precompute && !c.mining) {
        EXPECT_EQ(r.error().message, "the node is catching up with the network's chain tip");
      }
    }
  }
}

TEST(GetBlockTemplateProposal, RejectionReasonsAreKebabCase) {
  // A run of separators becomes one hyphen and those at the ends are dropped: in "Outer(Inner {
  // value: 7 })" the " { " gives a single hyphen and the closing " })" gives none. Capitals do not
  // split words, so CompactSize becomes compactsize.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Outer(Inner { value: 7 })", "outer-inner-value-7"},
      {"\"proposal does not extend the current chain tip\"", "proposal-does-not-extend-the-current-chain-tip"},
      {"--Leading::And__Trailing--", "leading-and-trailing"},
      {"Parse(\"non-canonical CompactSize\")", "parse-non-canonical-compactsize"},
      {"", ""},
      // Beyond ASCII: letters and digits stay as written (only A to Z are lower-cased), other characters are
      // separators, and a malformed byte is one too.
      {"Zły(\u00abÄrger\u00bb \u2014 7)", "zły-Ärger-7"},
      {"Fehler\u00a0\u0663\u00a0x", "fehler-\u0663-x"},
      {"bad\xff\xfe" "bytes", "bad-bytes"},
  };
  for (const auto& [in, want] : cases) {
    const auto got = proposal_rejection_reason(in);
    EXPECT_EQ(got, want) << in;
    EXPECT_EQ(got.find("--"), std::string::npos);
  }
  // Plain text without quotes gives the same reason as the quoted form in the table, because
  // quotes are separators that vanish at the ends.
  EXPECT_EQ(proposal_rejection_reason_for_text("proposal does not extend the current chain tip"),
            "proposal-does-not-extend-the-current-chain-tip");
}

// The verified counter separates a rejection by the verifier from one made before it was asked.
// verdict is the verifier's answer, with empty meaning accepted, and ready_error makes the
// verifier unavailable.
struct FakeServices : ProposalServices {
  std::optional<ServiceError> ready_error;
  std::optional<ServiceError> verdict;
  ChainInfoAnswer chain = {};
  int verified = 0;
  ChainInfoAnswer chain_info() override { return chain; }
  std::optional<ServiceError> verifier_ready() override { return ready_error; }
  std::optional<ServiceError> verify_proposal(std::shared_ptr<const norla_chain::block::Block>) override {
    ++verified;
    return verdict;
  }
};

// A serialized block of a coinbase for the given height, with a chosen nonce byte.
std::vector<std::uint8_t> proposal_bytes(const Network& net, std::uint32_t height, std::uint8_t nonce, std::uint8_t data) {
  tx::MinerParameters miner;
  miner.address.kind = tx::MinerAddress::Kind::Transparent;
  miner.address.transparent = norla_chain::transparent::TransparentAddress{
      norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash, net.kind(), {}};
  // This byte becomes part of the coinbase, so a different value gives a different block body,
  // whereas the nonce changes the header alone.
  miner.coinbase_data = {data};
  auto coinbase = tx::new_coinbase_template(net, height, miner, {}, false, {});
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile in
  // a function that returns one.
  EXPECT_TRUE(coinbase.ok());
  GetBlockTemplate t;
  t.height = height;
  t.coinbase_txn.data = coinbase->data;
  t.bits = norla_chain::work::CompactDifficulty(0x1f07ffff);
  t.cur_time = norla_chain::DateTime32(1'700'000'000);
  auto block = proposal_block_from_template(t, TimeSource::cur_time(), net);
  EXPECT_TRUE(block.ok());
  // The header is held by a shared pointer, so a copy is changed and swapped in rather than
  // editing the shared object.
  auto header = std::make_shared<norla_chain::block::Header>(*block->header);
  header->nonce[0] = nonce;
  block->header = header;
  return norla_chain::block::block_to_bytes(*block);
}

TEST(GetBlockTemplateProposal, ValidRejectedAndMalformedProposals) {
  const Network net = Network::mainnet();
  FakeTip tip;
  tip.tip = BestTip{100, 1'700'000'000};
  FakeSync sync;
  FakeServices services;
  ProposalCache cache;
  ProposalContext ctx{net, tip, sync, services, cache, kNow};
  const std::uint32_t h = *norla_chain::parameters::network_upgrade_activation_height(
                              norla_chain::parameters::NetworkUpgrade::Nu5, net) + 3;
  const auto bytes = proposal_bytes(net, h, 0, 1);
  // The main network has a built-in reissuance height, so proposals are checked against the tip.
  services.chain.info = TemplateChainInfo{};
  // One below the proposal's height, so the proposal counts as the next block.
  services.chain.info->tip_height = h - 1;

  auto valid = check_block_proposal(ctx, bytes);
  ASSERT_TRUE(valid.ok()) << valid.error().message;
  EXPECT_FALSE(valid->rejected.has_value());
  EXPECT_EQ(cache.size(), 1u);

  // The reason is made from the debug text, the second field. The message "block is invalid" does
  // not show up in the answer.
  services.verdict = ServiceError{"block is invalid", "Block(Commitment(InvalidChainHistoryRoot { height: 7 }))"};
  auto rejected = check_block_proposal(ctx, proposal_bytes(net, h, 0, 2));
  ASSERT_TRUE(rejected.ok());
  EXPECT_EQ(rejected->rejected, std::optional<std::string>("block-commitment-invalidchainhistoryroot-height-7"));
  EXPECT_EQ(cache.size(), 1u);  // only accepted bodies are remembered

  // Bytes that are not a block are a rejection, not an error.
  for (const std::vector<std::uint8_t>& garbage : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x04, 0, 0},
                                                   std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 5)}) {
    // The inputs are no bytes, three bytes, and a valid block missing its last 5 bytes. Earlier
    // proposals already raised the counter, so it is compared with its value just before the call.
    const int before = services.verified;
    auto r = check_block_proposal(ctx, garbage);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->rejected.has_value());
    EXPECT_FALSE(r->rejected->empty());
    EXPECT_EQ(r->rejected->find("--"), std::string::npos);
    EXPECT_NE(r->rejected->front(), '-');
    EXPECT_EQ(services.verified, before);
  }

  services.verdict.reset();
  // A verifier that is not ready is an RPC error with code 0 and not a rejection, even for bytes
  // that were accepted and remembered above.
  services.ready_error = ServiceError{"router is shutting down", "Shutdown"};
  auto not_ready = check_block_proposal(ctx, bytes);
  ASSERT_FALSE(not_ready.ok());
  EXPECT_EQ(not_ready.error(), (RpcError{0, "router is shutting down"}));

  // ready_error is still set, so getting -10 instead of 0 shows that the sync gate runs before the
  // verifier's readiness is asked for.
  sync.close = false;
  auto unsynced = check_block_proposal(ctx, bytes);
  ASSERT_FALSE(unsynced.ok());
  EXPECT_EQ(unsynced.error().code, -10);
}

TEST(GetBlockTemplateProposal, NetworksWithAReissuanceHeightCheckTheTipFirst) {
  const std::uint32_t h = *norla_chain::parameters::network_upgrade_activation_height(
                              norla_chain::parameters::NetworkUpgrade::Nu5, Network::mainnet()) + 3;
  // The main network's height is built in; the default test network's is calculated; default regtest has none.
  struct Case {
    Network net;
    bool checks_tip;
  } cases[] = {{Network::mainnet(), true}, {Network::default_testnet(), true}, {Network::default_regtest(), false}};
  for (const auto& c : cases) {
    FakeTip tip;
    tip.tip = BestTip{h - 1, 1'700'000'000};
    FakeSync sync;
    FakeServices services;
    services.chain.info = TemplateChainInfo{};
    // The tip source says h - 1, which would fit the proposal, so the rejection shows that the
    // height is compared with chain_info.
    services.chain.info->tip_height = h - 2;  // the proposal is one block too high
    ProposalCache cache;
    ProposalContext ctx{c.net, tip, sync, services, cache, kNow};
    auto r = check_block_proposal(ctx, proposal_bytes(c.net, h, 0, 1));
    ASSERT_TRUE(r.ok()) << c.net.display_name() << ": " << r.error().message;
    if (c.checks_tip) {
      EXPECT_EQ(r->rejected, std::optional<std::string>("proposal-does-not-extend-the-current-chain-tip")) << c.net.display_name();
      EXPECT_EQ(services.verified, 0) << c.net.display_name();
    } else {
      // Without a reissuance height the same mismatch is not looked at here and the proposal goes
      // on to the verifier, which accepts it.
      EXPECT_FALSE(r->rejected.has_value()) << c.net.display_name();
      EXPECT_EQ(services.verified, 1) << c.net.display_name();
    }
  }
}

// On a network with a reissuance height the coinbase is checked against the subsidy the tip's pools give,
// before the verifier; with the tip at the maximum height only a block without a coinbase height gets as far
// as the height error.
TEST(GetBlockTemplateProposal, SubsidyAndMaximumTipChecksBeforeTheVerifier) {
  const Network main = Network::mainnet();
  const std::uint32_t h = *norla_chain::parameters::network_upgrade_activation_height(
                              norla_chain::parameters::NetworkUpgrade::Nu5, main) + 3;
  FakeTip tip;
  tip.tip = BestTip{h - 1, 1'700'000'000};
  FakeSync sync;
  FakeServices services;
  services.chain.info = TemplateChainInfo{};
  services.chain.info->tip_height = h - 1;
  ProposalCache cache;
  ProposalContext ctx{main, tip, sync, services, cache, kNow};

  // A coinbase paying the test network's funding streams does not pay the main network's.
  auto foreign = check_block_proposal(ctx, proposal_bytes(Network::default_testnet(), h, 0, 1));
  ASSERT_TRUE(foreign.ok()) << foreign.error().message;
  ASSERT_TRUE(foreign->rejected.has_value());
  EXPECT_NE(*foreign->rejected, "proposal-does-not-extend-the-current-chain-tip");
  EXPECT_EQ(services.verified, 0);
  EXPECT_EQ(cache.size(), 0u);

  auto own = check_block_proposal(ctx, proposal_bytes(main, h, 0, 1));
  ASSERT_TRUE(own.ok()) << own.error().message;
  // The dereference in the message runs only if the expectation fails, and then rejected has a
  // value.
  EXPECT_FALSE(own->rejected.has_value()) << *own->rejected;
  EXPECT_EQ(services.verified, 1);

  // No height can follow this tip. A proposal with a coinbase height is still turned away with the
  // ordinary tip reason and not an error, and the verifier count stays at 1.
  services.chain.info->tip_height = norla_chain::transparent::kHeightMax;
  auto at_max = check_block_proposal(ctx, proposal_bytes(main, h + 1, 0, 2));
  ASSERT_TRUE(at_max.ok()) << at_max.error().message;
  EXPECT_EQ(at_max->rejected, std::optional<std::string>("proposal-does-not-extend-the-current-chain-tip"));
  EXPECT_EQ(services.verified, 1);
}

TEST(GetBlockTemplateProposal, CacheReusesBodiesAndEvictsOldest) {
  const Network net = Network::mainnet();
  const std::uint32_t h = *norla_chain::parameters::network_upgrade_activation_height(
                              norla_chain::parameters::NetworkUpgrade::Nu5, net) + 3;
  ProposalCache cache;
  std::vector<std::vector<std::uint8_t>> bodies;
  // Trace by index: after i = 3 the order is 0 1 2 3, and remembering 0 again makes it 1 2 3 0.
  // Adding 4 to 7 fills the 8 places, and adding 8 pushes out 1. Had the repeat been stored as a
  // second entry or left in place, body 0 would not be handled this way.
  for (std::uint8_t i = 0; i < 9; ++i) {
    bodies.push_back(proposal_bytes(net, h, 0, static_cast<std::uint8_t>(i + 1)));
    auto b = norla_chain::block::block_from_bytes(bodies.back());
    ASSERT_TRUE(b.ok());
    cache.remember(*b, bodies.back());
    if (i == 3) {
      // Re-proposing the first body moves it to the back.
      auto first = norla_chain::block::block_from_bytes(bodies[0]);
      cache.remember(*first, bodies[0]);
    }
  }
  EXPECT_EQ(cache.size(), 8u);
  EXPECT_TRUE(cache.lookup(bodies[0]).has_value());   // moved back, survived
  EXPECT_FALSE(cache.lookup(bodies[1]).has_value());  // oldest, evicted
  EXPECT_TRUE(cache.lookup(bodies[8]).has_value());

  // The same body under another header: the fresh header with the cached transactions.
  const auto renonced = proposal_bytes(net, h, 0x77, 9);
  auto hit = cache.lookup(renonced);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->header->nonce[0], 0x77);
  // Serializing the hit must give the input back byte for byte, which covers the cached
  // transactions as well as the new header.
  EXPECT_EQ(norla_chain::block::block_to_bytes(*hit), renonced);

  // Oversized or headerless bytes never hit.
  auto big = renonced;
  // One byte over the limit is the smallest size refused for its length, and the header in front
  // still belongs to a remembered body.
  big.resize(kMaxProposalBytes + 1);
  EXPECT_FALSE(cache.lookup(big).has_value());
  EXPECT_FALSE(cache.lookup(std::vector<std::uint8_t>{1, 2, 3}).has_value());
}

}  // namespace
