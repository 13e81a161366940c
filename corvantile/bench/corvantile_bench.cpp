/*
 * Times the Corvantile hash from single tree nodes to whole note commitments, along with the table
 * build it relies on. Setup such as warming tables, packing fixed messages or making domains sits
 * before the timed loop where a case is meant to leave it out. Results go through DoNotOptimize so
 * the compiler cannot drop the work. The constant-time cases share one synthetic message and
 * differ in which words are scanned, so their times can be compared with each other.
 */
#include <benchmark/benchmark.h>

#include <random>

#include "corvantile/corvantile.hpp"
#include "corvantile/domains.hpp"
#include "corvantile/tables.hpp"

using namespace corvantile;

static void BM_merkle_crh(benchmark::State& st) {
  warm_corvantile_tables();
  Fp l = Fp::from_u64(3), r = Fp::from_u64(4);
  for (auto _ : st) {
    // The result becomes the next left child, so calls form a dependency chain and cannot overlap:
    // this measures latency, where the batch case below measures throughput.
    l = tesmara_merkle_combine(7, l, r);
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_merkle_crh);

static void BM_merkle_crh_stepwise(benchmark::State& st) {
  const NodeMessage w = merkle_crh_message(7, Fp::from_u64(3), Fp::from_u64(4));
  const MoraviPoint q = merkle_crh_domain().q;
  for (auto _ : st) benchmark::DoNotOptimize(hash_to_point_stepwise(q, w));
}
BENCHMARK(BM_merkle_crh_stepwise);

// One tree node whose right node is its level's empty root: the whole walk (0) against the walk to the right
// node's own words and their sum added once (1).
static void BM_merkle_crh_empty_right(benchmark::State& st) {
  warm_corvantile_tables();
  const std::uint8_t level = 12;
  const Fp e = tesmara_empty_roots()[level];
  const NodeMessage first = merkle_crh_message(level, Fp::zero(), e);
  // The message is 10 + 255 + 255 = 520 bits, so the right node starts at bit 265, inside word 26.
  // Words 27 to 51 depend on it alone, which is why a tail built with a zero left node fits any
  // left node at this level.
  const auto tail = build_fixed_tail(corvantile_tables(), std::span(first).subspan(kNodeRightOnlyFrom), kNodeWords);
  if (!tail) {
    st.SkipWithError("no fixed tail");
    return;
  }
  Fp l = Fp::from_u64(3);
  for (auto _ : st) {
    // The left node changes on each pass, so the message is repacked for both arguments and that
    // cost is part of both times.
    const NodeMessage m = merkle_crh_message(level, l, e);
    l = st.range(0) == 0 ? batch_hash_with_tables(0, m, kNodeWords)[0].value : hash_with_fixed_tail(0, m, *tail).value;
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_merkle_crh_empty_right)->ArgName("fixed_tail")->Arg(0)->Arg(1);

// Reported per node (items/s and the per-node time counter).
static void BM_merkle_crh_batch(benchmark::State& st) {
  warm_corvantile_tables();
  std::mt19937_64 rng(1);
  std::vector<NodeMessage> msgs(static_cast<std::size_t>(st.range(0)));
  for (auto& m : msgs) m = merkle_crh_message(static_cast<std::uint8_t>(rng() % 32), Fp::from_u64(rng()), Fp::from_u64(rng()));
  for (auto _ : st) benchmark::DoNotOptimize(hash_many(merkle_crh_domain(), msgs));
  st.SetItemsProcessed(st.iterations() * st.range(0));
  // The rate is nodes times iterations over elapsed time; kInvert turns it into seconds per node,
  // comparable between batches of 8 and 1024.
  st.counters["per_node"] = benchmark::Counter(static_cast<double>(st.range(0)),
                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_merkle_crh_batch)->Arg(8)->Arg(1024);

static void BM_note_commit(benchmark::State& st) {
  std::array<std::uint8_t, 32> gd{}, pkd{};
  gd[0] = 1;
  pkd[0] = 2;
  const Fp rho = Fp::from_u64(5), psi = Fp::from_u64(6);
  const Fq rcm = Fq::from_u64(0x1234567890abcdefULL);
  for (auto _ : st) benchmark::DoNotOptimize(tesmara_note_commit(gd, pkd, 1000, rho, psi, rcm));
}
BENCHMARK(BM_note_commit);

static void BM_commit_ivk(benchmark::State& st) {
  warm_corvantile_tables();
  for (auto _ : st) benchmark::DoNotOptimize(tesmara_commit_ivk(Fp::from_u64(5), Fp::from_u64(6), Fq::from_u64(99)));
}
BENCHMARK(BM_commit_ivk);

static void BM_corvantile_tables(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(build_corvantile_tables());
}
BENCHMARK(BM_corvantile_tables)->Unit(benchmark::kMillisecond);

// The constant-time hash of a note commitment's 1086-bit message (109 words), and its two parts: the
// generator scans alone, and the walk.
static Message note_length_message() {
  Message m;
  // The pattern repeats every 5 bits, setting those with i mod 5 equal to 0 or 3. Full words are
  // thus all 297 (bits 0, 3, 5, 8), and the last, with 6 bits, is 41.
  for (int i = 0; i < 1086; ++i) m.push_bit(((i * 7) % 5) < 2);
  return m;
}
static void BM_hash_to_point_ct_note(benchmark::State& st) {
  const CommitDomain d = new_commit_domain(kNoteCommitPersonalization);
  const Message m = note_length_message();
  for (auto _ : st) benchmark::DoNotOptimize(hash_to_point_ct(d.m, m));
}
BENCHMARK(BM_hash_to_point_ct_note);

// The same with rho's 25 whole words public, as a scanned note's commitment has them.
static void BM_hash_to_point_ct_note_public_rho(benchmark::State& st) {
  const CommitDomain d = new_commit_domain(kNoteCommitPersonalization);
  const Message m = note_length_message();
  // The fields before rho take 256 + 256 + 64 = 576 bits, so rho covers bits 576 to 830 and its
  // whole words are 58 to 82; the end, 83, is exclusive. That leaves 84 of 109 words to scan.
  for (auto _ : st) benchmark::DoNotOptimize(hash_to_point_ct(d.m, m, PublicWords{58, 83}));
}
BENCHMARK(BM_hash_to_point_ct_note_public_rho);

// The walk alone: every word public, no scan.
static void BM_hash_to_point_ct_note_walk(benchmark::State& st) {
  const CommitDomain d = new_commit_domain(kNoteCommitPersonalization);
  const Message m = note_length_message();
  // kMaxWords exceeds the message's 109 words and is clipped, so the range stays right if the
  // length changes.
  for (auto _ : st) benchmark::DoNotOptimize(hash_to_point_ct(d.m, m, PublicWords{0, kMaxWords}));
}
BENCHMARK(BM_hash_to_point_ct_note_walk);

static void BM_select_generators_note(benchmark::State& st) {
  const Message m = note_length_message();
  std::array<MoraviAffine, kMaxWords> gens;
  for (auto _ : st) {
    // The flag asks for the 256-bit scan where the CPU has it. The full hash may interleave those
    // scans with its walk, so this time and the walk's need not add up to the whole.
    detail::select_generators(m.words(), gens.data(), true);
    benchmark::DoNotOptimize(gens);
  }
}
BENCHMARK(BM_select_generators_note);
