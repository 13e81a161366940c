// The block stream scan: 1,000 chained one-transaction blocks behind a request, as hex lines and as
// binary frames, read from a descriptor and taken into a fresh wallet state, and the same opened from the
// bytes in memory.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "norla_chain/block/genesis.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "zavi_engine/one_shot.hpp"

namespace {

// Also the height of the last block, since the scan starts from genesis at height 0.
constexpr int kBlocks = 1000;

// The encoded blocks, and the hash of the last one as byte-reversed hex, which the scan must end
// on.
struct Stream {
  std::string bytes;
  std::string tip;
};

// Blocks built on the production genesis, each reusing its coinbase (the Merkle root stays the genesis
// root) under a header linked to the block before.
Stream make_stream(bool frames) {
  std::string_view text = norla_chain::block::brelm_genesis_hex();
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const auto genesis = platform::hex_decode(text).value();
  Stream s;
  // A block's hash is the double SHA-256 of its first 1487 bytes; the transactions after them are
  // not hashed here.
  auto prev = platform::sha256d(std::span<const std::uint8_t>(genesis).first(1487));
  for (int i = 0; i < kBlocks; ++i) {
    std::vector<std::uint8_t> block = genesis;
    // Bytes 4 to 35 link to the block before. Both header writes must come before the hash below,
    // or the next block would link to a hash this block does not have.
    std::memcpy(block.data() + 4, prev.data(), 32);
    std::memcpy(block.data() + 100, &i, 4);
    prev = platform::sha256d(std::span<const std::uint8_t>(block).first(1487));
    if (frames) {
      // A frame is the byte F0, the block length as four little-endian bytes, then the raw block.
      // A length of 0x0102 is written as 02 01 00 00.
      s.bytes.push_back('\xF0');
      const auto n = static_cast<std::uint32_t>(block.size());
      for (int k = 0; k < 4; ++k) s.bytes.push_back(static_cast<char>(n >> (8 * k)));
      s.bytes.append(block.begin(), block.end());
    } else {
      s.bytes += platform::hex_encode(block) + "\n";
    }
  }
  s.tip = platform::hex_encode_reversed(prev);
  return s;
}

// Times the descriptor path. Each iteration rewinds the file and makes a new reader and wallet
// state, so opening the state is part of the measured time.
void scan(benchmark::State& st, bool frames) {
  const Stream s = make_stream(frames);
  const int fd = memfd_create("block_stream", MFD_CLOEXEC);
  // The whole stream must go in with one write; a short count is treated as a failure, since a cut
  // stream could not reach the tip.
  if (fd < 0 || write(fd, s.bytes.data(), s.bytes.size()) != static_cast<ssize_t>(s.bytes.size())) {
    st.SkipWithError("memfd");
    return;
  }
  const std::vector<std::uint8_t> seed(64, 1);
  for (auto _ : st) {
    lseek(fd, 0, SEEK_SET);
    zavi_engine::InputReader in(fd);
    auto state = zavi_engine::open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), seed).value();
    // The range runs from the genesis tip at height 0 to block 1000, whose hash must be the one
    // make_stream computed.
    auto done = zavi_engine::scan_to_tip(state, *state.brelm_keys, in, brelm_zavi::builtin_btc_policy(),
                                         {0, zavi_engine::genesis_tip_text()}, {kBlocks, s.tip}, true);
    if (!done) st.SkipWithError(done.error().message().c_str());
    benchmark::DoNotOptimize(state.scan_height);
  }
  // Counts blocks, so the reported rate is blocks per second.
  st.SetItemsProcessed(st.iterations() * kBlocks);
  close(fd);
}

// Times the in-memory path, where one call both opens the wallet state and takes in the blocks.
// The stream is copied into a byte vector before timing.
void open_from_bytes(benchmark::State& st, bool frames) {
  const Stream s = make_stream(frames);
  const std::vector<std::uint8_t> bytes(s.bytes.begin(), s.bytes.end());
  // Decoding the reversed hex keeps its order, so this tip holds the hash bytes reversed, not as
  // they stand in a header.
  const auto tip_digits = platform::hex_decode(s.tip).value();
  zavi_engine::Bytes32 tip{};
  std::memcpy(tip.data(), tip_digits.data(), 32);
  const std::vector<std::uint8_t> seed(64, 1);
  for (auto _ : st) {
    // The cursor is made anew for each iteration so that reading starts at the first byte again.
    zavi_engine::ByteCursor in{bytes};
    auto state = zavi_engine::open_wallet_state_from_bytes(seed, in, brelm_zavi::builtin_btc_policy(), kBlocks, tip, true);
    if (!state) st.SkipWithError(state.error().message().c_str());
    benchmark::DoNotOptimize(state);
  }
  st.SetItemsProcessed(st.iterations() * kBlocks);
}

void BM_BlockStreamScanHexLines(benchmark::State& st) { scan(st, false); }
void BM_BlockStreamScanFrames(benchmark::State& st) { scan(st, true); }
BENCHMARK(BM_BlockStreamScanHexLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockStreamScanFrames)->Unit(benchmark::kMillisecond);
void BM_BlockStreamOpenFromBytesHexLines(benchmark::State& st) { open_from_bytes(st, false); }
void BM_BlockStreamOpenFromBytesFrames(benchmark::State& st) { open_from_bytes(st, true); }
BENCHMARK(BM_BlockStreamOpenFromBytesHexLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockStreamOpenFromBytesFrames)->Unit(benchmark::kMillisecond);

}  // namespace
