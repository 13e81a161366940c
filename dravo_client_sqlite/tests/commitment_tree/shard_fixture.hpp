#pragma once
// Wallet databases with the whole schema for the shard store's tests, and node values of both hashes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree::test {

using testing::TempWalletDb;

// One wallet file per test program, after the whole migration chain.
inline TempWalletDb& shared_migrated_db() {
  // Destroyed at exit, which removes its folder.
  static const std::unique_ptr<TempWalletDb> db = [] {
    auto d = std::make_unique<TempWalletDb>();
    d->migrate_ok({});
    return d;
  }();
  return *db;
}

// A test's view of the shared file: everything it writes is rolled back when it ends, so every test
// starts from the freshly migrated, empty tables.
class ScratchDb {
 public:
  ScratchDb() : conn_(shared_migrated_db().conn()) {
    auto t = conn_.transaction();
    if (!t) throw std::runtime_error("begin: " + t.error().text());
    tx_.emplace(std::move(t).value());
  }
  sql::Connection& conn() { return conn_; }

 private:
  sql::Connection& conn_;
  std::optional<sql::Transaction> tx_;
};

template <class H>
H node(std::uint64_t v);

template <>
inline VelmontNodeHash node<VelmontNodeHash>(std::uint64_t v) {
  VelmontNodeHash h{};
  for (int i = 0; i < 8; ++i) h.repr[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return h;
}

template <>
inline MerkleHashTesmara node<MerkleHashTesmara>(std::uint64_t v) {
  return MerkleHashTesmara::from_fp(tesmara::Fp::from_u64(v));
}

template <class H>
std::array<std::uint8_t, 32> bytes_of(const H& h) {
  return ShardHashCodec<H>::to_bytes(h);
}

inline std::string hex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

}  // namespace dravo_client_sqlite::wallet::commitment_tree::test
