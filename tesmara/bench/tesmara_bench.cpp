/*
 * Times single operations of the library: note and value commitments, nullifiers, key and address
 * derivation, key agreement, and the digests and reading of a bundle. The key and note benchmarks
 * draw on one shared random fixture, while the bundle ones fill a synthetic bundle with a chosen
 * number of actions. Inputs are prepared before the timing loop, and results go through
 * DoNotOptimize so that the compiler cannot drop the work.
 */
#include <benchmark/benchmark.h>

#include "tesmara/bundle.hpp"
#include "tesmara/dummy.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "tesmara/note_encryption.hpp"
#include "tesmara/value.hpp"

namespace {

using namespace tesmara;

// Members are initialised in declaration order and each step reads an earlier one: fvk needs sk,
// ivk needs fvk, and note needs an address of ivk. Reordering them would read a member before it
// exists.
struct Fixture {
  SpendingKey sk = tesmara_spending_key_random(reddsa::os_random());
  FullViewingKey fvk = FullViewingKey::from_spending_key(sk);
  IncomingViewingKey ivk = fvk.ivk();
  Note note = tesmara_note_new(ivk.address_at(DiversifierIndex::from_u64(7)), NoteValue{123456789},
                               tesmara_rho_dummy(reddsa::os_random()), NoteVersion::V2, reddsa::os_random());
};
const Fixture& fixture() {
  // Built on the first call and kept until the process ends, so references taken from it stay
  // valid in every benchmark. Callers fetch it before their loop, which keeps its construction out
  // of the timings.
  static const Fixture f;
  return f;
}

void BM_NoteCommitment(benchmark::State& state) {
  const Note& n = fixture().note;
  for (auto _ : state) benchmark::DoNotOptimize(tesmara_note_cmx(n));
}
BENCHMARK(BM_NoteCommitment);

// As a scan forms it: g_d at hand and rho (the action's nullifier) public.
void BM_NoteCommitmentPublicRho(benchmark::State& state) {
  const Note& n = fixture().note;
  // Formed outside the loop, so the hash to the diversified base is not part of the measured time.
  const MoraviPoint g_d = n.recipient.g_d();
  for (auto _ : state) benchmark::DoNotOptimize(tesmara_note_commitment_checked(n, g_d, RhoIs::Public));
}
BENCHMARK(BM_NoteCommitmentPublicRho);

void BM_Nullifier(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.fvk.nullifier(f.note));
}
BENCHMARK(BM_Nullifier);

void BM_ValueCommitment(benchmark::State& state) {
  const ValueCommitTrapdoor rcv(tesmara_base_as_scalar(tesmara_base_random(reddsa::os_random())));
  // The value starts negative and rises by one per iteration, so the input keeps changing; it
  // stays below zero for the first 123,456,789 iterations.
  std::int64_t v = -123456789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value_commitment_derive(ValueSum::from_i64(v), rcv));
    ++v;
  }
}
BENCHMARK(BM_ValueCommitment);

void BM_AddressDerivation(benchmark::State& state) {
  const IncomingViewingKey& ivk = fixture().ivk;
  std::uint64_t j = 0;
  // A new index each time, so no iteration repeats the previous derivation.
  for (auto _ : state) benchmark::DoNotOptimize(ivk.address_at(DiversifierIndex::from_u64(j++)));
}
BENCHMARK(BM_AddressDerivation);

void BM_Diversifier(benchmark::State& state) {
  const DiversifierKey& dk = fixture().ivk.dk();
  std::uint64_t j = 0;
  for (auto _ : state) benchmark::DoNotOptimize(dk.diversifier(DiversifierIndex::from_u64(j++)));
}
BENCHMARK(BM_Diversifier);

void BM_DiversifyHash(benchmark::State& state) {
  std::array<std::uint8_t, 11> d{};
  for (auto _ : state) {
    // Changes the input on each pass. The byte wraps from 255 to 0, so the loop cycles through 256
    // diversifiers, beginning with 1.
    ++d[0];
    benchmark::DoNotOptimize(tesmara_diversify_hash(d));
  }
}
BENCHMARK(BM_DiversifyHash);

// The table form an address derivation takes (d public there).
void BM_DiversifyHashPublic(benchmark::State& state) {
  std::array<std::uint8_t, 11> d{};
  for (auto _ : state) {
    // The same input sequence as BM_DiversifyHash, so the two timings can be compared directly.
    ++d[0];
    benchmark::DoNotOptimize(tesmara_diversify_hash_public(d));
  }
}
BENCHMARK(BM_DiversifyHashPublic);

void BM_FullViewingKeyFromSpendingKey(benchmark::State& state) {
  const SpendingKey& sk = fixture().sk;
  for (auto _ : state) benchmark::DoNotOptimize(FullViewingKey::from_spending_key(sk));
}
BENCHMARK(BM_FullViewingKeyFromSpendingKey);

void BM_IncomingViewingKey(benchmark::State& state) {
  const FullViewingKey& fvk = fixture().fvk;
  for (auto _ : state) benchmark::DoNotOptimize(fvk.ivk());
}
BENCHMARK(BM_IncomingViewingKey);

// The whole wallet path from a spending key to its incoming viewing key (both commitments run on
// the secret nk and rivk).
void BM_SpendingKeyToIvk(benchmark::State& state) {
  const SpendingKey& sk = fixture().sk;
  // Both derivations run inside the loop, so this covers the work that
  // BM_FullViewingKeyFromSpendingKey and BM_IncomingViewingKey time separately.
  for (auto _ : state) benchmark::DoNotOptimize(FullViewingKey::from_spending_key(sk).ivk());
}
BENCHMARK(BM_SpendingKeyToIvk);

void BM_SpendingKeyValidation(benchmark::State& state) {
  // The bytes come from an existing key, so the timing is that of a valid encoding, not of an
  // early refusal.
  const Bytes32 b = fixture().sk.to_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(SpendingKey::from_bytes(b));
}
BENCHMARK(BM_SpendingKeyValidation);

void BM_KeyAgreementBatch(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto digits = tesmara_ivk_glv_digits(f.ivk.ivk());
  // A batch of one ephemeral key. Its table and the key's digits are made before the loop, which
  // leaves the agreement itself as the timed part.
  const auto tables = tesmara_epk_batch_tables(std::vector<MoraviPoint>{moravi_point_random(reddsa::os_random())});
  for (auto _ : state) benchmark::DoNotOptimize(tesmara_ka_agree_batch_vartime(tables[0], digits));
}
BENCHMARK(BM_KeyAgreementBatch);

// Fills n actions with random points, field elements and ciphertext bytes. Signatures are left at
// their default and the proof is zero bytes, so the result serves hashing and encoding, not
// verification.
Bundle<Authorized> bench_bundle(std::size_t n) {
  auto& rng = reddsa::os_random();
  std::vector<Action<Signature>> actions;
  for (std::size_t i = 0; i < n; ++i) {
    TransmittedNoteCiphertext note;
    // Encoded from a real curve point, unlike the ciphertexts, which are plain random bytes.
    note.epk_bytes = tesmara_point_to_bytes(moravi_point_random(rng));
    rng.fill(note.enc_ciphertext);
    rng.fill(note.out_ciphertext);
    actions.push_back(Action<Signature>{Nullifier::from_fp(tesmara_base_random(rng)),
                                        SpendAuthVerificationKey::from_point(moravi_point_random(rng)),
                                        ExtractedNoteCommitment::from_fp(tesmara_base_random(rng)), note,
                                        ValueCommitment(moravi_point_random(rng)), Signature{}});
  }
  Authorized auth;
  auth.proof.resize(2720 * n);
  return *Bundle<Authorized>::from_parts(std::move(actions), {true, true, false}, 1000, Anchor{Fp::from_u64(9)},
                                         std::move(auth), BundleVersion::tesmara(ProtocolVersion::V3));
}

void BM_BundleTxidDigest(benchmark::State& state) {
  const auto b = bench_bundle(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tesmara_bundle_txid_digest(b, true));
  // Counts actions, not bundles, as items: 1,000 iterations over 16 actions report 16,000, so the
  // rates of both sizes compare per action.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BundleTxidDigest)->Arg(2)->Arg(16);

void BM_BundleAuthDigest(benchmark::State& state) {
  const auto b = bench_bundle(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tesmara_bundle_auth_digest(b, true));
}
BENCHMARK(BM_BundleAuthDigest)->Arg(2);

void BM_BundleRead(benchmark::State& state) {
  const auto b = bench_bundle(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> bytes;
  (void)tesmara_bundle_write_to_vec(&b, bytes);
  // The bundle is serialised once above; a new reader per iteration starts again at the first
  // byte. The version passed to the read is the one bench_bundle builds with, and the two must be
  // changed together.
  for (auto _ : state) {
    ByteReader r(bytes);
    benchmark::DoNotOptimize(tesmara_bundle_read(r, BundleVersion::tesmara(ProtocolVersion::V3)));
  }
}
BENCHMARK(BM_BundleRead)->Arg(2);

}  // namespace
