// Faults around commits and opens: commitment and value-pool errors leave the database untouched,
// chain-order faults panic with their texts, read-only opens refuse what they cannot follow, and a
// configured stop height ends the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"

namespace {

using namespace finalized_test;
using fs::FinalizedState;
using norla_chain::parameters::Network;
using norla_chain::transparent::OutPoint;

constexpr const char* kSource = "commit checkpoint-verified request";

FinalizedState open_errors_state(const norla_state::Config& config, const Network& network = Network::default_regtest(),
                          bool read_only = false) {
  auto s = FinalizedState::open(config, network, read_only);
  if (!s.ok()) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

void commit_up_to(FinalizedState& state, const TestChain& chain, std::size_t n) {
  for (std::size_t h = 0; h < n; ++h) {
    auto r = state.commit_finalized_block(checkpoint(chain.blocks[h], static_cast<std::uint32_t>(h)), std::nullopt, kSource);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
}

TEST(FinalizedStateErrorsTest, ValuePoolErrorWritesNothing) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  auto state = open_errors_state(config_in(dir));
  commit_up_to(state, chain, 2);
  const auto cb1 = chain.blocks[1]->transactions[0]->hash();

  // 700 leave the Velmont pool, which holds nothing.
  tx_fixtures::Rng r(3);
  auto v4 = tx_fixtures::v4(r);
  v4.mulvec_bundle.reset();
  v4.transparent_bundle->vin = {spend(cb1, 0)};
  v4.transparent_bundle->vout = {out(100'000, p2pkh(5))};
  auto bad = make_block(chain.blocks[1]->hash(), {coinbase(2, {out(0, {0x51})}), v4}, chain.histories[1].get());
  const auto before = state.db().finalized_value_pool();
  auto res = state.commit_finalized_block(checkpoint(bad, 2), std::nullopt, kSource);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, fs::CommitError::Kind::AddValuePool);
  EXPECT_THAT(res.error().message, testing::HasSubstr("Velmont"));

  const auto& db = state.db();
  EXPECT_EQ(db.tip_height(), Height(1));
  EXPECT_FALSE(db.hash_at_height(Height(2)));
  EXPECT_EQ(db.finalized_value_pool(), before);
  EXPECT_FALSE(db.block_info_at(Height(2)));
  EXPECT_TRUE(db.finalized_utxo_by_outpoint(OutPoint{cb1, 0})) << "the spend was not applied";
  EXPECT_FALSE(db.address_balance_record(address(5)));
  for (const auto& n : bad->transactions[1]->velmont_nullifiers())
    EXPECT_FALSE(db.velmont_nullifier_exists(n));

  // The right block still commits afterwards.
  auto good = state.commit_finalized_block(checkpoint(chain.blocks[2], 2), std::nullopt, kSource);
  ASSERT_TRUE(good.ok()) << good.error().message;
  EXPECT_EQ(db.tip_height(), Height(2));
}

TEST(FinalizedStateErrorsTest, CheckpointBlockWithAWrongCommitmentWritesNothing) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  auto state = open_errors_state(config_in(dir));
  commit_up_to(state, chain, 2);
  // Block 2 of the chain with one bit of its header commitment flipped: its trees and transactions are
  // right, only the commitment to the chain history is not.
  auto forged = std::make_shared<Block>(*chain.blocks[2]);
  auto header = std::make_shared<norla_chain::block::Header>(*forged->header);
  header->commitment_bytes[0] ^= 1;
  forged->header = header;
  // And a block built for another chain history: block 3's commitment on top of the tip at height 1.
  auto misplaced = make_block(chain.blocks[1]->hash(), {coinbase(2, {out(0, {0x51})})}, chain.histories[2].get());
  for (const auto& b : {std::shared_ptr<const Block>(forged), misplaced}) {
    auto r = state.commit_finalized_block(checkpoint(b, 2), std::nullopt, kSource);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, fs::CommitError::Kind::Commitment);
    ASSERT_TRUE(r.error().context);
    EXPECT_EQ(r.error().context->kind, norla_state::ValidateContextError::Kind::InvalidBlockCommitment);
    EXPECT_THAT(r.error().message, testing::StartsWith("block contains an invalid commitment: "));
    EXPECT_EQ(state.db().tip_height(), Height(1));
    EXPECT_FALSE(state.db().height_of_hash(b->hash()));
  }
  auto good = state.commit_finalized_block(checkpoint(chain.blocks[2], 2), std::nullopt, kSource);
  ASSERT_TRUE(good.ok()) << good.error().message;
}

TEST(FinalizedStateErrorsTest, ChainOrderFaultsPanicWithTheirTexts) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  auto state = open_errors_state(config_in(dir));
  // Empty state: the parent hash is checked before the height.
  EXPECT_PANIC_WITH(state.commit_finalized_block(checkpoint(chain.blocks[1], 0), std::nullopt, kSource),
                    "the first block added to an empty state must be a genesis block, source: commit checkpoint-verified request");
  auto orphan_genesis = make_block(norla_chain::block::Hash{}, {coinbase(1, {out(0, {0x51})})});
  EXPECT_PANIC_WITH(state.commit_finalized_block(checkpoint(orphan_genesis, 1), std::nullopt, "test source"),
                    "cannot commit genesis: invalid height, source: test source");
  EXPECT_TRUE(state.db().is_empty());

  commit_up_to(state, chain, 2);
  // The tree work and the commitment check come first, so these blocks fit the tip's trees and history.
  EXPECT_PANIC_WITH(state.commit_finalized_block(checkpoint(chain.blocks[2], 3), std::nullopt, kSource),
                    "committed block height must be 1 more than the finalized tip height, source: ");
  // The right height but another parent.
  auto stranger = make_block(chain.blocks[0]->hash(), {coinbase(2, {out(0, {0x51})})}, chain.histories[1].get());
  EXPECT_PANIC_WITH(state.commit_finalized_block(checkpoint(stranger, 2), std::nullopt, kSource),
                    "committed block must be a child of the finalized tip, source: ");
  EXPECT_EQ(state.db().tip_height(), Height(1));
}

TEST(FinalizedStateErrorsTest, ReopenReadOnlyAndAsSecondary) {
  disk_test::TempDir dir;
  const TestChain chain = TestChain::build();
  const auto config = config_in(dir);
  {
    auto state = open_errors_state(config);
    commit_up_to(state, chain, 2);
    // A secondary instance follows the running node.
    auto follower = open_errors_state(config, Network::default_regtest(), true);
    EXPECT_TRUE(follower.db().is_read_only());
    EXPECT_EQ(follower.db().tip_height(), Height(1));
    ASSERT_TRUE(state.commit_finalized_block(checkpoint(chain.blocks[2], 2), std::nullopt, kSource).ok());
    ASSERT_TRUE(follower.db().db().try_catch_up_with_primary().ok());
    EXPECT_EQ(follower.db().tip_height(), Height(2));
    auto b = follower.db().block_at(Height(2));
    ASSERT_TRUE(b.ok());
    ASSERT_NE(*b, nullptr);
    EXPECT_EQ((*b)->hash(), chain.blocks[2]->hash());
  }
  // After the node is gone, read-only and read-write opens both see the whole chain.
  auto ro = open_errors_state(config, Network::default_regtest(), true);
  EXPECT_EQ(ro.db().tip_height(), Height(2));
  EXPECT_EQ(ro.db().address_balance_record(address(1))->balance.value(), 39'000);
  EXPECT_EQ(ro.db().finalized_value_pool().transparent().value(), 148'007);
}

TEST(FinalizedStateErrorsTest, OpenRefusals) {
  disk_test::TempDir dir;
  auto config = config_in(dir);
  const Network regtest = Network::default_regtest();
  struct Case {
    const char* name;
    bool ephemeral;
    bool create_cache_dir;
    bool create_db_dir;  // as a node leaves it that has only begun creating its database
    fs::StateOpenError::Kind kind;
  };
  const auto db_dir = config.cache_dir / "state" / "v29" / "regtest";
  // In this order: the cache directory exists only from the second case on.
  for (const Case& c :
       {Case{"no cache dir", false, false, false, fs::StateOpenError::Kind::ReadOnlyCacheDirUnreadable},
        Case{"ephemeral", true, true, false, fs::StateOpenError::Kind::ReadOnlyEphemeralConflict},
        Case{"no database", false, true, false, fs::StateOpenError::Kind::ReadOnlyDatabaseNotFound},
        Case{"empty database directory", false, true, true, fs::StateOpenError::Kind::ReadOnlyDatabaseNotFound}}) {
    SCOPED_TRACE(c.name);
    config.ephemeral = c.ephemeral;
    if (c.create_cache_dir) std::filesystem::create_directories(config.cache_dir);
    if (c.create_db_dir) std::filesystem::create_directories(db_dir);
    auto r = FinalizedState::open(config, regtest, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.create_db_dir) {
      EXPECT_EQ(r.error().path, db_dir);
      EXPECT_TRUE(std::filesystem::is_empty(db_dir));
    }
  }
}

// A cache of the previous major format is moved into this format's directory and carried on from there,
// instead of a new chain being started beside it.
TEST(FinalizedStateErrorsTest, OpenCarriesOnFromThePreviousMajorsCache) {
  disk_test::TempDir dir;
  const auto config = config_in(dir);
  const TestChain chain = TestChain::build();
  {
    auto state = open_errors_state(config);
    commit_up_to(state, chain, 2);
  }
  const auto v29 = config.cache_dir / "state" / "v29" / "regtest";
  const auto v28 = config.cache_dir / "state" / "v28" / "regtest";
  std::filesystem::create_directories(v28.parent_path());
  std::filesystem::rename(v29, v28);
  ASSERT_TRUE(fs::store_version_file(v28 / "version", platform::SemVer(28, 0, 0)).ok());

  auto state = open_errors_state(config);
  EXPECT_EQ(state.db().tip_height(), Height(1));
  EXPECT_FALSE(std::filesystem::exists(v28.parent_path()));
  EXPECT_TRUE(std::filesystem::exists(v29 / "CURRENT"));
}

TEST(FinalizedStateErrorsTest, ProductionNetworkRefusesAnotherGenesis) {
  disk_test::TempDir dir;
  const auto config = config_in(dir);
  const TestChain chain = TestChain::build();
  {
    auto state = open_errors_state(config, Network::brelm());
    auto r = state.commit_finalized_block(checkpoint(chain.blocks[0], 0), std::nullopt, kSource);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  auto again = FinalizedState::open(config, Network::brelm(), false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, fs::StateOpenError::Kind::BrelmGenesisMismatch);

  // The production genesis itself opens again.
  disk_test::TempDir other;
  const auto config2 = config_in(other);
  {
    auto state = open_errors_state(config2, Network::brelm());
    auto genesis = norla_chain::block::brelm_genesis_block();
    ASSERT_TRUE(state.commit_finalized_block(checkpoint(genesis, 0), std::nullopt, kSource).ok());
  }
  auto reopened = FinalizedState::open(config2, Network::brelm(), false);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened->db().tip_height(), Height(0));
  EXPECT_EQ(reopened->db().tip_hash_or_zero(), norla_chain::block::brelm_genesis_block()->hash());
}

// gtest runs each death test's child as a new process that runs this test again from its start; the child
// opens the database the parent built (named by this variable) instead of building its own.
constexpr const char* kStopTestCacheDir = "NORLA_STATE_TEST_STOP_HEIGHT_CACHE_DIR";

// Each exit waits three seconds for the log writer, as the node's does.
TEST(FinalizedStateErrorsTest, StopHeightEndsTheProcessWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TestChain chain = TestChain::build();
  std::optional<disk_test::TempDir> dir;
  norla_state::Config config;
  if (const char* inherited = std::getenv(kStopTestCacheDir)) {
    config.cache_dir = inherited;
  } else {
    dir.emplace();
    config = config_in(*dir);
    auto state = open_errors_state(config);
    commit_up_to(state, chain, 3);
    ::setenv(kStopTestCacheDir, config.cache_dir.c_str(), 1);
  }
  struct Unset {
    ~Unset() { ::unsetenv(kStopTestCacheDir); }
  } unset;
  const struct {
    std::uint32_t stop;
    const char* log;
  } at_open[] = {
      // A tip above the stop height is an error, then the same exit.
      {1, "ERROR norla_state::service::finalized_state: previous state height is greater than the stop height "
          "stop_height=1 previous_state_height=2.*INFO norla_state::service::finalized_state: state is already at "
          "the configured height stop_height=1 previous_state_height=2.*exiting Norla"},
      {2, "INFO norla_state::service::finalized_state: state is already at the configured height stop_height=2 "
          "previous_state_height=2.*exiting Norla"},
  };
  for (const auto& c : at_open) {
    SCOPED_TRACE(c.stop);
    config.debug_stop_at_height = Height(c.stop);
    EXPECT_EXIT((void)FinalizedState::open(config, Network::default_regtest(), false), testing::ExitedWithCode(0),
                c.log);
  }

  // A commit that reaches the stop height flushes the database before the exit.
  config.debug_stop_at_height = Height(3);
  EXPECT_EXIT(
      {
        auto state = open_errors_state(config);
        (void)state.commit_finalized_block(checkpoint(chain.blocks[3], 3), std::nullopt, kSource);
      },
      testing::ExitedWithCode(0),
      "stopping at configured height, flushing database to disk height=3 .*source=commit checkpoint-verified "
      "request.*exiting Norla");
  config.debug_stop_at_height.reset();
  auto reopened = open_errors_state(config);
  EXPECT_EQ(reopened.db().tip_height(), Height(3));
  EXPECT_EQ(reopened.db().tip_hash_or_zero(), chain.blocks[3]->hash());
}

}  // namespace
