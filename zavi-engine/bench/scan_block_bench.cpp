// The block step over one block of 1,000 transactions: carried public transfers that each spend one of
// the wallet's outputs (signature checks and view updates), and ordinary shielded transactions that only
// need reading.
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/scan_chain.hpp"
#include "zavi_engine/one_shot.hpp"

namespace {

using namespace zavi_engine;

constexpr int kTransactions = 1000;
const std::vector<std::uint8_t> kSeed(64, 1);

// A distinct output id per index, with the index in bytes 1 and 2, low byte first: 999 (0x3E7)
// gives B0 E7 03. Two bytes keep ids distinct up to index 65535.
Bytes32 funds_id(int i) {
  Bytes32 id{0xB0};
  id[1] = static_cast<std::uint8_t>(i);
  id[2] = static_cast<std::uint8_t>(i >> 8);
  return id;
}

// The wallet state before the block, the block's bytes, and the tip the block must build on.
struct Fixture {
  BtcWalletState state;
  std::vector<std::uint8_t> block;
  std::string parent;
};

// Gives the wallet one output of 1000 per transaction, then a block whose transfers each spend one
// of them, 700 to another key and 300 back to the wallet.
Fixture transfers_block() {
  const auto me = testing::owner_of(kSeed, 0);
  Fixture f{open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), kSeed).value(), {}, {}};
  std::vector<std::vector<std::uint8_t>> txs;
  for (int i = 0; i < kTransactions; ++i) {
    f.state.ledger.utxos.insert(funds_id(i), brelm_zavi::ZaviUtxo{1000, me.hash});
    const auto m = testing::signed_transfer(me, {funds_id(i)}, {{700, KeyHash{0x77}}, {300, me.hash}}, 50);
    txs.push_back(testing::carrier(m, testing::fee_for(m), 50));
  }
  // The outputs were put straight into the ledger, so the public account is brought in line once,
  // after the last insert and before the state is used.
  sync_public_account(f.state);
  testing::ScanChain chain;
  f.block = chain.add(txs).bytes;
  f.parent = chain.tip(0);
  return f;
}

Fixture shielded_block() {
  Fixture f{open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), kSeed).value(), {}, {}};
  std::vector<std::vector<std::uint8_t>> txs;
  // A fixed seed makes the generated transactions repeatable.
  tx_fixtures::Rng rng{11};
  for (int i = 0; i < kTransactions; ++i) txs.push_back(tx_fixtures::bytes_of(tx_fixtures::v6(rng, 0, 2)));
  testing::ScanChain chain;
  f.block = chain.add(txs).bytes;
  f.parent = chain.tip(0);
  return f;
}

// Applies the same block at height 1 to a new copy of the state each time, because applying it
// changes the state. The copy is inside the timed loop.
void scan(benchmark::State& st, const Fixture& f) {
  for (auto _ : st) {
    BtcWalletState s = f.state;  // copies share the views' structure
    auto tip = apply_block(s, *s.brelm_keys, f.block, 1, f.parent, brelm_zavi::builtin_btc_policy(), true);
    if (!tip) {
      st.SkipWithError(tip.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(s.btc_activity.size());
  }
  st.SetItemsProcessed(st.iterations() * kTransactions);
  st.counters["block_bytes"] = static_cast<double>(f.block.size());
}

// The fixture is static because the library may call this function several times while settling
// the iteration count; building and signing 1,000 transfers happens once, outside the loop.
void BM_ScanBlock1000CarriedTransfers(benchmark::State& st) {
  static const Fixture f = transfers_block();
  scan(st, f);
}
void BM_ScanBlock1000ShieldedTransactions(benchmark::State& st) {
  static const Fixture f = shielded_block();
  scan(st, f);
}
BENCHMARK(BM_ScanBlock1000CarriedTransfers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanBlock1000ShieldedTransactions)->Unit(benchmark::kMillisecond);

}  // namespace
