#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <unordered_map>

#include "platform/persistent_hash_map.hpp"
#include "platform/persistent_ordered_map.hpp"

namespace {

using Key = std::array<std::uint8_t, 32>;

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
    if (++i == ks.size()) i = 0;
  }
}
BENCHMARK(BM_persistent_hash_find)->Arg(10000)->Arg(1000000);

// A copy followed by one change: what a forked chain pays for its first edit.
void BM_persistent_hash_copy_and_insert(benchmark::State& state) {
  const auto ks = keys(100000);
  platform::PersistentHashMap<Key, std::uint64_t> m;
  for (std::size_t i = 0; i + 1 < ks.size(); ++i) m.insert(ks[i], i);
  for (auto _ : state) {
    auto copy = m;
    copy.insert(ks.back(), 1);
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_persistent_hash_copy_and_insert);

void BM_std_unordered_map_insert(benchmark::State& state) {
  const auto ks = keys(static_cast<std::size_t>(state.range(0)));
  struct H {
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
    copy.insert(100000, 1);
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_persistent_ordered_copy_and_insert);

}  // namespace
