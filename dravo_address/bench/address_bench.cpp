/*
 * Times encoding and parsing of address strings with fixed inputs. Each benchmark builds its input
 * before the timed loop, so only the encode or parse call and the handling of its result are
 * measured.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "dravo_address/parse.hpp"

namespace {

// Minimum over repetitions, reported beside the median.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

using namespace dravo_address;

UnifiedAddressContainer sample() {
  std::vector<std::uint8_t> t(43, 0x33), v(43, 0x22), p(20, 0x11);
  // The items are passed in descending typecode order (3, 2, 0); `container_from_items` accepts
  // any order and sorts them.
  return container_from_items(Revision::R0, std::vector{ReceiverItem::tesmara(t), ReceiverItem::velmont(v),
                                                        ReceiverItem::p2pkh(p)})
      .value();
}

void BM_UnifiedAddressEncode(benchmark::State& state) {
  const auto c = sample();
  for (auto _ : state) {
    auto s = encode_unified_address_string(c, NetworkType::Main);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_UnifiedAddressEncode)->ComputeStatistics("min", min_of);

void BM_UnifiedAddressParse(benchmark::State& state) {
  const std::string s = encode_unified_address_string(sample(), NetworkType::Main).value();
  for (auto _ : state) {
    auto r = parse_encoded_address(s);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_UnifiedAddressParse)->ComputeStatistics("min", min_of);

void BM_TransparentAddressParse(benchmark::State& state) {
  // The payload is twenty zero bytes. Base58Check is the parser's last attempt, so the time
  // includes the unified and Bech32 attempts before it.
  const std::string s = encode_parsed_address(ParsedAddress::p2pkh(NetworkType::Main, {}));
  for (auto _ : state) {
    auto r = parse_encoded_address(s);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TransparentAddressParse)->ComputeStatistics("min", min_of);

}  // namespace
