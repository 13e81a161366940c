/*
 * Pins the exact text of the store's errors, in the sentence form from message() and the
 * structured form from debug_string(). Both tests build errors through the factory functions,
 * compare them against a table of literal strings, and then wrap one error as a shard tree storage
 * failure to check how the outer text encloses the inner one. No database is opened, so the query
 * texts are plain inputs.
 */
#include "dravo_client_sqlite/wallet/commitment_tree/shard_store_error.hpp"

#include <gtest/gtest.h>

#include "shardtree/error.hpp"

using dravo_client_sqlite::ShardStoreError;
using incrementalmerkletree::CheckpointState;
using incrementalmerkletree::Position;

TEST(ShardStoreError, ExactTexts) {
  struct Case {
    ShardStoreError e;
    const char* message;
  };
  // An absent set of removed marks prints as None and a present one as Some({...}), which keeps
  // "no marks known" apart from an empty set. Subtree ranges print half-open, so 5 and 7 become
  // 5..7, meaning indices 5 and 6. Invalid retention flags share the serialization prefix.
  const Case cases[] = {
      {ShardStoreError::serialization("failed to fill whole buffer"),
       "Commitment tree serialization error: failed to fill whole buffer"},
      {ShardStoreError::query("database is locked"), "Commitment tree query or update error: database is locked"},
      {ShardStoreError::checkpoint_conflict(
           1234, shardtree::Checkpoint{CheckpointState::at_position(Position(7)), {Position(3)}},
           CheckpointState::empty(), std::nullopt),
       "Conflict at checkpoint id 1234, tried to insert Checkpoint { tree_state: AtPosition(Position(7)), "
       "marks_removed: {Position(3)} }, which is incompatible with existing state (Empty, None)"},
      {ShardStoreError::checkpoint_conflict(9, shardtree::Checkpoint::empty(),
                                            CheckpointState::at_position(Position(2)),
                                            std::set<Position>{Position(1), Position(2)}),
       "Conflict at checkpoint id 9, tried to insert Checkpoint { tree_state: Empty, marks_removed: {} }, which is "
       "incompatible with existing state (AtPosition(Position(2)), Some({Position(1), Position(2)}))"},
      {ShardStoreError::subtree_discontinuity(5, 7, 0, 3),
       "Attempted to write subtree roots with indices 5..7 which is discontinuous with existing subtree range 0..3"},
      {ShardStoreError::invalid_retention_flags(9),
       "Commitment tree serialization error: Byte value 9 does not correspond to a valid set of retention flags"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.message);

  // As the storage error of a shard tree.
  auto wrapped = shardtree::ShardTreeFailure<ShardStoreError>::storage(ShardStoreError::query("disk I/O error"));
  // The outer sentence comes first and the store's own message follows whole after the colon.
  EXPECT_EQ(
      wrapped.message(),
      "An error occurred persisting or retrieving tree data: Commitment tree query or update error: disk I/O error");
}

// The debug forms name each field; the wallet's commitment-tree error shows them through the tree
// failure's debug form.
TEST(ShardStoreError, DebugFormsNameTheFields) {
  struct Case {
    ShardStoreError e;
    const char* debug;
  };
  // The checkpoint id shows as BlockHeight(1234) here, while message() prints the bare 1234. The
  // query text appears without quotes.
  const Case cases[] = {
      {ShardStoreError::query("database is locked"), "Query(database is locked)"},
      {ShardStoreError::checkpoint_conflict(
           1234, shardtree::Checkpoint{CheckpointState::at_position(Position(7)), {Position(3)}},
           CheckpointState::empty(), std::nullopt),
       "CheckpointConflict { checkpoint_id: BlockHeight(1234), checkpoint: Checkpoint { tree_state: "
       "AtPosition(Position(7)), marks_removed: {Position(3)} }, extant_tree_state: Empty, extant_marks_removed: "
       "None }"},
      {ShardStoreError::checkpoint_conflict(9, shardtree::Checkpoint::empty(),
                                            CheckpointState::at_position(Position(2)), std::set<Position>{Position(1)}),
       "CheckpointConflict { checkpoint_id: BlockHeight(9), checkpoint: Checkpoint { tree_state: Empty, "
       "marks_removed: {} }, extant_tree_state: AtPosition(Position(2)), extant_marks_removed: Some({Position(1)}) }"},
      {ShardStoreError::subtree_discontinuity(5, 7, 0, 3),
       "SubtreeDiscontinuity { attempted_insertion_range: 5..7, existing_range: 0..3 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.debug_string(), c.debug);
  auto wrapped = shardtree::ShardTreeFailure<ShardStoreError>::storage(ShardStoreError::subtree_discontinuity(5, 7, 0, 3));
  // The debug form wraps the inner debug form in Storage(...) and does not use the sentence from
  // message().
  EXPECT_EQ(wrapped.debug_string(),
            "Storage(SubtreeDiscontinuity { attempted_insertion_range: 5..7, existing_range: 0..3 })");
}
