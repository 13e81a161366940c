// The tree-divergence roll-back ladder that the steady-state task climbs, over a real regtest wallet file
// (its birthday comes from the accounts table) with the truncation recorded, and the sync error texts.
#include <gtest/gtest.h>

#include "../wallet_ops_fixture.hpp"
#include "kirrow_core/sync/tasks.hpp"
#include "kirrow_core/sync/wallet_store.hpp"

namespace kirrow_core::database::ops {
namespace divergence_test {

namespace ks = kirrow_core::sync;
using ks::BlockRef;
using ks::SyncError;

// The wallet's own store for everything the ladder reads; its truncation is recorded and reaches the
// requested height unless `stuck_at` or `refusal` says otherwise.
class RecordingStore final : public ks::SyncStore {
 public:
  // The connection also backs real_, so reads made through this store, such as the birthday, come
  // from the fixture's wallet file.
  explicit RecordingStore(DbConnection& c) : real_(c) {}
  std::vector<std::uint32_t> truncated;
  // Height to report as reached in place of the requested one. Setting it at or above the
  // divergence height plays a truncation that gains nothing.
  std::optional<std::uint32_t> stuck_at;
  std::optional<SyncError> refusal;

  // The height is recorded before the refusal check, so truncated lists requests, including
  // refused ones. A refusal wins over stuck_at. The wallet file itself is never truncated here, so
  // a test can run several episodes on the same data.
  ks::SyncResult<BlockRef> require_wallet_block_at(std::uint32_t height) override {
    truncated.push_back(height);
    if (refusal) return platform::err(*refusal);
    return BlockRef{{}, stuck_at.value_or(height)};
  }
  ks::StoreRes<std::optional<BlockRef>> latest_block() override { return real_.latest_block(); }
  ks::StoreRes<platform::Unit> put_subtree_roots(const ks::SubtreeRootList& r) override {
    return real_.put_subtree_roots(r);
  }
  ks::StoreRes<std::optional<ks::Hash32>> read_block_hash(std::uint32_t h) override { return real_.read_block_hash(h); }
  ks::StoreRes<platform::Unit> write_chain_tip(std::uint32_t h) override { return real_.write_chain_tip(h); }
  ks::StoreRes<std::optional<std::uint32_t>> fully_scanned_height() override { return real_.fully_scanned_height(); }
  ks::StoreRes<std::optional<std::uint32_t>> wallet_birthday() override { return real_.wallet_birthday(); }
  ks::StoreRes<std::vector<ks::ScanRange>> scan_queue() override { return real_.scan_queue(); }
  ks::StoreRes<platform::Unit> store_mempool_transaction(const ks::MempoolTx& tx) override {
    return real_.store_mempool_transaction(tx);
  }

 private:
  ks::WalletSyncStore real_;
};

// The hash is left empty, as these tests compare heights and kinds of error, not block hashes.
BlockRef at(std::uint32_t h) { return BlockRef{{}, h}; }

// The connection c belongs to the base fixture, which is constructed before store and destroyed
// after it. GoogleTest builds a new Ladder for each test, so recorded heights and settings do not
// leak from one test to the next.
struct Ladder : testing::WalletOpsFixture {
  RecordingStore store{c};
};

// One DivergenceRecovery is shared by the whole run, so the depth of a rewind depends on how many
// came before it, not on the height passed in.
TEST_F(Ladder, EachDivergenceRewindsOneStepDeeperUntilTheLadderEnds) {
  // No account: the birthday counts as 0.
  struct Step {
    std::uint32_t divergence;
    std::optional<std::uint32_t> rewound_to;  // none: the episode fails without truncating
  };
  // The drops are 1, 100 and 288, then all the way from 611 to 0, then 4608 and 18432. The fourth
  // step is deeper than 611 blocks and stops at 0 rather than wrapping the unsigned height. The
  // jump up to 30000 stays in the same episode: the next drop is 30000 - 25392 = 4608, not 1
  // again.
  const Step steps[] = {
      {1000, 999}, {999, 899}, {899, 611}, {611, 0}, {30000, 25392}, {25392, 6960}, {6960, std::nullopt},
  };
  ks::DivergenceRecovery rec;
  std::vector<std::uint32_t> expected_truncations;
  for (const auto& s : steps) {
    auto r = ks::roll_back_diverged_tree(store, at(s.divergence), rec);
    if (s.rewound_to) {
      ASSERT_TRUE(r) << s.divergence << ": " << r.error().message();
      EXPECT_EQ(r->height, *s.rewound_to);
      expected_truncations.push_back(*s.rewound_to);
    } else {
      // The seventh call gives up whatever the heights, naming the first divergence of the episode.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), SyncError::tree_diverged(1000, 6960, 0));
    }
  }
  // Six heights are expected for seven calls, because the call that gives up must not ask the
  // store to truncate.
  EXPECT_EQ(store.truncated, expected_truncations);
  // The call that gave up is not counted, and the later divergence at 30000 did not replace the
  // first observed height.
  EXPECT_EQ(rec.attempts, 6u);
  EXPECT_EQ(rec.observed_at, 1000u);
}

// With birthday 40, a rewind may land on 40 but not below it, and a divergence at 40 leaves
// nothing to rewind to.
TEST_F(Ladder, TheBirthdayStopsTheRewind) {
  create(1, 39);  // birthday 40
  struct Case {
    const char* name;
    std::vector<std::uint32_t> divergences;
    std::optional<std::uint32_t> last_rewind;
    std::optional<SyncError> error;
  };
  // In the first case 60 rewinds to 59, then 50 less the second step of 100 would pass zero and is
  // held at 40. In the last case 41 rewinds to 40, and the next divergence at 40 fails while still
  // naming 41 as the height first seen.
  const Case cases[] = {
      {"clamped to the birthday on the second step", {60, 50}, 40, std::nullopt},
      {"at the birthday: fails at once", {40}, std::nullopt, SyncError::tree_diverged(40, 40, 40)},
      {"below the birthday after a rewind", {41, 40}, std::nullopt, SyncError::tree_diverged(41, 40, 40)},
  };
  for (const auto& k : cases) {
    // The store outlives a single case, so its record is emptied, while the new recovery record
    // puts the ladder back on its first step.
    store.truncated.clear();
    ks::DivergenceRecovery rec;
    ks::SyncResult<BlockRef> r = platform::err(SyncError{});
    // The result keeps the last call's outcome; the starting error is overwritten because each
    // case lists at least one height.
    for (auto h : k.divergences) r = ks::roll_back_diverged_tree(store, at(h), rec);
    if (k.last_rewind) {
      ASSERT_TRUE(r) << k.name << ": " << r.error().message();
      EXPECT_EQ(r->height, *k.last_rewind) << k.name;
    } else {
      ASSERT_FALSE(r) << k.name;
      EXPECT_EQ(r.error(), *k.error) << k.name << ": " << r.error().debug();
    }
  }
  // Divergence at 40 with birthday 40 never truncated anything.
  ks::DivergenceRecovery fresh;
  store.truncated.clear();
  EXPECT_FALSE(ks::roll_back_diverged_tree(store, at(40), fresh));
  EXPECT_TRUE(store.truncated.empty());
}

TEST_F(Ladder, TruncationThatMakesNoProgressOrFailsEndsTheCall) {
  ks::DivergenceRecovery rec;
  // The ladder asks for 499 but is told the wallet stands at 500, the height that diverged.
  // Returning that as success could make the caller meet the same divergence again, so it becomes
  // an error with 500 as the height rolled back to.
  store.stuck_at = 500;
  EXPECT_EQ(ks::roll_back_diverged_tree(store, at(500), rec).error(), SyncError::tree_diverged(500, 500, 0));
  EXPECT_EQ(store.truncated, std::vector<std::uint32_t>{499});

  const auto refused = SyncError::of_store(ks::StoreError{ks::StoreError::Kind::Other, "truncation refused", 0});
  // stuck_at is still set, but the refusal is returned first. The ladder must pass it on unchanged
  // rather than turn it into a divergence error.
  store.refusal = refused;
  ks::DivergenceRecovery other;
  EXPECT_EQ(ks::roll_back_diverged_tree(store, at(500), other).error(), refused);
  store.refusal.reset();

  // A birthday that cannot be read is the Other variant carrying the store error.
  exec("ALTER TABLE accounts RENAME TO accounts_gone;");
  ks::DivergenceRecovery unread;
  auto r = ks::roll_back_diverged_tree(store, at(500), unread);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncError::Kind::Other);
  EXPECT_NE(r.error().message().find("no such table: accounts"), std::string::npos) << r.error().message();
  // The birthday is read before the episode is opened, so a failed read leaves the record
  // untouched and a later call starts at the first step.
  EXPECT_FALSE(unread.active);
}

TEST_F(Ladder, TheWalletsOwnTruncationRewindsARealWallet) {
  // A wallet with no blocks above the target has nothing to lose: the rewind reaches a height below h.
  create(1);
  ASSERT_TRUE(write_wallet_chain_tip(c, 50).ok());
  ks::WalletSyncStore real(c);
  ks::DivergenceRecovery rec;
  auto r = ks::roll_back_diverged_tree(real, at(50), rec);
  // Two outcomes pass: a rewind that ends below 50, or an error from the store. Giving up with
  // WalletTreeDiverged does not, since this is the first call of the episode.
  if (r)
    EXPECT_LT(r->height, 50u);
  else
    EXPECT_NE(r.error().kind, SyncError::Kind::WalletTreeDiverged) << r.error().message();
}

TEST(SyncErrorTexts, DivergenceTextsAndDiagnostics) {
  // The arguments are the height first seen, the height rolled back to and the birthday. The last
  // two also bound the advice, hence "between 50 and 100".
  EXPECT_EQ(SyncError::tree_diverged(120, 100, 50).message(),
            "the wallet's note commitment tree diverges from the chain's (first seen at height 120); rolling back as "
            "far as 100 did not resolve it. Rewind the wallet further and let it rescan, with `kirrow repair "
            "truncate-wallet <height>` for a height between 50 and 100");
  EXPECT_EQ(SyncError::tree_diverged(120, 100, 50).debug(),
            "WalletTreeDiverged { observed_at: 120, rolled_back_to: 100, birthday: 50 }");
  SyncError below;
  // The error is built by hand, with just the kind and the one field that its message prints.
  below.kind = SyncError::Kind::WalletDivergedBelowBirthday;
  below.birthday = 7;
  EXPECT_EQ(below.message(),
            "the wallet's chain history diverges from the best chain below its birthday (height 7); cannot continue "
            "syncing");
  SyncError gone;
  gone.kind = SyncError::Kind::BatchDecryptorUnavailable;
  EXPECT_EQ(gone.message(), "The batch decryptor has shut down");
  const auto boom = SyncError::of_store(ks::StoreError{ks::StoreError::Kind::Other, "boom", 0});
  // For a store error the message is the store's own text with nothing added, while the debug form
  // also names the variant.
  EXPECT_EQ(boom.message(), "boom");
  EXPECT_EQ(boom.debug(), "Other(boom)");
}

}  // namespace divergence_test
}  // namespace kirrow_core::database::ops
