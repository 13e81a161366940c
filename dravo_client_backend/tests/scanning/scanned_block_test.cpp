/*
 * Checks two properties of the scan records: a pool's first leaf position follows from its final
 * size and commitment count, and moving a block carries its lists along.
 */
#include <gtest/gtest.h>

#include "dravo_client_backend/scanning/scanned_block.hpp"

namespace dravo_client_backend::scanning {
namespace scanned_block_test {

TEST(ScannedBlockRecords, PoolPositionsFollowFromTheFinalSize) {
  TesmaraScanData pool;
  pool.final_tree_size = 10;
  pool.commitments.resize(3, {tesmara::MerkleHashTesmara{}, CommitmentRetention::ephemeral()});
  // 10 leaves after the block minus its 3 commitments puts the first new leaf at 7; without
  // commitments, start and final size coincide.
  EXPECT_EQ(pool.start_position(), 7u);
  VelmontScanData empty;
  empty.final_tree_size = 4;
  EXPECT_EQ(empty.start_position(), 4u);

  // Owned records: a moved block keeps every list.
  ScannedBlock b;
  b.height = 5;
  b.tesmara = pool;
  b.transparent_unlinked_outpoints.push_back({dravo_primitives::TxId{}, 0, {}});
  const ScannedBlock moved = std::move(b);
  EXPECT_EQ(moved.tesmara.commitments.size(), 3u);
  EXPECT_EQ(moved.transparent_unlinked_outpoints.size(), 1u);
}

}  // namespace scanned_block_test
}  // namespace dravo_client_backend::scanning
