// `tip-height` over real on-disk states: missing, empty and holding the genesis block.
#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norlad/commands/tip_height.hpp"
#include "command_state_fixture.hpp"

using namespace norlad::commands;

namespace {

using command_state_test::make_state;
// Passes its own name to the shared temporary directory type, so that each test can declare one
// without arguments.
struct TipTempDir : command_state_test::TempDir {
  TipTempDir() : command_state_test::TempDir("norlad-tip") {}
};
}  // namespace

TEST(TipHeight, GenesisOnlyStatePrintsZero) {
  TipTempDir dir;
  make_state(dir.path() / "cache", true);
  auto state = norlad::components::state::Config::defaults();
  // Nothing is created under this path, so a command that read the configured directory instead of
  // its own would find no genesis block and could not print 0.
  state.cache_dir = dir.path() / "elsewhere";  // the command's cache directory wins
  TipHeightCmd cmd{dir.path() / "cache", norla_chain::parameters::NetworkKind::Mainnet};
  std::ostringstream out;
  EXPECT_TRUE(run_tip_height(cmd, state, out));
  EXPECT_EQ(out.str(), "0\n");
}

TEST(TipHeight, FailuresPrintNothing) {
  TipTempDir dir;
  make_state(dir.path() / "empty", false);
  auto state = norlad::components::state::Config::defaults();
  struct Case {
    std::filesystem::path cache;
    bool ephemeral;
    const char* error_part;
  };
  // The first and last rows share one directory that has no tip block and differ only in the flag,
  // so the last error shows that an ephemeral state is refused before the missing tip is reported.
  const Case cases[] = {
      {dir.path() / "empty", false, "State directory doesn't have a chain tip block"},
      {dir.path() / "missing", false, "read-only"},
      {dir.path() / "empty", true, "ephemeral"},
  };
  for (const auto& c : cases) {
    // One state config serves all rows, so the flag is set again each time; the path under test
    // comes from the command.
    state.ephemeral = c.ephemeral;
    TipHeightCmd cmd{c.cache, norla_chain::parameters::NetworkKind::Mainnet};
    auto h = read_tip_height(cmd, state);
    ASSERT_FALSE(h.ok()) << c.cache;
    EXPECT_NE(h.error().message().find(c.error_part), std::string::npos) << h.error().message();
    std::ostringstream out;
    EXPECT_FALSE(run_tip_height(cmd, state, out));
    EXPECT_TRUE(out.str().empty());
  }
}
