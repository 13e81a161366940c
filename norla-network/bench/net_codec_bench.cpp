// Encoding and decoding whole peer messages: a block of 1,000 transactions, an addr message of 1,000
// entries, and the framing (checksum and buffering) of a 2 MB body.
#include <benchmark/benchmark.h>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_network/protocol/external/codec.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace net_codec_bench {

using namespace norla_network;

namespace {

const Message& block_message() {
  static const Message m = msg::Block{std::make_shared<const norla_chain::block::Block>(chain_test::transparent_block(1000))};
  return m;
}

const Message& addr_message() {
  static const Message m = [] {
    msg::Addr a;
    for (std::uint32_t i = 0; i < 1000; ++i)
      a.addrs.push_back(gossiped_record(PeerSocketAddr::v4(10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1, 8233),
                                           PeerServices::from_bits_truncate(1), norla_chain::DateTime32(1'700'000'000 + i)));
    return Message(std::move(a));
  }();
  return m;
}

const Message& big_message() {
  static const Message m = msg::FilterAdd{std::vector<std::uint8_t>(2'000'000, 0x5a)};
  return m;
}

void encode(benchmark::State& state, const Message& m) {
  Codec c;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    if (!c.encode(m, out).ok()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void decode(benchmark::State& state, const Message& m) {
  Codec c;
  std::vector<std::uint8_t> bytes;
  if (!c.encode(m, bytes).ok()) state.SkipWithError("encode failed");
  for (auto _ : state) {
    InputBuffer in;
    in.append(bytes);
    auto r = c.decode(in);
    if (!r.ok() || !r->has_value()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_EncodeBlock1000(benchmark::State& s) { encode(s, block_message()); }
void BM_DecodeBlock1000(benchmark::State& s) { decode(s, block_message()); }
void BM_EncodeAddr1000(benchmark::State& s) { encode(s, addr_message()); }
void BM_DecodeAddr1000(benchmark::State& s) { decode(s, addr_message()); }
void BM_EncodeFrame2MB(benchmark::State& s) { encode(s, big_message()); }
void BM_DecodeFrame2MB(benchmark::State& s) { decode(s, big_message()); }

}  // namespace

BENCHMARK(BM_EncodeBlock1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBlock1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeAddr1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAddr1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeFrame2MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeFrame2MB)->Unit(benchmark::kMicrosecond);

}  // namespace net_codec_bench
