/*
 * Checks the log messages produced by writing queue entries, moving the chain tip and truncating
 * the wallet. Each test prepares its rows first and starts the capture just before the call under
 * test, which keeps setup out of the log. The captured events are then filtered by level and
 * target and compared as a whole list, so an extra, missing or reordered message fails.
 */
#include <gtest/gtest.h>

#include "../runner/log_capture.hpp"
#include "scan_fixture.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"

namespace dravo_client_sqlite::wallet {
namespace scan_logging_test {

using platform::log::Level;
using testing::ScanDb;

// Keeps the events in logged order. The target must match exactly, so messages of a nested module
// are not picked up by its parent's name.
std::vector<std::string> messages(const testing::CapturedLog& log, Level level, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& e : log.events())
    if (e.level == level && e.target == target) out.push_back(e.message);
  return out;
}

constexpr std::string_view kScanning = "dravo_client_sqlite::wallet::scanning";

TEST(ScanQueueLogging, EveryWrittenEntryIsTracedEmptyOnesToo) {
  ScanDb db;
  testing::LogCapture capture;
  // The middle range holds no blocks and never becomes a row, yet it is traced like the others.
  const std::vector<ScanRange> ranges = {{10, 20, ScanPriority::Historic},
                                         {20, 20, ScanPriority::Scanned},
                                         {20, 30, ScanPriority::ChainTip}};
  ASSERT_TRUE(insert_scan_queue_rows(db.conn(), ranges));
  EXPECT_EQ(messages(capture.log(), Level::Trace, kScanning),
            (std::vector<std::string>{"Inserting queue entry Historic(10..20)", "Inserting queue entry Scanned(20..20)",
                                      "Inserting queue entry ChainTip(20..30)"}));
}

TEST(ScanQueueLogging, TipChangesAndSkippedEntries) {
  {
    // The inner scope ends this capture before the second one starts, so the two cases cannot mix
    // their messages.
    ScanDb db(dravo_protocol::WalletNetwork::main());
    db.add_account(300000);
    db.add_block(400000);
    // The shard end at 390000 is where the ChainTip range begins, and its end is 500001 because
    // ends are exclusive. The Verify range starts one above the stored block 400000 and spans ten
    // blocks.
    for (ShieldedPool p : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel})
      db.add_shard(p, 0, 390000);
    testing::LogCapture capture;
    ASSERT_TRUE(update_chain_tip(db.conn(), db.network(), 500000));
    EXPECT_EQ(messages(capture.log(), Level::Debug, kScanning),
              (std::vector<std::string>{"ChainTip(390000..500001) will update latest shard",
                                        "Verify(400001..400011), will connect prior scanned state to new tip"}));
  }
  ScanDb db(dravo_protocol::WalletNetwork::main());
  // A birthday of 600000 lies above the tip of 500000, so no range is left to queue.
  db.add_account(600000);
  testing::LogCapture capture;
  ASSERT_TRUE(update_chain_tip(db.conn(), db.network(), 500000));
  EXPECT_EQ(messages(capture.log(), Level::Debug, kScanning),
            (std::vector<std::string>{"Skipping the tip entry: the chain tip lies below it"}));
  EXPECT_TRUE(db.queue().empty());
}

TEST(ScanQueueLogging, TruncationWarnsBeforeRefusingToLoseWitnesses) {
  ScanDb db;
  for (Height h = 90; h <= 130; ++h) db.add_block(h);
  // The only checkpoint lies above the target height 100, so the Tesmara tree has none to return
  // to, while the note mined at 95 would survive the cut and still need its witness.
  db.add_checkpoint(ShieldedPool::Tesmara, 120, std::nullopt);
  db.add_note(ShieldedPool::Tesmara, db.add_tx(1, 95), 4);
  testing::LogCapture capture;
  auto r = truncate_to_height(db.conn(), db.network(), 100, 100);
  ASSERT_FALSE(r);
  // Block 90, below the note and the checkpoint, is the lowest height a rewind reaches.
  EXPECT_EQ(r.error(), WalletStoreError::requested_rewind_invalid(90, 100));
  // This warning is logged under the parent wallet target, not under the scanning one used above.
  EXPECT_EQ(messages(capture.log(), Level::Warn, "dravo_client_sqlite::wallet"),
            (std::vector<std::string>{"truncation to height 100 would discard the scanned state of the Tesmara note "
                                      "commitment tree, destroying witness data for notes received at or below "
                                      "height 100 that no rescan would re-create"}));
}

}  // namespace scan_logging_test
}  // namespace dravo_client_sqlite::wallet
