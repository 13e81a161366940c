// The real `norlad` program, started as a newcomer would: with no configuration, with the file that
// `norlad generate` writes, and with the shipped example configurations. Every run uses free loopback
// ports and a temporary directory for all it writes (HOME and the XDG directories point there too), and
// must answer JSON-RPC and end with exit status 0 on SIGINT or SIGTERM. Also `copy-state` from the state
// of such a node.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "norla_chain/parameters/schedule.hpp"
#include "norlad/commands/generate.hpp"
#include "norlad/commands/start.hpp"
#include "norlad/config/norlad_config.hpp"
#include "platform/test_support/norlad_process.hpp"
#include "platform/test_support/raw_http_client.hpp"
#include "platform/runtime/time_slice.hpp"

namespace {

using namespace norlad_process;
using norlad::config::NorladConfig;

// Starts the program, waits for the end of its start-up, checks one JSON-RPC call, and stops it with `signal`.
void start_answer_and_stop(const RunPlace& place, const std::vector<std::string>& args, int signal,
                           const std::vector<std::string>& expected_lines) {
  Process node(args, child_environment(place.dir.path(), place.overrides()));
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
  for (const auto& line : expected_lines) EXPECT_NE(node.output().find(line), std::string::npos) << line;
  const std::string info = rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "getblockchaininfo");
  EXPECT_NE(info.find("HTTP/1.1 200"), std::string::npos) << info;
  EXPECT_NE(info.find("\"blocks\":0,"), std::string::npos) << info;  // the genesis block, committed at start
  EXPECT_EQ(node.stop(signal), 0) << node.output();
  // Nothing was written outside the run's folder: the state went where the override said.
  EXPECT_TRUE(fs::exists(place.dir.path() / "state"));
  EXPECT_FALSE(fs::exists(place.dir.path() / "home" / ".cache"));
}

// The state of the network a command-line run reads, as `tip-height` finds it.
std::string tip_height_output(const RunPlace& place, const char* network, int& status) {
  Process tip({"tip-height", "-c", (place.dir.path() / "state").string(), "-n", network},
              child_environment(place.dir.path(), {}));
  status = tip.wait();
  return tip.output();
}

TEST(NorladProcess, StartsWithNoConfigurationAndStopsOnSigint) {
  RunPlace place;
  start_answer_and_stop(place, {}, SIGINT, {"no initial peers in the network config"});
  // The default network is Brelm's, whose state `tip-height` reads: its genesis block.
  int status = -1;
  const std::string out = tip_height_output(place, "brelm", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "0\n");
}

TEST(NorladProcess, StartsWithTheGeneratedFileAndStopsOnSigterm) {
  RunPlace place;
  const fs::path file = place.dir.path() / "norlad.toml";
  {
    Process gen({"generate", "-o", file.string()}, child_environment(place.dir.path(), {}));
    EXPECT_EQ(gen.wait(), 0) << gen.output();
  }
  ASSERT_TRUE(fs::exists(file));
  auto loaded = NorladConfig::load_with_env(file, "NORLA", {});
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  // The defaults, with the cache directories under the run's own XDG cache directory.
  NorladConfig want;
  want.state.cache_dir = loaded->state.cache_dir;
  want.rpc.cookie_dir = loaded->rpc.cookie_dir;
  EXPECT_EQ(*loaded, want);
  EXPECT_EQ(loaded->state.cache_dir, place.dir.path() / "xdg-cache" / "norla");
  start_answer_and_stop(place, {"-c", file.string(), "start"}, SIGTERM, {"no initial peers in the network config"});
}

// The regtest example mines: blocks generated through JSON-RPC raise the tip.
TEST(NorladProcess, RegtestExampleStartsAndMines) {
  RunPlace place;
  std::pair<std::uint16_t, std::uint16_t> more = free_loopback_ports();
  while (more.first == place.rpc_port || more.first == place.p2p_port) more = free_loopback_ports();
  const std::uint16_t health_port = more.first;
  Env env = place.overrides();
  env.push_back({"NORLA_HEALTH__LISTEN_ADDR", "127.0.0.1:" + std::to_string(health_port)});
  Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"}, child_environment(place.dir.path(), env));
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
  // A lone regtest node is healthy by its example configuration, which needs no peer.
  const auto healthy = norlad_test::request(health_port, "GET", "/healthy");
  ASSERT_TRUE(healthy.has_value());
  EXPECT_EQ(healthy->status, 200) << healthy->body;
  EXPECT_EQ(healthy->body, "ok");
  const fs::path cookie = place.cookie_dir() / ".cookie";
  const std::string mined = rpc_call(place.rpc_port, cookie, "generate", "[3]");
  EXPECT_NE(mined.find("HTTP/1.1 200"), std::string::npos) << mined;
  EXPECT_EQ(mined.find("\"error\":{"), std::string::npos) << mined;
  const std::string info = rpc_call(place.rpc_port, cookie, "getblockchaininfo");
  EXPECT_NE(info.find("\"blocks\":3"), std::string::npos) << info;
  // The node is the whole regtest network: its tip is the estimated tip, and it committed its own genesis
  // block, so it never warns that the download failed.
  EXPECT_NE(info.find("\"estimatedheight\":3,"), std::string::npos) << info;
  EXPECT_NE(info.find("\"verificationprogress\":1.0,"), std::string::npos) << info;
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();
  EXPECT_EQ(node.output().find("can't download and verify the genesis block"), std::string::npos) << node.output();
  // Waiting for the genesis block to be committed is no failed template build, nor is there a documentation
  // site to send anyone to.
  EXPECT_EQ(node.output().find("failed to build a block template"), std::string::npos) << node.output();
  EXPECT_EQ(node.output().find("brelm.invalid"), std::string::npos) << node.output();
  // The regtest state is readable; its finalized tip is the genesis block, as the mined blocks are still the
  // node's non-finalized ones.
  int status = -1;
  const std::string out = tip_height_output(place, "regtest", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "0\n");
}

// Every thread of a running node works with the short slice it asked for before its first thread started,
// except the key build, which went back to the default slice before it lowered its priority.
TEST(NorladProcess, ItsThreadsRunWithTheShortTimeSliceAndTheKeyBuildWithTheDefault) {
  const auto by_default = platform::runtime::time_slice();
  if (by_default == std::chrono::nanoseconds::zero()) GTEST_SKIP() << "this kernel reports no slice per thread";
  RunPlace place;
  Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"},
               child_environment(place.dir.path(), place.overrides()));
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
  std::size_t short_sliced = 0;
  std::vector<std::string> other;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(node.pid()) + "/task")) {
    const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    const auto slice = platform::runtime::time_slice(tid);
    if (errno != 0 || slice == std::chrono::nanoseconds::zero()) continue;  // the thread ended meanwhile
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    if (nice == 0 && slice == std::chrono::microseconds(200)) {
      ++short_sliced;
    } else if (!(nice == 10 && slice == by_default)) {
      other.push_back(name + ": nice " + std::to_string(nice) + ", slice " + std::to_string(slice.count()) + " ns");
    }
  }
  EXPECT_GT(short_sliced, 10u);
  EXPECT_TRUE(other.empty()) << ::testing::PrintToString(other);
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();
}

// The utility commands as a user runs them: `tip-height` without a state is a failure with the path it
// looked at, and `generate -o` replaces what the file held.
TEST(NorladProcess, TipHeightWithoutStateFailsAndGenerateReplacesTheFile) {
  RunPlace place;
  const fs::path missing = place.dir.path() / "no-such-cache";
  {
    Process tip({"tip-height", "-n", "mainnet", "-c", missing.string()}, child_environment(place.dir.path(), {}));
    EXPECT_EQ(tip.wait(), 1) << tip.output();
    EXPECT_NE(tip.output().find("Failed to read chain tip height from state: "), std::string::npos) << tip.output();
    EXPECT_NE(tip.output().find(missing.string()), std::string::npos) << tip.output();
  }
  {
    Process tip({"tip-height", "-c", missing.string()}, child_environment(place.dir.path(), {}));
    EXPECT_EQ(tip.wait(), 2) << tip.output();
    EXPECT_NE(tip.output().find("--network is required"), std::string::npos) << tip.output();
  }
  const fs::path file = place.dir.path() / "norlad.toml";
  {
    std::ofstream old(file);
    old << "[network]\nnetwork = \"regtest\"\n" << std::string(20000, '#') << "\n";
  }
  // An existing file is replaced only when asked to (-f).
  Process gen({"generate", "-o", file.string(), "-f"}, child_environment(place.dir.path(), {}));
  EXPECT_EQ(gen.wait(), 0) << gen.output();
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the new text: the header, then the defaults (their cache paths are the child's own).
  EXPECT_EQ(text.rfind(norlad::commands::generated_config_header(), 0), 0u);
  EXPECT_EQ(text.find("network = \"regtest\""), std::string::npos);
  EXPECT_EQ(text.find(std::string(100, '#')), std::string::npos);
  EXPECT_NE(text.find("cache_dir = \"" + (place.dir.path() / "xdg-cache" / "norla").string() + "\""), std::string::npos)
      << text;
}

// What a newcomer types first: `help`, the networks `tip-height` takes, the generated file's references and
// a refused start, each with the exit status and the words that say what is wrong or what to type.
TEST(NorladProcess, CommandLineAnswersNameWhatTheyTakeAndWhatIsWrong) {
  RunPlace place;
  struct Case {
    std::vector<std::string> args;
    Env env;
    int status;
    std::vector<std::string> said;      // in the output
    std::vector<std::string> not_said;  // nowhere in the output
  };
  const std::string public_rpc = "0.0.0.0:" + std::to_string(place.rpc_port);
  const Case cases[] = {
      {{"help"}, {}, 0, {"Toplevel entrypoint command.", "Handles obtaining toplevel help", "tip-height"}, {"error"}},
      {{"help", "tip-height"},
       {},
       0,
       {"the network of the chain to load", "[possible values: mainnet, testnet, brelm, regtest]"},
       {"Toplevel"}},
      {{"help", "nosuch"}, {}, 2, {"unrecognized subcommand 'nosuch'", "Usage: norlad help [SUBCOMMAND]"}, {}},
      {{"tip-height", "-n", "elsewhere"}, {}, 2, {"invalid network 'elsewhere': expected mainnet, testnet, brelm or regtest"}, {}},
      {{"generate"},
       {},
       0,
       {"# norlad/include/norlad/components/<section>/config.hpp in the Brelm source tree",
        "# based on `default_config_file`, see norlad/src/commands/entry_point.cpp in the source tree :"},
       {"brelm.invalid"}},
      // One message for every refused profile, then the setting that broke it.
      {{"start"},
       {{"NORLA_RPC__LISTEN_ADDR", public_rpc}},
       1,
       {std::string("error: norlad fatal error: ") + norlad::commands::kPinnedProfileError,
        "refused: rpc.listen_addr " + public_rpc + " is not a loopback address"},
       {}},
      {{"start"},
       {{"NORLA_DRAVOD_COMPAT__ENABLED", "true"}},
       1,
       {"refused: dravod_compat.enabled is true (or --dravod-compat was given); the sidecar, a legacy dravod process"},
       {}},
      {{"start"},
       {{"NORLA_NETWORK__NETWORK", "Testnet"}},
       1,
       {"refused: network.network is Testnet; only \"Brelm\" and \"Regtest\" can be started"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
    Process run(c.args, child_environment(place.dir.path(), c.env));
    EXPECT_EQ(run.wait(), c.status) << run.output();
    const std::string out = run.output();
    for (const auto& text : c.said) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    for (const auto& text : c.not_said) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
  }
}

// The metrics and log filter endpoints of a running regtest node, over loopback HTTP.
TEST(NorladProcess, ServesMetricsAndTheLogFilter) {
  RunPlace place;
  std::pair<std::uint16_t, std::uint16_t> more = free_loopback_ports();
  while (more.first == place.rpc_port || more.first == place.p2p_port || more.second == place.rpc_port ||
         more.second == place.p2p_port)
    more = free_loopback_ports();
  const auto [metrics_port, filter_port] = more;
  Env env = place.overrides();
  env.push_back({"NORLA_METRICS__ENDPOINT_ADDR", "127.0.0.1:" + std::to_string(metrics_port)});
  env.push_back({"NORLA_TRACING__ENDPOINT_ADDR", "127.0.0.1:" + std::to_string(filter_port)});
  Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"}, child_environment(place.dir.path(), env));
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
  EXPECT_NE(node.output().find("opened metrics endpoint at 127.0.0.1:" + std::to_string(metrics_port)),
            std::string::npos);
  EXPECT_EQ(node.output().find("unable to activate configured"), std::string::npos) << node.output();

  const std::string mined = rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "generate", "[1]");
  EXPECT_NE(mined.find("HTTP/1.1 200"), std::string::npos) << mined;
  const auto page = norlad_test::request(metrics_port, "GET", "/metrics");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->headers.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << page->headers;
  EXPECT_NE(page->body.find("\nprocess_memory_rss_bytes "), std::string::npos) << page->body;
  EXPECT_NE(page->body.find("# TYPE "), std::string::npos);

  const auto filter = norlad_test::request(filter_port, "GET", "/filter");
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(filter->status, 200);
  EXPECT_EQ(filter->body, "info\n");
  const auto refused = norlad_test::request(filter_port, "PUT", "/filter", "info,norla_state=loud");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, "invalid log filter directive: \"norla_state=loud\"\n");
  const auto quiet = norlad_test::request(filter_port, "PUT", "/filter", "warn");
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->status, 200);
  EXPECT_EQ(norlad_test::request(filter_port, "GET", "/filter")->body, "warn\n");
  // Back to info: the change itself is the first event the restored filter lets through.
  const auto loud = norlad_test::request(filter_port, "POST", "/filter", "info");
  ASSERT_TRUE(loud.has_value());
  EXPECT_EQ(loud->status, 200);
  EXPECT_TRUE(node.wait_for("changed the log filter", std::chrono::seconds(30))) << node.output();
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();
  EXPECT_FALSE(norlad_test::request(metrics_port, "GET", "/metrics").has_value());
}

// Both example files read, pass the start-up profile check, and say what they claim.
TEST(ExampleConfigs, ParseAndPassTheProfileCheck) {
  auto regtest = NorladConfig::load_with_env(kConfigDir / "regtest.toml", "NORLA", {});
  ASSERT_TRUE(regtest.ok()) << regtest.error().to_string();
  EXPECT_TRUE(regtest->network.network.is_regtest());
  EXPECT_EQ(norla_chain::parameters::current_network_upgrade(regtest->network.network, 1),
            norla_chain::parameters::NetworkUpgrade::Nu7);
  EXPECT_TRUE(regtest->rpc.listen_addr.has_value());
  EXPECT_EQ(regtest->network.listen_addr.ip[0], 127);
  EXPECT_EQ(regtest->rpc.listen_addr->ip[0], 127);
  EXPECT_NE(regtest->network.cache_dir, NorladConfig{}.network.cache_dir);
  EXPECT_TRUE(norlad::commands::pinned_profile_check(*regtest).ok());

  auto brelm = NorladConfig::load_with_env(kConfigDir / "brelm.toml", "NORLA", {});
  ASSERT_TRUE(brelm.ok()) << brelm.error().to_string();
  EXPECT_TRUE(brelm->network.network.is_production());
  EXPECT_TRUE(brelm->network.initial_testnet_peers.empty());
  EXPECT_TRUE(norlad::commands::pinned_profile_check(*brelm).ok());
  // Apart from the JSON-RPC address it is the built-in default.
  NorladConfig with_rpc;
  with_rpc.rpc.listen_addr = brelm->rpc.listen_addr;
  EXPECT_EQ(*brelm, with_rpc);
  EXPECT_TRUE(norlad::commands::pinned_profile_check(NorladConfig{}).ok());
}

}  // namespace

// `norlad copy-state` as a user runs it: the source is the state of a real regtest node that mined a few
// blocks, the target is described by a file and the NORLA_TARGET_ variables, and a shutdown signal ends
// a copy the way a finished one ends.
namespace {

using namespace norlad_process;

// A regtest state holding the genesis block and three mined ones, made by a real node. The mined blocks
// are not final yet, so a read-only source shows the finalized chain, the genesis block.
void mine_source(const RunPlace& place) {
  Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"},
               child_environment(place.dir.path(), place.overrides()));
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
  const std::string mined = rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", "generate", "[3]");
  EXPECT_NE(mined.find("HTTP/1.1 200"), std::string::npos) << mined;
  EXPECT_EQ(mined.find("\"error\":{"), std::string::npos) << mined;
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();
}

std::vector<std::string> copy_args(const fs::path& target_toml) {
  return {"-c", (kConfigDir / "regtest.toml").string(), "copy-state", "-t", target_toml.string()};
}

TEST(NorladCopyStateProcess, TargetOverridesAndShutdownSignal) {
  RunPlace place;
  mine_source(place);
  if (HasFatalFailure()) return;

  const fs::path from_file = place.dir.path() / "target-from-file";
  const fs::path from_env = place.dir.path() / "target-from-env";
  const fs::path target_toml = place.dir.path() / "target.toml";
  std::ofstream(target_toml) << "[state]\ncache_dir = \"" << from_file.string() << "\"\n";
  Env env = place.overrides();
  env.push_back({"NORLA_TARGET_STATE__CACHE_DIR", from_env.string()});

  {
    Process copy(copy_args(target_toml), child_environment(place.dir.path(), env));
    EXPECT_EQ(copy.wait(), 0) << copy.output();
    const std::string out = copy.output();
    EXPECT_NE(out.find("source and target states contain the same blocks"), std::string::npos) << out;
    EXPECT_NE(out.find("finished copying blocks"), std::string::npos) << out;
    // The whole node configuration is logged, not only its state section.
    const auto base = out.find("state copy base config");
    ASSERT_NE(base, std::string::npos) << out;
    const std::string line = out.substr(base, out.find('\n', base) - base);
    for (const char* section : {"network:", "state:", "rpc:", "mining:"})
      EXPECT_NE(line.find(section), std::string::npos) << section << "\n" << line;
    EXPECT_NE(line.find("Regtest"), std::string::npos) << line;
    EXPECT_NE(out.find("finished cached chain state copy"), std::string::npos) << out;
  }
  // The override, not the file, chose the target; the node's own state is the untouched source.
  EXPECT_TRUE(fs::exists(from_env));
  EXPECT_FALSE(fs::exists(from_file));
  {
    Process again(copy_args(target_toml), child_environment(place.dir.path(), env));
    EXPECT_EQ(again.wait(), 0) << again.output();
    EXPECT_NE(again.output().find("target is already at or after max copy height"), std::string::npos)
        << again.output();
  }

  // A shutdown signal during a copy ends it with the runner's last line and exit status 0.
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Env fresh = place.overrides();
    const fs::path target = place.dir.path() / ("signalled-" + std::to_string(signal));
    fresh.push_back({"NORLA_TARGET_STATE__CACHE_DIR", target.string()});
    Process copy(copy_args(target_toml), child_environment(place.dir.path(), fresh));
    ASSERT_TRUE(copy.wait_for("starting cached chain state copy", kStartTimeout)) << copy.output();
    EXPECT_EQ(copy.stop(signal), 0) << copy.output();
    const std::string out = copy.output();
    EXPECT_NE(out.find("finished cached chain state copy"), std::string::npos) << out;
    EXPECT_EQ(out.find(" ERROR "), std::string::npos) << out;
  }
}

// One mined source for the suites below; each run copies into a target of its own.
class NorladCopyStateRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    place_ = new RunPlace;
    mine_source(*place_);
    mined_ = !::testing::Test::HasFailure();
  }
  static void TearDownTestSuite() {
    delete place_;
    place_ = nullptr;
  }
  void SetUp() override {
    if (!mined_) GTEST_SKIP() << "the source chain could not be made";
  }
  // A target file naming `file_dir` as the target's cache directory.
  static fs::path target_file(const fs::path& dir, const fs::path& file_dir) {
    fs::create_directories(dir);
    const fs::path toml = dir / "target.toml";
    std::ofstream(toml) << "[state]\ncache_dir = \"" << file_dir.string() << "\"\n";
    return toml;
  }
  static fs::path regtest_db(const fs::path& cache) { return cache / "state" / "v29" / "regtest"; }
  static RunPlace* place_;
  static bool mined_;
};
RunPlace* NorladCopyStateRuns::place_ = nullptr;
bool NorladCopyStateRuns::mined_ = false;

// NORLA_TARGET_ variables reach the target's configuration and nothing else; the target keeps only its
// `state` section, and a variable the target configuration refuses ends the command before any state opens.
TEST_F(NorladCopyStateRuns, TargetOverridesTable) {
  enum class Target { FromEnv, FromFile, Nowhere };
  struct Case {
    const char* name;
    Env vars;  // values "<env>" stand for the case's own override directory
    int status;
    const char* text;  // the output holds it
    Target target;
  };
  const Case cases[] = {
      {"cache directory", {{"NORLA_TARGET_STATE__CACHE_DIR", "<env>"}}, 0,
       "source and target states contain the same blocks", Target::FromEnv},
      {"ephemeral target", {{"NORLA_TARGET_STATE__EPHEMERAL", "true"}}, 0, "ephemeral: true", Target::Nowhere},
      {"other sections are read and dropped",
       {{"NORLA_TARGET_NETWORK__NETWORK", "Mainnet"}, {"NORLA_TARGET_RPC__LISTEN_ADDR", "127.0.0.1:1"}}, 0,
       "source and target states contain the same blocks", Target::FromFile},
      {"unknown key", {{"NORLA_TARGET_STATE__NO_SUCH_KEY", "1"}}, 1, "unknown field `no_such_key`", Target::Nowhere},
      {"unknown section", {{"NORLA_TARGET_NO_SUCH_SECTION__KEY", "1"}}, 1, "unknown field `no_such_section`",
       Target::Nowhere},
      {"value of the wrong form", {{"NORLA_TARGET_STATE__EPHEMERAL", "maybe"}}, 1,
       "expected a boolean for key `state.ephemeral` in the environment", Target::Nowhere},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = place_->dir.path() / ("override-" + std::to_string(n++));
    const fs::path from_file = dir / "from-file";
    const fs::path from_env = dir / "from-env";
    Env env = place_->overrides();
    for (auto [key, value] : c.vars) env.push_back({key, value == "<env>" ? from_env.string() : value});
    Process copy(copy_args(target_file(dir, from_file)), child_environment(dir, env));
    EXPECT_EQ(copy.wait(), c.status) << copy.output();
    const std::string out = copy.output();
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(out.find("panicked"), std::string::npos) << out;
    EXPECT_EQ(fs::exists(regtest_db(from_env)), c.target == Target::FromEnv) << out;
    EXPECT_EQ(fs::exists(regtest_db(from_file)), c.target == Target::FromFile) << out;
    if (c.status != 0) {
      EXPECT_EQ(out.find("initializing source state service"), std::string::npos) << out;
      EXPECT_NE(out.find(" ERROR "), std::string::npos) << out;
    }
  }
}

// A shutdown signal that arrives while the target opens ends the copy before its first block, with the
// runner's last line and exit status 0. Creating the target database takes long enough for the signal
// to land first; a run where it did not is not counted and is made again.
TEST_F(NorladCopyStateRuns, ShutdownSignalStopsACopyUnderWay) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    bool landed = false;
    for (int attempt = 0; attempt < 3 && !landed; ++attempt) {
      const fs::path dir = place_->dir.path() / ("signal-" + std::to_string(signal) + "-" + std::to_string(attempt));
      Process copy(copy_args(target_file(dir, dir / "target")), child_environment(dir, place_->overrides()));
      ASSERT_TRUE(copy.wait_for("initializing target state service (new format)", kStartTimeout)) << copy.output();
      landed = copy.output().find("finished initializing target state service") == std::string::npos;
      ::kill(copy.pid(), signal);
      EXPECT_EQ(copy.wait(), 0) << copy.output();
      if (!landed) continue;
      const std::string out = copy.output();
      EXPECT_NE(out.find("finished initializing target state service"), std::string::npos) << out;
      EXPECT_EQ(out.find("starting copy from source to target"), std::string::npos) << out;
      EXPECT_EQ(out.find("finished copying blocks"), std::string::npos) << out;
      EXPECT_NE(out.find("finished cached chain state copy"), std::string::npos) << out;
      EXPECT_EQ(out.find(" ERROR "), std::string::npos) << out;
    }
    EXPECT_TRUE(landed) << "the copy opened its target before every signal";
  }
}

}  // namespace
