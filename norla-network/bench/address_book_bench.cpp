// Address book hot paths: feeding 10,000 peers' changes into a book, re-sorting them, and picking the next
// peer to dial from a full book.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "norla_network/address_book.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace address_book_bench {

namespace {

using namespace norla_network;
using norla_chain::DateTime32;

constexpr std::size_t kPeers = 10000;

std::vector<MetaAddrChange> gossip_changes(std::uint32_t now) {
  std::mt19937 rng(7);
  std::vector<MetaAddrChange> out;
  out.reserve(kPeers);
  for (std::size_t i = 0; i < kPeers; ++i) {
    const auto a = PeerSocketAddr::v4(10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                                      static_cast<std::uint8_t>(i), 8233);
    out.push_back(change::NewGossiped{a, PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK),
                                      DateTime32(now - rng() % 10000)});
  }
  return out;
}

std::uint32_t now32() { return DateTime32::from_datetime(norla_chain::datetime_now())->timestamp(); }

void BM_UpdateGossip10k(benchmark::State& state) {
  const auto changes = gossip_changes(now32());
  for (auto _ : state) {
    AddressBook book(PeerSocketAddr::v4(203, 0, 113, 9, 8233), norla_chain::parameters::Network::mainnet(), 1);
    for (const auto& c : changes) benchmark::DoNotOptimize(book.update(c));
    benchmark::DoNotOptimize(book.len());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPeers));
}
BENCHMARK(BM_UpdateGossip10k)->Unit(benchmark::kMillisecond);

// Every stored peer connects: each change moves its record to the front of the order.
void BM_UpdateConnectedFullBook(benchmark::State& state) {
  AddressBook book(PeerSocketAddr::v4(203, 0, 113, 9, 8233), norla_chain::parameters::Network::mainnet(), 1);
  for (const auto& c : gossip_changes(now32())) (void)book.update(c);
  const auto peers = book.peers();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = peers[i++ % peers.size()];
    benchmark::DoNotOptimize(book.update(change::UpdateConnected{
        p.addr, PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK), false, "/bench/", 170100}));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_UpdateConnectedFullBook);

void BM_SortReconnectionOrder10k(benchmark::State& state) {
  std::vector<MetaAddr> records;
  const std::uint32_t now = now32();
  std::mt19937 rng(3);
  for (const auto& c : gossip_changes(now)) {
    MetaAddr m = new_record(c, Instant{}, DateTime32(now));
    m.last_connection_state = static_cast<PeerAddrState>(rng() % 4);
    records.push_back(std::move(m));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto v = records;
    std::shuffle(v.begin(), v.end(), rng);
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), ReconnectionLess{});
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPeers));
}
BENCHMARK(BM_SortReconnectionOrder10k)->Unit(benchmark::kMillisecond);

void BM_ReadyPeerCountFullBook(benchmark::State& state) {
  AddressBook book(PeerSocketAddr::v4(203, 0, 113, 9, 8233), norla_chain::parameters::Network::mainnet(), 1);
  for (const auto& c : gossip_changes(now32())) (void)book.update(c);
  const auto now = book.clock().now();
  const auto wall = book.clock().wall_now();
  for (auto _ : state) benchmark::DoNotOptimize(book.reconnect_candidate_count(now, wall));
}
BENCHMARK(BM_ReadyPeerCountFullBook)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

}  // namespace address_book_bench
