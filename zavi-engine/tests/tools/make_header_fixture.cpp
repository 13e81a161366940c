// Mines the light-mode fixtures: the production genesis header followed by COUNT headers that pass the
// light chain rules, one hex header per line; with "block" as the second argument, one more line: a
// whole block (a mined header over one coinbase transaction) on top of those headers. The fixtures are
// committed; this tool documents how they were made:
//   ninja -C build zavi_engine_fixture_tool
//   build/bin/zavi_engine_fixture_tool 24 > zavi-engine/tests/fixtures/light_chain.txt
//   build/bin/zavi_engine_fixture_tool 24 block | tail -1 > zavi-engine/tests/fixtures/light_block.txt
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "equihash/solver.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/block/genesis.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "zavi_engine/light_headers.hpp"

using namespace zavi_engine::light;

namespace {

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 24;
  const bool with_block = argc > 2 && std::string(argv[2]) == "block";
  std::vector<std::uint8_t> coinbase;
  platform::Digest32 coinbase_id{};
  if (with_block) {
    using namespace norla_chain::transaction;
    TransactionData d;
    d.version = TxVersion::v5();
    d.consensus_branch_id = BranchId::Nu7;
    TxIn in;
    in.prevout.index = 0xFFFFFFFF;
    in.script_sig = {0x01, static_cast<std::uint8_t>(count + 1), 0x51};
    in.sequence = 0xFFFFFFFF;
    TxOut out;
    out.value = 625'000'000;
    out.script_pubkey = {0x76, 0xA9, 0x14};
    out.script_pubkey.insert(out.script_pubkey.end(), 20, 0x42);
    out.script_pubkey.push_back(0x88);
    out.script_pubkey.push_back(0xAC);
    d.transparent_bundle = TransparentBundle{{in}, {out}};
    norla_chain::VecWriter w;
    if (!write_transaction(d, w).ok()) return 1;
    coinbase = w.take();
    coinbase_id = Transaction::from_data(d).hash().bytes;
  }
  const auto genesis_hex = norla_chain::block::brelm_genesis_hex();
  auto genesis = platform::hex_decode(genesis_hex.substr(0, kRawHeaderHexDigits));
  if (!genesis) return 1;
  auto parsed = parse_light_header(genesis.value());
  if (!parsed) return 1;
  HeaderWindow window;
  window.push_back({parsed.value(), compact_to_target(parsed->bits).value()});
  std::printf("%s\n", platform::hex_encode(genesis.value()).c_str());

  std::uint64_t counter = 0;
  for (int h = 1; h <= count + (with_block ? 1 : 0); ++h) {
    const bool block = h > count;
    std::vector<std::uint8_t> header(kRawHeaderBytes, 0);
    put_u32(header.data(), 4);
    std::memcpy(header.data() + 4, window.back().header.hash.data(), 32);
    // A distinct Merkle root per height; the light header checks do not open it.
    header[36] = static_cast<std::uint8_t>(h);
    if (block) std::memcpy(header.data() + 36, coinbase_id.data(), 32);
    const std::uint32_t median = window_median_time(window, 0);
    // The first header lies 2600 s after the genesis, so that from height 2 on the damped timespan
    // exceeds 2550 s and the expected target stays at the production limit.
    const std::uint32_t time = h == 1 ? window.back().header.time + 2600 : window.back().header.time + 25;
    if (time <= median) return 1;
    put_u32(header.data() + 100, time);
    const std::uint32_t bits = expected_bits(window, static_cast<std::uint32_t>(h), median, production_limit());
    put_u32(header.data() + 104, bits);
    header[140] = 0xFD;
    header[141] = 0x40;
    header[142] = 0x05;
    const platform::U256 target = compact_to_target(bits).value();
    bool done = false;
    std::array<std::uint8_t, 32> nonce{};
    nonce[31] = static_cast<std::uint8_t>(h);
    while (!done) {
      auto solutions = equihash::solve_pow(std::span<const std::uint8_t>(header).first(108), counter, nonce);
      for (const auto& s : solutions) {
        std::memcpy(header.data() + 108, nonce.data(), 32);
        std::memcpy(header.data() + 143, s.data(), s.size());
        auto hash = platform::sha256d(header);
        if (platform::U256::from_le_bytes(hash) <= target) {
          done = true;
          break;
        }
      }
    }
    auto mined = parse_light_header(header);
    if (!mined) return 1;
    window.push_back({mined.value(), target});
    if (block) {
      header.push_back(1);
      header.insert(header.end(), coinbase.begin(), coinbase.end());
    }
    std::printf("%s\n", platform::hex_encode(header).c_str());
    std::fflush(stdout);
  }
  return 0;
}
