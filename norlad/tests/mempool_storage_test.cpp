// The storage's insert path, remembered rejections and their expiry, cost-limit eviction, expiry heights
// and the removal of mined and conflicting transactions.
#include <gtest/gtest.h>

#include "mempool_test_fixture.hpp"
#include "norlad/components/mempool/storage.hpp"
#include "platform/metrics.hpp"

using namespace mempool_test;
using namespace std::chrono_literals;
using K = MempoolError::Kind;
using NS = NonStandardTransactionError;

namespace {

// Gives each test its own storage over fake scripts, fake zAVI rules and a manual clock. The fakes
// and the config are declared before the storage, so they are destroyed after it.
struct StorageFixture : ::testing::Test {
  FakeScripts scripts;
  FakeZavi zavi;
  std::shared_ptr<platform::ManualClock> clock =
      std::make_shared<platform::ManualClock>(platform::Clock::time_point{}, platform::Clock::wall_time{});
  Config config;
  std::unique_ptr<Storage> storage;

  void SetUp() override { make(); }
  // Runs once from SetUp, and again in a test that has changed config, so that the storage is
  // built with the new values. The reset comes first: the old storage is gone before the new one
  // is constructed.
  void make() {
    storage.reset();
    // The fixed seed makes the random evictions repeat from run to run.
    storage = std::make_unique<Storage>(config, scripts, zavi,
                                        StorageOptions{.eviction_seed = 3, .clock = clock});
  }
  platform::Result<UnminedTxKey, MempoolError> insert(const TxPlan& s, std::vector<tp::OutPoint> member = {},
                                                      const Money& m = {}) {
    return storage->insert_verified(verified(s, m), member, 10);
  }
  // Builds the key without setting its kind, so it relies on the default kind being the one that
  // verified() gives a plan without an auth_digest.
  static UnminedTxKey legacy(std::uint32_t id) {
    UnminedTxKey k;
    k.id = hash_of(id);
    return k;
  }
};

TEST_F(StorageFixture, InMempoolIsNotRemembered) {
  ASSERT_TRUE(insert({.id = 1, .outputs = {pay()}}).ok());
  // The second round matters: had the first refusal been remembered, it would show here as a
  // different error.
  for (int i = 0; i < 2; ++i) {
    auto r = insert({.id = 1, .outputs = {pay()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), MempoolError::of(K::InMempool));
  }
  EXPECT_EQ(storage->lookup_rejection(legacy(1)), std::nullopt);
  EXPECT_EQ(storage->check_before_queueing(legacy(1)).error(), MempoolError::of(K::InMempool));
}

TEST_F(StorageFixture, NonStandardIsRememberedAsExactTip) {
  // This output is worth 1 and counts as dust, while the second attempt under the same id pays
  // 100,000. Its refusal therefore comes from the remembered reason and not from a new look at the
  // outputs.
  auto first = insert({.id = 1, .outputs = {{1, p2pkh_script()}}});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), MempoolError::non_standard_transaction(NS::of(NS::Kind::IsDust)));
  auto again = insert({.id = 1, .outputs = {pay()}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(),
            MempoolError::storage_exact_tip(StorageExactTipError::failed_standard(NS::of(NS::Kind::IsDust))));
  EXPECT_EQ(storage->check_before_queueing(legacy(1)).error(), again.error());
}

TEST_F(StorageFixture, ExactTipListIsKeyedByTheWholeId) {
  tx::Bytes32 d1{}, d2{};
  d1[0] = 1;
  d2[0] = 2;
  // Both plans share the transaction hash and differ in the authorizing digest. A list keyed by
  // the hash alone would refuse the second, standard one as well.
  ASSERT_FALSE(insert({.id = 1, .outputs = {{1, p2pkh_script()}}, .auth_digest = d1}).ok());
  EXPECT_TRUE(insert({.id = 1, .outputs = {pay()}, .auth_digest = d2}).ok());
}

TEST_F(StorageFixture, SpendConflictIsRememberedForTheTip) {
  ASSERT_TRUE(insert({.id = 1, .spends = {op(100)}, .outputs = {pay()}}).ok());
  // The second spender of op(100) loses to the one already held. The reason holds only for the
  // current tip, which is why prune_tip_rejections drops it below.
  auto r = insert({.id = 2, .spends = {op(100)}, .outputs = {pay()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), MempoolError::storage_effects_tip(StorageEffectsTipError::SpendConflict));
  EXPECT_EQ(storage->lookup_rejection(legacy(2)), r.error());
  storage->prune_tip_rejections();
  EXPECT_EQ(storage->lookup_rejection(legacy(2)), std::nullopt);
}

TEST_F(StorageFixture, CostLimitEvictsAtRandomAndRemembersVictims) {
  // A default transaction of 300 bytes costs 10,000, so the limit holds exactly five, and a total
  // equal to the limit stays.
  config.tx_cost_limit = 50'000;
  make();
  std::vector<UnminedTxKey> evicted;
  for (std::uint32_t i = 1; i <= 20; ++i) {
    // An insertion over the limit still succeeds when the draw hits an older member; it fails only
    // when the newcomer is itself the victim. The evicted list therefore collects just the second
    // sort, while the count of 15 below covers both.
    auto r = insert({.id = i, .outputs = {pay()}});
    if (!r.ok()) {
      EXPECT_EQ(r.error(), MempoolError::storage_effects_chain(StorageEffectsChainError::RandomlyEvicted));
      evicted.push_back(legacy(i));
    }
    EXPECT_LE(storage->verified_set().cost_total(), 50'000u);
  }
  EXPECT_EQ(storage->verified_set().size(), 5u);
  std::size_t remembered = 0;
  for (std::uint32_t i = 1; i <= 20; ++i)
    if (storage->lookup_rejection(legacy(i))) ++remembered;
  EXPECT_EQ(remembered, 15u);
  // The new transaction itself was drawn at least once in 15 evictions of 20 insertions with this seed.
  ASSERT_FALSE(evicted.empty());
  // The id can be read back from byte 0 because hash_of stores its low eight bits there and no id
  // here exceeds 20.
  const auto again = insert({.id = static_cast<std::uint32_t>(evicted.front().id.bytes[0]), .outputs = {pay()}});
  EXPECT_EQ(again.error(), MempoolError::storage_effects_chain(StorageEffectsChainError::RandomlyEvicted));
  // Remembered for the eviction memory time, then accepted again even before the list drops it.
  clock->advance(config.eviction_memory_time);
  // The clock stood still during the insertions, so the entry's age is now exactly
  // eviction_memory_time, which still counts. One nanosecond more ends it.
  EXPECT_TRUE(storage->lookup_rejection(evicted.front()).has_value());
  clock->advance(1ns);
  EXPECT_FALSE(storage->lookup_rejection(evicted.front()).has_value());
}

TEST_F(StorageFixture, ZeroCostLimitEvictsEverything) {
  config.tx_cost_limit = 0;
  make();
  // One transaction costs 10,000 against a limit of 0, and as the sole member it is the only
  // possible victim, so the insertion reports its own eviction.
  auto r = insert({.id = 1, .outputs = {pay()}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), MempoolError::storage_effects_chain(StorageEffectsChainError::RandomlyEvicted));
  EXPECT_TRUE(storage->verified_set().empty());
}

TEST_F(StorageFixture, OverfullExactTipListIsEmptied) {
  const auto reason = RejectionReason::of_non_standard(NS::of(NS::Kind::IsDust));
  // The ids have to be distinct to fill the list. The entry that exceeds the limit empties it
  // whole, so not even that newest rejection remains.
  for (std::uint32_t i = 0; i < kMaxTipRejections; ++i) storage->remember_rejection(legacy(i), reason);
  EXPECT_EQ(storage->exact_tip_rejection_count(), kMaxTipRejections);
  storage->remember_rejection(legacy(kMaxTipRejections), reason);
  EXPECT_EQ(storage->exact_tip_rejection_count(), 0u);
}

TEST_F(StorageFixture, RejectionGaugesCountEveryList) {
  storage->remember_rejection(legacy(1), RejectionReason::of_non_standard(NS::of(NS::Kind::IsDust)));
  storage->remember_rejection(legacy(2), RejectionReason::of_effects_tip(StorageEffectsTipError::MissingOutput));
  storage->remember_rejection(legacy(3), RejectionReason::of_effects_chain(StorageEffectsChainError::Mined));
  storage->remember_rejection(legacy(4), RejectionReason::of_effects_chain(StorageEffectsChainError::Expired));
  EXPECT_EQ(platform::metrics::gauge_value("mempool.rejected.transaction.ids"), 4.0);
  EXPECT_EQ(platform::metrics::gauge_value("mempool.rejected.transaction.ids.bytes"), 4.0 * 33);
  storage->clear_all();
  EXPECT_EQ(platform::metrics::gauge_value("mempool.rejected.transaction.ids"), 0.0);
}

TEST_F(StorageFixture, DownloadFailuresRememberedByKind) {
  // A verification failure is kept until the tip changes, a refused shielded pool is kept beyond
  // that, and a failure of kind Other leaves no entry.
  storage->remember_download_failure(legacy(1), {DownloadFailure::Kind::Verification, {"NoInputs", "no inputs", ""}, {}});
  storage->remember_download_failure(
      legacy(2), {DownloadFailure::Kind::NonStandard, {}, NS::rejected_pool(ShieldedPool::Tesmara)});
  storage->remember_download_failure(legacy(3), {DownloadFailure::Kind::Other, {}, {}});
  EXPECT_EQ(storage->lookup_rejection(legacy(1)),
            MempoolError::storage_exact_tip(StorageExactTipError::failed_verification({"NoInputs", "no inputs", ""})));
  EXPECT_EQ(storage->lookup_rejection(legacy(2))->message(),
            "the transaction will be rejected from the mempool until this node restarts: transaction did not pass "
            "standard validation: transaction uses the tesmara pool, which mempool.reject_shielded_pools refuses");
  EXPECT_EQ(storage->lookup_rejection(legacy(3)), std::nullopt);

  // A new block forgets the consensus failure but keeps the refused pool.
  storage->prune_tip_rejections();
  EXPECT_EQ(storage->lookup_rejection(legacy(1)), std::nullopt);
  EXPECT_TRUE(storage->lookup_rejection(legacy(2)).has_value());
}

TEST_F(StorageFixture, ExpiryRemovesDependentsButReportsOnlyExpired) {
  ASSERT_TRUE(insert({.id = 1, .outputs = {pay()}, .expiry_height = 12}).ok());
  // The child has no expiry height of its own and leaves only because its parent does.
  ASSERT_TRUE(insert({.id = 2, .spends = {op(1)}, .outputs = {pay()}}, {op(1)}).ok());
  ASSERT_TRUE(insert({.id = 3, .outputs = {pay()}, .expiry_height = 13}).ok());
  ASSERT_TRUE(insert({.id = 4, .outputs = {pay()}}).ok());  // never expires
  EXPECT_TRUE(storage->expire_transactions(11).empty());
  // A transaction expires once the given height reaches its expiry height: 12 takes transaction 1
  // but leaves 3, whose limit is 13.
  auto expired = storage->expire_transactions(12);
  EXPECT_EQ(expired, UnminedTxKeySet{legacy(1)});
  EXPECT_EQ(storage->verified_set().size(), 2u);
  EXPECT_EQ(storage->lookup_rejection(legacy(1)),
            MempoolError::storage_effects_chain(StorageEffectsChainError::Expired));
  EXPECT_EQ(storage->lookup_rejection(legacy(2)), std::nullopt);
}

TEST_F(StorageFixture, MinedAndConflictingRemoval) {
  ASSERT_TRUE(insert({.id = 1, .outputs = {pay()}}).ok());
  ASSERT_TRUE(insert({.id = 2, .outputs = {pay()}}).ok());
  ASSERT_TRUE(insert({.id = 3, .spends = {op(100)}, .outputs = {pay()}}).ok());           // conflicts with 11
  ASSERT_TRUE(insert({.id = 4, .spends = {op(3)}, .outputs = {pay()}}, {op(3)}).ok());  // its child
  ASSERT_TRUE(insert({.id = 5, .outputs = {pay()}, .tesmara = {nf(7)}}).ok());          // nullifier conflict
  ASSERT_TRUE(insert({.id = 6, .spends = {op(1)}, .outputs = {pay()}}, {op(1)}).ok());  // child of a mined one
  ASSERT_TRUE(insert({.id = 7, .outputs = {pay()}}).ok());

  // Transaction 11 spends the same op(100) as 3, and 12 reveals the same Tesmara nullifier as 5.
  // Ids 1 and 2 equal pool members, which makes those mined and not conflicting.
  const std::vector<tx::SharedTransaction> block{
      make_tx({.id = 10, .outputs = {pay()}, .coinbase = true}), make_tx({.id = 1, .outputs = {pay()}}),
      make_tx({.id = 2, .outputs = {pay()}}), make_tx({.id = 11, .spends = {op(100)}, .outputs = {pay()}}),
      make_tx({.id = 12, .outputs = {pay()}, .tesmara = {nf(7)}})};
  TxHashSet mined;
  for (const auto& t : block) mined.insert(t->hash());
  auto waiter = storage->pending_outputs().queue(op(99));
  { auto abandoned = storage->pending_outputs().queue(op(98)); }

  // Removing a member takes its dependents along, so the link from 6 to its mined parent 1 is cut
  // first.
  storage->verified_set().dependency_graph().forget_mined_parents(mined);
  auto removed = storage->remove_mined_and_conflicting(mined, block, {});
  EXPECT_EQ(removed.mined, (UnminedTxKeySet{legacy(1), legacy(2)}));
  EXPECT_EQ(removed.invalidated, (UnminedTxKeySet{legacy(3), legacy(4), legacy(5)}));
  EXPECT_EQ(storage->verified_set().size(), 2u);  // 6 (its parent was mined) and 7
  EXPECT_TRUE(storage->verified_set().contains(hash_of(6)));

  // Every block transaction is remembered as mined, the direct conflicts as duplicate spends.
  for (std::uint32_t id : {10u, 1u, 2u, 11u, 12u})
    EXPECT_EQ(storage->lookup_rejection(legacy(id)),
              MempoolError::storage_effects_chain(StorageEffectsChainError::Mined))
        << id;
  for (std::uint32_t id : {3u, 5u})
    EXPECT_EQ(storage->lookup_rejection(legacy(id)),
              MempoolError::storage_effects_chain(StorageEffectsChainError::DuplicateSpend))
        << id;
  // Transaction 4 fell only with its parent 3 and conflicts with nothing in the block, so it gets
  // no entry.
  EXPECT_EQ(storage->lookup_rejection(legacy(4)), std::nullopt);
  EXPECT_EQ(storage->pending_outputs().size(), 1u);  // the abandoned waiter was pruned
}

TEST_F(StorageFixture, ZaviRecordsAndRecheckOnABlock) {
  zavi.activation = 0;
  zavi.secondary_activation = 0;
  storage->verified_set().set_zavi_rules_enabled(true);
  zavi.keys[1] = {zkey(1, 0x10)};
  zavi.keys[2] = {zkey(2, 0x20)};
  // The first key equals that of member 1, which the block therefore displaces as a conflict.
  zavi.keys[20] = {zkey(1, 0x10), zkey(3, 0)};
  // Members 3 and 4 are both publications, but only 4 carries a deposit; the two re-checks below
  // differ in what they do with it.
  zavi.publications = {3, 4};
  zavi.deposits[4] = 100;
  zavi.keys[4] = {zkey(1, 0x40)};
  zavi.triggers = {20};
  for (std::uint32_t i = 1; i <= 4; ++i) ASSERT_TRUE(insert({.id = i, .outputs = {pay()}}).ok()) << i;

  const std::vector<tx::SharedTransaction> block{make_tx({.id = 19, .outputs = {pay()}, .coinbase = true}),
                                                 make_tx({.id = 20, .outputs = {pay()}})};
  TxHashSet mined{block[0]->hash(), block[1]->hash()};
  BlockContext ctx;
  ctx.last_seen_tip_hash = norla_chain::block::Hash{};
  ctx.previous_block_hash = norla_chain::block::Hash{};
  zavi.flag = true;  // the block extends the seen tip: deposits survive the re-check
  auto removed = storage->remove_mined_and_conflicting(mined, block, ctx);
  EXPECT_EQ(removed.invalidated, (UnminedTxKeySet{legacy(1), legacy(3)}));
  EXPECT_TRUE(storage->verified_set().contains(hash_of(4)));
  // The re-check removal is not remembered.
  EXPECT_EQ(storage->lookup_rejection(legacy(3)), std::nullopt);

  // A block on another branch: the flag is false and the deposit goes too.
  ctx.previous_block_hash.bytes[0] = 1;
  // No mined hashes are passed this time, yet transaction 20 in the block still triggers the
  // re-check. The fake's flag is still true, so the differing previous hash alone makes the
  // deposit go.
  auto again = storage->remove_mined_and_conflicting({}, block, ctx);
  EXPECT_EQ(again.invalidated, UnminedTxKeySet{legacy(4)});
  EXPECT_TRUE(storage->verified_set().contains(hash_of(2)));
}

TEST(MempoolEvictionListTest, CapacityDropsTheOldestAndTimeExpiresEntries) {
  auto clock = std::make_shared<platform::ManualClock>(platform::Clock::time_point{}, platform::Clock::wall_time{});
  EvictionList list(3, 10s, clock);
  // All entries get the same time, so the order of insertion decides which is the oldest when the
  // fourth exceeds the capacity of 3.
  for (std::uint32_t i = 1; i <= 3; ++i) list.remember(hash_of(i));
  list.remember(hash_of(4));
  EXPECT_FALSE(list.holds(hash_of(1)));
  EXPECT_TRUE(list.holds(hash_of(2)));
  EXPECT_EQ(list.live_count(), 3u);
  clock->advance(10s);
  EXPECT_TRUE(list.holds(hash_of(4)));  // exactly the memory span still counts
  clock->advance(1ns);
  EXPECT_FALSE(list.holds(hash_of(4)));
  EXPECT_EQ(list.live_count(), 0u);
  // An expired id can be remembered again.
  list.remember(hash_of(4));
  EXPECT_TRUE(list.holds(hash_of(4)));
}

}  // namespace
