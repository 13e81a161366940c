/*
 * Measures the persistent hash and ordered maps on bulk inserts, on lookups for the hash map, and
 * on the copy-then-edit pattern that structure sharing is meant to make cheap. A standard
 * unordered map gives a baseline for bulk inserts, and a full merge walk gives one for the ordered
 * map's diff. Inputs are deterministic, so runs are comparable. Where a benchmark needs a filled
 * map, it is built before the timed loop.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <unordered_map>

#include "platform/persistent_hash_map.hpp"
#include "platform/persistent_ordered_map.hpp"

namespace {

using Key = std::array<std::uint8_t, 32>;

// The fixed generator seed gives the same keys for the same n on each run. Each byte takes the low
// eight bits of a fresh draw.
std::vector<Key> keys(std::size_t n) {
  std::mt19937_64 rng(1);
  std::vector<Key> out(n);
  for (auto& k : out)
    for (auto& b : k) b = static_cast<std::uint8_t>(rng());
  return out;
}

void BM_persistent_hash_insert(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The map is created and destroyed inside the loop, so the reported time covers allocation and
    // release of its nodes as well as the inserts.
    platform::PersistentHashMap<Key, std::uint64_t> m;
    for (std::size_t i = 0; i < ks.size(); ++i) m.insert(ks[i], i);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ks.size()));
}
BENCHMARK(BM_persistent_hash_insert)->Arg(10000);

void BM_persistent_hash_find(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  platform::PersistentHashMap<Key, std::uint64_t> m;
  for (std::size_t i = 0; i < ks.size(); ++i) m.insert(ks[i], i);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.find(ks[i]));
    // Cycles through the keys without a division in the timed path; every lookup is for a key that
    // is present.
    if (++i == ks.size()) i = 0;
  }
}
BENCHMARK(BM_persistent_hash_find)->Arg(10000)->Arg(1000000);

// A copy followed by one change: what a forked chain pays for its first edit.
void BM_persistent_hash_copy_and_insert(benchmark::State& state) {
  const auto ks = keys(100000);
  platform::PersistentHashMap<Key, std::uint64_t> m;
  // The last key is held back so that the timed insert adds an entry rather than replacing one.
  for (std::size_t i = 0; i + 1 < ks.size(); ++i) m.insert(ks[i], i);
  for (auto _ : state) {
    // The copy shares the root with m, so the insert must duplicate the nodes on its path.
    // Dropping the copy leaves m as it was, and each iteration starts from the same state.
    auto copy = m;
    copy.insert(ks.back(), 1);
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_persistent_hash_copy_and_insert);

void BM_std_unordered_map_insert(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  struct H {
    // The keys are already random, so their first eight bytes serve as the hash, and the baseline
    // spends almost nothing on hashing.
    std::size_t operator()(const Key& k) const {
      std::uint64_t v;
      std::memcpy(&v, k.data(), 8);
      return v;
    }
  };
  for (auto _ : state) {
    std::unordered_map<Key, std::uint64_t, H> m;
    for (std::size_t i = 0; i < ks.size(); ++i) m.emplace(ks[i], i);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ks.size()));
}
BENCHMARK(BM_std_unordered_map_insert)->Arg(10000);

void BM_persistent_ordered_insert(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  for (auto _ : state) {
    platform::PersistentOrderedMap<std::uint32_t, std::uint64_t> m;
    // Multiplying by an odd constant modulo 2^32 keeps the keys distinct but scatters their order:
    // 1 maps to 2654435761 and 2 to 1013904226.
    for (std::int64_t i = 0; i < n; ++i) m.insert(static_cast<std::uint32_t>(i * 2654435761u), static_cast<std::uint64_t>(i));
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_persistent_ordered_insert)->Arg(10000);

void BM_persistent_ordered_copy_and_insert(benchmark::State& state) {
  platform::PersistentOrderedMap<std::uint32_t, std::uint64_t> m;
  for (std::uint32_t i = 0; i < 100000; ++i) m.insert(i, i);
  for (auto _ : state) {
    auto copy = m;
    // 100000 is one past the largest key, so this is a new entry at the upper end.
    copy.insert(100000, 1);
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_persistent_ordered_copy_and_insert);

// The difference of a large map and a copy with a few edits, as a wallet's sweep of the chain's unspent set
// sees it after one block: the diff walk against a merge walk over every entry.
void BM_persistent_ordered_diff(benchmark::State& state) {
  using M = platform::PersistentOrderedMap<std::uint32_t, std::uint64_t>;
  M before;
  for (std::uint32_t i = 0; i < 100000; ++i) before.insert(i * 2654435761u, i);
  M after = before;
  // The edits are at multiples of 7919. The first re-inserts key 0 with the value 0 it already
  // has, so it changes no content.
  for (std::uint32_t i = 0; i < 8; ++i) after.insert(i * 7919u, i);
  for (auto _ : state) {
    std::size_t seen = 0;
    M::diff(
        before, after, [&](const auto&) { ++seen; }, [&](const auto&) { ++seen; },
        [&](const auto& a, const auto& b) { seen += a.second != b.second; });
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_persistent_ordered_diff);

void BM_persistent_ordered_merge_walk(benchmark::State& state) {
  using M = platform::PersistentOrderedMap<std::uint32_t, std::uint64_t>;
  M before;
  for (std::uint32_t i = 0; i < 100000; ++i) before.insert(i * 2654435761u, i);
  M after = before;
  for (std::uint32_t i = 0; i < 8; ++i) after.insert(i * 7919u, i);
  for (auto _ : state) {
    std::size_t seen = 0;
    auto i = before.begin(), j = after.begin();
    // Visits all entries of both maps however few differ, on the same data as the diff benchmark.
    while (i != before.end() || j != after.end()) {
      // The end checks come before each dereference, since either iterator may finish first. A
      // smaller key on one side is missing from the other.
      if (j == after.end() || (i != before.end() && i->first < j->first)) {
        ++seen;
        ++i;
      } else if (i == before.end() || j->first < i->first) {
        ++seen;
        ++j;
      } else {
        seen += i->second != j->second;
        ++i;
        ++j;
      }
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_persistent_ordered_merge_walk);

}  // namespace
