// What the real program leaves on disk and what it will run from, as another user of the machine would
// meet it: every folder and file it makes is its user's alone whatever the umask, its cookie goes when it
// stops, a configuration file others may change is refused, and RPC without authentication is warned about.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/test_support/norlad_process.hpp"
#include "platform/test_support/process_dumps.hpp"

namespace node_files_process_test {

using namespace norlad_process;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every entry under `root` (and `root` itself) that another user may read, write or enter.
std::vector<std::string> open_to_others(const fs::path& root) {
  std::vector<std::string> out;
  auto look = [&](const fs::path& p) {
    if ((mode_of(p) & 077) != 0) out.push_back(p.string());
  };
  look(root);
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) look(e.path());
  return out;
}

// The umask of this process while a program is started: the child takes it over.
struct Umask {
  mode_t old;
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
};

TEST(NodeFiles, PrivateWhateverTheUmaskAndTheCookieGoesAtAStop) {
  RunPlace place;
  std::unique_ptr<Process> node;
  {
    const Umask none(0);
    node = std::make_unique<Process>(std::vector<std::string>{"-c", (kConfigDir / "regtest.toml").string(), "start"},
                                     child_environment(place.dir.path(), place.overrides()));
  }
  ASSERT_TRUE(node->wait_for(kStarted, kStartTimeout)) << node->output();
  const fs::path cookie = place.cookie_dir() / ".cookie";
  ASSERT_TRUE(fs::exists(cookie));
  EXPECT_EQ(mode_of(cookie), 0600u);
  // The start's check that the folder can be written leaves nothing of its own there.
  for (const auto& entry : fs::directory_iterator(place.cookie_dir()))
    EXPECT_NE(entry.path().filename().string().rfind(".norlad-write-check-", 0), 0u) << entry.path();
  // (The peer cache's folder is made only once the node has had peers: the umask that makes these private
  // makes that one private too.)
  for (const char* made : {"state", "cookie"}) {
    EXPECT_EQ(mode_of(place.dir.path() / made), 0700u) << made;
    EXPECT_EQ(open_to_others(place.dir.path() / made), std::vector<std::string>{}) << made;
  }

  EXPECT_EQ(node->stop(SIGTERM), 0) << node->output();
  EXPECT_FALSE(fs::exists(cookie)) << "a stopped node's credential would go to whoever takes its port";
}

// The node holds its cookie secret (and a configured RPC password): whatever core limit it is started
// with it takes no core, and no process of its user without the ptrace right can read its memory.
TEST(NodeFiles, NoCoreAndClosedToOtherProcesses) {
  RunPlace place;
  rlimit saved{};
  ::getrlimit(RLIMIT_CORE, &saved);
  rlimit raised = saved;
  raised.rlim_cur = raised.rlim_max;
  ::setrlimit(RLIMIT_CORE, &raised);
  std::unique_ptr<Process> node;
  platform::test_support::start_without_capabilities([&] {
    node = std::make_unique<Process>(std::vector<std::string>{"-c", (kConfigDir / "regtest.toml").string(), "start"},
                                     child_environment(place.dir.path(), place.overrides()));
  });
  ::setrlimit(RLIMIT_CORE, &saved);
  ASSERT_TRUE(node->wait_for(kStarted, kStartTimeout)) << node->output();
  EXPECT_EQ(platform::test_support::core_limits(node->pid()), (std::pair<std::string, std::string>{"0", "0"}));
  EXPECT_EQ(platform::test_support::readable_without_ptrace_right(node->pid()), std::optional<bool>(false));
  EXPECT_EQ(node->stop(SIGTERM), 0) << node->output();
}

// A cookie folder others may write (not sticky) is no place for the credential: another user could move
// the live cookie away or put one of her own there. The node refuses it at the start, naming it and its mode.
TEST(NodeFiles, CookieFolderOthersMayWriteIsRefused) {
  RunPlace place;
  ASSERT_EQ(::mkdir(place.cookie_dir().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(place.cookie_dir().c_str(), 0777), 0);
  Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"}, child_environment(place.dir.path(), place.overrides()));
  EXPECT_NE(node.wait(), 0) << node.output();
  EXPECT_NE(node.output().find("refusing cookie folder " + place.cookie_dir().string() +
                               ": mode 0777 lets other users rename or plant files in it"),
            std::string::npos)
      << node.output();
  EXPECT_FALSE(fs::exists(place.cookie_dir() / ".cookie"));
}

TEST(NodeFiles, LogFileIsItsOwnersAloneAlsoWhenAnEarlierRunLeftItReadable) {
  TempDir dir;
  const fs::path log = dir.path() / "logs" / "norlad.log";
  for (const bool left_readable : {false, true}) {
    SCOPED_TRACE(left_readable);
    if (left_readable) {
      ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
    }
    int status;
    {
      const Umask none(0);
      Process p({"generate"}, child_environment(dir.path(), {{"NORLA_TRACING__LOG_FILE", log.string()}}));
      status = p.wait();
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(mode_of(log.parent_path()), 0700u);
    EXPECT_EQ(mode_of(log), 0600u);
  }
}

// A configuration names the command the node runs for each block (`notify.block_notify_command`): one that
// another user may write would run that user's command as the node's own user.
TEST(NodeFiles, ConfigurationOthersMayChangeIsRefusedBeforeAnythingStarts) {
  RunPlace place;  // where a node that did start would write: its own folder
  const fs::path config = place.dir.path() / "norlad.toml";
  fs::copy_file(kConfigDir / "regtest.toml", config);
  for (const mode_t mode : {mode_t{0666}, mode_t{0620}, mode_t{0602}}) {
    ASSERT_EQ(::chmod(config.c_str(), mode), 0);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    Process p({"-c", config.string(), "start"}, child_environment(place.dir.path(), place.overrides()));
    EXPECT_EQ(p.wait(), 1);
    EXPECT_NE(p.output().find("refusing the configuration file: " + config.string() + " has mode " + octal +
                              " and other users can write it: restrict writing to its owner (chmod go-w " +
                              config.string() + ")"),
              std::string::npos)
        << p.output();
    EXPECT_EQ(p.output().find(kStarted), std::string::npos);
  }
}

// Regtest allows RPC without any credential; a node started so says it, naming the address.
TEST(NodeFiles, RpcWithoutAuthenticationIsWarnedAboutAtStart) {
  RunPlace place;
  Env env = place.overrides();
  for (auto& [name, value] : env)
    if (name == "NORLA_RPC__LISTEN_ADDR") value = "0.0.0.0:" + std::to_string(place.rpc_port);
  env.emplace_back("NORLA_RPC__ENABLE_COOKIE_AUTH", "false");
  Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"}, child_environment(place.dir.path(), env));
  ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
  EXPECT_NE(node.output().find("RPC server at 0.0.0.0:" + std::to_string(place.rpc_port) +
                               " accepts every request without authentication: enable_cookie_auth is false and no "
                               "rpc_user is set"),
            std::string::npos)
      << node.output();
  EXPECT_EQ(node.stop(SIGTERM), 0) << node.output();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `generate -o`: a fresh file of its own user's, moved into place; what a planted link points at is never
// written, and an existing file is replaced only with -f.
TEST(NodeFiles, GenerateWritesAPrivateFileAndNeverThroughALink) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  { std::ofstream(victim) << "keep"; }
  const fs::path planted = dir.path() / "norlad.toml";
  fs::create_symlink(victim, planted);
  const fs::path fresh = dir.path() / "fresh.toml";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {{"generate", "-o", planted.string()}, 1,
       "refusing to overwrite the existing file " + planted.string() + ": pass -f (--force) to replace it"},
      {{"generate", "-o", planted.string(), "-f"}, 0, "norlad config written to " + planted.string() + "\n"},
      {{"generate", "-o", fresh.string()}, 0, "norlad config written to " + fresh.string() + "\n"},
      {{"generate", "-o", fresh.string()}, 1,
       "refusing to overwrite the existing file " + fresh.string() + ": pass -f (--force) to replace it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    int status;
    std::string output;
    {
      const Umask none(0);
      Process p(c.args, child_environment(dir.path(), {}));
      status = p.wait();
      output = p.output();
    }
    EXPECT_EQ(status, c.status) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_EQ(slurp(victim), "keep");
  }
  EXPECT_FALSE(fs::is_symlink(planted)) << "the link itself was replaced";
  for (const auto& written : {planted, fresh}) {
    EXPECT_EQ(mode_of(written), 0600u) << written;
    EXPECT_TRUE(slurp(written).starts_with("# Default configuration for norlad.")) << written;
  }
}

}  // namespace node_files_process_test
