/*
 * Times compacting a block header, restoring it, and rejecting a damaged compact form. All three
 * benchmarks share one header that is mined on first use. Each does its setup before its loop, so
 * the mining and any preparatory encoding stay out of the measured time.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "brelm_compact_header/compact_header.hpp"
#include "equihash/solver.hpp"

namespace {

using namespace brelm_compact_header;

// One mined (200, 9) header, solved once per run.
const std::vector<std::uint8_t>& header() {
  // A function-local static runs the lambda once; later calls return a reference to the same
  // bytes.
  static const std::vector<std::uint8_t> h = [] {
    std::vector<std::uint8_t> input(108);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 13 + 1);
    std::array<std::uint8_t, 32> nonce{};
    std::uint64_t counter = 0;
    // auto copies the first solution out of the temporary result, so it stays valid below; front()
    // needs at least one solution.
    const auto sol = equihash::solve_pow(input, counter, nonce).front();
    std::vector<std::uint8_t> out(kFullHeaderBytes);
    std::copy(input.begin(), input.end(), out.begin());
    std::copy(nonce.begin(), nonce.end(), out.begin() + 108);
    // The length prefix is little-endian after 0xFD: 0x05 * 256 + 0x40 = 1344. It fills bytes 140
    // to 142, so the solution starts at 143 and ends at 1487.
    out[kHeaderFieldBytes] = 0xFD;
    out[kHeaderFieldBytes + 1] = 0x40;
    out[kHeaderFieldBytes + 2] = 0x05;
    std::copy(sol.begin(), sol.end(), out.begin() + kHeaderFieldBytes + 3);
    return out;
  }();
  return h;
}

void BM_compact_header_encode(benchmark::State& state) {
  const auto& h = header();
  for (auto _ : state) {
    auto c = compact_header_encode(h);
    if (!c) state.SkipWithError("header not compacted");
    benchmark::DoNotOptimize(c);
  }
}

void BM_compact_header_decode(benchmark::State& state) {
  const auto compact = compact_header_encode(header());
  // Checked before the loop because both the size counter and the decoder dereference it.
  if (!compact) {
    state.SkipWithError("header not compacted");
    return;
  }
  state.counters["bytes"] = static_cast<double>(compact->size());
  for (auto _ : state) {
    auto full = compact_header_decode(*compact);
    if (!full) state.SkipWithError("compact header rejected");
    benchmark::DoNotOptimize(full);
  }
}

// The cheapest rejection that still pays for the leaf hashes: a corrupted choice bit.
void BM_compact_header_decode_corrupt(benchmark::State& state) {
  auto compact = *compact_header_encode(header());
  // Bits are packed from the top of each byte and the fill sits at the bottom, so 0x80 hits a
  // stream bit, however short the last byte's content.
  compact.back() ^= 0x80;
  for (auto _ : state) {
    auto full = compact_header_decode(compact);
    benchmark::DoNotOptimize(full);
  }
}

}  // namespace

BENCHMARK(BM_compact_header_encode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_compact_header_decode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_compact_header_decode_corrupt)->Unit(benchmark::kMicrosecond);
