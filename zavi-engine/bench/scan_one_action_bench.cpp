// The block step over a block of one transaction: one Harvenel action paying the wallet, one paying
// someone else, and a block with the coinbase only (a transparent block). The owned and not-owned rows against the trial
// decryption of one action with the wallet's keys (the floor of both).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "../tests/scan_chain.hpp"
#include "../tests/scan_notes.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/witness.hpp"

namespace one_action_scan {

using namespace zavi_engine;

const std::vector<std::uint8_t> kSeed(64, 1);

struct Fixture {
  BtcWalletState state;
  std::vector<std::uint8_t> block;
  std::string parent;
  std::optional<testing::Made> made;
};

// The measured block is the second: the first (coinbase only) has the state make its lazily built views,
// so that the rows time the steady state of a scan.
Fixture second_block(const std::vector<std::vector<std::uint8_t>>& txs, std::optional<testing::Made> made) {
  Fixture f{open_btc_wallet_state(brelm_zavi::builtin_btc_policy(), kSeed).value(), {}, {}, std::move(made)};
  testing::ScanChain chain;
  const auto first = chain.add({}).bytes;
  if (!apply_block(f.state, *f.state.brelm_keys, first, 1, chain.tip(0), brelm_zavi::builtin_btc_policy(), true)) std::abort();
  f.block = chain.add(txs).bytes;
  f.parent = chain.tip(1);
  return f;
}

Fixture one_action_block(bool owned) {
  tx_fixtures::Rng r{3};
  const auto to = testing::wallet_address(owned ? kSeed : std::vector<std::uint8_t>(64, 9));
  auto made = testing::action_to(to, 5000, tesmara::tesmara_rho_dummy(reddsa::os_random()), r);
  const auto tx = testing::harvenel_tx({made.action}, -5000, true);
  return second_block({tx}, std::move(made));
}

Fixture coinbase_block() { return second_block({}, std::nullopt); }

void scan(benchmark::State& st, const Fixture& f) {
  for (auto _ : st) {
    st.PauseTiming();
    BtcWalletState s = f.state;
    st.ResumeTiming();
    auto tip = apply_block(s, *s.brelm_keys, f.block, 2, f.parent, brelm_zavi::builtin_btc_policy(), true);
    if (!tip) {
      st.SkipWithError(tip.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(s.fee_notes.size());
    st.PauseTiming();
    s = BtcWalletState{};
    st.ResumeTiming();
  }
}

void BM_ScanBlockOneActionOwned(benchmark::State& st) {
  static const Fixture f = one_action_block(true);
  scan(st, f);
}
void BM_ScanBlockOneActionNotOwned(benchmark::State& st) {
  static const Fixture f = one_action_block(false);
  scan(st, f);
}
void BM_ScanBlockCoinbaseOnly(benchmark::State& st) {
  static const Fixture f = coinbase_block();
  scan(st, f);
}
// The action's trial decryption with the wallet's keys (both scopes).
void trial_decrypt(benchmark::State& st, const Fixture& f) {
  const auto& a = f.made->action;
  const tesmara::ActionOutputView view{a.nf, a.cmx, a.ephemeral_key, a.enc_ciphertext, a.out_ciphertext, a.cv_net};
  for (auto _ : st)
    benchmark::DoNotOptimize(trial_decrypt_actions(f.state.brelm_keys->prepared, std::span(&view, 1),
                                                   tesmara::NoteVersion::V2));
}
// The floor: an action not paying the wallet.
void BM_ScanBlockOneActionTrialDecryption(benchmark::State& st) {
  static const Fixture f = one_action_block(false);
  trial_decrypt(st, f);
}
// The same for an action paying the wallet: the note is opened and parsed (its diversifier hashed).
void BM_ScanBlockOneActionTrialDecryptionOwned(benchmark::State& st) {
  static const Fixture f = one_action_block(true);
  trial_decrypt(st, f);
}
BENCHMARK(BM_ScanBlockOneActionOwned)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanBlockOneActionNotOwned)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanBlockCoinbaseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanBlockOneActionTrialDecryption)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanBlockOneActionTrialDecryptionOwned)->Unit(benchmark::kMicrosecond);

}  // namespace one_action_scan
