/*
 * The constructor does the whole set-up in order: settings, database, two connections, accounts,
 * then the decryptor thread. Benchmarks then work through conn and handle, while the thread holds
 * the other connection until stop is requested. Any set-up failure aborts the process.
 */
#pragma once
// The wallet the sync benchmarks scan into: a fresh wallet database in a temporary folder, with accounts of
// one seed, and its batch decryptor running as `kirrow start` runs it.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bench_database.hpp"
#include "components/database/write_ops.hpp"
#include "components/sync/batch_decryptor.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"

namespace kirrow_bench {

// `accounts` accounts of `seed`, each born at `birthday`; `first_address` is account 0's Tesmara-only
// unified address (a coinbase to it pays the Harvenel pool).
struct BenchWallet {
  // Members are destroyed in reverse order, so the folder, declared first, is deleted only after
  // the connection and database are gone.
  TempWalletDir w;
  kirrow_core::database::DatabaseSettings s;
  std::optional<kirrow_core::database::Database> database;
  std::optional<kirrow_core::database::PooledConnection> conn;
  std::stop_source stop;
  std::optional<dravo_client_backend::sync::decryptor::BatchDecryptorHandle> handle;
  // Declared after everything its thread uses: the jthread's destructor joins before stop, s and
  // database are destroyed.
  std::jthread task;
  std::string first_address;

  BenchWallet(const std::vector<std::uint8_t>& seed, int accounts, std::uint32_t birthday) {
    namespace db = kirrow_core::database;
    namespace dec = dravo_client_backend::sync::decryptor;
    s.network_type = dravo_protocol::NetworkType::Regtest;
    s.has_regtest_nuparams = true;
    s.datadir = w.dir;
    s.network = regtest();
    auto opened = db::open_wallet_database(s);
    if (!opened.ok()) std::abort();
    database.emplace(std::move(*opened));
    auto c = db::get_connection(*database);
    // Taken for the decryptor thread, which owns it from then on, so it never shares conn with the
    // benchmark's thread.
    auto dc = db::get_connection(*database);
    if (!c.ok() || !dc.ok()) std::abort();
    conn.emplace(std::move(*c));
    for (int i = 0; i < accounts; ++i) {
      auto created = db::write_wallet_create_account(**conn, std::nullopt, seed, {birthday, 0, 0, {}}, std::nullopt);
      if (!created.ok()) std::abort();
      // With accounts at 0 this never runs and first_address stays empty.
      if (i == 0) {
        const auto uivk = dravo_keys::ufvk_to_uivk(dravo_keys::usk_to_ufvk(created->usk));
        const auto request = dravo_keys::new_receiver_requirements(dravo_keys::ReceiverRequirement::Require,
                                                                   dravo_keys::ReceiverRequirement::Omit,
                                                                   dravo_keys::ReceiverRequirement::Omit);
        auto ua = dravo_keys::find_unified_address(uivk, dravo_keys::DiversifierIndex{}, request);
        if (!ua.ok()) std::abort();
        first_address = dravo_keys::encode_address_string(ua->first, s.network);
      }
    }
    auto [h, d] = dec::new_batch_decryptor(dravo_protocol::WalletNetwork::Kind::Regtest);
    handle.emplace(std::move(h));
    // The lambda reads s and stop through this, so the object must stay at one address while the
    // thread runs. It is mutable because d and c are moved out of it into the task.
    task = std::jthread([this, d = std::move(d), c = std::move(*dc)]() mutable {
      (void)kirrow_core::components::sync::run_batch_decryptor_task(std::move(d), s.network, std::move(c),
                                                                    stop.get_token());
    });
  }
  // The task watches this stop source, not the jthread's own, so the request must come before the
  // member destructors run; otherwise the join could wait forever.
  ~BenchWallet() { stop.request_stop(); }
  BenchWallet(const BenchWallet&) = delete;
  BenchWallet& operator=(const BenchWallet&) = delete;
};

}  // namespace kirrow_bench
