// The resume point after a reorganisation over a node state with forks in its non-finalized state: the
// locator's fork point, the walk down in steps of ten to the birthday, and the store's failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "kirrow_chain/resume_point.hpp"
#include "state_fixture.hpp"
#include "dravo_client_sqlite/wallet/chain/blocks.hpp"
#include "dravo_client_sqlite/wallet/init/runner.hpp"
#include "dravo_client_sqlite/wallet/scanning/scan_queue.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace resume_point_test {

using namespace chain_fixture;
using kirrow_chain::BlockId;
using kirrow_chain::ChainView;
using kirrow_chain::Hash32;
using kirrow_chain::SyncError;
using kirrow_chain::WalletHistoryError;
namespace history_error = kirrow_chain::wallet_history_error;

// The wallet's stored blocks and birthday, as the wallet database answers them.
class StoredHistory : public kirrow_chain::WalletChainHistory {
 public:
  std::map<std::uint32_t, Hash32> blocks;
  std::optional<std::uint32_t> birthday;
  bool fail = false;
  mutable std::vector<std::uint32_t> reads;

  platform::Result<std::optional<std::uint32_t>, WalletHistoryError> wallet_birthday() const override {
    if (fail) return platform::err(WalletHistoryError(history_error::BirthdayUnreadable{"database is locked"}));
    return birthday;
  }
  platform::Result<std::optional<Hash32>, WalletHistoryError> read_wallet_block_hash(
      std::uint32_t height) const override {
    reads.push_back(height);
    auto it = blocks.find(height);
    if (it == blocks.end()) return std::optional<Hash32>{};
    return std::optional<Hash32>(it->second);
  }
};

// A real wallet database file, migrated to the current schema, whose blocks table the scanner fills.
class SqliteHistory : public kirrow_chain::WalletChainHistory {
 public:
  SqliteHistory() {
    auto conn = dravo_client_sqlite::sql::Connection::open((dir_.path() / "wallet.db").string());
    if (!conn) throw std::runtime_error(conn.error().text());
    db_ = std::make_unique<dravo_client_sqlite::WalletDb>(std::move(conn).value(), wallet_regtest());
    auto migrated = dravo_client_sqlite::wallet::init::migrate_wallet_db({}, *db_, {});
    if (!migrated) throw std::runtime_error("migrating the wallet database failed");
  }
  ~SqliteHistory() override { db_.reset(); }
  void store(std::uint32_t height, const Hash32& hash) {
    dravo_client_sqlite::wallet::BlockRow row;
    row.height = height;
    row.hash = hash;
    row.block_time = 1'600'000'000 + height;
    auto r = dravo_client_sqlite::wallet::upsert_block(db_->conn(), row);
    if (!r.ok()) throw std::runtime_error(r.error().text());
  }
  platform::Result<std::optional<std::uint32_t>, WalletHistoryError> wallet_birthday() const override {
    auto r = dravo_client_sqlite::wallet::wallet_birthday(db_->conn());
    if (!r.ok()) return platform::err(WalletHistoryError(history_error::BirthdayUnreadable{r.error().text()}));
    return r.value();
  }
  platform::Result<std::optional<Hash32>, WalletHistoryError> read_wallet_block_hash(
      std::uint32_t height) const override {
    auto r = dravo_client_sqlite::wallet::block_hash_at_height(db_->conn(), height);
    if (!r.ok()) return platform::err(WalletHistoryError(history_error::BlockUnreadable{height, r.error().text()}));
    return r.value();
  }

 private:
  platform::test_support::TempDir dir_{"kirrow-chain-wallet"};
  std::unique_ptr<dravo_client_sqlite::WalletDb> db_;
};

Hash32 other(std::uint32_t height) {
  Hash32 h{};
  h[0] = 0xee;
  h[1] = static_cast<std::uint8_t>(height);
  h[2] = static_cast<std::uint8_t>(height >> 8);
  return h;
}

TEST(WalletBlockLocator, HeightsDoubleTheirDistanceFromTheTipDownToTheFloor) {
  struct Case {
    std::uint32_t tip;
    std::vector<std::uint32_t> heights;
  };
  const Case cases[] = {
      // tip - 512 is the last doubled step above the floor; tip - 1024 would be below it.
      {2000, {2000, 1999, 1998, 1996, 1992, 1984, 1968, 1936, 1872, 1744, 1488, 1000}},
      {1000, {1000, 999, 998, 996, 992, 984, 968, 936, 872, 744, 488, 0}},
      {1001, {1001, 1000, 999, 997, 993, 985, 969, 937, 873, 745, 489, 1}},
      {5, {5, 4, 3, 1, 0}},
      {1, {1, 0}},
      {0, {0}},
  };
  for (const auto& c : cases) {
    StoredHistory wallet;
    for (std::uint32_t h = 0; h <= c.tip; ++h) wallet.blocks[h] = other(h);
    EXPECT_EQ(kirrow_chain::block_locator_heights(c.tip), c.heights) << c.tip;
    auto locator = kirrow_chain::wallet_block_locator(wallet, c.tip);
    ASSERT_TRUE(locator.ok());
    EXPECT_EQ(wallet.reads, c.heights) << c.tip;
    std::vector<kirrow_chain::LocatorEntry> expected;
    for (auto h : c.heights) expected.push_back({other(h), h});
    EXPECT_EQ(locator.value(), expected) << c.tip;
  }
}

TEST(WalletBlockLocator, MissingBlocksLeaveGapsAndAFailedReadDropsEverything) {
  StoredHistory wallet;
  for (std::uint32_t h : {5u, 3u, 0u}) wallet.blocks[h] = other(h);
  auto gaps = kirrow_chain::wallet_block_locator(wallet, 5);
  ASSERT_TRUE(gaps.ok());
  EXPECT_EQ(gaps.value(), (std::vector<kirrow_chain::LocatorEntry>{{other(5), 5}, {other(3), 3}, {other(0), 0}}));

  StoredHistory none;  // nothing stored at any candidate: empty, not an error
  auto empty = kirrow_chain::wallet_block_locator(none, 2000);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());

  struct FailingAt : StoredHistory {
    platform::Result<std::optional<Hash32>, WalletHistoryError> read_wallet_block_hash(
        std::uint32_t height) const override {
      if (height == 3) return platform::err(WalletHistoryError(history_error::BlockUnreadable{3, "disk I/O error"}));
      return StoredHistory::read_wallet_block_hash(height);
    }
  } failing;
  failing.blocks = wallet.blocks;
  auto failed = kirrow_chain::wallet_block_locator(failing, 5);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "disk I/O error");
  // The failed read keeps its height for logs, which the text alone does not carry.
  ASSERT_TRUE(failed.error().is<history_error::BlockUnreadable>());
  EXPECT_EQ(failed.error().get_if<history_error::BlockUnreadable>()->height, 3u);
  EXPECT_EQ(failed.error().debug(), "BlockUnreadable { height: 3, text: \"disk I/O error\" }");
}

// 2001 finalized blocks: a view pinned at 2000 resolves 1000..2000 along its own chain.
class LongChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { node_ = new NodeState(2000); }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }
  static Hash32 at(std::uint32_t h) { return h32(node_->finalized_hash(h)); }
  static ChainView view() { return ChainView::pin(node_->backend()).value(); }
  static NodeState* node_;
};
NodeState* LongChain::node_ = nullptr;

TEST_F(LongChain, StepDownTriesEveryTenthHeightThenTheBirthday) {
  StoredHistory wallet;
  wallet.birthday = 1975;
  for (std::uint32_t h = 1000; h <= 2000; ++h) wallet.blocks[h] = other(h);  // nothing matches
  auto r = kirrow_chain::find_resume_point(view(), wallet, BlockId{2000, other(2000)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SyncError::Kind::HistoryBelowBirthday);
  EXPECT_EQ(r.error().height, 1975u);
  EXPECT_EQ(r.error().message(),
            "the wallet's chain history diverges from the best chain below its birthday (height 1975); cannot "
            "continue syncing");
  // After the locator's reads, the walk reads exactly 1990, 1980 and 1975.
  const std::vector<std::uint32_t> walk(wallet.reads.end() - 3, wallet.reads.end());
  EXPECT_EQ(walk, (std::vector<std::uint32_t>{1990, 1980, 1975}));
}

TEST_F(LongChain, StepDownStopsAtTheFirstMatchAndSkipsMissingBlocks) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> matching;
    std::vector<std::uint32_t> missing;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"first candidate matches", {1990, 1980}, {}, 1990},
      {"second candidate matches", {1980}, {}, 1980},
      {"missing block skipped", {1990, 1980}, {1990}, 1980},
      {"birthday matches", {1975}, {}, 1975},
  };
  for (const auto& c : cases) {
    StoredHistory wallet;
    wallet.birthday = 1975;
    for (std::uint32_t h = 1000; h <= 2000; ++h) wallet.blocks[h] = other(h);
    // Matching stored blocks below the locator's heights, so the fork point finds none of them.
    for (const auto h : c.matching) wallet.blocks[h] = at(h);
    for (const auto h : c.missing) wallet.blocks.erase(h);
    auto r = kirrow_chain::find_resume_point(view(), wallet, BlockId{2000, other(2000)});
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.value(), (BlockId{c.expected, at(c.expected)})) << c.name;
  }
}

TEST_F(LongChain, FloorZeroEndsAtHeightZero) {
  StoredHistory wallet;  // no accounts: the floor is 0
  for (std::uint32_t h = 0; h <= 30; ++h) wallet.blocks[h] = other(h);
  auto r = kirrow_chain::find_resume_point(view(), wallet, BlockId{30, other(30)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SyncError::Kind::HistoryBelowBirthday);
  EXPECT_EQ(r.error().height, 0u);
  EXPECT_EQ(wallet.reads.back(), 0u);
}

TEST(ResumePoint, ForkThroughTheNonFinalizedStateResumesAtTheLocatorsFirstBlockOnTheChain) {
  NodeState node(20);
  const auto a = node.extend(node.finalized_hash(20), 8, 1);  // 21..28: the wallet scanned these
  SqliteHistory wallet;  // no account yet: the floor is 0
  for (std::uint32_t h = 0; h <= 20; ++h) wallet.store(h, h32(node.finalized_hash(h)));
  for (std::size_t i = 0; i < a.size(); ++i) wallet.store(static_cast<std::uint32_t>(21 + i), h32(a[i]->hash()));
  const BlockId tip{28, h32(a[7]->hash())};

  // No reorganisation: the fork point is the previous tip itself.
  auto same = kirrow_chain::find_resume_point(ChainView::pin(node.backend()).value(), wallet, tip);
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(same.value(), tip);

  // A longer branch replaces 24..28: the locator's 28, 27, 26 and 24 are off the best chain, 20 is on it.
  node.extend(a[2]->hash(), 7, 2);
  auto moved = kirrow_chain::find_resume_point(ChainView::pin(node.backend()).value(), wallet, tip);
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(moved.value(), (BlockId{20, h32(node.finalized_hash(20))}));

  // A wallet that holds none of the locator's blocks keeps its previous tip.
  SqliteHistory empty;
  auto kept = kirrow_chain::find_resume_point(ChainView::pin(node.backend()).value(), empty, tip);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(kept.value(), tip);

  // A store failure is a database error.
  StoredHistory broken;
  broken.fail = true;
  auto failed = kirrow_chain::find_resume_point(ChainView::pin(node.backend()).value(), broken, tip);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, SyncError::Kind::Database);
  EXPECT_TRUE(failed.error().database.is<history_error::BirthdayUnreadable>());
  EXPECT_EQ(failed.error().message(), "database is locked");
}

}  // namespace resume_point_test
