#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "platform/persistent_hash_map.hpp"
#include "platform/persistent_ordered_map.hpp"

namespace {

using platform::PersistentHashMap;
using platform::PersistentOrderedMap;

std::uint64_t test_seed() {
  std::uint64_t seed = std::random_device{}();
  if (const char* s = std::getenv("PERSISTENT_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::printf("PERSISTENT_SEED=%llu\n", static_cast<unsigned long long>(seed));
  return seed;
}

// Few distinct hashes: forces deep paths and collision nodes.
struct CollidingHasher {
  std::uint64_t operator()(std::uint32_t k) const { return (k % 7) * 0x0101010101010101ULL; }
};

template <class Map, class Ref>
void expect_same(const Map& m, const Ref& ref) {
  ASSERT_EQ(m.size(), ref.size());
  std::size_t seen = 0;
  for (const auto& e : m) {
    auto it = ref.find(e.first);
    ASSERT_NE(it, ref.end());
    ASSERT_EQ(it->second, e.second);
    ++seen;
  }
  ASSERT_EQ(seen, ref.size());
  for (const auto& [k, v] : ref) {
    const auto* got = m.find(k);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(*got, v);
  }
}

// Random inserts, replacements and erasures against the standard container, with snapshots taken
// along the way that must keep their content while later versions change.
template <class Map, class Ref>
void differential(std::uint64_t seed, std::uint32_t key_space, int steps) {
  std::mt19937_64 rng(seed);
  Map m;
  Ref ref;
  std::vector<std::pair<Map, Ref>> snapshots;
  for (int i = 0; i < steps; ++i) {
    const std::uint32_t k = static_cast<std::uint32_t>(rng() % key_space);
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const std::uint64_t v = rng();
        const bool added = m.insert(k, v);
        ASSERT_EQ(added, ref.find(k) == ref.end());
        ref[k] = v;
        break;
      }
      case 4:
      case 5:
      case 6: {
        auto got = m.erase(k);
        auto it = ref.find(k);
        ASSERT_EQ(got.has_value(), it != ref.end());
        if (got) {
          ASSERT_EQ(*got, it->second);
          ref.erase(it);
        }
        break;
      }
      case 7: {
        const auto* got = m.find(k);
        ASSERT_EQ(got != nullptr, ref.count(k) == 1);
        break;
      }
      case 8:
        if (snapshots.size() < 24) snapshots.emplace_back(m, ref);
        break;
      case 9:
        if (!snapshots.empty()) {
          // Continue from an older version: the current one must stay intact too.
          auto older = snapshots[rng() % snapshots.size()];
          snapshots.emplace_back(m, ref);
          m = older.first;
          ref = older.second;
        }
        break;
    }
    ASSERT_EQ(m.size(), ref.size());
  }
  expect_same(m, ref);
  for (const auto& [sm, sr] : snapshots) expect_same(sm, sr);
}

TEST(PersistentHashMap, MatchesUnorderedMap) {
  const auto seed = test_seed();
  using M = PersistentHashMap<std::uint32_t, std::uint64_t>;
  using R = std::unordered_map<std::uint32_t, std::uint64_t>;
  differential<M, R>(seed, 64, 4000);
  differential<M, R>(seed + 1, 5000, 20000);
}

TEST(PersistentHashMap, MatchesUnorderedMapWithCollidingHashes) {
  const auto seed = test_seed();
  using M = PersistentHashMap<std::uint32_t, std::uint64_t, CollidingHasher>;
  using R = std::unordered_map<std::uint32_t, std::uint64_t>;
  differential<M, R>(seed, 200, 6000);
}

TEST(PersistentOrderedMap, MatchesMapIncludingOrder) {
  const auto seed = test_seed();
  using M = PersistentOrderedMap<std::uint32_t, std::uint64_t>;
  using R = std::map<std::uint32_t, std::uint64_t>;
  differential<M, R>(seed, 64, 4000);
  differential<M, R>(seed + 1, 5000, 20000);
  // Order, bounds and ends.
  std::mt19937_64 rng(seed);
  M m;
  R ref;
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t k = static_cast<std::uint32_t>(rng() % 3000);
    m.insert(k, i);
    ref[k] = i;
  }
  auto it = m.begin();
  for (const auto& [k, v] : ref) {
    ASSERT_EQ(it->first, k);
    ASSERT_EQ(it->second, v);
    ++it;
  }
  EXPECT_EQ(it, m.end());
  EXPECT_EQ(m.first()->first, ref.begin()->first);
  EXPECT_EQ(m.last()->first, ref.rbegin()->first);
  for (std::uint32_t probe : {0u, 1u, 1500u, 2999u, 3000u, 5000u}) {
    auto lb = m.lower_bound(probe);
    auto rlb = ref.lower_bound(probe);
    if (rlb == ref.end()) EXPECT_EQ(lb, m.end());
    else EXPECT_EQ(lb->first, rlb->first);
    auto ub = m.upper_bound(probe);
    auto rub = ref.upper_bound(probe);
    if (rub == ref.end()) EXPECT_EQ(ub, m.end());
    else EXPECT_EQ(ub->first, rub->first);
  }
}

// Both directions of the iterator, the floor and the bounds against the standard map, on every size from an
// empty tree to a few rotations deep, and on a large random one.
TEST(PersistentOrderedMap, WalksBothWaysAndFindsFloors) {
  using M = PersistentOrderedMap<std::uint32_t, std::uint64_t>;
  using R = std::map<std::uint32_t, std::uint64_t>;
  auto check = [](const M& m, const R& ref, std::uint32_t probe_top) {
    ASSERT_TRUE(std::equal(m.rbegin(), m.rend(), ref.rbegin(), ref.rend(),
                           [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
    // Backwards from the end by decrement, then forwards again from the first entry.
    auto it = m.end();
    for (auto r = ref.rbegin(); r != ref.rend(); ++r) {
      --it;
      ASSERT_EQ(it->first, r->first);
    }
    ASSERT_EQ(it, m.begin());
    for (const auto& [k, v] : ref) {
      ASSERT_EQ(it->first, k);
      ++it;
    }
    ASSERT_EQ(it, m.end());
    for (std::uint32_t probe = 0; probe <= probe_top; ++probe) {
      const auto ub = ref.upper_bound(probe);
      const auto* floor = m.floor(probe);
      if (ub == ref.begin()) {
        ASSERT_EQ(floor, nullptr) << probe;
        ASSERT_EQ(m.upper_bound(probe), m.begin()) << probe;
      } else {
        ASSERT_NE(floor, nullptr) << probe;
        ASSERT_EQ(floor->first, std::prev(ub)->first) << probe;
        ASSERT_EQ(std::prev(m.upper_bound(probe))->first, std::prev(ub)->first) << probe;
      }
      const auto lb = ref.lower_bound(probe);
      if (lb != ref.begin()) {
        ASSERT_EQ(std::prev(m.lower_bound(probe))->first, std::prev(lb)->first) << probe;
      }
    }
  };
  M m;
  R ref;
  check(m, ref, 3);
  for (std::uint32_t k = 0; k < 40; ++k) {  // odd keys ascending: probes fall on keys and between them
    m.insert(2 * k + 1, k);
    ref[2 * k + 1] = k;
    check(m, ref, 2 * k + 3);
  }
  const auto seed = test_seed();
  std::mt19937_64 rng(seed);
  M big;
  R big_ref;
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t k = static_cast<std::uint32_t>(rng() % 5000);
    if (rng() % 3 == 0) {
      (void)big.erase(k);
      big_ref.erase(k);
    } else {
      big.insert(k, i);
      big_ref[k] = static_cast<std::uint64_t>(i);
    }
  }
  check(big, big_ref, 5001);
}

TEST(PersistentOrderedMap, EqualityAtAndClear) {
  using M = PersistentOrderedMap<std::uint32_t, std::uint64_t>;
  M a, b;
  for (std::uint32_t k = 0; k < 100; ++k) a.insert(k, k * 3);
  for (std::uint32_t k = 100; k-- > 0;) b.insert(k, k * 3);  // the other order: another tree shape
  EXPECT_EQ(a, b);
  M copy = a;
  EXPECT_TRUE(copy.shares_root_with(a));
  copy.insert(50, 0);
  EXPECT_NE(copy, a);
  EXPECT_EQ(a.at(50), 150u);
  EXPECT_EQ(copy.at(50), 0u);
  EXPECT_THROW((void)a.at(100), std::out_of_range);
  (void)copy.erase(50);
  EXPECT_NE(copy, a);  // one key fewer
  copy.clear();
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.begin(), copy.end());
  EXPECT_EQ(copy.first(), nullptr);
  EXPECT_EQ(a.size(), 100u);  // a cleared copy leaves the nodes it shared alone
  EXPECT_EQ(a.at(99), 297u);
}

// The difference walk against a plain merge of the two maps' entries: after edits of a copy (the maps share
// most nodes), between maps built apart (they share none), and from or to an empty map. Keys both maps
// hold with equal values may be reported as `both` only outside shared subtrees, so the walk visits few of
// them after a few edits.
TEST(PersistentOrderedMap, DiffFindsEveryDifferenceAndSkipsSharedSubtrees) {
  using M = PersistentOrderedMap<std::uint32_t, std::uint64_t>;
  struct Walk {
    std::vector<std::uint32_t> removed, added, changed;
    std::size_t both = 0;
  };
  auto walk = [](const M& before, const M& after) {
    Walk w;
    M::diff(
        before, after, [&](const auto& e) { w.removed.push_back(e.first); },
        [&](const auto& e) { w.added.push_back(e.first); },
        [&](const auto& o, const auto& n) {
          ++w.both;
          if (o.second != n.second) w.changed.push_back(n.first);
        });
    return w;
  };
  auto merge = [](const M& before, const M& after) {
    Walk w;
    auto i = before.begin(), j = after.begin();
    while (i != before.end() || j != after.end()) {
      if (j == after.end() || (i != before.end() && i->first < j->first)) {
        w.removed.push_back((i++)->first);
      } else if (i == before.end() || j->first < i->first) {
        w.added.push_back((j++)->first);
      } else {
        if (i->second != j->second) w.changed.push_back(j->first);
        ++i;
        ++j;
      }
    }
    return w;
  };
  auto expect_same_walk = [&](const M& before, const M& after) {
    const Walk got = walk(before, after), want = merge(before, after);
    EXPECT_EQ(got.removed, want.removed);
    EXPECT_EQ(got.added, want.added);
    EXPECT_EQ(got.changed, want.changed);
    return got;
  };

  std::mt19937_64 rng(test_seed());
  for (std::uint32_t size : {0u, 1u, 7u, 100u, 5000u}) {
    M base;
    while (base.size() < size) base.insert(static_cast<std::uint32_t>(rng() % (4 * size + 8)), rng() % 4);
    for (int edits : {0, 1, 3, 40, 2000}) {
      M after = base;
      for (int e = 0; e < edits; ++e) {
        const std::uint32_t k = static_cast<std::uint32_t>(rng() % (4 * size + 8));
        if (rng() % 3 == 0) {
          (void)after.erase(k);
        } else {
          after.insert(k, rng() % 4);  // a replaced value may stay the same
        }
      }
      SCOPED_TRACE(testing::Message() << "size " << size << ", edits " << edits);
      const Walk forward = expect_same_walk(base, after);
      expect_same_walk(after, base);
      if (size == 5000 && edits <= 3) {
        EXPECT_LT(forward.both, 200u) << "shared subtrees were opened";
      }
    }
    // Built apart: the same entries in another tree shape, and nothing shared.
    M apart;
    for (auto it = base.rbegin(); it != base.rend(); ++it) apart.insert(it->first, it->second);
    EXPECT_TRUE(walk(base, apart).removed.empty());
    expect_same_walk(base, apart);
    expect_same_walk(M{}, base);
    expect_same_walk(base, M{});
  }
}

TEST(PersistentHashMap, CopiesShareUntilWritten) {
  PersistentHashMap<std::array<std::uint8_t, 32>, int> a;
  std::array<std::uint8_t, 32> k{};
  for (int i = 0; i < 1000; ++i) {
    k[0] = static_cast<std::uint8_t>(i);
    k[1] = static_cast<std::uint8_t>(i >> 8);
    a.insert(k, i);
  }
  auto b = a;  // constant time: the root is shared
  EXPECT_TRUE(b.shares_root_with(a));
  EXPECT_EQ(b.hasher().key, a.hasher().key);
  EXPECT_FALSE(b.erase(std::array<std::uint8_t, 32>{0xff, 0xff, 0xff}).has_value());
  EXPECT_TRUE(b.shares_root_with(a));  // an absent key copies nothing
  k[0] = 5;
  k[1] = 0;
  EXPECT_EQ(*b.erase(k), 5);
  EXPECT_FALSE(b.shares_root_with(a));
  EXPECT_EQ(*a.find(k), 5);
  EXPECT_EQ(a.size(), 1000u);
  EXPECT_EQ(b.size(), 999u);
  // A fresh map draws its own hasher key.
  PersistentHashMap<std::array<std::uint8_t, 32>, int> c;
  EXPECT_NE(c.hasher().key, a.hasher().key);
}

TEST(PersistentHashMap, SharedNodesAcrossThreads) {
  PersistentHashMap<std::uint32_t, std::uint32_t> base;
  for (std::uint32_t i = 0; i < 20000; ++i) base.insert(i, i);
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto mine = base;  // each thread edits its own copy of shared nodes
      for (std::uint32_t i = static_cast<std::uint32_t>(t); i < 20000; i += 4) mine.erase(i);
      bool good = mine.size() == 15000;
      for (std::uint32_t i = 0; i < 20000 && good; ++i) good = (mine.contains(i) == (i % 4 != static_cast<std::uint32_t>(t)));
      ok[t] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]);
  EXPECT_EQ(base.size(), 20000u);
}

}  // namespace
