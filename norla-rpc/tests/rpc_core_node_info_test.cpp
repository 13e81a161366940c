// The node, chain-information, difficulty and peer methods over fake read-state answers and a real
// address book.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_rpc/methods/node/info.hpp"
#include "norla_state/zavi/genesis_context.hpp"
#include "platform/hex.hpp"
#include "rpc_core_fixture.hpp"

using namespace rpc_core_test;
using norla_chain::parameters::Network;
using RR = norla_state::request::ReadRequest;
using RS = norla_state::response::ReadResponse;
using norla_state::service::read::ReadError;
using norla_state::service::read::ReadResult;

namespace {

// Answers by request kind; a missing kind fails with "<kind> failed".
struct FakeRead {
  // Set by default because blockchain_info fails when this read fails. The two fields below start
  // empty, so a plain FakeRead{} answers the usage request and refuses the others.
  std::optional<std::uint64_t> usage_bytes = 1234;
  std::optional<RS::TipPoolValues> pools;
  std::optional<norla_chain::work::CompactDifficulty> expected;

  // The lambda captures a copy of the whole struct. That makes FakeRead{}.call() valid on a
  // temporary, but it also means that a field changed later has no effect on a call object already
  // made, so tests change the field first and then ask for a new one.
  ReadStateCall call() const {
    return [*this](RR r) -> ReadResult<RS> {
      if (r.is<RR::UsageInfo>()) {
        if (!usage_bytes) return platform::err(ReadError::msg("usage failed"));
        return RS(RS::UsageInfo{*usage_bytes});
      }
      if (r.is<RR::TipPoolValues>()) {
        if (!pools) return platform::err(ReadError::msg("pools failed"));
        return RS(*pools);
      }
      if (r.is<RR::ChainInfo>()) {
        if (!expected) return platform::err(ReadError::msg("chain info failed"));
        RS::ChainInfo info;
        info.info.expected_difficulty = *expected;
        return RS(info);
      }
      // Other request kinds get an error result instead of a made-up answer, so a method that
      // starts to send a new request sees a failed read.
      return platform::err(ReadError::msg("unexpected request"));
    };
  }
};

// The hash byte goes into bytes[0], which is the last pair of digits once the hash is displayed.
// Both amounts must be valid non-negative values, because the conversion results are dereferenced
// without a check.
RS::TipPoolValues pools_at(std::uint32_t height, std::uint8_t hash_byte, std::int64_t transparent, std::int64_t nsm) {
  RS::TipPoolValues p;
  p.tip_height = norla_chain::block::Height(height);
  p.tip_hash.bytes.fill(0);
  p.tip_hash.bytes[0] = hash_byte;
  using A = norla_chain::Amount<norla_chain::NonNegative>;
  p.value_balance = norla_chain::ValueBalance<norla_chain::NonNegative>::from_transparent(*A::from_i64(transparent));
  p.value_balance.set_nsm(*A::from_i64(nsm));
  return p;
}

// Goes through the response's own write(), so the tests see the member names and omissions that a
// client would see.
std::string json_of(const GetBlockchainInfoResponse& r) {
  JsonWriter w;
  r.write(w);
  return std::move(w).take();
}

// ASSERT macros cannot be used in a function that returns a value, so a parse failure is recorded
// together with the text and an empty value is returned.
JsonValue node_info_json(const std::string& text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : JsonValue{};
}

// Builds inputs with a fixed wall clock, so that estimates depend on the given now and not on the
// time of the run.
BlockchainInfoInputs inputs(Network net, const FakeRead& read, std::optional<WatcherTip> tip, std::int64_t now = 1'700'000'000) {
  BlockchainInfoInputs in;
  in.network = std::move(net);
  in.read_state = read.call();
  // With no tip the function itself stays unset, so the "no tip" cases run without any watcher to
  // ask.
  if (tip) in.watcher_tip = [tip] { return tip; };
  in.clock = std::make_shared<platform::ManualClock>(platform::Clock::time_point{},
                                                     std::chrono::sys_seconds(std::chrono::seconds(now)));
  return in;
}

TEST(RpcCoreVersion, BuildVersionAndItsNumber) {
  // The "v" is added just when it is missing, and an empty version stays empty instead of becoming
  // a lone "v".
  EXPECT_EQ(build_version_text("1.0.0"), "v1.0.0");
  EXPECT_EQ(build_version_text("v1.0.0"), "v1.0.0");
  EXPECT_EQ(build_version_text(""), "");

  struct Case {
    const char* text;
    std::optional<std::uint64_t> number;
  };
  // The number is major * 1000000 + minor * 10000 + patch * 100 + build, so v4.1.2+7 gives 4000000
  // + 10000 + 200 + 7 = 4010207. The leading "v" and all three parts are required; otherwise there
  // is no number, which differs from the valid 0 of v0.0.0.
  const Case cases[] = {
      {"v4.1.2+7", 4010207},
      {"v4.1.2+7.abc", 4010207},
      {"v1.2.3-rc.1", 1020300},
      {"v1.2.3+abc.5", 1020300},   // a non-numeric first build part counts 0
      {"v1.2.3+7x", 1020300},
      {"v1.2.3-rc.1+12", 1020312},  // pre-release identifiers do not count
      {"v0.0.0", 0},
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
      {"v1.2", std::nullopt},
      {"vx.y.z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(numeric_version_from_build(c.text), c.number);
  }
}

TEST(RpcCoreBlockchainInfo, FailedPoolReadFallsBackToGenesisAndZeroPools) {
  FakeRead read;
  // The pools stay unset, so that read fails, while the chain info still answers with the
  // network's own limit, which is difficulty 1.
  read.expected = norla_chain::work::target_difficulty_limit(Network::default_regtest()).to_compact();
  const Network net = Network::default_regtest();
  auto r = blockchain_info(inputs(net, read, std::nullopt));
  ASSERT_TRUE(r.ok());
  const JsonValue v = node_info_json(json_of(*r));
  EXPECT_EQ(v.find("blocks")->uint, 0u);
  EXPECT_EQ(v.find("headers")->uint, 0u);
  EXPECT_EQ(v.find("bestblockhash")->string, platform::hex_encode_reversed(net.genesis_hash()));
  // The member is absent here because the pool values could not be read. An amount of zero does
  // not remove it: the upgrade test below reads a zero nsm amount and still finds the member.
  EXPECT_EQ(v.find("nsmValueBalance"), nullptr);
  EXPECT_EQ(v.find("chainSupply")->find("chainValueDrib")->uint, 0u);
  EXPECT_FALSE(v.find("chainSupply")->find("monitored")->boolean);
  // All six pools are still listed after the failed read, each with zero, so a client can rely on
  // the array's shape.
  ASSERT_EQ(v.find("valuePools")->array.size(), 6u);
  for (const JsonValue& p : v.find("valuePools")->array) EXPECT_EQ(p.find("chainValueDrib")->uint, 0u);
  EXPECT_EQ(v.find("size_on_disk")->uint, 1234u);
  EXPECT_EQ(v.find("chain")->string, "test");
  EXPECT_EQ(v.find("difficulty")->real, 1.0);
  // Regtest reports itself verified even without a tip.
  EXPECT_EQ(v.find("estimatedheight")->uint, 0u);
  EXPECT_EQ(v.find("verificationprogress")->real, 1.0);
  EXPECT_EQ(v.find("zavi"), nullptr);
  EXPECT_EQ(v.find("brelm_wallet_summary"), nullptr);
  EXPECT_EQ(v.find("chainwork")->uint, 0u);
  EXPECT_FALSE(v.find("pruned")->boolean);
}

TEST(RpcCoreBlockchainInfo, UsageFailureIsTheOnlyError) {
  FakeRead read;
  // The pool and chain info reads fail here as well, since their fields are empty, yet the error
  // carries the text of the usage read.
  read.usage_bytes.reset();
  auto r = blockchain_info(inputs(Network::default_regtest(), read, std::nullopt));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, -1);
  EXPECT_EQ(r.error().message, "usage failed");
}

TEST(RpcCoreBlockchainInfo, EstimatedHeightAndProgress) {
  const Network testnet = Network::default_testnet();
  const std::int64_t now = 1'700'000'000;
  const Network regtest = Network::default_regtest();
  // The peer height comes last and has a default, so rows without a connected peer can leave it
  // out.
  struct Case {
    const char* name;
    const Network* network;
    std::optional<WatcherTip> tip;
    bool force;
    std::optional<std::uint32_t> estimated;  // none: larger than the tip
    std::optional<double> progress;          // none: below 1 / NaN checked apart
    std::optional<std::uint32_t> peer = std::nullopt;  // the highest height a connected peer advertised
  };
  // With a tip at 10, a peer at 71 is 61 ahead and raises the estimate to 71, while one at 70 is
  // 60 ahead and leaves it at 10. A peer is ignored when there is no tip or when the finish is
  // forced, as the two rows with 500 show.
  const Case cases[] = {
      {"no tip", &testnet, std::nullopt, false, 0u, 0.0},
      {"tip time after now", &testnet, WatcherTip{100, now + 600}, false, 100u, 1.0},
      {"forced finished sync", &testnet, WatcherTip{100, now - 86'400}, true, 100u, 1.0},
      {"old tip", &testnet, WatcherTip{100, now - 86'400}, false, std::nullopt, std::nullopt},
      // Regtest is its own whole network: a tip years old is still the network's tip.
      {"regtest old tip", &regtest, WatcherTip{10, now - 5 * 365 * 86'400}, false, 10u, 1.0},
      {"regtest no tip", &regtest, std::nullopt, false, 0u, 1.0},
      // A connected peer 61 or more blocks ahead raises the estimate to its height, on regtest too.
      {"regtest peer far ahead", &regtest, WatcherTip{10, now - 600}, false, 71u, std::nullopt, 71u},
      {"regtest peer 60 ahead", &regtest, WatcherTip{10, now - 600}, false, 10u, 1.0, 70u},
      {"regtest peer behind", &regtest, WatcherTip{10, now - 600}, false, 10u, 1.0, 2u},
      {"peer above a future tip", &testnet, WatcherTip{100, now + 600}, false, 161u, std::nullopt, 161u},
      {"forced finish and a peer far ahead", &testnet, WatcherTip{100, now - 86'400}, true, 100u, 1.0, 500u},
      {"regtest no tip and a peer", &regtest, std::nullopt, false, 0u, 1.0, 500u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FakeRead{} has no pool values, so the reported block height falls back to genesis. The
    // progress checked below is still above zero, because it is based on the watcher's tip.
    auto in = inputs(*c.network, FakeRead{}, c.tip, now);
    in.debug_force_finished_sync = c.force;
    if (c.peer) in.best_peer_height = [p = *c.peer] { return std::optional<std::uint32_t>(p); };
    auto r = blockchain_info(in);
    ASSERT_TRUE(r.ok());
    if (c.estimated) {
      EXPECT_EQ(r->estimated_height, *c.estimated);
    } else {
      EXPECT_GT(r->estimated_height, c.tip ? c.tip->height : 0u);
    }
    if (c.progress) {
      // Exact comparison of doubles works here because the expected values are 0.0 and 1.0, and a
      // height divided by itself is exactly 1.0.
      EXPECT_EQ(r->verification_progress, *c.progress);
    } else {
      EXPECT_GT(r->verification_progress, 0.0);
      // For the peer at 71 the progress is about 10 / 71 = 0.14. A raised estimate must pull it
      // below 1, or a node that is far behind would report itself as synced.
      EXPECT_LT(r->verification_progress, 1.0);
    }
  }
  // A forced finish at height 0 divides 0 by 0: written as null.
  auto in = inputs(testnet, FakeRead{}, WatcherTip{0, now - 100}, now);
  in.debug_force_finished_sync = true;
  auto r = blockchain_info(in);
  ASSERT_TRUE(r.ok());
  // JSON has no NaN, so the writer has to replace it for the response to stay parseable.
  EXPECT_TRUE(node_info_json(json_of(*r)).find("verificationprogress")->is_null());
}

// The watcher is read after the state requests have answered, so a tip that arrives while they run is the
// one the estimate uses.
TEST(RpcCoreBlockchainInfo, TheWatcherIsReadAfterTheStateRequests) {
  const std::int64_t now = 1'700'000'000;
  FakeRead read;
  // The pool tip is at 7 and the watcher reports 100, so the estimate checked at the end shows
  // which of the two was used.
  read.pools = pools_at(7, 1, 0, 0);
  std::mutex lock;  // the state requests run on their own threads
  std::vector<std::string> order;
  // The plain fake is kept under its own name because in.read_state is replaced next by a wrapper
  // that records the request and then passes it on.
  const ReadStateCall inner = read.call();
  auto in = inputs(Network::default_testnet(), read, std::nullopt, now);
  in.read_state = [&](RR r) {
    {
      // The guard lives in its own block, so the lock is released before the inner call runs and
      // the recording does not hold it during the answer.
      std::lock_guard guard(lock);
      order.push_back(r.is<RR::UsageInfo>() ? "usage" : r.is<RR::TipPoolValues>() ? "pools" : "other");
    }
    return inner(std::move(r));
  };
  in.watcher_tip = [&]() -> std::optional<WatcherTip> {
    std::lock_guard guard(lock);
    order.push_back("watcher");
    // A tip time after now makes the estimate equal to the tip's own height, so exactly 100 can be
    // expected.
    return WatcherTip{100, now + 600};
  };
  auto r = blockchain_info(in);
  ASSERT_TRUE(r.ok());
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), "watcher");
  // A single read matters as well as a late one: height and time then come from the same tip, and
  // a tip arriving between two reads could not mix them.
  EXPECT_EQ(std::count(order.begin(), order.end(), "watcher"), 1);
  EXPECT_EQ(r->estimated_height, 100u);
}

TEST(RpcCoreBlockchainInfo, UpgradesAndConsensusFollowThePoolTip) {
  const Network net = Network::default_testnet();
  // An upgrade activating above height 1: the tip just below it.
  std::optional<std::pair<std::uint32_t, norla_chain::parameters::NetworkUpgrade>> target;
  for (const auto& [h, u] : norla_chain::parameters::upgrade_activation_heights(net)) {
    // Skipping heights up to 1 keeps the tip chosen below, one less than the activation, at 1 or
    // higher. Upgrades without a branch id are skipped because the test finds its upgrade by that
    // id.
    if (h > 1 && norla_chain::parameters::branch_id(u)) {
      target = {h, u};
      break;
    }
  }
  ASSERT_TRUE(target);
  FakeRead read;
  read.pools = pools_at(target->first - 1, 0x77, 5000, 0);
  auto r = blockchain_info(inputs(net, read, std::nullopt));
  ASSERT_TRUE(r.ok());
  const std::uint32_t id = norla_chain::parameters::branch_id(target->second)->value;
  bool seen = false;
  for (const auto& [branch, info] : r->upgrades) {
    // The comparison is strict, so an upgrade counts as active once the tip is at its activation
    // height and as pending while the tip is one block short of it.
    EXPECT_EQ(info.status, target->first - 1 < info.activation_height ? NetworkUpgradeStatus::Pending
                                                                     : NetworkUpgradeStatus::Active);
    if (branch == id) {
      seen = true;
      EXPECT_EQ(info.status, NetworkUpgradeStatus::Pending);
    }
  }
  // Without this flag the loop would also pass if the chosen upgrade were missing from the list.
  EXPECT_TRUE(seen);
  // The next block already carries the pending upgrade's branch id.
  EXPECT_EQ(r->next_block_branch, id);
  // The tip is the last block before the upgrade, so its branch and the next block's branch have
  // to differ. Using one for the other would give callers the wrong consensus rules at the
  // boundary.
  EXPECT_NE(r->chain_tip_branch, id);
  EXPECT_EQ(r->blocks, target->first - 1);
  const JsonValue v = node_info_json(json_of(*r));
  ASSERT_NE(v.find("nsmValueBalance"), nullptr);
  EXPECT_EQ(v.find("nsmValueBalance")->find("id")->string, "nsm");
  // The supply is the sum over the pools: 5000 transparent and nothing elsewhere.
  EXPECT_EQ(v.find("chainSupply")->find("chainValueDrib")->uint, 5000u);
  // The 0x77 stored in byte 0 comes last in the displayed hash, after 62 zero digits.
  EXPECT_EQ(v.find("bestblockhash")->string, std::string(62, '0') + "77");
  // Room for eight hex digits and the terminator. The padding in %08x matters because branch ids
  // are written at full width, leading zeros included.
  char key[9];
  std::snprintf(key, sizeof key, "%08x", id);
  EXPECT_EQ(v.find("consensus")->find("nextblock")->string, key);
  // The non-regtest progress without a tip is 0.
  EXPECT_EQ(r->verification_progress, 0.0);
}

TEST(RpcCoreBlockchainInfo, NetworkKindDecidesChainAndZaviMembers) {
  struct Case {
    Network net;
    const char* chain;
    bool production;
  };
  // Regtest shares the chain name "test" with the testnet, so the name alone does not tell them
  // apart. The zavi members appear for the last row and are checked as absent for the others.
  const Case cases[] = {
      {Network::mainnet(), "main", false},
      {Network::default_testnet(), "test", false},
      {Network::default_regtest(), "test", false},
      {Network::brelm(), "brelm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    FakeRead read;
    read.pools = pools_at(3, 1, 0, 0);
    auto r = blockchain_info(inputs(c.net, read, std::nullopt));
    ASSERT_TRUE(r.ok());
    const JsonValue v = node_info_json(json_of(*r));
    EXPECT_EQ(v.find("chain")->string, c.chain);
    EXPECT_EQ(v.find("zavi") != nullptr, c.production);
    EXPECT_EQ(v.find("brelm_wallet_summary") != nullptr, c.production);
    if (!c.production) continue;
    EXPECT_TRUE(v.find("brelm_wallet_summary")->boolean);
    const JsonValue& z = *v.find("zavi");
    EXPECT_EQ(z.object.front().first, "activation_height");  // written in key order
    EXPECT_EQ(z.find("version")->uint, 1u);
    EXPECT_EQ(z.find("attestors")->array.size(), 3u);
    const JsonValue& pool = *z.find("private_pool");
    EXPECT_EQ(pool.find("version")->uint, 5u);
    // The response is built without private pool state, so the summary has its policy members but
    // no tree root.
    EXPECT_EQ(pool.find("tree_root"), nullptr);
    const JsonValue& spv = *z.find("spv_v2");
    EXPECT_EQ(spv.find("mode")->string, "deposit-id");
    // The SPV policy is named by its Electrum epoch's registration digest, not by the BTC policy id.
    const auto context = norla_state::zavi::zavi_genesis_context();
    ASSERT_NE(spv.find("policy_id"), nullptr);
    EXPECT_EQ(spv.find("policy_id")->string, platform::hex_encode(context.electrum_registration_digest));
    EXPECT_NE(spv.find("policy_id")->string, z.find("policy_id")->string);
    // Guards the comparison above: two digests left at their default would also be equal.
    EXPECT_NE(context.electrum_registration_digest, brelm_zavi::Hash32{});
    EXPECT_EQ(spv.find("multisig_deposits")->find("descriptor")->string.size(), 445u);
    ASSERT_NE(spv.find("private_deposits"), nullptr);
    EXPECT_EQ(spv.find("private_deposits")->find("derivation")->string, "brelm-btc-deposit-id-v1");
  }
}

TEST(RpcCoreDifficulty, ChainTipDifficulty) {
  const Network net = Network::default_testnet();
  const auto limit = norla_chain::work::target_difficulty_limit(net);
  FakeRead read;
  read.expected = limit.to_compact();
  // The limit rounded through its compact form: the minimum difficulty.
  EXPECT_NEAR(*chain_tip_difficulty(net, read.call(), false), 1.0, 1e-5);
  // A compact value that expands to no target.
  read.expected = norla_chain::work::CompactDifficulty(0x04923456);
  // A target that cannot be expanded gives a difficulty of 0 and a successful result, not an
  // error.
  EXPECT_EQ(*chain_tip_difficulty(net, read.call(), false), 0.0);
  read.expected.reset();
  auto failed = chain_tip_difficulty(net, read.call(), false);
  ASSERT_FALSE(failed.ok());
  // This failure has code 0, unlike the -1 that failed reads get in blockchain_info.
  EXPECT_EQ(failed.error().code, 0);
  EXPECT_EQ(failed.error().message, "chain info failed");
  // The last argument selects the behaviour on a failed read: false reports the error and true
  // returns a substitute number. That number is above 1, so it is not the minimum difficulty.
  auto fallback = chain_tip_difficulty(net, read.call(), true);
  ASSERT_TRUE(fallback.ok());
  EXPECT_GT(*fallback, 1.0);
}

TEST(RpcCoreDifficulty, StandardFeeByNetworkAndHeight) {
  struct Case {
    Network net;
    std::optional<std::uint32_t> tip;
    std::uint64_t fee;
  };
  // The fee is the one for the block after the tip. On mainnet a tip of 3589998 means next block
  // 3589999 and a fee of 5000, while a tip of 3589999 means 3590000 and a fee of 1000. With no
  // tip, mainnet answers 5000 and the testnet 1000.
  const Case cases[] = {
      {Network::mainnet(), 3'589'998, 5000}, {Network::mainnet(), 3'589'999, 1000},
      {Network::mainnet(), std::nullopt, 5000}, {Network::default_testnet(), std::nullopt, 1000},
      {Network::brelm(), 5, 1000},           {Network::default_regtest(), 0, 1000},
  };
  for (const Case& c : cases) {
    auto r = standard_fee(c.net, c.tip);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->standard_fee, c.fee);
    EXPECT_EQ(r->version, 0u);
  }
  // Since the fee is looked up one block past the tip, the largest height has no successor and
  // must give an error instead of wrapping round.
  auto over = standard_fee(Network::mainnet(), norla_chain::block::Height::MAX_VALUE);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code, -1);
  EXPECT_EQ(over.error().message, "The resulting height would overflow Height::MAX.");
}

// The address passed here is the node's own and is not counted as a peer, so a new book has length
// 0 and no live peers.
norla_network::SharedAddressBook book_of(const Network& net) {
  return norla_network::SharedAddressBook(std::make_unique<norla_network::AddressBook>(
      norla_network::PeerSocketAddr::v4(203, 0, 113, 9, 8233), net, 2));
}

TEST(RpcCoreNodeInfo, GetInfoFields) {
  // The extra 700 milliseconds show that the timestamp is cut to whole seconds: 1700000000, not
  // rounded up.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(700));
  struct Case {
    Network net;
    bool testnet;
  };
  const Case cases[] = {{Network::mainnet(), false}, {Network::brelm(), false}, {Network::default_testnet(), true},
                        {Network::default_regtest(), true}};
  for (const Case& c : cases) {
    InfoInputs in;
    in.build_version = "v2.3.4+5";
    in.user_agent = "/Norla:2.3.4/";
    in.network = c.net;
    in.read_state = FakeRead{}.call();
    in.address_book = book_of(c.net);
    in.now = now;
    auto r = node_info(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->testnet, c.testnet);
    // By the rule of the version test, v2.3.4+5 is 2000000 + 30000 + 400 + 5 = 2030405.
    EXPECT_EQ(r->version, 2030405u);
    EXPECT_EQ(r->blocks, 0u);
    EXPECT_EQ(r->connections, 0u);
    EXPECT_EQ(r->errors, "no errors");
    // With no warning logged, the timestamp is the current time. The second half of the test shows
    // a warning's own time taking its place.
    EXPECT_EQ(r->errors_timestamp, 1'700'000'000);
    JsonWriter w;
    r->write(w);
    // An unset proxy is left out of the object entirely, not written as null or as an empty
    // string.
    EXPECT_EQ(w.str().find("proxy"), std::string::npos);
    EXPECT_NE(w.str().find(R"("relayfee":1e-6)"), std::string::npos) << w.str();
  }
  // No address book is set this time, and the call must still succeed.
  InfoInputs in;
  in.build_version = "v1.0.0";
  in.read_state = FakeRead{}.call();
  in.tip_height = 42;
  in.latest_warning = norla_rpc::node::LatestWarning{platform::log::Level::Warn, "disk is slow",
                                                                 std::chrono::system_clock::time_point(std::chrono::seconds(99))};
  auto r = node_info(in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->errors, "disk is slow");
  EXPECT_EQ(r->errors_timestamp, 99);
  EXPECT_EQ(r->blocks, 42u);
}

TEST(RpcCoreNodeInfo, DeprecationInfo) {
  const std::int64_t now = 1'700'000'000;
  // The arguments after the network are the end-of-support height, the tip and the current time.
  // Either another network or a missing end height is enough to leave the answer empty.
  EXPECT_FALSE(deprecation_info(Network::default_testnet(), 100, 5, now).end_of_service);
  EXPECT_FALSE(deprecation_info(Network::mainnet(), std::nullopt, 5, now).end_of_service);
  // The estimate counts back for a tip past the end of support; a non-positive estimate is 0.
  auto past = deprecation_info(Network::mainnet(), 100, 200, now);
  ASSERT_TRUE(past.end_of_service);
  EXPECT_EQ(past.end_of_service->block_height, 100u);
  const auto back = norla_chain::parameters::expected_duration_between(Network::mainnet(), 100, 200);
  // The end height 100 lies behind the tip at 200, so the expected time for those blocks is
  // subtracted from now. A further day, 86400 seconds, is taken off both here and for an end
  // height that is still ahead.
  EXPECT_EQ(past.end_of_service->estimated_time, now - back.count() - 86'400);
  EXPECT_EQ(deprecation_info(Network::mainnet(), 100, 200, 1000).end_of_service->estimated_time, 0);
  // One block ahead with now at 0 adds less than the day that is taken off, so the result would be
  // negative and is held at 0.
  EXPECT_EQ(deprecation_info(Network::mainnet(), 3'000'001, 3'000'000, 0).end_of_service->estimated_time, 0);
  auto ahead = deprecation_info(Network::mainnet(), 3'100'000, 3'000'000, now);
  const auto spacing = norla_chain::parameters::expected_duration_between(Network::mainnet(), 3'000'000, 3'100'000);
  EXPECT_EQ(ahead.end_of_service->estimated_time, now + spacing.count() - 86'400);
  // Without a tip the checkpoint list's top height stands in for it.
  EXPECT_TRUE(deprecation_info(Network::mainnet(), 3'100'000, std::nullopt, now).end_of_service);
}

TEST(RpcCoreNodeInfo, NetworkInfo) {
  // The services are a bit field written as 16 hex digits. Mainnet and regtest set the lowest bit,
  // and the third network sets one more.
  for (const auto& [net, services] : std::vector<std::pair<Network, std::string>>{
           {Network::mainnet(), "0000000000000001"},
           {Network::default_regtest(), "0000000000000001"},
           {Network::brelm(), "0000000004000001"}}) {
    auto r = network_info(net, "v1.2.3", "/ua/", book_of(net), std::chrono::system_clock::now());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->local_services, services);
    EXPECT_EQ(r->version, 1020300u);
    ASSERT_EQ(r->networks.size(), 3u);
    EXPECT_EQ(r->networks[2].name, "onion");
    EXPECT_FALSE(r->networks[2].reachable);
    EXPECT_TRUE(r->networks[1].reachable);
    EXPECT_EQ(r->connections, 0u);
  }
}

TEST(RpcCoreNodeInfo, PeerInfoListsLivePeers) {
  const Network net = Network::mainnet();
  auto book = book_of(net);
  const auto live = norla_network::PeerSocketAddr::v4(192, 0, 2, 7, 8233);
  const auto bare = norla_network::PeerSocketAddr::v4(192, 0, 2, 8, 8233);
  book.with([&](norla_network::AddressBook& b) {
    b.update(norla_network::change::NewInitial{live});
    // The changes follow a peer's life: learned, attempted, connected, responded. It is the
    // response that makes the peer count as live, so dropping the last update would leave the list
    // empty.
    b.update(norla_network::change::UpdateAttempt{live});
    b.update(norla_network::change::UpdateConnected{
        live, norla_network::PeerServices::from_bits_truncate(norla_network::PeerServices::NODE_NETWORK), true,
        "/peer:1.0/", 170100});
    b.update(norla_network::change::UpdateResponded{live, std::chrono::milliseconds(1500)});
    b.update(norla_network::change::NewInitial{bare});  // never responded: not live
    return 0;
  });
  // Heights come from a lookup separate from the address book, and a peer it does not know is
  // reported without a height.
  const PeerHeights heights = [&](const norla_network::PeerSocketAddr& a) -> std::optional<std::uint32_t> {
    if (a == live) return 777;
    return std::nullopt;
  };
  auto peers = peer_info(book, heights, std::chrono::system_clock::now(), std::chrono::steady_clock::now());
  ASSERT_TRUE(peers.ok());
  ASSERT_EQ(peers->size(), 1u);
  const PeerInfo& p = peers->front();
  EXPECT_EQ(p.addr, "192.0.2.7:8233");
  EXPECT_EQ(p.services, "0000000000000001");
  EXPECT_TRUE(p.inbound);
  EXPECT_EQ(p.subver, "/peer:1.0/");
  EXPECT_EQ(p.version, 170100u);
  EXPECT_EQ(p.connection_state, "connected");
  EXPECT_EQ(p.reported_height, 777u);
  EXPECT_FALSE(p.ping_wait);
  EXPECT_EQ(p.ban_score, 0u);
  EXPECT_GT(p.last_recv, 0u);
  // No watcher: no reported heights. The count of getinfo and getnetworkinfo agrees.
  auto plain = peer_info(book, {}, std::chrono::system_clock::now(), std::chrono::steady_clock::now());
  // An empty lookup function is allowed and must not be called. The peer is still listed, with its
  // height missing.
  EXPECT_FALSE(plain->front().reported_height);
  EXPECT_EQ(*live_peer_count(book, std::chrono::system_clock::now()), 1u);
  // No live peers is a valid answer, an empty list and not an error.
  EXPECT_TRUE(peer_info(book_of(net), {}, std::chrono::system_clock::now(), std::chrono::steady_clock::now())->empty());
}

TEST(RpcCoreNodeInfo, PoisonedAddressBookIsATaskFailure) {
  auto book = book_of(Network::mainnet());
  // The panic leaves the callback while it holds the book, which marks the book as poisoned for
  // later users. The exception itself still reaches the caller of with().
  EXPECT_THROW(book.with([](norla_network::AddressBook&) -> int { platform::panic("holder died"); }), platform::Panic);
  auto count = live_peer_count(book, std::chrono::system_clock::now());
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().code, -1);
  // The next user finds the poisoned book and fails too, but live_peer_count turns that into an
  // error object, so no exception reaches the RPC caller.
  EXPECT_NE(count.error().message.find("panicked"), std::string::npos);
}

TEST(RpcCoreNodeInfo, AddNodeOnlyOnRegtestAndOnlyOnce) {
  auto addr = parse_socket_addr("192.0.2.44:1234");
  ASSERT_TRUE(addr);
  auto main_book = book_of(Network::mainnet());
  auto refused = add_node(Network::mainnet(), main_book, *addr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, -32602);
  EXPECT_EQ(refused.error().message, "addnode command is only supported on regtest");
  // The network is checked before the book is touched, so a refused call leaves no entry behind.
  EXPECT_EQ(main_book.with([](norla_network::AddressBook& b) { return b.len(); }), 0u);

  const Network regtest = Network::default_regtest();
  auto book = book_of(regtest);
  ASSERT_TRUE(add_node(regtest, book, *addr).ok());
  EXPECT_EQ(book.with([](norla_network::AddressBook& b) { return b.len(); }), 1u);
  auto again = add_node(regtest, book, *addr);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, -23);
  // The host part of the address is replaced in the message while the port is kept. The IPv6 case
  // below uses the same port and is still a new entry.
  EXPECT_EQ(again.error().message, "peer address was already present in the address book: v4redacted:1234");
  auto v6 = parse_socket_addr("[2001:db8::1]:1234");
  ASSERT_TRUE(add_node(regtest, book, *v6).ok());
  EXPECT_EQ(add_node(regtest, book, *v6).error().message,
            "peer address was already present in the address book: v6redacted:1234");
}

// Through the method table: parameters decode first, then the body.
TEST(RpcCoreNodeInfo, MethodsThroughTheTable) {
  const Network regtest = Network::default_regtest();
  auto parts = basic_parts(regtest);
  // The calls below share this one book, so an address added by one call is already present for
  // the next.
  parts.address_book = book_of(regtest);
  const MethodTable table = register_rpc_methods(std::make_unique<NodeRpc>(NodeRpc(std::move(parts))));
  EXPECT_TRUE(result_of(call(table, "ping"))->is_null());
  EXPECT_TRUE(result_of(call(table, "addnode", R"(["192.0.2.9:1234", "add"])"))->is_null());
  const JsonValue again = call(table, "addnode", R"(["192.0.2.9:1234", "add"])");
  EXPECT_EQ(error_of(again)->find("code")->sint, -23);
  // The address lacks a port, so decoding fails before the body runs. The reason is given in data,
  // beside the general invalid-parameters code.
  const JsonValue bad = call(table, "addnode", R"(["192.0.2.9", "add"])");
  EXPECT_EQ(error_of(bad)->find("code")->sint, -32602);
  EXPECT_EQ(error_of(bad)->find("data")->string.rfind("invalid socket address syntax", 0), 0u);
  // This uses an address that was not added before, so the refusal comes from the command word and
  // not from a duplicate.
  const JsonValue remove = call(table, "addnode", R"(["192.0.2.10:1234", "remove"])");
  EXPECT_EQ(error_of(remove)->find("code")->sint, -32602);
  // getinfo ignores whatever parameters it is given.
  const JsonValue info = call(table, "getinfo", R"([1, "x", {}])");
  ASSERT_NE(result_of(info), nullptr);
  EXPECT_EQ(result_of(info)->find("build")->string, "v1.0.0");
  EXPECT_EQ(result_of(call(table, "getstandardfee"))->find("standard_fee")->uint, 1000u);
  // On regtest there is no end of service to report, so the answer is an empty object rather than
  // one with a null member.
  EXPECT_EQ(result_of(call(table, "getdeprecationinfo"))->object.size(), 0u);
  // Without a read state getdifficulty reports the failure with code 0.
  EXPECT_EQ(error_of(call(table, "getdifficulty"))->find("code")->sint, 0);
}

}  // namespace
