/*
 * A caller creates the folder guard first and passes its path to the open call, which builds the
 * settings and opens the database there. The guard must outlive the database, because its
 * destructor deletes the folder with everything in it. A failed set-up step aborts the process.
 */
#pragma once
// A fresh regtest wallet database in a temporary folder of its own, for the wallet's benchmarks.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kirrow_core/database/database.hpp"

namespace kirrow_bench {

inline dravo_protocol::WalletNetwork regtest() {
  dravo_protocol::WalletNetwork::RegtestHeights heights;
  heights.fill(1u);
  return dravo_protocol::WalletNetwork::regtest(heights);
}

struct TempWalletDir {
  std::filesystem::path dir;
  TempWalletDir() {
    std::string t = (std::filesystem::temp_directory_path() / "kirrow-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside t itself, so the real path can be read from t only after
    // this call.
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    dir = t;
  }
  ~TempWalletDir() { std::filesystem::remove_all(dir); }
  // A copy's destructor would delete the folder while the other object still uses it.
  TempWalletDir(const TempWalletDir&) = delete;
  TempWalletDir& operator=(const TempWalletDir&) = delete;
};

inline kirrow_core::database::DatabaseSettings regtest_settings(const std::filesystem::path& dir) {
  kirrow_core::database::DatabaseSettings s;
  s.network_type = dravo_protocol::NetworkType::Regtest;
  s.has_regtest_nuparams = true;
  s.network = regtest();
  s.datadir = dir;
  return s;
}

inline kirrow_core::database::Database open_regtest_database(const std::filesystem::path& dir) {
  auto opened = kirrow_core::database::open_wallet_database(regtest_settings(dir));
  if (!opened) std::abort();
  return std::move(*opened);
}

}  // namespace kirrow_bench
