// The verification cache: hits, misses, first-in-first-out eviction and its counters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "norla_consensus/cache/verification_cache.hpp"

using namespace norla_consensus::cache;
namespace m = platform::metrics;

namespace {

// The error type given to the cache template. Tests look at whether an answer passed, not at this
// text.
struct Fail {
  std::string text;
};
using CheckAnswer = VerificationCache<int, Fail>::Answer;

// A verifier that counts its calls and fails requests below zero.
struct Counting {
  // Held by shared pointer because the verifier lambda keeps its own copy. The cache and the test
  // then count on one integer, and the lambda stays valid even if the cache outlives this object.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  VerificationCache<int, Fail> wrap(std::size_t capacity, const std::string& label) const {
    auto c = calls;
    return VerificationCache<int, Fail>(
        [c](int r) {
          // Counts before looking at the sign, so failed verifications add to the total as well as
          // passing ones.
          ++*c;
          if (r < 0) return CheckAnswer::ready(platform::err(Fail{"bad"}));
          return CheckAnswer::ready(platform::Status<Fail>{});
        },
        capacity, label);
  }
};

// Sets only the first byte, so b(1) and b(2) differ in one place and equal arguments give equal
// values.
Bytes32 b(std::uint8_t v) {
  Bytes32 x{};
  x[0] = v;
  return x;
}

// Reads a counter under one verifier label, taking a counter that has no value as 0. The labels
// keep the tests apart: each test that checks exact totals uses a label of its own, so its counts
// start from nothing.
std::uint64_t counter(const char* name, const std::string& label) {
  return m::counter_value(name, {{"verifier", label}}).value_or(0);
}

}  // namespace

TEST(CacheVerification, KeyEqualityFollowsTheForm) {
  EXPECT_EQ(VerificationCacheKey::proof(b(1), 2, b(3)), VerificationCacheKey::proof(b(1), 2, b(3)));
  EXPECT_NE(VerificationCacheKey::proof(b(1), 2, b(3)), VerificationCacheKey::proof(b(1), 3, b(3)));
  // The second value counts only under selector 1.
  auto one = VerificationCacheKey::proof(b(1), 2, b(3));
  // A copy keeps the form made by proof(), so writing to its second value must leave the two keys
  // equal. proof2() keys do compare that value, as the next check shows.
  auto other = one;
  other.second = b(9);
  EXPECT_EQ(one, other);
  EXPECT_NE(VerificationCacheKey::proof2(b(1), 2, b(3), b(4)), VerificationCacheKey::proof2(b(1), 2, b(3), b(5)));
  EXPECT_NE(VerificationCacheKey::proof(b(1), 2, b(3)), VerificationCacheKey::script(0, b(1)));
  EXPECT_NE(VerificationCacheKey::script(0, b(1)), VerificationCacheKey::script(1, b(1)));
  VerificationCacheKeyHasher h;
  // Equal keys must hash alike or a lookup would miss them. Nothing is asserted about unequal
  // keys, since a hash may collide.
  EXPECT_EQ(h(VerificationCacheKey::script(4, b(1))), h(VerificationCacheKey::script(4, b(1))));
}

TEST(CacheVerification, HitsSkipTheVerifierAndFailuresAreNotRemembered) {
  const std::string label = "test_hits";
  Counting v;
  auto cache = v.wrap(10, label);
  const auto key = VerificationCacheKey::script(0, b(7));

  EXPECT_TRUE(cache.call({key, 1}).get().ok());  // miss, verified, remembered
  EXPECT_TRUE(cache.call({key, 1}).get().ok());  // hit
  EXPECT_EQ(*v.calls, 1);
  EXPECT_EQ(counter("norla.consensus.cache.hit", label), 1u);
  EXPECT_EQ(counter("norla.consensus.cache.miss", label), 1u);
  EXPECT_EQ(counter("norla.consensus.cache.insert", label), 1u);

  // No key: verified every time, a miss every time.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(cache.call({std::nullopt, 1}).get().ok());
  // One call from the keyed requests plus three from the requests without a key. The miss counter
  // reaches 4 the same way, 1 + 3.
  EXPECT_EQ(*v.calls, 4);
  EXPECT_EQ(counter("norla.consensus.cache.miss", label), 4u);

  // A failure leaves the cache and its counters unchanged.
  const auto bad = VerificationCacheKey::script(1, b(7));
  EXPECT_FALSE(cache.call({bad, -1}).get().ok());
  EXPECT_FALSE(cache.call({bad, -1}).get().ok());
  // Both failing requests were verified, 4 + 2 = 6. Had the first failure been remembered, the
  // count would have stopped at 5.
  EXPECT_EQ(*v.calls, 6);
  EXPECT_EQ(cache.state()->size(), 1u);
  EXPECT_EQ(counter("norla.consensus.cache.insert", label), 1u);
  EXPECT_EQ(m::gauge_value("norla.consensus.cache.size", {{"verifier", label}}), 1.0);

  // A key another request already inserted changes no counter.
  cache.state()->insert(key);
  EXPECT_EQ(counter("norla.consensus.cache.insert", label), 1u);
}

// An answer the verifier gives at once is remembered at once and can be read without waiting; one given
// later is remembered before its reader sees it. Either way only a pass is remembered.
TEST(CacheVerification, AnswersGivenAtOnceAreRememberedAtOnce) {
  struct Case {
    bool at_once;
    bool passes;
  };
  // Covers both timings with both outcomes. The index of the case goes into the label, so each
  // cache reports under its own name.
  const std::vector<Case> cases{{true, true}, {true, false}, {false, true}, {false, false}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case c = cases[i];
    const auto answer_of = [&] {
      return c.passes ? platform::Status<Fail>{} : platform::Status<Fail>(platform::err(Fail{"bad"}));
    };
    // Declared before the cache because the verifier lambda captures it by reference, and so it is
    // destroyed after the cache.
    batch_control::Promise<platform::Status<Fail>> later(nullptr);
    VerificationCache<int, Fail> cache(
        [&](int) {
          if (!c.at_once) return later.future();
          return CheckAnswer::ready(answer_of());
        },
        10, "test_at_once_" + std::to_string(i));
    const auto key = VerificationCacheKey::script(0, b(3));
    auto answer = cache.call({key, 1});
    EXPECT_EQ(answer.is_ready(), c.at_once) << i;
    // Checked before the promise is set: a pending answer must not have put its key in the cache
    // yet, even when it will pass.
    EXPECT_EQ(cache.state()->contains(key), c.at_once && c.passes) << i;
    if (!c.at_once) later.set(answer_of());
    // This read has to come before the last check. For a pending answer, the key is only promised
    // to be in the cache once the reader has the result.
    EXPECT_EQ(answer.get().ok(), c.passes) << i;
    EXPECT_EQ(cache.state()->contains(key), c.passes) << i;
  }
}

TEST(CacheVerification, EvictsOldestFirstEvenWhenItWasHit) {
  const std::string label = "test_evict";
  Counting v;
  auto cache = v.wrap(kDefaultCapacity, label);
  const auto first = VerificationCacheKey::script(0, b(1));
  EXPECT_TRUE(cache.call({first, 1}).get().ok());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(cache.call({first, 1}).get().ok());  // hits do not refresh it
  // Starts at 1 because the first key already holds number 0. With capacity 20000 this adds 19999
  // keys and fills the cache exactly, without evicting. Inserting into the state directly bypasses
  // the verifier.
  for (std::uint64_t i = 1; i < kDefaultCapacity; ++i) cache.state()->insert(VerificationCacheKey::script(i, b(1)));
  EXPECT_EQ(cache.state()->size(), kDefaultCapacity);
  EXPECT_EQ(counter("norla.consensus.cache.evict", label), 0u);

  cache.state()->insert(VerificationCacheKey::script(kDefaultCapacity, b(1)));  // the 20001st key
  EXPECT_EQ(counter("norla.consensus.cache.evict", label), 1u);
  EXPECT_EQ(m::gauge_value("norla.consensus.cache.size", {{"verifier", label}}), double(kDefaultCapacity));
  EXPECT_FALSE(cache.state()->contains(first));
  // Key 1 is now the oldest. Finding it shows that the extra insert pushed out one entry and no
  // more.
  EXPECT_TRUE(cache.state()->contains(VerificationCacheKey::script(1, b(1))));
}

// After a clear nothing hits, and the emptied ring fills and evicts in order again from its start.
TEST(CacheVerification, ClearForgetsEveryKeyAndTheRingRefillsInOrder) {
  const std::string label = "test_clear";
  Counting v;
  auto cache = v.wrap(3, label);
  const auto k = [](std::uint64_t i) { return VerificationCacheKey::script(i, b(5)); };
  for (std::uint64_t i = 0; i < 5; ++i) cache.state()->insert(k(i));  // wrapped round once: 2, 3, 4 held
  cache.state()->clear();
  EXPECT_EQ(cache.state()->size(), 0u);
  EXPECT_EQ(m::gauge_value("norla.consensus.cache.size", {{"verifier", label}}), 0.0);
  // Key 3 was held just before the clear, so a leftover entry would answer this request and leave
  // the call count at 0.
  EXPECT_TRUE(cache.call({k(3), 1}).get().ok());
  EXPECT_EQ(*v.calls, 1);  // verified again, not answered from the cache

  for (std::uint64_t i = 10; i < 12; ++i) cache.state()->insert(k(i));  // 3, 10, 11
  cache.state()->insert(k(12));                                          // evicts 3, the oldest since the clear
  EXPECT_FALSE(cache.state()->contains(k(3)));
  for (std::uint64_t i = 10; i < 13; ++i) EXPECT_TRUE(cache.state()->contains(k(i))) << i;
  EXPECT_EQ(cache.state()->size(), 3u);
}

// A copy made before the first request still sees what the original remembers, so two requests
// cost one verification.
TEST(CacheVerification, CopiesShareOneCache) {
  Counting v;
  auto a = v.wrap(4, "test_share");
  auto copy = a;
  const auto key = VerificationCacheKey::proof(b(2), 0, b(2));
  EXPECT_TRUE(a.call({key, 1}).get().ok());
  EXPECT_TRUE(copy.call({key, 1}).get().ok());
  EXPECT_EQ(*v.calls, 1);
}

#include "fake_services.hpp"
#include "norla_consensus/cache/caches.hpp"

TEST(CacheVerification, ScriptChecksAreCachedOnlyWhenTheyPass) {
  using namespace consensus_test;
  // Builds a transaction with one input, whose spent output carries the given lock script. The tag
  // sets the spent transaction id, which keeps the passing and failing transactions distinct.
  auto make_prepared = [](std::vector<std::uint8_t> lock, std::uint8_t tag) {
    TxPlan s;
    s.spends = {{txid(tag), 0}};
    auto t = make_tx(s);
    norla_chain::transparent::Output spent = utxo(5000).output;
    spent.lock_script.bytes = std::move(lock);
    auto outputs = std::make_shared<const std::vector<norla_chain::transparent::Output>>(
        std::vector<norla_chain::transparent::Output>{spent});
    return norla_script::CachedScriptTransaction::create(t, norla_chain::parameters::NetworkUpgrade::Nu6_3, outputs)
        .value();
  };
  const auto passing = make_prepared({0x51}, 40);  // OP_TRUE: any unlock script of pushes satisfies it
  const auto failing = make_prepared({0x00}, 41);  // OP_FALSE
  // Without a key each request would be verified as a miss, and the hit counted below could not
  // happen.
  ASSERT_TRUE(passing->cache_key());
  // This label is not private to the test, so the checks compare against the value at the start
  // instead of an absolute count.
  const auto hits = counter("norla.consensus.cache.hit", "transparent_script");
  EXPECT_TRUE(cached_script_check(passing, 0).get().ok());
  EXPECT_TRUE(cached_script_check(passing, 0).get().ok());
  EXPECT_EQ(counter("norla.consensus.cache.hit", "transparent_script"), hits + 1);
  for (int i = 0; i < 2; ++i) {
    auto r = cached_script_check(failing, 0).get();
    ASSERT_FALSE(r.ok());
    // The error arrives in a box, so the cast is asserted to be non-null before the next check
    // reads through it.
    ASSERT_NE(r.error().downcast<norla_consensus::TransactionError>(), nullptr);
    EXPECT_EQ(r.error().downcast<norla_consensus::TransactionError>()->kind,
              norla_consensus::TransactionError::Kind::Script);
  }
  // The second failing check did not raise the hit count, so it was not answered from the cache.
  EXPECT_EQ(counter("norla.consensus.cache.hit", "transparent_script"), hits + 1);
}
