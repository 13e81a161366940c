// Note commitments, value commitments and trial decryption of one output.
#include <benchmark/benchmark.h>

#include <random>

#include "velmont_crypto/generators.hpp"
#include "velmont_crypto/note_encryption.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace notes_bench {

using namespace velmont_crypto;

namespace {

// One encrypted output with the keys that open it, shared by the benchmarks below. Members are
// initialised in declaration order, and the constructor relies on it: rng must precede ivk, ivk
// must precede pivk and addr, and addr must precede note. The fixed seed gives the same keys,
// address and note in each run, while the value commitment's trapdoor is drawn outside rng.
struct Setup {
  std::mt19937_64 rng{0xbe7c};
  IncomingViewingKey ivk;
  PreparedScalar pivk;
  PaymentAddress addr;
  Note note;
  Memo memo{};
  std::array<std::uint8_t, 32> ovk{};
  std::array<std::uint8_t, 32> cv{}, cmu{};
  EphemeralKeyBytes epk{};
  EncCiphertext enc{};
  OutCiphertext out{};

  // Rejection sampling: draws 32 bytes until they decode as a key. The mask keeps the low 3 bits
  // of the last byte, so 0xff becomes 0x07 and the value has at most 248 + 3 = 251 bits, the bound
  // the decoder enforces. Without it about 31 of 32 draws would be refused for size alone.
  static IncomingViewingKey draw_ivk(std::mt19937_64& r) {
    for (;;) {
      std::array<std::uint8_t, 32> b;
      for (auto& x : b) x = static_cast<std::uint8_t>(r());
      b[31] &= 7;
      if (auto k = velmont_ivk_from_bytes32(b)) return *k;
    }
  }
  // Not every diversifier has a g_d, so random ones are tried until one yields an address under k.
  static PaymentAddress draw_address(const IncomingViewingKey& k, std::mt19937_64& r) {
    for (;;) {
      Diversifier d;
      for (auto& x : d.bytes) x = static_cast<std::uint8_t>(r());
      if (auto a = velmont_ivk_address(k, d)) return *a;
    }
  }
  // Takes the low byte of each 64-bit draw, so one call advances the generator 32 times.
  static std::array<std::uint8_t, 32> draw32(std::mt19937_64& r) {
    std::array<std::uint8_t, 32> b;
    for (auto& x : b) x = static_cast<std::uint8_t>(r());
    return b;
  }

  Setup()
      : ivk(draw_ivk(rng)),
        pivk(velmont_prepare_ivk(ivk.ivk)),
        addr(draw_address(ivk, rng)),
        note(addr, NoteValue::from_raw(123456789), Rseed::after_drp212(draw32(rng))) {
    // ovk must be set before the encryptor is built from it, or BM_OutputRecovery could not open
    // the outgoing ciphertext with s.ovk.
    ovk = draw32(rng);
    // The commitments are kept as objects for the outgoing encryption and stored as bytes for the
    // views; both forms must come from the same c and m.
    const auto c = value_commitment(note.value(), ValueCommitTrapdoor::random());
    const auto m = velmont_note_cmu(note);
    VelmontNoteEncryption ne(ovk, note, memo);
    cv = velmont_value_commitment_to_bytes(c);
    cmu = m.to_bytes();
    epk = ne.epk_bytes();
    enc = ne.encrypt_note_plaintext();
    out = ne.encrypt_outgoing_plaintext(c, m);
  }
  OutputView view() const { return {cv, cmu, epk, enc, out}; }
  // The compact form takes only the first kCompactNoteSize bytes of enc, so both trial decryption
  // benchmarks work on the same note.
  CompactOutputView compact() const {
    return {cmu, epk, std::span<const std::uint8_t, kCompactNoteSize>(enc.data(), kCompactNoteSize)};
  }
};

// Built on the first call. Callers fetch it before their timed loop, so its cost stays out of the
// results.
const Setup& setup() {
  static const Setup s;
  return s;
}

void BM_NoteCommitment(benchmark::State& state) {
  const auto& s = setup();
  for (auto _ : state) benchmark::DoNotOptimize(velmont_note_cmu(s.note));
}
BENCHMARK(BM_NoteCommitment);

void BM_ValueCommitment(benchmark::State& state) {
  // One trapdoor serves the whole run, and the discarded commitment below takes the one-time table
  // construction out of the timing.
  const auto rcv = ValueCommitTrapdoor::random();
  (void)value_commitment(NoteValue::from_raw(1), rcv);  // tables
  for (auto _ : state) benchmark::DoNotOptimize(value_commitment(NoteValue::from_raw(987654321), rcv));
}
BENCHMARK(BM_ValueCommitment);

// The same commitment by two generic constant-time double-and-add multiplications: the baseline the
// fixed-base tables are measured against.
void BM_ValueCommitmentDoubleAndAdd(benchmark::State& state) {
  const auto rcv = ternak::ternak_scalar_random();
  // The same value as in BM_ValueCommitment, which keeps the two timings comparable.
  const auto v = ternak::ternak_scalar_from_u64(987654321);
  for (auto _ : state)
    benchmark::DoNotOptimize(ternak::ternak_point_add(ternak::ternak_point_mul(GEN_VALUE_COMMIT_VALUE().p, v),
                                                      ternak::ternak_point_mul(GEN_VALUE_COMMIT_RANDOMNESS().p, rcv)));
}
BENCHMARK(BM_ValueCommitmentDoubleAndAdd);

void BM_Nullifier(benchmark::State& state) {
  const auto& s = setup();
  // nk is random and unrelated to the setup's ivk, so the nullifier serves for timing only.
  const auto nk = ternak::ternak_subgroup_mul(GEN_PROOF_KEY(), ternak::ternak_scalar_random());
  for (auto _ : state) benchmark::DoNotOptimize(velmont_note_nullifier(s.note, nk, 1234567));
}
BENCHMARK(BM_Nullifier);

// The scanner's case: ivk prepared once, the output's key parsed and prepared, then the note checked.
void BM_TrialDecryptCompact(benchmark::State& state) {
  const auto& s = setup();
  const auto v = s.compact();
  for (auto _ : state) {
    auto r = velmont_trial_decrypt_compact(Drp212Enforcement::On, s.pivk, v);
    // A failed decryption could return early and pass for a fast one, so it is reported as an
    // error instead of a time.
    if (!r) state.SkipWithError("no note");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TrialDecryptCompact);

void BM_TrialDecryptFull(benchmark::State& state) {
  const auto& s = setup();
  const auto v = s.view();
  for (auto _ : state) {
    auto r = velmont_trial_decrypt(Drp212Enforcement::On, s.pivk, v);
    if (!r) state.SkipWithError("no note");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TrialDecryptFull);

// An output that is not ours: most of the scan. The key agreement and one short decryption, then the
// lead byte refuses the garbage.
void BM_TrialDecryptCompactNotOurs(benchmark::State& state) {
  const auto& s = setup();
  std::mt19937_64 r(3);
  // The setup is const here and its rng cannot be advanced, so the foreign key comes from a
  // separate generator with another seed.
  const auto other = velmont_prepare_ivk(Setup::draw_ivk(r).ivk);
  const auto v = s.compact();
  for (auto _ : state) benchmark::DoNotOptimize(velmont_trial_decrypt_compact(Drp212Enforcement::On, other, v));
}
BENCHMARK(BM_TrialDecryptCompactNotOurs);

void BM_OutputRecovery(benchmark::State& state) {
  const auto& s = setup();
  const auto v = s.view();
  for (auto _ : state) {
    // Recovery goes through the sender's ovk and the outgoing ciphertext, with no incoming viewing
    // key involved.
    auto r = velmont_try_output_recovery(Drp212Enforcement::On, s.ovk, v);
    if (!r) state.SkipWithError("no note");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_OutputRecovery);

void BM_EncryptOutput(benchmark::State& state) {
  const auto& s = setup();
  // Setup stores its commitments only as bytes, so the objects are made again here, before the
  // loop. The fresh trapdoor makes this cv differ from the stored one.
  const auto cv = value_commitment(s.note.value(), ValueCommitTrapdoor::random());
  const auto cmu = velmont_note_cmu(s.note);
  for (auto _ : state) {
    // Constructed inside the loop, so the encryptor's own setup is timed together with both
    // ciphertexts.
    VelmontNoteEncryption ne(s.ovk, s.note, s.memo);
    benchmark::DoNotOptimize(ne.encrypt_note_plaintext());
    benchmark::DoNotOptimize(ne.encrypt_outgoing_plaintext(cv, cmu));
  }
}
BENCHMARK(BM_EncryptOutput);

}  // namespace

}  // namespace notes_bench
