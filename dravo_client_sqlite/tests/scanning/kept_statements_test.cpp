// The store's frequent reads keep their prepared statements on the connection. A kept statement must
// answer what the file holds now: after another connection's write, after a schema change, and after a
// failure of its own; and it must hold no lock between calls, or the other connection's write would wait
// out the busy time-out and fail.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "scan_fixture.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

namespace dravo_client_sqlite::wallet {
namespace kept_statements_test {

using testing::ScanDb;

template <class R, class F>
std::string shown(const R& r, F&& text) {
  if (!r) return "error: " + r.error().text();
  return text(*r);
}

std::string height_text(const std::optional<Height>& h) { return h ? std::to_string(*h) : "none"; }

std::string hash_text(const std::optional<BlockHash>& h) {
  if (!h) return "none";
  return std::to_string((*h)[0]) + "," + std::to_string((*h)[1]);
}

void run(sql::Connection& other, const std::string& sql) {
  auto r = other.execute_batch(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().text();
}

TEST(KeptStatements, AnswerTheFileAsItIsNowAndHoldNoLockBetweenCalls) {
  struct Case {
    const char* name;
    std::function<std::string(ScanDb&)> read;
    const char* table;
    const char* column;
    const char* write;  // changes the answer
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"chain tip", [](ScanDb& d) { return shown(chain_tip_height(d.conn()), height_text); }, "scan_queue",
       "priority", "UPDATE scan_queue SET block_range_end = 31 WHERE block_range_end = 21", "20", "30"},
      {"wallet birthday", [](ScanDb& d) { return shown(wallet_birthday(d.conn()), height_text); }, "accounts",
       "birthday_height", "UPDATE accounts SET birthday_height = 3", "10", "3"},
      {"fully scanned", [](ScanDb& d) { return shown(fully_scanned_height(d.conn()), height_text); }, "scan_queue",
       "priority", "UPDATE scan_queue SET block_range_end = 16 WHERE block_range_end = 21", "20", "15"},
      {"mined height", [](ScanDb& d) {
         std::array<std::uint8_t, 32> txid;
         txid.fill(0x11);
         return shown(mined_height_at_tip(d.conn(), txid), height_text);
       },
       "transactions", "mined_height", "UPDATE transactions SET mined_height = 6", "5", "6"},
      {"block hash", [](ScanDb& d) { return shown(block_hash_at_height(d.conn(), 6), hash_text); }, "blocks", "time",
       "UPDATE blocks SET hash = zeroblob(32) WHERE height = 6", "6,0", "0,0"},
      {"latest block", [](ScanDb& d) {
         return shown(latest_block_metadata(d.conn(), d.network()), [](const std::optional<BlockMetadata>& b) {
           return b ? std::to_string(b->height) : std::string("none");
         });
       },
       "blocks", "time", "DELETE FROM blocks WHERE height = 6", "6", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanDb db;
    db.add_account(10);
    db.set_queue({{10, 21, 10}});  // Scanned
    db.add_block(5);
    db.add_block(6);
    (void)db.add_tx(0x11, 5);
    auto other = sql::Connection::open(db.path());
    ASSERT_TRUE(other) << other.error().text();

    EXPECT_EQ(c.read(db), c.before);
    EXPECT_EQ(c.read(db), c.before);  // the kept statement, a second time
    run(*other, c.write);
    EXPECT_EQ(c.read(db), c.after);

    // A schema change expires the kept statement; it is prepared again, not answered from the old plan.
    run(*other, std::string("CREATE INDEX kept_probe ON ") + c.table + " (" + c.column + ")");
    EXPECT_EQ(c.read(db), c.after);

    // Without its table the read fails; the statement that failed is kept and answers once the table is back.
    run(*other, std::string("ALTER TABLE ") + c.table + " RENAME TO kept_away");
    EXPECT_EQ(c.read(db).rfind("error: ", 0), 0u) << c.read(db);
    run(*other, std::string("ALTER TABLE kept_away RENAME TO ") + c.table);
    EXPECT_EQ(c.read(db), c.after);
    run(*other, "DROP INDEX kept_probe");
    EXPECT_EQ(c.read(db), c.after);
  }
}

}  // namespace kept_statements_test
}  // namespace dravo_client_sqlite::wallet
