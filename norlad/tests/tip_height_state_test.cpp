// `tip-height` over real on-disk states: missing, empty and holding the genesis block.
#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norlad/commands/tip_height.hpp"

using namespace norlad::commands;
namespace fs = norla_state::service::finalized_state;

namespace {
struct TempDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("norlad-tip-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Creates the main network's state database under `cache`, with the genesis block when asked.
void make_state(const std::filesystem::path& cache, bool with_genesis) {
  norla_state::Config config;
  config.cache_dir = cache;
  auto opened = fs::FinalizedState::open(config, norla_chain::parameters::Network::mainnet(), false);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  if (!with_genesis) return;
  auto block = norla_chain::block::brelm_genesis_block();
  norla_state::SemanticallyVerifiedBlock s;
  s.block = block;
  s.hash = block->hash();
  s.height = norla_chain::block::Height(0);
  for (const auto& t : block->transactions) s.transaction_hashes.push_back(t->hash());
  s.new_outputs = norla_chain::transparent::ordered_utxos_at(0, block->transactions, s.transaction_hashes);
  auto r = opened.value().commit_finalized_block(norla_state::CheckpointVerifiedBlock{std::move(s)}, std::nullopt,
                                                 "commit checkpoint-verified request");
  ASSERT_TRUE(r.ok()) << r.error().message;
}
}  // namespace

TEST(TipHeight, GenesisOnlyStatePrintsZero) {
  TempDir dir;
  make_state(dir.path / "cache", true);
  auto state = norlad::components::state::Config::defaults();
  state.cache_dir = dir.path / "elsewhere";  // the command's cache directory wins
  TipHeightCmd cmd{dir.path / "cache", norla_chain::parameters::NetworkKind::Mainnet};
  std::ostringstream out;
  run_tip_height(cmd, state, out);
  EXPECT_EQ(out.str(), "0\n");
}

TEST(TipHeight, FailuresPrintNothing) {
  TempDir dir;
  make_state(dir.path / "empty", false);
  auto state = norlad::components::state::Config::defaults();
  struct Case {
    std::filesystem::path cache;
    bool ephemeral;
    const char* error_part;
  };
  const Case cases[] = {
      {dir.path / "empty", false, "State directory doesn't have a chain tip block"},
      {dir.path / "missing", false, "read-only"},
      {dir.path / "empty", true, "ephemeral"},
  };
  for (const auto& c : cases) {
    state.ephemeral = c.ephemeral;
    TipHeightCmd cmd{c.cache, norla_chain::parameters::NetworkKind::Mainnet};
    auto h = read_tip_height(cmd, state);
    ASSERT_FALSE(h.ok()) << c.cache;
    EXPECT_NE(h.error().find(c.error_part), std::string::npos) << h.error();
    std::ostringstream out;
    run_tip_height(cmd, state, out);
    EXPECT_TRUE(out.str().empty());
  }
}
