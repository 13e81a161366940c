/*
 * Benchmarks encryption and decryption of 1 MiB to a single X25519 key, and the unlocking of a
 * small passphrase file. Keys and input are made before the timed loop, and the recipient and
 * identity arrays hold plain pointers to locals that outlive it.
 */
#include <benchmark/benchmark.h>

#include "age/protocol.hpp"
#include "age/scrypt.hpp"
#include "age/x25519.hpp"

using namespace age;

namespace {
std::vector<std::uint8_t> plaintext_1mib() { return std::vector<std::uint8_t>(1 << 20, 0x5a); }
}  // namespace

static void BM_age_encrypt(benchmark::State& st) {
  auto id = X25519Identity::generate();
  auto r = id.to_public();
  Recipient* rs[] = {&r};
  auto pt = plaintext_1mib();
  for (auto _ : st) {
    auto ct = encrypt(pt, rs);
    benchmark::DoNotOptimize(ct);
  }
  // Throughput counts plaintext bytes, so it can be compared with the decrypt figure.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(pt.size()));
}
BENCHMARK(BM_age_encrypt)->Name("BM_age_encrypt/1MiB");

static void BM_age_decrypt(benchmark::State& st) {
  auto id = X25519Identity::generate();
  auto r = id.to_public();
  Recipient* rs[] = {&r};
  Identity* ids[] = {&id};
  auto ct = encrypt(plaintext_1mib(), rs);
  for (auto _ : st) {
    auto pt = decrypt_to_bytes(*ct, ids);
    benchmark::DoNotOptimize(pt);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * (1 << 20));
}
BENCHMARK(BM_age_decrypt)->Name("BM_age_decrypt/1MiB");

// Unlocking a passphrase file at a fixed work factor (2^14).
static void BM_scrypt_unlock(benchmark::State& st) {
  ScryptRecipient r(platform::SecretString("benchmark passphrase"), 14);
  Recipient* rs[] = {&r};
  // With 64 bytes of payload, the key derivation outweighs the chunk work.
  auto ct = encrypt(std::vector<std::uint8_t>(64, 1), rs);
  for (auto _ : st) {
    // Built anew in each iteration, so its construction is part of the measured time.
    ScryptIdentity id(platform::SecretString("benchmark passphrase"), 14);
    Identity* ids[] = {&id};
    auto pt = decrypt_to_bytes(*ct, ids);
    benchmark::DoNotOptimize(pt);
  }
}
BENCHMARK(BM_scrypt_unlock)->Unit(benchmark::kMillisecond);
