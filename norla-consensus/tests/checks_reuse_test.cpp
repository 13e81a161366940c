/*
 * Exercises the ways block verification avoids repeating work: reusing mempool results,
 * recognising recent blocks and starting from a checkpoint. Reuse depends on the epoch from
 * verification_epoch, because an earlier result counts only if it was obtained for a height in the
 * same epoch as the block. In a reuse result, a null pointer means the transaction must be
 * verified afresh, while an error means it breaks a rule of the block itself. Metrics live outside
 * the tests and persist between them, so counters are compared with a baseline taken first.
 */
#include <gtest/gtest.h>

#include "checks_fixture.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_consensus/block/mempool_reuse.hpp"
#include "norla_consensus/checks/checkpoint_progress.hpp"
#include "norla_consensus/checks/epoch.hpp"
#include "platform/metrics.hpp"

namespace norla_consensus::checks {
namespace {

using namespace testing;
using namespace norla_consensus::block::mempool_reuse;

// Puts Nu6_3 at 3,000,000 so that a disable height of 3,363,426 falls inside its epoch. Nu6_2 and
// Nu7 are not set here, which is why the table looks up the boundary after Nu6_3 instead of
// assuming one.
p::Network late_network(std::optional<std::uint32_t> disable) {
  p::ConfiguredActivationHeights h;
  for (auto u : {NetworkUpgrade::BeforeCravensole, NetworkUpgrade::Cravensole, NetworkUpgrade::Velmont,
                 NetworkUpgrade::Farrund, NetworkUpgrade::Lunderset, NetworkUpgrade::Worsel, NetworkUpgrade::Nu5,
                 NetworkUpgrade::Nu6, NetworkUpgrade::Nu6_1})
    h.set(u, 1);
  h.set(NetworkUpgrade::Nu6_3, 3'000'000);
  auto must = [](auto r) {
    if (!r.ok()) ADD_FAILURE() << r.error().message();
    return std::move(r).value();
  };
  auto b = must(must(must(p::ParametersBuilder().with_network_name("late")).with_network_magic({9, 8, 7, 5}))
                    .with_slow_start_interval(0)
                    .with_activation_heights(h));
  b = must(std::move(b).with_funding_streams({}));
  b = must(std::move(b).with_checkpoints(p::ConfiguredCheckpoints::use_builtin(false)));
  b = std::move(b).with_lockbox_disbursements({});
  if (disable) b = std::move(b).with_temporary_tesmara_disabling_soft_fork_height(*disable);
  return must(std::move(b).to_network());
}

TEST(ChecksEpoch, BoundariesTable) {
  struct Case {
    const char* name;
    p::Network net;
    std::uint32_t height;
    std::uint32_t start;
    std::optional<std::uint32_t> next;
  };
  const auto t = norla_chain::DateTime(std::chrono::seconds(1));
  // The builder schedules the later upgrades itself; whatever comes after Nu6_3 bounds the last epoch.
  const auto later = [](const p::Network& n) -> std::optional<std::uint32_t> {
    // upper_bound finds the first activation strictly above the disable height. With none left the
    // epoch is open-ended, and the expected boundary is empty.
    auto it = n.activation_map().upper_bound(3'363'426);
    if (it == n.activation_map().end()) return std::nullopt;
    return it->first;
  };
  // An epoch includes its start and excludes its next boundary, so height 20 opens [20, 30). A
  // disable height acts as an extra boundary: 35 splits [30, 40), giving 31 the range [30, 35) and
  // 36 the range [35, 40). With 45, height 25 still ends at 30, the nearer boundary.
  const Case cases[] = {
      {"before the disable height", late_network(3'363'426), 3'363'425, 3'000'000, 3'363'426},
      {"at the disable height", late_network(3'363'426), 3'363'426, 3'363'426, later(late_network(3'363'426))},
      {"at an activation height", early_network(), 20, 20, 30},
      {"inside an epoch", early_network(), 25, 20, 30},
      {"disable height beyond the next activation is ignored", early_network(45), 25, 20, 30},
      {"disable height inside the epoch", early_network(35), 31, 30, 35},
      {"disable height reached inside the epoch", early_network(35), 36, 35, 40},
  };
  for (const auto& c : cases) {
    const auto e = verification_epoch(c.net, c.height, t);
    EXPECT_EQ(e.start, c.start) << c.name;
    EXPECT_EQ(e.next_boundary, c.next) << c.name;
    // The disable height splits the epoch without changing the upgrade: 31 and 36 both remain in
    // Nu6_1.
    EXPECT_EQ(e.upgrade, p::current_network_upgrade(c.net, c.height)) << c.name;
  }
}

// Holds the snapshot that the reuse lookups read, on a network whose disable height is 35, so
// Nu6_1 is split into two reuse windows.
struct ReuseRig {
  p::Network n = early_network(35);
  MempoolSnapshot snapshot;
  // Records t as verified on top of tip, that is, for height tip + 1. Entries are keyed by
  // transaction id, so adding identical data again overwrites the earlier entry, tip included.
  std::shared_ptr<const tx::Transaction> add(tx::TransactionData d, std::optional<std::uint32_t> tip) {
    auto t = std::make_shared<const tx::Transaction>(make(std::move(d)));
    auto accepted = std::make_shared<tx::AcceptedMempoolTx>();
    accepted->unmined = tx::unmined_tx_new(t);
    snapshot[t->hash()] = MempoolVerifiedEntry{accepted, tip ? std::optional(Height(*tip)) : std::nullopt};
    return t;
  }
  // The epoch and the upgrade are both derived from block_height, so they cannot disagree. The
  // hits counter belongs to the caller and accumulates over calls.
  platform::Result<const MempoolVerifiedEntry*, TransactionError> reuse(const std::shared_ptr<const tx::Transaction>& t,
                                                                        std::uint32_t block_height, std::size_t& hits) {
    const auto epoch = verification_epoch(n, block_height, {});
    const BlockTxRequest req{Height(block_height), norla_chain::DateTime(std::chrono::seconds(1)),
                             p::current_network_upgrade(n, block_height)};
    return reuse_mempool_verification(snapshot, t, t->hash(), epoch, req, n, hits);
  }
};

TEST(ChecksMempoolReuse, WindowIdentityAndBlockChecks) {
  ReuseRig r;
  std::size_t hits = 0;
  // Verified at tip 24 for block 25, reused in the same epoch [20, 30).
  auto a = r.add(spend_data(r.n, 25), 24);
  // Lookups must directly follow their add. The data for a, d and e is identical, so each add
  // replaces the previous entry; the same holds for b and c, whose heights share a branch id.
  auto ra = r.reuse(a, 25, hits);
  ASSERT_TRUE(ra.ok());
  EXPECT_NE(ra.value(), nullptr);
  // Verified for a height of the previous epoch: verified afresh.
  auto b = r.add(spend_data(r.n, 31), 18);
  // Tip 18 stands for a verification at height 19, well below 30, where the epoch of block 31
  // starts.
  EXPECT_EQ(r.reuse(b, 31, hits).value(), nullptr);
  // The disable window splits [30, 40) at 35: verified for 34, not reused at 35.
  auto c = r.add(spend_data(r.n, 35), 33);
  EXPECT_EQ(r.reuse(c, 35, hits).value(), nullptr);
  // No recorded tip height: no reuse.
  auto d = r.add(spend_data(r.n, 25), std::nullopt);
  EXPECT_EQ(r.reuse(d, 25, hits).value(), nullptr);
  // Another transaction object with the same id but another authorising digest is not reused.
  {
    auto e_data = spend_data(r.n, 25);
    auto e = r.add(e_data, 24);
    auto other_data = e_data;
    other_data.transparent_bundle->vin[0].script_sig = {0x52};  // witness data only: same id for V5
    // The id is passed in explicitly, so the lookup does find the entry of e, and only the
    // authorising digest can tell the two apart.
    auto other = std::make_shared<const tx::Transaction>(tx::Transaction(e->hash(), other_data));
    EXPECT_EQ(r.reuse(other, 25, hits).value(), nullptr);
  }
  // A reused transaction still fails the block's lock-time rule.
  auto locked_data = spend_data(r.n, 25);
  // A height lock is satisfied only when it is below the block height, so 25 still locks the
  // transaction in block 25. The sequence must be lowered too, since a lock time is ignored when
  // all inputs are final.
  locked_data.lock_time = 25;
  locked_data.transparent_bundle->vin[0].sequence = 0;
  auto locked = r.add(locked_data, 24);
  auto rl = r.reuse(locked, 25, hits);
  ASSERT_FALSE(rl.ok());
  EXPECT_EQ(rl.error().kind, TransactionError::Kind::LockedUntilAfterBlockHeight);
  // A coinbase is never reused.
  auto cb = r.add(coinbase_data(r.n, 25), 24);
  EXPECT_EQ(r.reuse(cb, 25, hits).value(), nullptr);
  // Only the first lookup counted; neither the null results nor the lock-time failure added a hit.
  EXPECT_EQ(hits, 1u);
}

TEST(ChecksMempoolReuse, Metrics) {
  // A counter that has not been recorded yet reads as zero, so the test does not depend on earlier
  // ones having run.
  auto value = [](const char* name) { return platform::metrics::counter_value(name).value_or(0); };
  const auto hit0 = value("norla.consensus.block.mempool_reuse.hit");
  const auto miss0 = value("norla.consensus.block.mempool_reuse.miss");
  const auto timeout0 = value("norla.consensus.block.mempool_reuse.timeout");
  // The arguments are the hits and the number of transactions asked about: 7 of 10 adds 7 hits and
  // 3 misses.
  record_mempool_reuse(MempoolReuseOutcome::Answered, 7, 10);
  EXPECT_EQ(value("norla.consensus.block.mempool_reuse.hit"), hit0 + 7);
  EXPECT_EQ(value("norla.consensus.block.mempool_reuse.miss"), miss0 + 3);
  // A timeout counts once per attempt, not once for each of the 4 transactions.
  record_mempool_reuse(MempoolReuseOutcome::TimedOut, 0, 4);
  EXPECT_EQ(value("norla.consensus.block.mempool_reuse.timeout"), timeout0 + 1);
  // When no reuse was attempted the numbers are ignored, so the hit counter stays at its earlier
  // value plus 7.
  record_mempool_reuse(MempoolReuseOutcome::NotAttempted, 5, 5);
  EXPECT_EQ(value("norla.consensus.block.mempool_reuse.hit"), hit0 + 7);
}

TEST(ChecksRecentBlocks, KeepsEightNewestAndReplacesEqualHeaders) {
  RecentBlocks recent;
  // The first nonce byte is all that distinguishes these headers, so two calls with the same
  // number give separate objects with equal headers.
  auto block_at = [](std::uint32_t nonce) {
    auto h = std::make_shared<norla_chain::block::Header>();
    h->nonce[0] = static_cast<std::uint8_t>(nonce);
    return std::make_shared<const norla_chain::block::Block>(norla_chain::block::Block{h, {}});
  };
  const auto v0 = recent.version();
  // Nine inserts into eight places: block 0 is dropped and block 8, the newest, stands at the
  // front.
  for (std::uint32_t i = 0; i < 9; ++i) recent.insert(block_at(i));
  EXPECT_GT(recent.version(), v0);
  auto snap = recent.snapshot();
  ASSERT_EQ(snap.size(), 8u);
  EXPECT_EQ(snap.front()->header->nonce[0], 8);
  EXPECT_FALSE(recent_block_header_known(recent, *block_at(0)));  // pushed out
  EXPECT_TRUE(recent_block_header_known(recent, *block_at(1)));
  recent.insert(block_at(3));  // replaces the entry with the same header
  snap = recent.snapshot();
  EXPECT_EQ(snap.size(), 8u);
  // Replacing an entry also moves it to the front, so 3 now precedes 8.
  EXPECT_EQ(snap.front()->header->nonce[0], 3);
  // Taking a block removes it from the list, so a second take of the same header finds nothing.
  auto taken = take_recent_block(recent, *block_at(5));
  ASSERT_NE(taken, nullptr);
  EXPECT_FALSE(recent_block_header_known(recent, *block_at(5)));
  EXPECT_EQ(take_recent_block(recent, *block_at(5)), nullptr);
}

TEST(ChecksRecentBlocks, BlocksEqualByTransactionIds) {
  const p::Network n = early_network();
  auto h = std::make_shared<norla_chain::block::Header>();
  // Built separately from the same data as the copy below, so equality has to come from the ids
  // and not from shared pointers.
  auto t1 = std::make_shared<const tx::Transaction>(make(spend_data(n, 10)));
  auto t1_copy = std::make_shared<const tx::Transaction>(make(spend_data(n, 10)));
  auto d2 = spend_data(n, 10);
  // An output value is part of the transaction id, so changing 1000 to 7 is enough to make the
  // blocks differ.
  d2.transparent_bundle->vout[0].value = 7;
  auto t2 = std::make_shared<const tx::Transaction>(make(d2));
  EXPECT_TRUE(blocks_equal({h, {t1}}, {h, {t1_copy}}));
  EXPECT_FALSE(blocks_equal({h, {t1}}, {h, {t2}}));
  EXPECT_FALSE(blocks_equal({h, {t1}}, {h, {t1, t1}}));
  auto h2 = std::make_shared<norla_chain::block::Header>(*h);
  // Only the solution changes, which shows that header equality takes it into account along with
  // the other fields.
  h2->solution = norla_chain::block::Solution::from_bytes(std::vector<std::uint8_t>(36, 0)).value();
  EXPECT_FALSE(headers_equal(*h, *h2));
}

TEST(ChecksCheckpointProgress, MaxHeightAndInitialProgress) {
  // The production network: a genesis-only list and Worsel from height 1.
  auto [list, max] = choose_max_checkpoint_height(false, p::Network::brelm());
  EXPECT_EQ(max, Height(0));
  // With the flag set, the limit is the top of the network's full list, not the genesis-only limit
  // of 0 seen above.
  auto [list2, max2] = choose_max_checkpoint_height(true, p::Network::mainnet());
  EXPECT_EQ(max2.value, list2->max_height());
  const norla_chain::block::Hash genesis = norla_chain::block::brelm_genesis_block()->hash();
  // A two-entry list with its top at 100, so height 5 lies strictly between the checkpoints.
  const auto main_list = p::CheckpointList::from_list({{0, genesis.bytes}, {100, filled(5)}}).value();
  // No tip means that not even genesis is stored. A tip at the top height, 100, leaves nothing to
  // checkpoint, and one below it resumes from its own height.
  EXPECT_EQ(initial_progress(main_list, std::nullopt), CheckpointProgress::before_genesis());
  const auto at_top = initial_progress(main_list, std::pair{Height(main_list.max_height()), norla_chain::block::Hash{}});
  EXPECT_EQ(at_top, CheckpointProgress::final_checkpoint());
  const auto mid = initial_progress(main_list, std::pair{Height(5), norla_chain::block::Hash{}});
  EXPECT_EQ(mid, CheckpointProgress::initial_tip(Height(5)));
  // The gauge holds the last value set, so this must follow the call with tip 5 before any other
  // initial_progress call.
  EXPECT_EQ(platform::metrics::gauge_value("checkpoint.verified.height").value_or(-1), 5.0);
  // An initial tip and a previous checkpoint are ordered by height alone: 5 is below 6, above 4,
  // and equivalent to 5 although the kinds differ.
  EXPECT_TRUE(CheckpointProgress::initial_tip(Height(5)) < CheckpointProgress::previous_checkpoint(Height(6)));
  EXPECT_TRUE(CheckpointProgress::initial_tip(Height(5)) > CheckpointProgress::previous_checkpoint(Height(4)));
  EXPECT_TRUE(std::is_eq(CheckpointProgress::initial_tip(Height(5)) <=> CheckpointProgress::previous_checkpoint(Height(5))));
}

}  // namespace
}  // namespace norla_consensus::checks
