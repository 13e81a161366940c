// `copy-state` between real temporary states: empty and missing sources, a full copy, a re-run that
// finds the target already there, and unreadable target configurations.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/serialization/dravo_serialize.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norlad/commands/copy_state.hpp"
#include "norlad/commands/tip_height.hpp"
#include "command_state_fixture.hpp"

using namespace norlad::commands;
namespace fstate = norla_state::service::finalized_state;

namespace {

using command_state_test::make_state;
// Holds the source, target and configuration files of one test, so the tests share no directory.
struct CopyTempDir : command_state_test::TempDir {
  CopyTempDir() : command_state_test::TempDir("norlad-copy") {}
};
// Builds the source side of a copy. Only the network and the cache directory are set and the rest
// stays at its defaults, so the tests differ just in the directory they pass. The network has to
// match the one the state was made for.
norlad::config::NorladConfig base_for(const std::filesystem::path& cache) {
  norlad::config::NorladConfig c;
  c.network.network = norla_chain::parameters::Network::mainnet();  // the network of make_state
  c.state.cache_dir = cache;
  return c;
}
}  // namespace

TEST(CopyState, SourceProblemsEndTheCopyWithTheirMessage) {
  CopyTempDir dir;
  // With false the state is created but holds no block. That separates the EmptySource case from
  // SourceOpen, whose directory is not made at all.
  make_state(dir.path() / "empty", false);
  struct Case {
    std::filesystem::path source;
    std::string_view kind;
    const char* message_part;
  };
  const Case cases[] = {
      {dir.path() / "empty", "EmptySource", "empty source state: no blocks to copy"},
      {dir.path() / "missing", "SourceOpen", "cannot open read-only state"},
  };
  for (const auto& c : cases) {
    auto s = copy_state_blocks(CopyStateCmd{}, base_for(c.source));
    // The error is read only after this check, and the failing source is printed because both
    // cases run through the same lines.
    ASSERT_FALSE(s.ok()) << c.source;
    EXPECT_EQ(s.error().name(), c.kind) << c.source;
    EXPECT_NE(s.error().message().find(c.message_part), std::string::npos) << s.error().message();
  }
}

TEST(CopyState, GenesisCopiesToAnEphemeralAndToAPersistentTarget) {
  CopyTempDir dir;
  make_state(dir.path() / "source", true);
  const auto base = base_for(dir.path() / "source");
  // Without a target configuration path the copy goes to an ephemeral state, so the status is the
  // only thing left to check afterwards.
  EXPECT_TRUE(copy_state_blocks(CopyStateCmd{}, base).ok());

  const auto target_toml = dir.path() / "target.toml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the copy reads it.
  std::ofstream(target_toml) << "[state]\ncache_dir = \"" << (dir.path() / "target").string() << "\"\n";
  CopyStateCmd cmd;
  cmd.target_config_path = target_toml;
  auto first = copy_state_blocks(cmd, base);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The target now holds the same tip; a second run finds nothing to copy.
  auto h = read_tip_height(TipHeightCmd{dir.path() / "target", norla_chain::parameters::NetworkKind::Mainnet},
                           norlad::components::state::Config::defaults());
  // The tip is read back from the target directory by a separate command, so success here shows
  // that the copy reached the disk.
  ASSERT_TRUE(h.ok()) << h.error().message();
  // Genesis has height 0, so a target holding just that block reports 0. An empty target would
  // fail in the check above instead.
  EXPECT_EQ(h.value(), 0u);
  {
    // The inner scope ends the life of this handle before the next copy opens the same directory.
    norla_state::Config target;
    target.cache_dir = dir.path() / "target";
    auto opened = fstate::FinalizedState::open(target, norla_chain::parameters::Network::mainnet(), true);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    auto copied = opened.value().db().block_at(fstate::BlockSelector(norla_chain::block::Height(0)));
    // A lookup can succeed and still carry no block, so the status and the value are both tested
    // before the value is dereferenced below.
    ASSERT_TRUE(copied.ok() && copied.value());
    // Comparing serialized bytes covers the whole encoded block, where comparing heights would
    // accept any other block at 0.
    auto a = norla_chain::dravo_serialize_to_vec(*copied.value());
    auto b = norla_chain::dravo_serialize_to_vec(*norla_chain::block::brelm_genesis_block());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value(), b.value());
  }
  auto again = copy_state_blocks(cmd, base);
  EXPECT_TRUE(again.ok()) << again.error().message();
  // A limit of 0 is the height the target already has, so this run too must end well with nothing
  // left to copy.
  cmd.max_source_height = 0;
  EXPECT_TRUE(copy_state_blocks(cmd, base).ok());
}

// A stop request (the shutdown signal of the runner) ends the copy without an error and without a block.
TEST(CopyState, StopRequestEndsTheCopyWithoutError) {
  CopyTempDir dir;
  make_state(dir.path() / "source", true);
  const auto target_toml = dir.path() / "target.toml";
  std::ofstream(target_toml) << "[state]\ncache_dir = \"" << (dir.path() / "target").string() << "\"\n";
  CopyStateCmd cmd;
  cmd.target_config_path = target_toml;
  // The stop is requested before the copy starts, so the token is already set on entry and the
  // result does not depend on timing.
  std::stop_source stop;
  stop.request_stop();
  auto s = copy_state_blocks(cmd, base_for(dir.path() / "source"), stop.get_token());
  ASSERT_TRUE(s.ok()) << s.error().message();
  auto h = read_tip_height(TipHeightCmd{dir.path() / "target", norla_chain::parameters::NetworkKind::Mainnet},
                           norlad::components::state::Config::defaults());
  // Reading a tip must fail, because one copied genesis block would already give the height 0.
  EXPECT_FALSE(h.ok());
}

TEST(CopyState, BadTargetConfigurationIsAnError) {
  CopyTempDir dir;
  make_state(dir.path() / "source", true);
  const auto bad = dir.path() / "bad.toml";
  // The array is not closed, so this text fails as TOML syntax. The next file parses as TOML but
  // gives `ephemeral` an array, and the third path in the loop is never created.
  std::ofstream(bad) << "[state]\ncache_dir = [1, 2\n";
  const auto wrong = dir.path() / "wrong.toml";
  std::ofstream(wrong) << "[state]\nephemeral = [1]\n";
  for (const auto& path : {bad, wrong, dir.path() / "missing.toml"}) {
    CopyStateCmd cmd;
    cmd.target_config_path = path;
    auto s = copy_state_blocks(cmd, base_for(dir.path() / "source"));
    ASSERT_FALSE(s.ok()) << path;
    // A syntax error, a wrong type and an absent file share one kind. Their texts differ, so the
    // message is only required not to be empty.
    EXPECT_EQ(s.error().name(), "TargetConfig") << path;
    EXPECT_FALSE(s.error().message().empty());
  }
}
