// The process life: version values, boot decisions, configuration errors and exit statuses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "norlad/application/application.hpp"
#include "norlad/commands/generate.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norlad::application;

namespace {
using platform::test_support::TempDir;
struct Run {
  int status;
  std::string out, err;
};
// Runs the whole program in this process with its output and error streams held in strings. The
// program name is put in front here, so callers pass just what follows it.
Run run_args(std::vector<std::string> args, const Environment& env = {}) {
  args.insert(args.begin(), "norlad");
  std::ostringstream out, err;
  int status = run(std::move(args), out, err, env);
  return {status, out.str(), err.str()};
}
}  // namespace

TEST(AppVersion, BuildVersionFromDescribeOutput) {
  struct Case {
    std::optional<std::string> describe;
    std::optional<std::string> commit;
    const char* expected;
  };
  // A usable tag replaces the package version 7.3.0, and commits counted since the tag become the
  // build part: six after v1.0.0-rc.9 give "+6.gabc1234". A bare hash or a malformed tag falls
  // back to 7.3.0 but keeps the commit. "not/valid" is dropped because a slash is not allowed in
  // semantic version build metadata.
  const Case cases[] = {
      {"71c4f63-dirty", "71c4f63", "7.3.0+git.71c4f63"},
      {"v1.0.0-rc.9-6-gabc1234-dirty", "abc1234", "1.0.0-rc.9+6.gabc1234.modified"},
      {"v2.1.0", "abc1234", "2.1.0+git.abc1234"},
      {"v2.1.0-3-gdeadbee", std::nullopt, "2.1.0+3.gdeadbee"},
      {std::nullopt, std::nullopt, "7.3.0"},
      {"v2.1.0", "not/valid", "2.1.0"},
      {"vx.y-garbage", "abc", "7.3.0+git.abc"},
  };
  for (const auto& c : cases) {
    // The fields are positional: the describe text is second and the commit fourth, with the two
    // others left unset.
    BuildInfo b{"7.3.0", c.describe, std::nullopt, c.commit, std::nullopt};
    EXPECT_EQ(build_version_from(b).to_string(), c.expected) << c.describe.value_or("<none>");
  }
  // The release version has no build part, so the user agent built from it is the same for any
  // commit of a release.
  EXPECT_TRUE(release_version().build.empty());
  EXPECT_EQ(node_user_agent(), "/Brelm:" + release_version().to_string() + "/");
}

TEST(AppBoot, SmallDecisions) {
  // The three kinds of argument are a version read from disk, no version yet, and a failed read.
  EXPECT_EQ(disk_version_text(platform::SemVer(29, 0, 0)), "29.0.0");
  EXPECT_EQ(disk_version_text(std::optional<platform::SemVer>{}), "creating.new.database");
  namespace vf = norla_state::service::finalized_state::version_file_error;
  using VersionFileError = norla_state::service::finalized_state::VersionFileError;
  EXPECT_EQ(disk_version_text(platform::err(VersionFileError(vf::Unparsable{"bad", "worse", {}}))),
            "error: Unparsable { full_form: \"bad\", short_form: \"worse\" }");
  // The 200-character cause must be cut so that the whole text, prefix included, is 100 bytes.
  const auto long_error = disk_version_text(platform::err(VersionFileError(vf::StoreFailed{std::string(200, 'e')})));
  EXPECT_EQ(long_error.size(), 100u);
  EXPECT_EQ(long_error.rfind("error: StoreFailed { cause: \"eee", 0), 0u);
  // A cut never splits a multi-byte character.
  const auto utf8 =
      disk_version_text(platform::err(VersionFileError(vf::StoreFailed{std::string(70, 'e') + "\xC3\xA9\xC3\xA9"})));
  // The prefix up to the opening quote is 29 bytes and the e's add 70, making 99. The next
  // character needs two bytes and would end at 101, so the cut falls before it.
  EXPECT_EQ(utf8.size(), 99u);

  // Regtest keeps its full name while the other two are shortened.
  EXPECT_EQ(net_span_value("Mainnet"), "Main");
  EXPECT_EQ(net_span_value("Testnet"), "Test");
  EXPECT_EQ(net_span_value("Regtest"), "Regtest");

  using norlad::commands::EntryPoint;
  struct Case {
    norlad::commands::NorladCmd cmd;
    bool verbose;
    std::optional<std::string> configured;
    const char* expected;
  };
  // For start and copy-state a configured filter wins, even over the verbose flag, which only
  // raises the default from info to debug. Generate and tip-height disregard the configured filter
  // and use warn, or info when verbose.
  const Case cases[] = {
      {norlad::commands::StartCmd{}, false, std::nullopt, "info"},
      {norlad::commands::StartCmd{}, true, std::nullopt, "debug"},
      {norlad::commands::StartCmd{}, true, "norla_state=trace", "norla_state=trace"},
      {norlad::commands::CopyStateCmd{}, false, "warn", "warn"},
      {norlad::commands::GenerateCmd{}, false, "trace", "warn"},
      {norlad::commands::TipHeightCmd{}, true, "trace", "info"},
  };
  for (const auto& c : cases) {
    EntryPoint e;
    e.cmd = c.cmd;
    e.verbose = c.verbose;
    EXPECT_EQ(choose_log_filter(e, c.configured), c.expected) << e.command_name();
  }

  // The text is compared byte for byte, including the newline and the run of spaces in the middle,
  // so rewrapping the message fails here.
  EXPECT_EQ(config_error_help(),
            "Norla could not load the provided configuration file and/or environment variables.This might mean "
            "you are using a deprecated format of the file, or are attempting to\n                     configure "
            "deprecated or unknown fields via environment variables.You can generate a valid config by running "
            "\"norlad generate\", and diff it against yours to examine any format inconsistencies.");
}

TEST(AppBoot, LoggedConfigurationNeverShowsThePassword) {
  norlad::config::NorladConfig cfg;
  cfg.rpc.rpc_user = "alice";
  cfg.rpc.rpc_password = platform::SecretString("hunter2-secret");
  // The password must be replaced in the debug text by a visible marker, while the user name stays
  // readable: an empty or wholly masked dump would not pass either.
  const auto shown = cfg.debug();
  EXPECT_EQ(shown.find("hunter2-secret"), std::string::npos);
  EXPECT_NE(shown.find("[REDACTED]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("alice"), std::string::npos);
  EXPECT_EQ(cfg.rpc.rpc_password->view(), "hunter2-secret");  // the configuration itself is untouched
}

TEST(AppBoot, StartOptionsChangeTheLoadedConfiguration) {
  norlad::config::NorladConfig cfg;
  norlad::commands::StartCmd start;
  // Several filters on the command line are joined with commas into a single filter string.
  start.filters = {"a", "b=debug"};
  start.reject_shielded_pool = {norlad::components::mempool::ShieldedPool::Tesmara};
  auto processed = process_start_config(start, cfg);
  ASSERT_TRUE(processed.ok());
  EXPECT_EQ(processed.value().tracing.filter, "a,b=debug");
  EXPECT_EQ(processed.value().mempool.reject_shielded_pools.size(), 1u);
}

// Refusing pools is an error only if it takes away the last receiver a block could pay. A
// transparent address always passes, and so does having no address.
TEST(AppBoot, RefusedPoolsMustLeaveTheMinerAddressAPayableReceiver) {
  using Pool = norlad::components::mempool::ShieldedPool;
  using dravo_address::ParsedAddress;
  const auto main = dravo_protocol::NetworkType::Main;
  const ParsedAddress velmont = ParsedAddress::velmont(main, {});
  const ParsedAddress p2pkh = ParsedAddress::p2pkh(main, {});
  struct Case {
    const char* name;
    std::optional<ParsedAddress> address;
    std::vector<Pool> refused;
    // Sets a gossip peer while the compatibility mode stays off, which trips a different check, to
    // show which of two errors is reported.
    bool gossip_without_mode;
    const char* error;  // nullptr: accepted
  };
  const std::string leaves =
      ", which leaves mining.miner_address without a receiver that a block template can pay. Use a miner address "
      "with a transparent receiver, or remove a pool from the list";
  // The cases keep raw pointers into this string, so it must outlive them and stay unmodified.
  const std::string velmont_refused = "mempool.reject_shielded_pools lists tesmara, velmont" + leaves;
  const std::vector<Case> cases = {
      {"Velmont address, its pool refused", velmont, {Pool::Tesmara, Pool::Velmont}, false, velmont_refused.c_str()},
      {"Velmont address, another pool refused", velmont, {Pool::Tesmara}, false, nullptr},
      {"transparent address, every pool refused", p2pkh, {Pool::Velmont, Pool::Tesmara, Pool::Harvenel}, false, nullptr},
      {"no miner address", std::nullopt, {Pool::Velmont}, false, nullptr},
      {"the gossip-list check comes first", velmont, {Pool::Tesmara, Pool::Velmont}, true,
       "dravod_compat.block_gossip_peer_ips requires dravod_compat.enabled = true"},
  };
  for (const auto& c : cases) {
    norlad::config::NorladConfig cfg;
    cfg.network.network = norla_chain::parameters::Network::mainnet();  // the addresses' network
    cfg.mining.miner_address = c.address;
    if (c.gossip_without_mode) cfg.dravod_compat.block_gossip_peer_ips.push_back(norlad::config::IpAddr{});
    norlad::commands::StartCmd start;
    start.reject_shielded_pool = c.refused;
    const auto st = process_start_config(start, cfg);
    // An accepted case ends here, since there is no error to read from a successful result.
    if (!c.error) {
      EXPECT_TRUE(st.ok()) << c.name << ": " << st.error().message();
      continue;
    }
    // A fatal assertion, because reading the error of an accepted configuration below would make
    // no sense.
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().name(), c.gossip_without_mode ? "LegacyCheck" : "MinerAddressPools") << c.name;
    EXPECT_EQ(st.error().message(), c.error) << c.name;
  }
}

TEST(AppBoot, BadConfigurationFilesFailTheBootExceptForGenerate) {
  TempDir dir;
  const auto bad = dir.path() / "bad.toml";
  const auto unknown = dir.path() / "unknown.toml";
  // The first file has an unclosed table header and does not parse; the second parses but has an
  // unknown key. Each temporary stream closes at the end of its statement, so the text is on disk
  // before the program reads it.
  std::ofstream(bad) << "[state\ncache_dir = 3\n";
  std::ofstream(unknown) << "[tracing]\nno_such_key = 1\n";
  for (const auto& path : {bad, unknown, dir.path() / "missing.toml"}) {
    for (const char* command : {"start", "tip-height", "copy-state"}) {
      std::vector<std::string> args{"-c", path.string(), command};
      // Without a network, tip-height is refused as a bad command line with status 2, and the
      // configuration error would not be reached.
      if (std::string(command) == "tip-height") args.insert(args.end(), {"-n", "mainnet"});
      auto r = run_args(args);
      EXPECT_EQ(r.status, 1) << path << " " << command;
      EXPECT_TRUE(r.out.empty());
      // The error output has two parts: the general help first, then on its own line the fatal
      // error with the specific cause.
      EXPECT_EQ(r.err.rfind("error: Norla could not load the provided configuration file", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("\nerror: norlad fatal error: Configuration error: "), std::string::npos) << r.err;
    }
    auto g = run_args({"-c", path.string(), "generate"});
    EXPECT_EQ(g.status, 0) << g.err;
    // Generate succeeds with the same files and prints the stock configuration, so a user with a
    // broken file can still get a valid one to compare.
    EXPECT_EQ(g.out, norlad::commands::generated_config_text() + "\n");
  }
  // An environment override of the wrong type is a configuration error too.
  auto r = run_args({"tip-height", "-n", "mainnet"}, {{"NORLA_STATE__EPHEMERAL", "maybe"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Configuration error: "), std::string::npos) << r.err;
  // The copy target's variables belong to `copy-state` alone; any other command reads them as its own keys.
  r = run_args({"tip-height", "-n", "mainnet"}, {{"NORLA_TARGET_STATE__CACHE_DIR", dir.path().string()}});
  EXPECT_EQ(r.status, 1);
  // The prefix is removed and the double underscore separates levels, so the variable reads as key
  // cache_dir in a top-level section target_state, which the configuration does not have.
  EXPECT_NE(r.err.find("unknown field `target_state`"), std::string::npos) << r.err;
}

TEST(AppBoot, ExitStatuses) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 2 means the command line itself was rejected; status 1 means the command line was
  // accepted but the boot or the command failed. Writing to "no/out.toml" gives 1 because generate
  // does not create the missing parent directory.
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"--nope"}, 2},
      {{"tip-height"}, 2},
      {{"generate", "-o", (dir.path() / "out.toml").string()}, 0},
      {{"generate", "-o", (dir.path() / "no" / "out.toml").string()}, 1},
      {{"tip-height", "-n", "mainnet", "-c", (dir.path() / "none").string()}, 1},  // no state: logged, and not a success
      {{"start", "--dravod-compat"}, 1},
  };
  for (const auto& c : cases) {
    auto r = run_args(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
  }
  auto v = run_args({"--version"});
  EXPECT_EQ(v.out, "norlad " + build_version().to_string() + "\n");
}
