// The key store's secret reads: the BIP 39 seed of a phrase, and a whole decrypt_mnemonic_seed (pooled
// read, age decryption, two seed derivations for the fingerprint check and the answer).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "age/x25519.hpp"
#include "kirrow_core/keystore/keystore.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace keystore_bench {

namespace {

using namespace kirrow_core;

const char* kPhrase = "abandon amount liar amount expire adjust cage candy arch gather drum buyer";

void BM_Bip39Seed(benchmark::State& state) {
  auto m = keystore::Mnemonic::parse(kPhrase);
  for (auto _ : state) benchmark::DoNotOptimize(m->to_seed());
}
BENCHMARK(BM_Bip39Seed);

void BM_DecryptMnemonicSeed(benchmark::State& state) {
  std::string t = (std::filesystem::temp_directory_path() / "kirrow-ks-bench-XXXXXX").string();
  if (::mkdtemp(t.data()) == nullptr) std::abort();
  const std::filesystem::path dir = t;
  database::DatabaseSettings s;
  s.network_type = dravo_protocol::NetworkType::Regtest;
  s.has_regtest_nuparams = true;
  dravo_protocol::WalletNetwork::RegtestHeights h;
  h.fill(1u);
  s.network = dravo_protocol::WalletNetwork::regtest(h);
  s.datadir = dir;
  auto db = database::open_wallet_database(s);
  if (!db) std::abort();
  const auto id = age::X25519Identity::generate();
  std::ofstream(dir / "encryption-identity.txt") << id.to_string().view() << "\n";
  auto config = config::KirrowConfig::default_config();
  config.datadir = dir;
  config.consensus.network = dravo_protocol::NetworkType::Regtest;
  auto ks = keystore::KeyStore::create(config, *db);
  if (!ks || !(*ks)->initialize_recipients({id.to_public().to_string()}).ok()) std::abort();
  auto fp = (*ks)->store_mnemonic(*keystore::Mnemonic::parse(kPhrase), false);
  if (!fp) std::abort();
  for (auto _ : state) {
    auto seed = (*ks)->decrypt_mnemonic_seed(*fp);
    if (!seed) std::abort();
    benchmark::DoNotOptimize(seed->data());
  }
  ks->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_DecryptMnemonicSeed)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace keystore_bench
