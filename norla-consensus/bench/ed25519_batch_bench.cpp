// Ed25519: one batch of 64 signatures verified on the calling thread, and the same 64 through the batch
// service with its worker and fallback.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "norla_consensus/primitives/ed25519.hpp"

namespace {

using norla_consensus::primitives::ed25519::Item;

// One fresh key signs all `n` messages. Message i is 32 bytes of value i, so the messages differ
// for up to 256 items.
std::vector<Item> signed_items(std::size_t n) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(kctx);
  EVP_PKEY_keygen(kctx, &key);
  EVP_PKEY_CTX_free(kctx);
  std::vector<Item> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    items[i].message.fill(static_cast<std::uint8_t>(i));
    // In-out argument: the buffer's capacity going in, the written length coming out. `sig_len`
    // works the same way.
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key, items[i].verification_key.data(), &len);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest argument is null because Ed25519 does its own hashing, and OpenSSL offers it
    // through the one-shot `EVP_DigestSign` call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    std::size_t sig_len = 64;
    EVP_DigestSign(ctx, items[i].signature.data(), &sig_len, items[i].message.data(), 32);
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
  return items;
}

void BM_Ed25519VerifyBatch64(benchmark::State& state) {
  const auto items = signed_items(64);
  for (auto _ : state) {
    auto r = norla_consensus::primitives::ed25519::verify_batch(items);
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_Ed25519VerifyBatch64);

void BM_Ed25519Service64(benchmark::State& state) {
  const auto items = signed_items(64);
  // Created before the loop, so starting the service is not timed.
  auto service = norla_consensus::primitives::ed25519::make_service(batch_control::BatchSettings{});
  std::vector<batch_control::Future<norla_consensus::primitives::ed25519::Answer>> answers;
  answers.reserve(64);
  for (auto _ : state) {
    answers.clear();
    // All 64 are submitted before the first wait. Waiting on each in turn would leave the service
    // no others to batch with it.
    for (const auto& it : items) answers.push_back(service.oneshot(it));
    for (auto& a : answers) benchmark::DoNotOptimize(a.get().ok());
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
// Wall time, since this thread's CPU time would miss what the worker does.
BENCHMARK(BM_Ed25519Service64)->UseRealTime();

}  // namespace
