// Proving and verifying one action of the action circuit (keys built once, outside the timing).
#include <benchmark/benchmark.h>

#include <random>

#include "vird2_gadgets/action/circuit.hpp"
#include "vird2_proofs/pool.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace action_bench {

namespace {

namespace ac = vird2_gadgets::action;
using marso_curves::MoraviAffine;
using vird2_proofs::Fp;
using vird2_proofs::Fq;

// The helpers below and the prover draw from this one generator, so what a benchmark gets depends
// on the draws made before it. The fixed seed makes a given sequence of draws repeat.
std::mt19937_64& rng() {
  static std::mt19937_64 r(42);
  return r;
}
marso_curves::Bytes32 random_bytes() {
  marso_curves::Bytes32 b{};
  for (auto& x : b) x = static_cast<std::uint8_t>(rng()());
  return b;
}
Fp rand_fp() { return marso_curves::random_field_element<Fp>(rng()); }
Fq rand_fq() { return marso_curves::random_field_element<Fq>(rng()); }
MoraviAffine affine(const marso_curves::MoraviPoint& p) { return marso_curves::moravi_point_to_affine(p); }

// Not every 32 bytes are accepted as a spending key, so fresh bytes are drawn until from_bytes
// returns one.
tesmara::SpendingKey spending_key() {
  for (;;)
    if (auto sk = tesmara::SpendingKey::from_bytes(random_bytes())) return *sk;
}
// Two steps can refuse: deriving rseed for this rho, and building the note. Either refusal draws a
// new rseed, while the address, value and rho stay as given, which callers rely on when rho must
// equal a nullifier.
tesmara::Note note(const tesmara::TesmaraAddress& to, std::uint64_t v, const tesmara::Rho& rho) {
  for (;;) {
    auto rseed = tesmara::tesmara_rseed_from_bytes(random_bytes(), rho);
    if (!rseed) continue;
    if (auto n = tesmara::tesmara_note_from_parts(to, tesmara::NoteValue::from_raw(v), rho, *rseed,
                                                  tesmara::NoteVersion::V2))
      return *n;
  }
}

struct Action {
  ac::ActionCircuit circuit;
  ac::ActionInstance instance;
};

// Builds a witness and a public statement that agree. The order is forced: the spent note gives
// the nullifier, and the nullifier gives the output note's rho. Both notes pay the same address.
Action make_action() {
  const tesmara::SpendingKey sk = spending_key();
  const auto fvk = tesmara::FullViewingKey::from_spending_key(sk);
  const auto ask = tesmara::SpendAuthorizingKey::from_spending_key(sk);
  const auto from = fvk.address_at(tesmara::DiversifierIndex::from_u64(0), tesmara::TesmaraKeyScope::External);
  const tesmara::Note spent = note(from, 5000, tesmara::Rho{rand_fp()});
  std::vector<tesmara::MerkleHashTesmara> hashes;
  // Random siblings will do, because the anchor below is computed from this same path instead of
  // coming from a real tree.
  for (int i = 0; i < 32; ++i) hashes.push_back(tesmara::MerkleHashTesmara::from_fp(rand_fp()));
  const auto path = tesmara::tesmara_merkle_path_from_parts(7, hashes);
  const auto nf = tesmara::tesmara_note_nullifier_with_nk(spent, fvk.nk());
  const tesmara::Note out = note(from, 3000, tesmara::Rho::from_nullifier(nf));
  const Fq alpha = rand_fq();
  const tesmara::ValueCommitTrapdoor rcv(rand_fq());
  // The dereference needs the rho link made above: circuit_from_action_context returns none when
  // the output's rho is not the spent note's nullifier. The empty braces keep the instance's
  // default flags, with spend and output enabled and disable_cross_address false.
  Action a{*ac::circuit_from_action_context({spent, fvk, tesmara::TesmaraKeyScope::External, path}, out, alpha, rcv, 1),
           {}};
  a.instance.anchor = path.root(tesmara::tesmara_note_cmx(spent).inner).inner;
  // Commits to 5000 - 3000 = 2000 under the same rcv as the witness; another trapdoor would give a
  // cv_net the circuit does not match.
  a.instance.cv_net = affine(
      tesmara::value_commitment_derive(tesmara::NoteValue::from_raw(5000) - tesmara::NoteValue::from_raw(3000), rcv)
          .inner());
  a.instance.nf_old = nf.inner;
  // Uses the alpha handed to the circuit, so the public rk and the witnessed key agree.
  a.instance.rk = affine(ask.randomize(alpha).verification_key().point());
  a.instance.cmx = tesmara::tesmara_note_cmx(out).inner;
  return a;
}

// Version 1 must match the version passed to the circuit in make_action.
const ac::ActionKeys& keys() {
  static const ac::ActionKeys k = ac::tesmara_proving_key_build(1);
  return k;
}

void BM_ActionProve(benchmark::State& state) {
  const Action a = make_action();
  const auto& k = keys();
  for (auto _ : state) {
    // The action stays the same across iterations while the blinding randomness moves on. Building
    // the two one-element vectors is part of the measured time.
    auto proof = ac::create_action_proof(k, {a.circuit}, {a.instance}, rng());
    benchmark::DoNotOptimize(proof);
  }
}
BENCHMARK(BM_ActionProve)->Unit(benchmark::kMillisecond);

void BM_ActionVerify(benchmark::State& state) {
  const Action a = make_action();
  const auto& k = keys();
  const auto proof = ac::create_action_proof(k, {a.circuit}, {a.instance}, rng()).value();
  // Checked once before timing, so that a rejected proof is reported instead of its rejection
  // being timed.
  if (!ac::verify_action_proof(k, proof, {a.instance})) state.SkipWithError("proof does not verify");
  for (auto _ : state) benchmark::DoNotOptimize(ac::verify_action_proof(k, proof, {a.instance}));
}
BENCHMARK(BM_ActionVerify)->Unit(benchmark::kMillisecond);

// The verifying key alone, as a node that only verifies builds it at each start: on one thread, as the node's
// key build runs.
void BM_ActionVerifyingKeyBuild(benchmark::State& state) {
  vird2_proofs::ThreadPool pool(1);
  for (auto _ : state)
    pool.install([] { benchmark::DoNotOptimize(ac::tesmara_verifying_key_build(vird2_proofs::kCrossAddressCircuitVersion)); });
}
// The count is fixed at five instead of letting the library choose one to fill its minimum time.
BENCHMARK(BM_ActionVerifyingKeyBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

}  // namespace action_bench
