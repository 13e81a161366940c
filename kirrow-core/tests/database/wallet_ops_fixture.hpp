/*
 * Gives each test its own wallet file and two ways into it: the pooled connection for the
 * operations under test, and short-lived raw connections for planting rows and reading them back.
 * Accounts are made from a seed that depends on one byte, so the same byte gives the same seed.
 * Failures in setup or helpers throw, which ends the test.
 */
#pragma once
// A regtest wallet file with its pool and one borrowed connection, and the accounts the write
// operations create from test seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "components/database/read_ops.hpp"
#include "components/database/write_ops.hpp"
#include "support.hpp"

namespace kirrow_core::database::testing {

// Byte i is fill XOR 13 * i, cut to eight bits: fill 1 starts 1, 12, 27.
inline std::vector<std::uint8_t> seed_of(std::uint8_t fill, std::size_t len = 32) {
  std::vector<std::uint8_t> s(len);
  for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<std::uint8_t>(fill ^ (i * 13));
  return s;
}

struct WalletOpsFixture : ::testing::Test {
  TempDir dir;
  Database db = [this] {
    auto r = open_wallet_database(settings_for(Profile::Regtest, dir.path()));
    if (!r) throw std::runtime_error(r.error().text());
    return std::move(*r);
  }();
  PooledConnection pooled = [this] {
    auto c = get_connection(db);
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(*c);
  }();
  // Refers into pooled, so it must stay declared after it.
  DbConnection& c = *pooled;

  CreatedAccount create(std::uint8_t fill, std::uint32_t prior_height = 0) {
    auto a = write_wallet_create_account(c, "acct", seed_of(fill), store::AccountBirthday{prior_height, 0, 0, {}},
                                         std::nullopt);
    if (!a) throw std::runtime_error(a.error().text());
    return std::move(*a);
  }
  std::vector<std::string> rows(std::string_view sql) { return testing::rows(db.path(), sql); }
  void exec(const std::string& sql) {
    auto raw = raw_connection(db.path());
    auto r = raw.execute_batch(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error().text());
  }
};

}  // namespace kirrow_core::database::testing
