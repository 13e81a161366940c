// Admission, conflicts, removal with dependents, weighted eviction, zAVI caps and gauges of the verified set.
#include <gtest/gtest.h>

#include "mempool_test_fixture.hpp"
#include <set>

#include "platform/metrics.hpp"
#include "platform/panic.hpp"

using namespace mempool_test;
using E = StorageEffectsTipError;

namespace {

// Holds a verified set without a storage around it, with zAVI rules absent and a fixed seed, so
// that draws repeat from run to run. The rules object is declared before the set and so outlives
// it.
struct SetFixture : ::testing::Test {
  NoZaviRules no_zavi;
  PendingOutputs pending;
  // A wall clock away from zero lets the time test tell a recorded time from a default one.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
      platform::Clock::time_point{}, platform::Clock::wall_time(std::chrono::seconds(1'700'000'000)));
  VerifiedSet set{no_zavi, 7, clock};

  // Passes 10 as the tip height. A test has to name in member_spends those spends that come from
  // members, as the removal tests need the child tied to its parent.
  platform::Status<E> add(const TxPlan& s, std::vector<tp::OutPoint> member_spends = {}, const Money& m = {}) {
    return set.admit(verified(s, m), member_spends, pending, 10);
  }
};

// A gauge that was not published reads as -1, so a check for 0 proves that a zero was really set.
double gauge(std::string_view name, std::initializer_list<platform::metrics::Label> labels = {}) {
  return platform::metrics::gauge_value(name, labels).value_or(-1.0);
}

TEST_F(SetFixture, ConflictsInEveryPoolAreRefusedAndChangeNothing) {
  ASSERT_TRUE(add({.id = 1, .spends = {op(100)}, .outputs = {pay()}, .mulvec = {nf(1)}, .velmont = {nf(2)},
                   .tesmara = {nf(3)}, .harvenel = {nf(4)}})
                  .ok());
  struct Row {
    const char* what;
    TxPlan plan;
  };
  // Each row shares exactly one item with the first transaction, so a refusal can come only from
  // the check for that pool.
  const Row rows[] = {
      {"outpoint", {.id = 2, .spends = {op(100)}, .outputs = {pay()}}},
      {"mulvec", {.id = 3, .outputs = {pay()}, .mulvec = {nf(1)}}},
      {"velmont", {.id = 4, .outputs = {pay()}, .velmont = {nf(2)}}},
      {"tesmara", {.id = 5, .outputs = {pay()}, .tesmara = {nf(3)}}},
      {"harvenel", {.id = 6, .outputs = {pay()}, .harvenel = {nf(4)}}},
  };
  for (const auto& r : rows) {
    auto s = add(r.plan);
    ASSERT_FALSE(s.ok()) << r.what;
    EXPECT_EQ(s.error(), E::SpendConflict) << r.what;
  }
  EXPECT_EQ(set.size(), 1u);
  // 300 bytes are charged at the floor of 10,000, so the total shows one member's cost and no
  // trace of the five refused ones.
  EXPECT_EQ(set.cost_total(), 10'000u);
  // The same nullifier bytes in a different pool are no conflict.
  EXPECT_TRUE(add({.id = 7, .outputs = {pay()}, .velmont = {nf(3)}}).ok());
}

TEST_F(SetFixture, ChildOfRemovedParentIsMissingOutput) {
  ASSERT_TRUE(add({.id = 1, .spends = {op(100)}, .outputs = {pay(), pay()}}).ok());
  EXPECT_NE(set.created_output(op(1, 1)), nullptr);
  EXPECT_TRUE(set.spends(op(100)));
  set.verified_set_remove_with_dependents(hash_of(1));
  EXPECT_EQ(set.created_output(op(1, 1)), nullptr);
  EXPECT_FALSE(set.spends(op(100)));
  // The second argument claims that op(1, 0) comes from a member, but that member has gone, so
  // admission fails and leaves the set empty.
  auto s = add({.id = 2, .spends = {op(1, 0)}, .outputs = {pay()}}, {op(1, 0)});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), E::MissingOutput);
  EXPECT_TRUE(set.empty());
}

TEST_F(SetFixture, RemovingParentRemovesDescendantsParentLast) {
  ASSERT_TRUE(add({.id = 1, .spends = {op(100)}, .outputs = {pay()}}).ok());
  ASSERT_TRUE(add({.id = 2, .spends = {op(1)}, .outputs = {pay()}}, {op(1)}).ok());
  ASSERT_TRUE(add({.id = 3, .spends = {op(2)}, .outputs = {pay()}}, {op(2)}).ok());
  ASSERT_TRUE(add({.id = 4, .spends = {op(101)}, .outputs = {pay()}}).ok());
  // The chain 1, 2, 3 leaves together and 4, which is unrelated, stays. The named transaction
  // comes last in the result.
  auto removed = set.verified_set_remove_with_dependents(hash_of(1));
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed.back().mined_id(), hash_of(1));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.contains(hash_of(4)));
  EXPECT_EQ(set.serialized_bytes(), 300u);
  // An id that is not a member only warns.
  EXPECT_TRUE(set.verified_set_remove_with_dependents(hash_of(55)).empty());

  auto keys = set.remove_matching([](const VerifiedMempoolTx& v) { return v.mined_id() == hash_of(4); });
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_TRUE(set.empty());
}

TEST_F(SetFixture, CostAndEvictionWeight) {
  struct Row {
    std::uint64_t size;
    std::int64_t fee, conventional;
    std::uint64_t cost, weight;
  };
  // The cost is the size with a floor of 10,000, and a fee below the conventional one adds 40,000
  // to the weight. A fee of 999 against 1000 gives 10,000 + 40,000 = 50,000; size 25,000 with fee
  // 0 against 1 gives 65,000.
  const Row rows[] = {
      {300, 1000, 1000, 10'000, 10'000},     {300, 999, 1000, 10'000, 50'000},
      {25'000, 1000, 1000, 25'000, 25'000},  {25'000, 0, 1, 25'000, 65'000},
  };
  for (const auto& r : rows) {
    auto v = verified({.id = 1}, {.size = r.size, .fee = r.fee, .conventional_fee = r.conventional});
    EXPECT_EQ(v.cost(), r.cost);
    EXPECT_EQ(v.eviction_weight(), r.weight);
  }
}

TEST_F(SetFixture, EvictionIsWeightedByEvictionWeight) {
  // One member is always the victim.
  ASSERT_TRUE(add({.id = 1, .outputs = {pay()}}).ok());
  EXPECT_EQ(set.evict_random().mined_id(), hash_of(1));
  EXPECT_TRUE(set.empty());

  // Weights 10,000 and 50,000: the second is drawn about five times as often.
  int heavy = 0;
  const int rounds = 3000;
  for (int i = 0; i < rounds; ++i) {
    ASSERT_TRUE(add({.id = 1, .outputs = {pay()}}).ok());
    ASSERT_TRUE(add({.id = 2, .outputs = {pay()}}, {}, {.size = 300, .fee = 0, .conventional_fee = 1000}).ok());
    if (set.evict_random().mined_id() == hash_of(2)) ++heavy;
    set.clear_all();
  }
  const double share = static_cast<double>(heavy) / rounds;
  // The expected share is 50,000 / 60,000. With 3000 draws the standard deviation is about 0.007,
  // so 0.04 leaves wide room for chance.
  EXPECT_NEAR(share, 5.0 / 6.0, 0.04);
}

TEST_F(SetFixture, EvictionStaysConsistentThroughRemovals) {
  // Mixed weights, removals from the middle, then evictions until empty: every victim is a member.
  for (std::uint32_t i = 1; i <= 50; ++i)
    ASSERT_TRUE(add({.id = i, .outputs = {pay()}}, {}, {.size = 300 + 100 * i, .fee = i % 2 ? 0 : 1000}).ok());
  // Removes 3, 6 and so on to 48, which is 16 of 50 members and leaves the 34 counted below.
  for (std::uint32_t i = 3; i <= 50; i += 3) set.verified_set_remove_with_dependents(hash_of(i));
  std::set<std::uint32_t> seen;
  while (!set.empty()) {
    const auto before = set.size();
    const auto v = set.evict_random();
    const std::uint32_t id = v.mined_id().bytes[0];
    // A draw that still hit a removed member would show as a multiple of 3, and a repeated one as
    // a failed insert into seen.
    EXPECT_NE(id % 3, 0u) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
    EXPECT_EQ(set.size(), before - 1);
  }
  EXPECT_EQ(seen.size(), 34u);
  EXPECT_EQ(set.cost_total(), 0u);
  // The index starts over after clearing.
  ASSERT_TRUE(add({.id = 60, .outputs = {pay()}}).ok());
  set.clear_all();
  ASSERT_TRUE(add({.id = 61, .outputs = {pay()}}).ok());
  EXPECT_EQ(set.evict_random().mined_id(), hash_of(61));
}

TEST_F(SetFixture, EvictingAParentTakesItsChildren) {
  ASSERT_TRUE(add({.id = 1, .outputs = {pay()}}).ok());
  // The fee of 0 gives the child weight 50,000 against 10,000, so the first draw most likely hits
  // it. It is then added again with the default fee, which makes later draws even and lets the
  // loop reach the parent.
  ASSERT_TRUE(add({.id = 2, .spends = {op(1)}, .outputs = {pay()}}, {op(1)}, {.size = 300, .fee = 0}).ok());
  // Evict until the parent is the victim; the child must leave with it.
  for (int i = 0; i < 50 && set.contains(hash_of(1)); ++i) {
    auto v = set.evict_random();
    if (v.mined_id() == hash_of(2)) {
      ASSERT_TRUE(add({.id = 2, .spends = {op(1)}, .outputs = {pay()}}, {op(1)}).ok());
    }
  }
  EXPECT_TRUE(set.empty());
}

TEST(MempoolVerifiedSetZaviTest, ConflictKeysAndDepositCap) {
  FakeZavi zavi;
  // The rules are asked about the height after the tip: with tip 10 that is 11 and they apply,
  // with tip 9 it is 10 and they do not.
  zavi.activation = 11;
  PendingOutputs pending;
  VerifiedSet set(zavi, 1);
  set.set_zavi_rules_enabled(true);
  auto admit = [&](std::uint32_t id, std::optional<std::uint32_t> tip = 10) {
    return set.admit(verified({.id = id, .outputs = {pay()}}), {}, pending, tip);
  };

  zavi.keys[1] = {zkey(1, 0xAA)};
  zavi.keys[2] = {zkey(1, 0xAA)};
  zavi.keys[3] = {zkey(2, 0xAA)};  // same payload, other kind
  zavi.failing_keys.insert(4);
  ASSERT_TRUE(admit(1).ok());
  EXPECT_EQ(admit(2).error(), E::SpendConflict);
  EXPECT_TRUE(admit(3).ok());
  // Keys that cannot be computed lead to a refusal, reported as SpendConflict too.
  EXPECT_EQ(admit(4).error(), E::SpendConflict);
  // Before activation (or without a tip) no keys are computed, so no conflict either.
  EXPECT_TRUE(set.admit(verified({.id = 2, .outputs = {pay()}}), {}, pending, 9).ok());
  set.clear_all();
  EXPECT_TRUE(set.zavi_rules_enabled());

  // 32 deposits fit; the 33rd is refused.
  for (std::uint32_t i = 10; i < 43; ++i) {
    // A key of its own for each id rules out conflicts, so the refusal of id 42 can come only from
    // the count.
    zavi.keys[static_cast<std::uint8_t>(i)] = {zkey(1, static_cast<std::uint8_t>(i))};
    zavi.deposits[static_cast<std::uint8_t>(i)] = 1;
  }
  for (std::uint32_t i = 10; i < 42; ++i) ASSERT_TRUE(admit(i).ok()) << i;
  EXPECT_EQ(set.zavi_deposit_count(), 32u);
  EXPECT_EQ(admit(42).error(), E::SpendConflict);
  set.clear_all();

  // Total payload: 4,004,292 bytes are admitted, 4,004,293 refused.
  zavi.deposits[10] = 4'000'000;
  zavi.deposits[11] = 4'292;
  zavi.deposits[12] = 1;
  ASSERT_TRUE(admit(10).ok());
  ASSERT_TRUE(admit(11).ok());
  EXPECT_EQ(admit(12).error(), E::SpendConflict);
  // A removed deposit frees its share.
  set.verified_set_remove_with_dependents(hash_of(11));
  EXPECT_TRUE(admit(12).ok());
  // A payload size near the top of the range must not wrap around the limit.
  zavi.deposits[13] = ~std::uint64_t{0};
  EXPECT_EQ(admit(13).error(), E::SpendConflict);
}

TEST_F(SetFixture, GaugesBucketByFeeWeightRatio) {
  ASSERT_TRUE(add({.id = 1, .outputs = {pay()}}, {}, {.size = 100, .actions = 4, .unpaid = 1, .ratio = 1.0f}).ok());
  ASSERT_TRUE(add({.id = 2, .outputs = {pay()}}, {}, {.size = 200, .actions = 5, .unpaid = 3, .ratio = 0.3f}).ok());
  ASSERT_TRUE(add({.id = 3, .outputs = {pay()}}, {}, {.size = 400, .actions = 2, .unpaid = 0, .ratio = 3.5f}).ok());
  ASSERT_TRUE(add({.id = 4, .outputs = {pay()}}, {}, {.size = 800, .actions = 2, .unpaid = 2, .ratio = NAN}).ok());
  EXPECT_EQ(gauge("dravo.mempool.size.weighted", {{"bk", "1"}}), 100);
  EXPECT_EQ(gauge("dravo.mempool.size.weighted", {{"bk", "< 1"}}), 1000);
  EXPECT_EQ(gauge("dravo.mempool.size.weighted", {{"bk", "> 3"}}), 400);
  // Buckets do not overlap: ratio 3.5 counts under "> 3" and not again here.
  EXPECT_EQ(gauge("dravo.mempool.size.weighted", {{"bk", "> 2"}}), 0);
  // Ratio exactly 1 counts no unpaid actions; a ratio that is not a number falls into "< 1".
  EXPECT_EQ(gauge("dravo.mempool.actions.unpaid", {{"bk", "< 0.4"}}), 3);
  EXPECT_EQ(gauge("dravo.mempool.actions.unpaid", {{"bk", "< 1"}}), 2);
  // Paid actions are the logical ones less the unpaid: 4 - 1, 5 - 3, 2 - 0 and 2 - 2.
  EXPECT_EQ(gauge("dravo.mempool.actions.paid"), 3 + 2 + 2 + 0);
  EXPECT_EQ(gauge("dravo.mempool.size.transactions"), 4);
  EXPECT_EQ(gauge("dravo.mempool.size.bytes"), 1500);
  EXPECT_EQ(gauge("dravo.mempool.cost.bytes"), 40'000);

  // Removal takes exactly the member's share out again.
  set.verified_set_remove_with_dependents(hash_of(2));
  EXPECT_EQ(gauge("dravo.mempool.actions.unpaid", {{"bk", "< 0.4"}}), 0);
  EXPECT_EQ(gauge("dravo.mempool.size.weighted", {{"bk", "< 1"}}), 800);
  EXPECT_EQ(gauge("dravo.mempool.actions.paid"), 3 + 2 + 0);
  EXPECT_EQ(gauge("dravo.mempool.size.transactions"), 3);

  set.clear_all();
  for (const char* name : {"dravo.mempool.actions.paid", "dravo.mempool.size.transactions", "dravo.mempool.size.bytes",
                           "dravo.mempool.cost.bytes"})
    EXPECT_EQ(gauge(name), 0) << name;
  // A bucket that held nothing must be published as 0 too, since an unset gauge would read -1.
  for (const char* bk : {"< 1", "1", "> 1", "> 2", "> 3"}) EXPECT_EQ(gauge("dravo.mempool.size.weighted", {{"bk", bk}}), 0);
  for (const char* bk : {"< 0.2", "< 0.4", "< 0.6", "< 0.8", "< 1"})
    EXPECT_EQ(gauge("dravo.mempool.actions.unpaid", {{"bk", bk}}), 0);
}

TEST_F(SetFixture, AdmissionWakesOutputWaitersAndRecordsTime) {
  // The waiter queues for the second output before its transaction exists. Admission hands it that
  // output, worth 7 and not 5, and takes it off the pending list.
  auto waiter = pending.queue(op(1, 1));
  ASSERT_TRUE(add({.id = 1, .outputs = {pay(5), pay(7)}}).ok());
  auto got = waiter.try_take();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->ok());
  EXPECT_EQ((*got)->value.value(), 7);
  EXPECT_EQ(pending.size(), 0u);
  const auto* m = set.find(hash_of(1));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->time_added, std::optional<std::chrono::system_clock::time_point>(clock->wall_now()));
  EXPECT_EQ(m->height, std::optional<std::uint32_t>(10));
}

}  // namespace

// The nullifier tests read the action's nullifier back first, so a non-canonical one panics even
// against an empty set; the any-of walk takes Tesmara actions before Harvenel ones and each pool's own set.
TEST(MempoolNullifierSets, ActionNullifiersAgainstEachPoolsSet) {
  const auto t = make_tx(TxPlan{.id = 1, .tesmara = {nf(1), nf(2)}, .harvenel = {nf(3)}});
  const auto& tesmara_actions = t->data().tesmara_bundle->actions();
  const auto& harvenel_actions = t->data().harvenel_bundle->actions();
  const NullifierSet empty, holds_2 = {nf(2)}, holds_3 = {nf(3)};
  EXPECT_FALSE(tesmara_nullifier_in_set(empty, tesmara_actions[1]));
  EXPECT_TRUE(tesmara_nullifier_in_set(holds_2, tesmara_actions[1]));
  EXPECT_FALSE(tesmara_nullifier_in_set(holds_2, tesmara_actions[0]));
  EXPECT_TRUE(harvenel_nullifier_in_set(holds_3, harvenel_actions[0]));

  EXPECT_FALSE(action_nullifier_in_sets(*t, empty, empty));
  // The first set is for Tesmara, the second for Harvenel; swapping them loses the match, as the
  // last of these checks shows.
  EXPECT_TRUE(action_nullifier_in_sets(*t, holds_2, empty));
  EXPECT_TRUE(action_nullifier_in_sets(*t, empty, holds_3));
  // A nullifier of the other pool is no conflict.
  EXPECT_FALSE(action_nullifier_in_sets(*t, holds_3, holds_2));

  tx::Action bad;
  bad.nf.fill(0xFF);  // above the field's modulus
  // Turns a panic into its message so that the two texts can be compared. Other exceptions pass
  // through and fail the test, and a call that returns yields a marker that equals neither text.
  auto panic_of = [](auto&& call) -> std::string {
    try {
      (void)call();
    } catch (const platform::Panic& p) {
      return p.message();
    }
    return "<no panic>";
  };
  EXPECT_EQ(panic_of([&] { return tesmara_nullifier_in_set(empty, bad); }), "tesmara nullifier from valid transaction");
  EXPECT_EQ(panic_of([&] { return harvenel_nullifier_in_set(empty, bad); }), "harvenel nullifier from valid transaction");
}

// A query matches only an entry of its own kind: a legacy id never finds a witnessed entry, nor the reverse,
// and a witnessed id must match in its authorizing digest too.
TEST(MempoolUnminedIds, VerifiedTransactionByUnminedId) {
  tx::Bytes32 digest{};
  digest[0] = 7;
  // The map is keyed by the transaction hash alone, so a hit there does not settle the query: kind
  // and digest have to be compared with the stored entry as well.
  std::unordered_map<TxHash, VerifiedMempoolTx, TxHashHasher> held;
  held.emplace(hash_of(1), verified(TxPlan{.id = 1}));
  held.emplace(hash_of(2), verified(TxPlan{.id = 2, .auth_digest = digest}));

  auto legacy = [](std::uint32_t n) {
    UnminedTxKey k;
    k.kind = UnminedTxKey::Kind::Legacy;
    k.id = hash_of(n);
    return k;
  };
  auto witnessed = [](std::uint32_t n, tx::Bytes32 d) {
    UnminedTxKey k;
    k.kind = UnminedTxKey::Kind::Witnessed;
    k.id = hash_of(n);
    k.auth_digest.bytes = d;
    return k;
  };
  tx::Bytes32 other = digest;
  other[1] = 1;
  struct Case {
    const char* name;
    UnminedTxKey id;
    std::optional<std::uint32_t> found;
  };
  const Case cases[] = {
      {"legacy held", legacy(1), 1u},
      {"witnessed held", witnessed(2, digest), 2u},
      {"not held", legacy(3), std::nullopt},
      {"witnessed, other digest", witnessed(2, other), std::nullopt},
      {"legacy query, witnessed entry", legacy(2), std::nullopt},
      {"witnessed query, legacy entry", witnessed(1, {}), std::nullopt},
  };
  for (const auto& c : cases) {
    const tx::UnminedTx* got = verified_transaction_by_unmined_id(held, c.id);
    // Stops at a wrong hit or miss; past this check a non-null got means that c.found has a value,
    // so it can be dereferenced.
    ASSERT_EQ(got != nullptr, c.found.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->transaction->hash(), hash_of(*c.found)) << c.name;
    }
  }
}
