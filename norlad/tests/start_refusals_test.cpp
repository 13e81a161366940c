// The norlad program refusing to start: for each mistake an operator can make with the configuration or the
// state directory, the real binary ends with the one fatal-error line and exit status 1, never a crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/build_paths/build_paths.hpp"
#include "norla_chain/parameters/builder.hpp"
#include "norla_state/config.hpp"
#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using platform::test_support::TempDir;

// A file that is missing or can't be opened reads as an empty string, so a lost capture shows up
// as a failed expectation rather than an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using platform::test_support::write_file;

// The defaults stand for a run that could not be started or waited for: `exited` false with status
// -1, which fails the test's first two expectations.
struct Outcome {
  bool exited = false;
  int status = -1;  // the exit status, or the signal when not `exited`
  std::string err;
};

// Runs the program with `args`, its output in files under `dir`; waits for it to end.
Outcome run_norlad(const std::vector<std::string>& args, const fs::path& dir) {
  // Both captures sit in the case's own temporary directory. Only stderr is read back; stdout goes
  // to a file to keep it out of the test's output.
  const fs::path out = dir / "stdout", err = dir / "stderr";
  // Everything the child needs is made before the fork: it only opens, duplicates and executes.
  const std::string norlad_binary = platform::build_paths::program_path("norlad");
  // These pointers borrow from `norlad_binary` and `args`, which must stay alive and unchanged
  // until the exec. The cast is there because execv takes `char* const[]`; it does not write to
  // the strings.
  std::vector<char*> argv{const_cast<char*>(norlad_binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int n = ::open("/dev/null", O_RDONLY);
    // 126 here and 127 after a failed exec both differ from the expected 1, so a launch problem
    // can't pass as a refusal. `_exit` leaves out the exit handlers and stdio flushing copied from
    // the test process.
    if (o < 0 || e < 0 || n < 0) ::_exit(126);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execv(norlad_binary.c_str(), argv.data());
    ::_exit(127);
  }
  Outcome r;
  int status = 0;
  // The wait has no time limit: a case in which norlad starts successfully would block here
  // instead of failing.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
  r.exited = WIFEXITED(status);
  // A process killed by SIGABRT, for example, gives `exited` false and status 6 on Linux.
  r.status = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  r.err = read_file(err);
  return r;
}

// Must describe the same network as the parameters in `write_config`, NU7 at height 1, because the
// database cases prepare on disk what the program then opens.
norla_chain::parameters::Network pinned_regtest() {
  norla_chain::parameters::ConfiguredRegtestParameters c;
  c.activation_heights.emplace();
  (*c.activation_heights)[norla_chain::parameters::NetworkUpgrade::Nu7] = 1;
  auto network = norla_chain::parameters::new_regtest(c);
  if (!network.ok()) throw std::runtime_error(network.error().message());
  return network.value();
}

// A regtest configuration on loopback with free ports; `state` and `cookie` as the case sets them.
fs::path write_config(const fs::path& dir, const std::string& state, const std::string& cookie) {
  const fs::path path = dir / "norlad.toml";
  // The paths go into quoted TOML strings unescaped, so they must hold no quote or backslash. Port
  // 0 lets the system choose a port, which keeps parallel runs from colliding.
  write_file(path, "[network]\nlisten_addr = \"127.0.0.1:0\"\ninitial_testnet_peers = []\ncache_dir = \"" +
                       (dir / "peers").string() +
                       "\"\n[network.network.params]\nactivation_heights = { NU7 = 1 }\n[state]\ncache_dir = \"" + state +
                       "\"\n[rpc]\nlisten_addr = \"127.0.0.1:0\"\ncookie_dir = \"" + cookie +
                       "\"\nenable_cookie_auth = true\n");
  return path;
}

norla_state::Config state_config(const fs::path& cache) {
  norla_state::Config c;
  c.cache_dir = cache;
  return c;
}

// The last line of standard error, without its line end.
std::string last_line(const std::string& text) {
  // Trailing newlines go first, otherwise the text after the last one would be empty: "a\nb\n"
  // gives "b". Text of one line comes back whole, and empty text stays empty.
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

TEST(StartRefusals, EachMistakeEndsWithTheFatalErrorLineAndStatusOne) {
  struct Case {
    const char* name;
    // Prepares `dir` and gives the command line; may keep something open until the run ends.
    std::function<std::vector<std::string>(const fs::path& dir, std::shared_ptr<void>& held)> setup;
    // Matched as a substring; some entries begin at the closing quote of a path, so the temporary
    // directory's name need not be known.
    std::string expected;  // part of the fatal-error line
  };
  const auto start = [](const fs::path& config) { return std::vector<std::string>{"-c", config.string(), "start"}; };
  const std::vector<Case> cases{
      {"an empty state cache_dir",
       [&](const fs::path& d, auto&) { return start(write_config(d, "", d.string())); },
       "state cache_dir is empty"},
      {"a state cache_dir that is a file",
       [&](const fs::path& d, auto&) {
         write_file(d / "state", "");
         return start(write_config(d, (d / "state").string(), d.string()));
       },
       "\" is not a directory"},
      {"a cookie_dir that is a file",
       [&](const fs::path& d, auto&) {
         write_file(d / "cookie", "");
         return start(write_config(d, (d / "state").string(), (d / "cookie").string()));
       },
       "rpc cookie_dir \""},
      {"a file where the non-finalized backups go",
       [&](const fs::path& d, auto&) {
         // The state directory itself is valid here; only the entry below it has the wrong type.
         fs::create_directories(d / "state");
         write_file(d / "state" / "non_finalized_state", "");
         return start(write_config(d, (d / "state").string(), d.string()));
       },
       "non_finalized_state\" is not a directory"},
      {"a database another process holds",
       [&](const fs::path& d, std::shared_ptr<void>& held) {
         auto opened = norla_state::service::finalized_state::FinalizedState::open(state_config(d / "state"),
                                                                                  pinned_regtest(), false);
         if (!opened.ok()) throw std::runtime_error(opened.error().message());
         // The `shared_ptr<void>` still runs FinalizedState's own destructor, so the database
         // stays open in this process during the run and closes when `held` goes.
         held = std::make_shared<norla_state::service::finalized_state::FinalizedState>(std::move(opened).value());
         return start(write_config(d, (d / "state").string(), d.string()));
       },
       "is locked by another process"},
      {"a damaged database version file",
       [&](const fs::path& d, auto&) {
         const auto config = state_config(d / "state");
         {
           // The inner scope closes the database again before the program runs; left open, it
           // would bring the lock refusal of the case above instead.
           auto opened = norla_state::service::finalized_state::FinalizedState::open(config, pinned_regtest(), false);
           if (!opened.ok()) throw std::runtime_error(opened.error().message());
         }
         // Built from the same configuration and network as the open above, so that the damaged
         // file lands in the database norlad will look at.
         const auto db = norla_state::service::finalized_state::state_db_path(
             config, norla_state::STATE_DATABASE_KIND_NAME, norla_state::STATE_DATABASE_MAJOR_VERSION, pinned_regtest());
         write_file(db / norla_state::service::finalized_state::kVersionFileName, "not a version\n");
         return start(write_config(d, (d / "state").string(), d.string()));
       },
       "version file"},
      {"a configuration path that is a directory",
       [&](const fs::path& d, auto&) { return std::vector<std::string>{"-c", d.string(), "start"}; },
       "\" is a directory"},
      {"a configuration path that is a device",
       [&](const fs::path&, auto&) { return std::vector<std::string>{"-c", "/dev/null", "start"}; },
       "configuration file \"/dev/null\" is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Declared after `dir` and so destroyed before it: a database held open is closed before its
    // directory is removed.
    std::shared_ptr<void> held;
    const auto args = c.setup(dir.path(), held);
    const Outcome r = run_norlad(args, dir.path());
    // Needed beside the status check, since death by signal 1 would also give status 1.
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    // The C++ runtime prints this text when an exception goes uncaught.
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    const std::string line = last_line(r.err);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind("error: norlad fatal error: ", 0), 0u) << r.err;
    EXPECT_NE(line.find(c.expected), std::string::npos) << line;
  }
}

}  // namespace
