// v_tx_outputs as the later chain leaves it: transparent outputs at their receiver address, the
// address the sender recorded over the receiving row's, and the diversifier index column.
#include <gtest/gtest.h>

#include <algorithm>

#include "late_chain_support.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing {
namespace tx_outputs_views_test {

namespace ids = wallet::init::migrations::ids;
using namespace late_chain;

constexpr std::int64_t kA = 1;
constexpr std::int64_t kB = 2;

// Transaction 20: A's change to itself (Tesmara 0), A pays B at the address A typed (Tesmara 1), A pays
// an outside address (Harvenel 0). Transaction 21, trusted: A receives a transparent output at the
// transparent receiver of its unified address row.
void seed_outputs(sql::Connection& conn) {
  insert_account(conn, kA);
  insert_account(conn, kB);
  insert_tx(conn, {20, 2});
  insert_tx(conn, {21, 3});
  exec(conn, "UPDATE transactions SET trust_status = 1 WHERE id_tx = 21");
  exec(conn,
       "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
       "cached_transparent_receiver_address, receiver_flags) VALUES "
       "(1, 1, 0, zeroblob(11), 'ua-A0', 0, 't-A0', 9), "
       "(2, 2, 0, x'0000000000000000000001', 'ua-B1', NULL, NULL, 8)");
  insert_note(conn, {3, 1, 20, 0, kA, 250, true, std::nullopt, 1});
  insert_sent(conn, {10, 20, 3, 0, kA, std::nullopt, kA, 250});
  insert_note(conn, {3, 2, 20, 1, kB, 400, false, sql::Blob{0x42}, 2});
  insert_sent(conn, {11, 20, 3, 1, kA, "typed-B", std::nullopt, 400, sql::Blob{0x42}});
  insert_sent(conn, {12, 20, 4, 0, kA, "outside", std::nullopt, 300});
  exec(conn,
       "INSERT INTO transparent_received_outputs (id, transaction_id, output_index, account_id, address, script, "
       "value_drib, address_id) VALUES (1, 21, 0, 1, 't-A0', x'76a9', 5000, 1)");
}

std::string outputs_query(bool with_diversifier) {
  return std::string("SELECT transaction_id, tx_mined_height, tx_trust_status, output_pool, output_index, ") +
         "(SELECT id FROM accounts WHERE uuid = from_account_uuid), "
         "(SELECT id FROM accounts WHERE uuid = to_account_uuid), to_address, " +
         (with_diversifier ? "diversifier_index_be, " : "") +
         "value, is_change, memo, recipient_key_scope FROM v_tx_outputs "
         "ORDER BY transaction_id, output_pool, output_index";
}

TEST(TxOutputsViews, ReceiverAddressesAndTheSendersRecord) {
  const std::vector<std::string> rows = {
      "20|2|0|3|0|1|1|ua-A0|x'0000000000000000000000'|250|1|NULL|0",
      "20|2|0|3|1|1|2|typed-B|x'0000000000000000000001'|400|0|x'42'|0",
      "20|2|0|4|0|1|NULL|outside|NULL|300|0|NULL|NULL",
      "21|3|1|0|0|NULL|1|t-A0|x'0000000000000000000000'|5000|0|NULL|0",
  };
  {
    SCOPED_TRACE("transparent receiver version");
    TempWalletDb db;
    db.migrate_ok({ids::transparent_receiver_outputs_address});
    seed_outputs(db.conn());
    std::vector<std::string> without;
    for (const auto& r : rows) {
      // Drop the ninth field: this version does not emit the diversifier index.
      std::size_t at = 0;
      for (int i = 0; i < 8; ++i) at = r.find('|', at) + 1;
      without.push_back(r.substr(0, at) + r.substr(r.find('|', at) + 1));
    }
    EXPECT_EQ(dump_rows(db.conn(), outputs_query(false)), without);
    const auto cols = columns_of(db.conn(), "v_tx_outputs");
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "diversifier_index_be"), 0);
  }
  {
    SCOPED_TRACE("diversifier index version");
    TempWalletDb db;
    db.migrate_ok({ids::tx_outputs_diversifier_index});
    seed_outputs(db.conn());
    EXPECT_EQ(dump_rows(db.conn(), outputs_query(true)), rows);
    EXPECT_EQ(columns_of(db.conn(), "v_tx_outputs"),
              (std::vector<std::string>{"transaction_id", "txid", "tx_mined_height", "tx_trust_status", "output_pool",
                                        "output_index", "from_account_uuid", "to_account_uuid", "to_address",
                                        "diversifier_index_be", "value", "is_change", "memo", "recipient_key_scope"}));
  }
}

}  // namespace tx_outputs_views_test
}  // namespace dravo_client_sqlite::testing
