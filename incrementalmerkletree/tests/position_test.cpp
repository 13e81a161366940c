/*
 * Pins the arithmetic of positions, levels and addresses with small tables whose values can be
 * checked by hand in binary. Further tests cover the panics on underflow, which retentions count
 * as marked, and the exact debug strings.
 */
#include "incrementalmerkletree/position.hpp"

#include <gtest/gtest.h>

namespace imt = incrementalmerkletree;
using imt::Address;
using imt::Level;
using imt::Position;

namespace {
Address A(uint8_t l, uint64_t i) { return Address(Level(l), i); }
}  // namespace

TEST(Position, PropertiesTable) {
  struct Case {
    uint64_t p;
    uint8_t root_level;
    uint8_t ommers;
    bool right;
    uint8_t complete_up_to;  // complete subtree at levels 0..complete_up_to, not above
  };
  // 5 is binary 101: three bits give root level 3, two set bits give two ommers, and the single
  // trailing one completes the pair 4..5 but not the four leaves 4..7. 6 is 110, ends in zero and
  // completes only its own leaf.
  const Case cases[] = {{0, 0, 0, false, 0}, {7, 3, 3, true, 3}, {6, 3, 2, false, 0},
                        {5, 3, 2, true, 1}, {(1ull << 32) - 1, 32, 32, true, 32}};
  for (const auto& c : cases) {
    Position p(c.p);
    SCOPED_TRACE(c.p);
    EXPECT_EQ(p.root_level(), Level(c.root_level));
    EXPECT_EQ(p.past_ommer_count(), c.ommers);
    EXPECT_EQ(p.is_right_child(), c.right);
    for (uint8_t l = 0; l <= c.complete_up_to; ++l) EXPECT_TRUE(p.is_complete_subtree(Level(l)));
    // Testing the very next level shows that complete_up_to is the exact limit and not just a
    // lower bound.
    EXPECT_FALSE(p.is_complete_subtree(Level(c.complete_up_to + 1)));
  }
}

TEST(Position, UnderflowsPanicWithTheirTexts) {
  try {
    (void)(Position(3) - 4);
    // Reached only when nothing was thrown; FAIL then ends the test.
    FAIL();
  } catch (const platform::Panic& e) {
    EXPECT_STREQ(e.what(), "position underflow");
  }
  try {
    (void)(Level(0) - 1);
    FAIL();
  } catch (const platform::Panic& e) {
    EXPECT_STREQ(e.what(), "underflow");
  }
  // Going down to exactly zero is allowed; only passing it panics.
  EXPECT_EQ(Position(3) - 3, Position(0));
  // An address whose range end wraps to zero has no maximum position.
  EXPECT_THROW((void)A(63, 1).max_position(), platform::Panic);
}

TEST(Address, RangesFamilyAndContainment) {
  Address a = A(0, 5);
  EXPECT_EQ(a.position_range_start(), Position(5));
  EXPECT_EQ(a.position_range_end(), Position(6));
  EXPECT_EQ(a.max_position(), Position(5));
  EXPECT_FALSE(a.children().has_value());
  // Halving the index gives the parent, 5 / 2 = 2, and flipping its lowest bit gives the sibling,
  // 4.
  EXPECT_EQ(a.parent(), A(1, 2));
  EXPECT_EQ(a.sibling(), A(0, 4));
  EXPECT_TRUE(a.is_right_child());

  Address b = A(3, 1);
  // Level 3 spans 8 leaves, so index 1 covers 8 up to but not including 16.
  EXPECT_EQ(b.position_range_start(), Position(8));
  EXPECT_EQ(b.position_range_end(), Position(16));
  EXPECT_EQ(b.max_position(), Position(15));
  ASSERT_TRUE(b.children().has_value());
  EXPECT_EQ(b.children()->first, A(2, 2));
  EXPECT_EQ(b.children()->second, A(2, 3));
  EXPECT_TRUE(b.is_left_child() == false);

  // This address covers positions 4 to 7. It contains itself, but is_ancestor_of is strict and
  // says no.
  Address c = A(2, 1);
  EXPECT_TRUE(c.contains(A(0, 7)));
  EXPECT_TRUE(c.contains(c));
  EXPECT_FALSE(c.contains(A(0, 8)));
  EXPECT_FALSE(c.is_ancestor_of(c));
  EXPECT_FALSE(A(0, 7).contains(c));
  // The low 16 bits are dropped: (3 * 65536 + 7) >> 16 = 3.
  EXPECT_EQ(Address::above_position(Level(16), Position(65536 * 3 + 7)), A(16, 3));
}

TEST(Address, CommonAncestorTable) {
  struct Case {
    Address a, b, expect;
  };
  // Leaves 5 (101) and 6 (110) first agree after dropping two bits, giving level 2, index 1.
  // Leaves 3 and 4 are neighbours but share nothing below level 3. When one address contains the
  // other, the larger one is the answer.
  const Case cases[] = {{A(0, 5), A(0, 6), A(2, 1)}, {A(0, 6), A(0, 7), A(1, 3)},
                        {A(0, 3), A(0, 4), A(3, 0)}, {A(2, 1), A(0, 4), A(2, 1)},
                        {A(0, 4), A(2, 1), A(2, 1)}, {A(5, 9), A(5, 9), A(5, 9)},
                        {A(16, 0), A(16, 1), A(17, 0)}, {A(0, 0), A(16, 1), A(17, 0)}};
  for (const auto& c : cases) {
    EXPECT_EQ(Address::common_ancestor(c.a, c.b), c.expect) << c.a << " " << c.b;
    // Swapping the arguments must not change the result.
    EXPECT_EQ(Address::common_ancestor(c.b, c.a), c.expect);
  }
}

TEST(Retention, FlagsAndMarkedTable) {
  using R = imt::Retention<uint32_t>;
  EXPECT_FALSE(R::ephemeral().is_marked());
  EXPECT_TRUE(R::marked().is_marked());
  EXPECT_FALSE(R::reference().is_marked());
  EXPECT_TRUE(R::checkpoint(3, imt::LeafMarking::Marked).is_marked());
  EXPECT_FALSE(R::checkpoint(3, imt::LeafMarking::Reference).is_marked());
  EXPECT_FALSE(R::checkpoint(3, imt::LeafMarking::None).is_marked());
  // Fixes the numeric value of this kind, so reordering the enumerators would show up here.
  EXPECT_EQ(static_cast<int>(R::reference().kind), 3);
}

TEST(DebugForms, ExactTexts) {
  EXPECT_EQ(imt::to_string(Position(5)), "Position(5)");
  EXPECT_EQ(imt::to_string(Level(3)), "Level(3)");
  EXPECT_EQ(imt::to_string(A(3, 7)), "Address { level: Level(3), index: 7 }");
  EXPECT_EQ(imt::range_to_string(Position(0), Position(16)), "Position(0)..Position(16)");
  EXPECT_EQ(imt::to_string(imt::CheckpointState::empty()), "Empty");
  EXPECT_EQ(imt::to_string(imt::CheckpointState::at_position(Position(9))), "AtPosition(Position(9))");
}
