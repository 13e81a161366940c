/*
 * Checks a store through its own calls, once for each factory type given to the suite. Each test
 * makes an empty store, writes shards, a cap, checkpoints or retained identifiers, and compares
 * what the read calls then return. Absent shards and checkpoints must come back as a successful
 * result holding an empty optional, not as an error. The order of visits is the one point where
 * stores may differ, and the factory's flag picks the expected one.
 */
#pragma once
// The contract every ShardStorage with 32-bit checkpoint identifiers meets, as a typed test suite.
// A store implementation reuses it with a factory type that has `Store make();` (a fresh, empty
// store), `static Hash node(uint64_t)` (distinct node values) and `static constexpr bool kVisitsByPosition`
// (checkpoints are visited by position, those of the empty tree first, rather than by identifier), then,
// in namespace
// shardtree::contract:
//   using MyStores = ::testing::Types<MyFactory>;
//   INSTANTIATE_TYPED_TEST_SUITE_P(My, ShardStoreContract, MyStores);
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "shardtree/store.hpp"

namespace shardtree::contract {

inline Address addr(uint8_t l, uint64_t i) { return Address(Level(l), i); }

// Store is deduced from what make() returns, so a factory needs no type aliases. GoogleTest builds
// a new fixture, and so a new factory, for each test.
template <class Factory>
class ShardStoreContract : public ::testing::Test {
 protected:
  using Store = decltype(std::declval<Factory&>().make());
  using Hash = typename Store::Hash;
  using CT = PrunableSubtree<Hash>;
  using CLT = LocatedPrunableSubtree<Hash>;
  static CT leaf_of(uint64_t v, uint8_t flags = 0) { return CT::leaf({Factory::node(v), RetentionFlags(flags)}); }
  // Builds a small shard rooted at level 16, with a marked leaf on the left and nil on the right.
  // Different values of v give unequal shards at the same index, which lets a test tell a replaced
  // shard from the old one.
  static CLT shard_of(uint64_t index, uint64_t v) {
    return CLT{addr(16, index), CT::parent(std::nullopt, leaf_of(v, RetentionFlags::MARKED), CT())};
  }
  Factory factory;
};

TYPED_TEST_SUITE_P(ShardStoreContract);

TYPED_TEST_P(ShardStoreContract, ShardsRoundTripReplaceAndTruncate) {
  auto s = this->factory.make();
  EXPECT_FALSE(s.get_shard(addr(16, 0)).value().has_value());
  EXPECT_TRUE(s.shard_roots().value().empty());
  ASSERT_TRUE(s.put_shard(this->shard_of(0, 1)).ok());
  ASSERT_TRUE(s.put_shard(this->shard_of(1, 2)).ok());
  ASSERT_TRUE(s.put_shard(this->shard_of(2, 3)).ok());
  EXPECT_EQ(s.get_shard(addr(16, 1)).value(), std::optional(this->shard_of(1, 2)));
  EXPECT_EQ(s.shard_roots().value(), (std::vector<Address>{addr(16, 0), addr(16, 1), addr(16, 2)}));
  // Writing to an index in use replaces the shard: value 9 takes the place of 2 and the number of
  // roots stays 3.
  ASSERT_TRUE(s.put_shard(this->shard_of(1, 9)).ok());
  EXPECT_EQ(s.get_shard(addr(16, 1)).value(), std::optional(this->shard_of(1, 9)));
  EXPECT_EQ(s.shard_roots().value().size(), 3u);
  EXPECT_FALSE(s.get_shard(addr(16, 3)).value().has_value());
  // The argument is the first index to go: truncating at 1 drops shards 1 and 2 and keeps 0.
  ASSERT_TRUE(s.truncate_shards(1).ok());
  EXPECT_EQ(s.shard_roots().value(), std::vector<Address>{addr(16, 0)});
  EXPECT_FALSE(s.get_shard(addr(16, 1)).value().has_value());
  ASSERT_TRUE(s.truncate_shards(0).ok());
  EXPECT_TRUE(s.shard_roots().value().empty());
}

TYPED_TEST_P(ShardStoreContract, CapStartsEmptyAndIsReplaced) {
  auto s = this->factory.make();
  EXPECT_TRUE(s.get_cap().value().is_nil());
  using CT = typename TestFixture::CT;
  CT cap = CT::parent(TypeParam::node(5), this->leaf_of(1), CT());
  ASSERT_TRUE(s.put_cap(cap).ok());
  EXPECT_EQ(s.get_cap().value(), cap);
  // Storing nil must clear the earlier cap rather than be ignored.
  ASSERT_TRUE(s.put_cap(CT()).ok());
  EXPECT_TRUE(s.get_cap().value().is_nil());
}

TYPED_TEST_P(ShardStoreContract, CheckpointsByIdDepthAndTruncation) {
  auto s = this->factory.make();
  EXPECT_EQ(s.checkpoint_count().value(), 0u);
  EXPECT_FALSE(s.min_checkpoint_id().value().has_value());
  EXPECT_FALSE(s.checkpoint_at_depth(0).value().has_value());
  Checkpoint with_marks{CheckpointState::at_position(Position(30)), {Position(3), Position(7)}};
  ASSERT_TRUE(s.add_checkpoint(10, Checkpoint::at_position(Position(5))).ok());
  ASSERT_TRUE(s.add_checkpoint(20, with_marks).ok());
  ASSERT_TRUE(s.add_checkpoint(30, Checkpoint::at_position(Position(40))).ok());
  ASSERT_TRUE(s.add_checkpoint(20, with_marks).ok());  // the same checkpoint again is accepted
  EXPECT_EQ(s.checkpoint_count().value(), 3u);
  EXPECT_EQ(s.get_checkpoint(20).value(), std::optional(with_marks));
  EXPECT_FALSE(s.get_checkpoint(21).value().has_value());
  // Depth counts back from the highest identifier: with 10, 20 and 30 stored, depth 0 is 30 and
  // depth 2 is 10. Depth 3 goes past the oldest and gives an empty optional.
  EXPECT_EQ(s.checkpoint_at_depth(0).value()->first, 30u);
  EXPECT_EQ(s.checkpoint_at_depth(2).value()->first, 10u);
  EXPECT_FALSE(s.checkpoint_at_depth(3).value().has_value());
  EXPECT_EQ(s.min_checkpoint_id().value(), std::optional<uint32_t>(10));
  ASSERT_TRUE(s.remove_checkpoint(99).ok());
  EXPECT_EQ(s.checkpoint_count().value(), 3u);
  // Checkpoint 20 itself survives with its tree state, but its set of removed marks, positions 3
  // and 7, is emptied.
  ASSERT_TRUE(s.truncate_checkpoints_after(20).ok());
  EXPECT_EQ(s.checkpoint_count().value(), 2u);
  EXPECT_FALSE(s.get_checkpoint(30).value().has_value());
  EXPECT_EQ(s.get_checkpoint(20).value()->tree_state, with_marks.tree_state);
  EXPECT_TRUE(s.get_checkpoint(20).value()->marks_removed.empty());
  ASSERT_TRUE(s.remove_checkpoint(10).ok());
  EXPECT_EQ(s.min_checkpoint_id().value(), std::optional<uint32_t>(20));
}

TYPED_TEST_P(ShardStoreContract, VisitsInTheStoresOrderAndStops) {
  using E = typename TestFixture::Store::Error;
  auto s = this->factory.make();
  // Identifiers and positions run in different orders, so the two visiting orders can't be
  // confused. By position the empty tree comes first, then the tie at 20 is settled by identifier,
  // then 50: 3, 2, 4, 1.
  ASSERT_TRUE(s.add_checkpoint(1, Checkpoint::at_position(Position(50))).ok());
  ASSERT_TRUE(s.add_checkpoint(2, Checkpoint::at_position(Position(20))).ok());
  ASSERT_TRUE(s.add_checkpoint(3, Checkpoint::empty()).ok());
  ASSERT_TRUE(s.add_checkpoint(4, Checkpoint::at_position(Position(20))).ok());
  std::vector<uint32_t> seen;
  auto all = s.visit_checkpoints(10, [&](const uint32_t& id, const Checkpoint&) -> platform::Status<E> {
    seen.push_back(id);
    return {};
  });
  ASSERT_TRUE(all.ok());
  const std::vector<uint32_t> order =
      TypeParam::kVisitsByPosition ? std::vector<uint32_t>{3, 2, 4, 1} : std::vector<uint32_t>{1, 2, 3, 4};
  EXPECT_EQ(seen, order);
  seen.clear();
  ASSERT_TRUE(s.visit_checkpoints(2, [&](const uint32_t& id, const Checkpoint&) -> platform::Status<E> {
                 seen.push_back(id);
                 return {};
               }).ok());
  EXPECT_EQ(seen, (std::vector<uint32_t>(order.begin(), order.begin() + 2)));
  seen.clear();
  // An error from the callback must end the walk and be returned. The failing checkpoint has
  // already been seen, hence the + 1: the expected list is 3, 2 by position or 1, 2 by identifier.
  auto stopped = s.visit_checkpoints(10, [&](const uint32_t& id, const Checkpoint&) -> platform::Status<E> {
    seen.push_back(id);
    if (id == 2) return platform::err(E{});
    return {};
  });
  EXPECT_FALSE(stopped.ok());
  EXPECT_EQ(seen, (std::vector<uint32_t>(order.begin(), std::find(order.begin(), order.end(), 2u) + 1)));
}

TYPED_TEST_P(ShardStoreContract, RetainedIdentifiers) {
  auto s = this->factory.make();
  EXPECT_TRUE(s.retained_checkpoint_ids().value().empty());
  // Retention is a set, not a count: 7 is retained twice, yet one release removes it. No
  // checkpoint has to be stored under the identifier, and releasing 8, which was not retained,
  // succeeds.
  ASSERT_TRUE(s.retain_checkpoint(7).ok());
  ASSERT_TRUE(s.retain_checkpoint(7).ok());
  ASSERT_TRUE(s.retain_checkpoint(3).ok());
  EXPECT_EQ(s.retained_checkpoint_ids().value(), (std::set<uint32_t>{3, 7}));
  ASSERT_TRUE(s.release_checkpoint(7).ok());
  ASSERT_TRUE(s.release_checkpoint(8).ok());
  EXPECT_EQ(s.retained_checkpoint_ids().value(), std::set<uint32_t>{3});
}

// GoogleTest checks this list against the tests defined above, so a new TYPED_TEST_P must be added
// here too.
REGISTER_TYPED_TEST_SUITE_P(ShardStoreContract, ShardsRoundTripReplaceAndTruncate, CapStartsEmptyAndIsReplaced,
                            CheckpointsByIdDepthAndTruncation, VisitsInTheStoresOrderAndStops,
                            RetainedIdentifiers);

}  // namespace shardtree::contract
