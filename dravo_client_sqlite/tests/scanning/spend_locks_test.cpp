/*
 * Tests the locks that reserve received outputs for one owner until an expiry height, and the
 * record of how far a transparent output was seen unspent. Both depend on the chain tip, which the
 * tests set by writing a scan queue row ending one past it. The fixture builds a new database for
 * each test, holding one transaction with an output in every pool. Results are checked through the
 * returned outcome and by reading the lock columns back.
 */
#include <gtest/gtest.h>

#include "scan_fixture.hpp"
#include "dravo_client_sqlite/wallet/scanning/spend_locks.hpp"

namespace dravo_client_sqlite::wallet {
namespace spend_locks_test {

using testing::ScanDb;
using dravo_protocol::PoolType;

// Repeats one byte 32 times, the same pattern add_tx uses, so b32(1) is the txid of the fixture's
// transaction.
std::array<std::uint8_t, 32> b32(std::uint8_t b) {
  std::array<std::uint8_t, 32> v;
  v.fill(b);
  return v;
}

// One Velmont note (output 1), one Tesmara note (action 2), one Harvenel note (action 3) and one
// transparent output (index 0) of the transaction with txid 0x01...
class SpendLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.add_account(1);
    tx_ = db_.add_tx(1, 10);
    // The order of these calls matters: the note counter gives them indexes 1, 2 and 3, which the
    // OutputRef constants below repeat.
    db_.add_note(ShieldedPool::Velmont, tx_, 1);
    db_.add_note(ShieldedPool::Tesmara, tx_, 2);
    db_.add_note(ShieldedPool::Harvenel, tx_, 3);
    // Comes first because the transparent output refers to this row as address_id 1.
    db_.exec("INSERT INTO addresses (account_id, diversifier_index_be, key_scope, address, receiver_flags) "
             "VALUES (1, zeroblob(11), 0, 'a', 1)");
    db_.exec("INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address, script, "
             "value_drib, address_id) VALUES (" + std::to_string(tx_) + ", 0, 1, 'a', x'00', 5, 1)");
  }
  // Shows each row as "expiry|owner" with the owner as 64 hex digits. An unlocked row reads
  // "NULL|", since hex of a null is an empty string.
  std::vector<std::string> locks(const std::string& table) {
    return testing::dump_rows(db_.conn(), "SELECT lock_expiry_height, hex(lock_owner) FROM " + table);
  }
  // A refusal is an ordinary outcome for the caller to inspect; value() is only for a failure of
  // the store itself.
  SpendLockOutcome lock(std::vector<OutputRef> refs, std::uint32_t expiry, std::uint8_t owner) {
    return acquire_spend_locks(db_.conn(), refs, expiry, b32(owner)).value();
  }
  const OutputRef velmont_{b32(1), 1, PoolType::Velmont};
  const OutputRef tesmara_{b32(1), 2, PoolType::Tesmara};
  const OutputRef harvenel_{b32(1), 3, PoolType::Harvenel};
  const OutputRef transparent_{b32(1), 0, PoolType::Transparent};
  ScanDb db_;
  std::int64_t tx_ = 0;
};

TEST_F(SpendLocks, SameOwnerRelocksAndEveryPoolUsesItsIndexColumn) {
  auto r = lock({velmont_, tesmara_, harvenel_, transparent_}, 100, 0xAA);
  EXPECT_TRUE(r.all_locked);
  EXPECT_EQ(r.rows_changed, 4u);
  const std::string owner_a(64, 'A');
  for (const char* t : {"velmont_received_notes", "tesmara_received_notes", "harvenel_received_notes",
                        "transparent_received_outputs"})
    EXPECT_EQ(locks(t), (std::vector<std::string>{"100|" + owner_a})) << t;
  // The owner of a live lock may take it again, and the new expiry of 150 replaces 100.
  EXPECT_TRUE(lock({velmont_}, 150, 0xAA).all_locked);
  EXPECT_EQ(locks("velmont_received_notes"), (std::vector<std::string>{"150|" + owner_a}));
  // The wrong index column of a pool finds no row: refused like a locked one.
  EXPECT_EQ(lock({{b32(1), 1, PoolType::Tesmara}}, 100, 0xAA).refused, (OutputRef{b32(1), 1, PoolType::Tesmara}));
  EXPECT_TRUE(lock({}, 100, 0xBB).all_locked);
}

TEST_F(SpendLocks, AnotherOwnerWaitsForTheTipToReachTheExpiry) {
  ASSERT_TRUE(lock({velmont_}, 100, 0xAA).all_locked);
  // Without a chain tip an expired lock cannot be taken; unlocked outputs still can.
  EXPECT_EQ(lock({velmont_}, 200, 0xBB).refused, velmont_);
  EXPECT_TRUE(lock({tesmara_}, 200, 0xBB).all_locked);
  db_.set_queue({{1, 100, 10}});  // tip 99
  // The lock expires at 100: with tip 99 it still holds, and with tip 100 another owner may take
  // it.
  EXPECT_EQ(lock({velmont_}, 200, 0xBB).refused, velmont_);
  db_.set_queue({{1, 101, 10}});  // tip 100
  EXPECT_TRUE(lock({velmont_}, 200, 0xBB).all_locked);
}

TEST_F(SpendLocks, ARefusalStopsTheList) {
  ASSERT_TRUE(lock({tesmara_}, 100, 0xAA).all_locked);
  // Outputs are locked in list order up to the first refusal. The Velmont lock taken before it
  // stays in place, and the Harvenel note after it is never reached, so a refusal does not mean
  // nothing changed.
  auto r = lock({velmont_, tesmara_, harvenel_}, 100, 0xBB);
  EXPECT_FALSE(r.all_locked);
  EXPECT_EQ(r.refused, tesmara_);
  EXPECT_EQ(locks("velmont_received_notes"), (std::vector<std::string>{"100|" + std::string(64, 'B')}));
  EXPECT_EQ(locks("harvenel_received_notes"), (std::vector<std::string>{"NULL|"}));
}

TEST_F(SpendLocks, ObservedUnspentHeights) {
  // The height is limited by the chain tip, so without a tip the call fails instead of storing 500
  // unchecked.
  auto r = record_observed_unspent(db_.conn(), b32(1), 0, 500);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::ChainHeightUnknown);
  auto height = [&] {
    return testing::dump_rows(db_.conn(), "SELECT max_observed_unspent_height FROM transparent_received_outputs");
  };
  db_.set_queue({{1, 481, 10}});  // tip 480
  // The claimed 500 is above the tip, so 480 is stored.
  ASSERT_TRUE(record_observed_unspent(db_.conn(), b32(1), 0, 500));
  EXPECT_EQ(height(), (std::vector<std::string>{"480"}));
  db_.exec("UPDATE transparent_received_outputs SET max_observed_unspent_height = 490");
  // The record only moves up: 470 is below both the tip and the stored 490, so nothing changes.
  ASSERT_TRUE(record_observed_unspent(db_.conn(), b32(1), 0, 470));
  EXPECT_EQ(height(), (std::vector<std::string>{"490"}));
  ASSERT_TRUE(record_observed_unspent(db_.conn(), b32(9), 0, 470));  // unknown: nothing
  // Raising the tip to 1000 keeps it from limiting the 900 below, so the recorded spend is the
  // only reason the height stays at 490.
  db_.set_queue({{1, 1001, 10}});
  db_.exec("INSERT INTO transparent_received_output_spends (transparent_received_output_id, transaction_id) "
           "VALUES (1, " + std::to_string(tx_) + ")");
  ASSERT_TRUE(record_observed_unspent(db_.conn(), b32(1), 0, 900));
  EXPECT_EQ(height(), (std::vector<std::string>{"490"}));
}

}  // namespace spend_locks_test
}  // namespace dravo_client_sqlite::wallet
