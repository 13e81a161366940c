/*
 * Times radix 2 FF1 over AES-256: encrypting 11 bytes (88 numerals) with one reused cipher object,
 * and building a cipher object from a key.
 */
#include <benchmark/benchmark.h>

#include "platform/ff1.hpp"

static void BM_ff1_aes256_radix2_88bit_encrypt(benchmark::State& st) {
  std::array<std::uint8_t, 32> key{};
  key[3] = 7;
  auto f = platform::Ff1::create(key, 2);
  std::array<std::uint8_t, 11> in{}, out{};
  for (auto _ : st) {
    (void)f->encrypt_le_bits(in, out);
    // A changed first byte gives each pass a different input.
    in[0]++;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ff1_aes256_radix2_88bit_encrypt);

static void BM_ff1_aes256_create(benchmark::State& st) {
  std::array<std::uint8_t, 32> key{};
  for (auto _ : st) {
    auto f = platform::Ff1::create(key, 2);
    benchmark::DoNotOptimize(f);
    key[0]++;
  }
}
BENCHMARK(BM_ff1_aes256_create);
