// Building a fee carrier: two fee notes of the wallet spent whole (no change) and one note with change,
// each a full Harvenel proof and signatures; and verifying a provided carrier against its script. The
// proving keys are built once, before timing.
#include <benchmark/benchmark.h>

#include <vector>

#include "brelm_token_primitives/token_keys.hpp"
#include "reddsa/random.hpp"
#include "tesmara/dummy.hpp"
#include "tesmara_prover/action_prover.hpp"
#include "zavi_engine/carrier.hpp"
#include "zavi_engine/envelope.hpp"

namespace {

using namespace zavi_engine;

// A wallet holding two fee notes of 6000 each, with their encoded records, the tree leaves for
// their commitments and the script a carrier must carry.
struct Wallet {
  std::vector<std::uint8_t> seed = std::vector<std::uint8_t>(64, 0x61);
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<tesmara::MerkleHashTesmara> leaves;
  std::vector<std::uint8_t> script;

  // Makes the notes with fresh randomness, so their bytes differ from run to run while their
  // values and positions stay the same.
  Wallet() {
    const tesmara::FullViewingKey fvk = brelm_token_primitives::account_keys_from_secret(seed).value();
    const auto to = fvk.address_at(tesmara::DiversifierIndex{}, tesmara::TesmaraKeyScope::External);
    for (std::uint64_t value : {6000u, 6000u}) {
      reddsa::RandomSource& rng = reddsa::os_random();
      tesmara::Note n = tesmara::tesmara_note_new(to, tesmara::NoteValue{value}, tesmara::tesmara_rho_dummy(rng),
                                                  tesmara::NoteVersion::V2, rng);
      carrier::FeeInputRecord r;
      r.nullifier = fvk.nullifier(n).to_bytes();
      r.value = r.note_value = value;
      r.recipient = to.to_raw_bytes();
      r.rho = n.rho.to_bytes();
      r.rseed = n.rseed.as_bytes();
      // Taken before the leaf is pushed, so the notes get positions 0 and 1, matching their places
      // in leaves. Pushing the leaf first would make the record point at the wrong one.
      r.position = static_cast<std::uint32_t>(leaves.size());
      records.push_back(carrier::encode_fee_input_record(r));
      leaves.push_back(tesmara::MerkleHashTesmara::from_fp(tesmara::tesmara_note_cmx(n).inner));
    }
    // A small transfer with filler bytes for its spend and authorization; it is only turned into a
    // script here.
    TransferRecord t;
    t.spends.push_back({1});
    t.authorizations.push_back({2});
    t.outputs.push_back({500, {3}});
    t.expiry_height = 30;
    script = transfer_carrier_script(t).value();
    (void)tesmara::process_action_proving_keys().prover_for(tesmara::ProtocolVersion::V3);
  }
};

// Built on first use. The benchmarks call it before their timing loops, so note making and proving
// key setup are not measured.
const Wallet& wallet() {
  static const Wallet w;
  return w;
}

void BM_carrier_build(benchmark::State& state) {
  const Wallet& w = wallet();
  const carrier::LeafListTree tree(w.leaves);
  const std::size_t notes = static_cast<std::size_t>(state.range(0));
  // Two notes give 6000 + 6000 = 12000, all taken by the fee, so no change is left. One note pays
  // 5000 and leaves 1000 as change.
  const std::uint64_t fee = notes == 2 ? 12000 : 5000;
  for (auto _ : state) {
    auto raw = carrier::build_carrier(w.seed, &tree, std::span(w.records).first(notes), fee, 40, w.script);
    if (!raw) state.SkipWithError(raw.error().message().c_str());
    benchmark::DoNotOptimize(raw);
  }
}
// The argument is the number of notes spent, and it must not exceed the two records the wallet
// holds.
BENCHMARK(BM_carrier_build)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_check_provided_carrier(benchmark::State& state) {
  const Wallet& w = wallet();
  const carrier::LeafListTree tree(w.leaves);
  // One carrier is built ahead of the loop from a single note, so only the check against the
  // script is timed.
  const auto raw = carrier::build_carrier(w.seed, &tree, std::span(w.records).first(1), 5000, 40, w.script).value();
  for (auto _ : state) benchmark::DoNotOptimize(carrier::check_provided_carrier(raw, w.script));
}
BENCHMARK(BM_check_provided_carrier)->Unit(benchmark::kMicrosecond);

}  // namespace
