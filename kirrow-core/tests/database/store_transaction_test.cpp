// Store writes through the commit path: all or nothing.
#include <gtest/gtest.h>

#include "components/database/connection/store_transaction.hpp"
#include "support.hpp"

namespace kirrow_core::database {
namespace store_transaction_test {

using dravo_client_sqlite::WalletStoreError;
using dravo_client_sqlite::sql::Transaction;

TEST(StoreTransaction, CommitsWholeOrLeavesTheDatabaseUnchanged) {
  testing::TempDir dir;
  auto db = open_wallet_database(testing::settings_for(testing::Profile::Regtest, dir.path()));
  ASSERT_TRUE(db.ok());
  auto conn = get_connection(*db);
  ASSERT_TRUE(conn.ok());
  auto count = [&] {
    return testing::rows(db->path(), "SELECT count(*) FROM ext_kirrow_keystore_age_recipients").at(0);
  };
  auto insert = [](Transaction& tx) {
    return tx.conn().execute("INSERT INTO ext_kirrow_keystore_age_recipients VALUES ('r', 'now')");
  };
  using R = platform::Result<int, WalletStoreError>;
  // A failing work: its first write is rolled back with it.
  auto failed = with_wallet_write(**conn, [&](WalletDb& w) {
    return with_store_transaction(w, [&](Transaction& tx, WalletDb&) -> R {
      (void)insert(tx);
      auto bad = tx.conn().execute("INSERT INTO ext_kirrow_keystore_age_recipients VALUES (NULL, 'now')");
      if (!bad) return platform::err(WalletStoreError::db(std::move(bad).error()));
      return 1;
    });
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(count(), "0");
  // The next call on the same connection proceeds normally and commits.
  auto ok = with_wallet_write(**conn, [&](WalletDb& w) {
    return with_store_transaction(w, [&](Transaction& tx, WalletDb&) -> R {
      (void)insert(tx);
      (void)insert(tx);
      return 2;
    });
  });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 2);
  EXPECT_EQ(count(), "2");
  // A begin inside an open transaction fails with the store's database error; the work never runs.
  bool ran = false;
  auto nested = with_wallet_write(**conn, [&](WalletDb& w) {
    auto outer = w.conn().transaction();
    return with_store_transaction(w, [&](Transaction&, WalletDb&) -> R {
      ran = true;
      return 0;
    });
  });
  ASSERT_FALSE(nested.ok());
  EXPECT_NE(nested.error().db_error(), nullptr);
  EXPECT_FALSE(ran);
}

}  // namespace store_transaction_test
}  // namespace kirrow_core::database
