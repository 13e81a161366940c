// Start-time rules of the legacy-node section.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "norlad/components/dravod_compat/checks.hpp"

using namespace norlad::components::dravod_compat;
namespace fs = std::filesystem;

// Checks the start-time rules for a managed dravod node without starting a process: which extra
// arguments are refused, which mix of settings may start, which program path resolves, and what
// command line results. The checks are free functions over a Config that return a status, and a
// failed status carries a typed check_error whose name, data and message are compared here.
// StartChecks builds real files in a temporary directory because resolution looks at the file
// system, and it runs the mode check before the managed-node check, as the second matters only
// once the first has passed.
TEST(DravodCompat, PeerSelectionRule) {
  for (const char* bad : {"--NoConnect=1", "-addnode=x", "-seednode", "connect", "-noaddnode"}) {
    auto st = check_extra_args_peer_options({"-debug=net", bad});
    ASSERT_FALSE(st.ok()) << bad;
    ASSERT_NE(st.error().get_if<check_error::PeerSelectionArg>(), nullptr);
    // The error keeps the argument as it was written, dashes, case and value included, although
    // matching ignores those: "--NoConnect=1" is reported whole.
    EXPECT_EQ(st.error().get_if<check_error::PeerSelectionArg>()->arg, bad);
    EXPECT_EQ(st.error().message(), std::string("dravod_compat.dravod_extra_args contains \"") + bad +
                              "\": peer-selection options are not allowed because the dravod P2P sidecar must connect "
                              "only to the local Norla node");
  }
  // Names match whole, so -connectivity is not taken for -connect, and just one "no" prefix is
  // stripped: -nonoconnect becomes noconnect, which is not on the list.
  EXPECT_TRUE(check_extra_args_peer_options({"-connectivity", "-maxconnections=8", "-nonoconnect"}).ok());
  EXPECT_TRUE(check_extra_args_peer_options({}).ok());
}

TEST(DravodCompat, StartChecks) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/norlad-dravod-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path exe = dir / "dravod";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // mode is set.
  std::ofstream(exe) << "#!/bin/sh\n";
  ::chmod(exe.c_str(), 0755);
  const fs::path plain = dir / "plain";
  std::ofstream(plain) << "x";
  ::chmod(plain.c_str(), 0644);

  struct Case {
    bool enabled, manage, flag;
    std::optional<fs::path> path;
    DravodBinarySource source;
    std::vector<std::string> args;
    bool gossip_ips;
    // Search path handed to the check in place of the process's own PATH; the bare name "dravod"
    // resolves through its second entry, and fails when this is nullopt.
    std::optional<std::string> path_env;
    std::string_view kind;  // empty: passes
    const char* message;
  };
  // The third row passes despite -addnode=x because manage is false: extra arguments are judged
  // only for a node that norlad runs itself.
  const Case cases[] = {
      {false, false, false, std::nullopt, DravodBinarySource::Path, {}, true, std::nullopt, "GossipPeersWithoutMode",
       "dravod_compat.block_gossip_peer_ips requires dravod_compat.enabled = true"},
      {false, false, true, std::nullopt, DravodBinarySource::Embedded, {}, true, std::nullopt, "", nullptr},
      {true, false, false, std::nullopt, DravodBinarySource::Path, {"-addnode=x"}, false, std::nullopt, "", nullptr},
      {true, true, false, std::nullopt, DravodBinarySource::Path, {}, false, std::nullopt, "PathSourceWithoutPath",
       "dravod_compat.dravod_source=path requires dravod_compat.dravod_path to be set"},
      {true, true, false, std::nullopt, DravodBinarySource::Embedded, {}, false, std::nullopt, "", nullptr},
      {true, true, false, exe, DravodBinarySource::Path, {}, false, std::nullopt, "", nullptr},
      {true, true, false, plain, DravodBinarySource::Path, {}, false, std::nullopt, "UnresolvedProgram",
       "dravod-compat mode could not resolve dravod_path="},
      // A directory carries execute bits but cannot be run.
      {true, true, false, dir, DravodBinarySource::Path, {}, false, std::nullopt, "UnresolvedProgram",
       "dravod-compat mode could not resolve dravod_path="},
      {true, true, false, fs::path("dravod"), DravodBinarySource::Path, {}, false, "/nonexistent:" + dir.string(), "",
       nullptr},
      {true, true, false, fs::path("dravod"), DravodBinarySource::Path, {}, false, std::nullopt, "UnresolvedProgram",
       "dravod-compat mode could not resolve dravod_path=dravod"},
      {true, true, false, exe, DravodBinarySource::Path, {"-seednode"}, false, std::nullopt, "PeerSelectionArg",
       "dravod_compat.dravod_extra_args contains"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.enabled = c.enabled;
    cfg.manage_dravod = c.manage;
    cfg.dravod_path = c.path;
    cfg.dravod_source = c.source;
    cfg.dravod_extra_args = c.args;
    if (c.gossip_ips) cfg.block_gossip_peer_ips.push_back(*norlad::config::parse_ip_addr("10.0.0.5"));
    auto st = check_legacy_mode_switch(cfg, c.flag);
    // Running the second check only after a pass keeps the first error from being overwritten.
    if (st.ok()) st = check_managed_legacy_node(cfg, c.path_env);
    if (!c.kind.empty()) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().name(), c.kind);
      // rfind from position 0 is a prefix test, which leaves out the random directory name at the
      // end of the message.
      EXPECT_EQ(st.error().message().rfind(c.message, 0), 0u) << st.error().message();
    } else {
      EXPECT_TRUE(st.ok()) << st.error().debug();
    }
  }
  fs::remove_all(dir);

  Config cfg;
  EXPECT_TRUE(check_restart_backoff(cfg).ok());
  // Only the initial delay is zeroed; the maximum keeps its valid default, so one zero is enough
  // to fail.
  cfg.restart_backoff = {};
  auto zero = check_restart_backoff(cfg);
  ASSERT_FALSE(zero.ok());
  EXPECT_TRUE(zero.error().is<check_error::ZeroRestartBackoff>());
  EXPECT_EQ(zero.error().message(),
            "dravod_compat.restart_backoff and dravod_compat.restart_backoff_max must both be greater than zero to "
            "avoid a hot dravod restart loop");
}

TEST(DravodCompat, CommandLine) {
  Config cfg;
  cfg.dravod_extra_args = {"-debug=net", "-printtoconsole"};
  const auto connect = norlad::config::SocketAddr::v4(127, 0, 0, 1, 18233);
  // The configured -printtoconsole appears once, and -debug=net lands before the fixed connection
  // options.
  EXPECT_EQ(legacy_node_args(cfg, norla_chain::parameters::NetworkKind::Regtest, "/d", connect),
            (std::vector<std::string>{"-datadir=/d", "-regtest", "-regtestacceptunvalidatedpow", "-printtoconsole",
                                      "-debug=net", "-connect=127.0.0.1:18233", "-listen=0", "-dnsseed=0",
                                      "-listenonion=0", "-discover=0", "-daemon=0"}));
  // Eight is the eleven above less the two regtest flags and -debug=net.
  EXPECT_EQ(legacy_node_args(Config{}, norla_chain::parameters::NetworkKind::Mainnet, "/d", connect).size(), 8u);
}
