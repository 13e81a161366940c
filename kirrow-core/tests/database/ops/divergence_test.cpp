// The tree-divergence roll-back ladder over a real regtest wallet file (its birthday comes from the
// accounts table) with the truncation recorded, and the sync error texts.
#include <gtest/gtest.h>

#include "../wallet_ops_fixture.hpp"
#include "components/database/ops/tree_divergence.hpp"

namespace kirrow_core::database::ops {
namespace {

struct Ladder : testing::WalletOpsFixture {
  std::vector<std::uint32_t> truncated;
  // Reaches the requested height unless `stuck_at` says otherwise.
  std::optional<std::uint32_t> stuck_at;
  Truncate recording() {
    return [this](DbConnection&, std::uint32_t target) -> platform::Result<std::uint32_t, SyncError> {
      truncated.push_back(target);
      return stuck_at.value_or(target);
    };
  }
};

TEST_F(Ladder, EachDivergenceRewindsOneStepDeeperUntilTheLadderEnds) {
  // No account: the birthday counts as 0.
  struct Step {
    std::uint32_t divergence;
    std::optional<std::uint32_t> rewound_to;  // none: the episode fails without truncating
  };
  const Step steps[] = {
      {1000, 999}, {999, 899}, {899, 611}, {611, 0}, {30000, 25392}, {25392, 6960}, {6960, std::nullopt},
  };
  DivergenceLadder ladder;
  const auto truncate = recording();
  std::vector<std::uint32_t> expected_truncations;
  for (const auto& s : steps) {
    auto r = roll_back_after_divergence(c, s.divergence, ladder, truncate);
    if (s.rewound_to) {
      ASSERT_TRUE(r.ok()) << s.divergence << ": " << r.error().message();
      EXPECT_EQ(*r, *s.rewound_to);
      expected_truncations.push_back(*s.rewound_to);
    } else {
      // The seventh call gives up whatever the heights, naming the first divergence of the episode.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), SyncError::tree_diverged(1000, 6960, 0));
    }
  }
  EXPECT_EQ(truncated, expected_truncations);
  EXPECT_EQ(ladder.attempt, 6u);
  EXPECT_EQ(ladder.observed_at, 1000u);
}

TEST_F(Ladder, TheBirthdayStopsTheRewind) {
  create(1, 39);  // birthday 40
  struct Case {
    const char* name;
    std::vector<std::uint32_t> divergences;
    std::optional<std::uint32_t> last_rewind;
    std::optional<SyncError> error;
  };
  const Case cases[] = {
      {"clamped to the birthday on the second step", {60, 50}, 40, std::nullopt},
      {"at the birthday: fails at once", {40}, std::nullopt, SyncError::tree_diverged(40, 40, 40)},
      {"below the birthday after a rewind", {41, 40}, std::nullopt, SyncError::tree_diverged(41, 40, 40)},
  };
  for (const auto& k : cases) {
    truncated.clear();
    DivergenceLadder ladder;
    platform::Result<std::uint32_t, SyncError> r = platform::err(SyncError{});
    for (auto h : k.divergences) r = roll_back_after_divergence(c, h, ladder, recording());
    if (k.last_rewind) {
      ASSERT_TRUE(r.ok()) << k.name << ": " << r.error().message();
      EXPECT_EQ(*r, *k.last_rewind) << k.name;
    } else {
      ASSERT_FALSE(r.ok()) << k.name;
      EXPECT_EQ(r.error(), *k.error) << k.name << ": " << r.error().debug();
    }
  }
  // Divergence at 40 with birthday 40 never truncated anything.
  DivergenceLadder fresh;
  truncated.clear();
  EXPECT_FALSE(roll_back_after_divergence(c, 40, fresh, recording()).ok());
  EXPECT_TRUE(truncated.empty());
}

TEST_F(Ladder, TruncationThatMakesNoProgressOrFailsEndsTheCall) {
  DivergenceLadder ladder;
  stuck_at = 500;
  EXPECT_EQ(roll_back_after_divergence(c, 500, ladder, recording()).error(), SyncError::tree_diverged(500, 500, 0));
  EXPECT_EQ(truncated, std::vector<std::uint32_t>{499});

  const Truncate failing = [](DbConnection&, std::uint32_t) -> platform::Result<std::uint32_t, SyncError> {
    return platform::err(SyncError::of_store(sync::StoreError{sync::StoreError::Kind::Other, "truncation refused", 0}));
  };
  DivergenceLadder other;
  EXPECT_EQ(roll_back_after_divergence(c, 500, other, failing).error(), SyncError::of_store(sync::StoreError{sync::StoreError::Kind::Other, "truncation refused", 0}));

  // A birthday that cannot be read is the Other variant carrying the store error.
  exec("ALTER TABLE accounts RENAME TO accounts_gone;");
  DivergenceLadder unread;
  auto r = roll_back_after_divergence(c, 500, unread, recording());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SyncError::Kind::Other);
  EXPECT_NE(r.error().message().find("no such table: accounts"), std::string::npos) << r.error().message();
  EXPECT_FALSE(unread.observed);
}

TEST_F(Ladder, StoreTruncationRewindsARealWallet) {
  // A wallet with no blocks above the target has nothing to lose: the rewind reaches a height below h.
  create(1);
  ASSERT_TRUE(write_wallet_chain_tip(c, 50).ok());
  DivergenceLadder ladder;
  auto r = roll_back_after_divergence(c, 50, ladder);
  if (r.ok())
    EXPECT_LT(*r, 50u);
  else
    EXPECT_NE(r.error().kind, SyncError::Kind::WalletTreeDiverged) << r.error().message();
}

TEST(SyncErrorTexts, DivergenceTextsAndDiagnostics) {
  EXPECT_EQ(SyncError::tree_diverged(120, 100, 50).message(),
            "the wallet's note commitment tree diverges from the chain's (first seen at height 120); rolling back as "
            "far as 100 did not resolve it. Rewind the wallet further and let it rescan, with `kirrow repair "
            "truncate-wallet <height>` for a height between 50 and 100");
  EXPECT_EQ(SyncError::tree_diverged(120, 100, 50).debug(),
            "WalletTreeDiverged { observed_at: 120, rolled_back_to: 100, birthday: 50 }");
  SyncError below;
  below.kind = SyncError::Kind::WalletDivergedBelowBirthday;
  below.birthday = 7;
  EXPECT_EQ(below.message(),
            "the wallet's chain history diverges from the best chain below its birthday (height 7); cannot continue "
            "syncing");
  SyncError gone;
  gone.kind = SyncError::Kind::BatchDecryptorUnavailable;
  EXPECT_EQ(gone.message(), "The batch decryptor has shut down");
  const auto boom = SyncError::of_store(sync::StoreError{sync::StoreError::Kind::Other, "boom", 0});
  EXPECT_EQ(boom.message(), "boom");
  EXPECT_EQ(boom.debug(), "Other(boom)");
}

}  // namespace
}  // namespace kirrow_core::database::ops
