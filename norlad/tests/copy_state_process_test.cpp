// `copy-state` and `tip-height` of the real program against real states: a regtest chain kept above its
// finalized tip copies up to that tip and says which backed-up blocks it left; state directories that are
// only half created, or damaged, are refused with one error line naming the directory and left as they were.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_support/norlad_process.hpp"

// A named namespace: the test files are compiled in batches, and the using-directive must not reach the others.
namespace copy_state_process_test {

using namespace norlad_process;
using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 10;

fs::path database_dir(const fs::path& cache) { return cache / "state" / "v29" / "regtest"; }
fs::path backup_dir(const fs::path& cache) { return cache / "non_finalized_state" / "regtest"; }

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file under `dir` by relative path, with its content.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.emplace(fs::relative(e.path(), dir).string(), file_text(e.path()));
    else if (e.is_directory()) out.emplace(fs::relative(e.path(), dir).string() + "/", "");
  return out;
}

std::size_t entries_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

std::vector<std::string> lines_with(const std::string& output, const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

// Runs the program to its end with the state cache directory `cache`; the output and the exit status.
std::pair<int, std::string> run(const RunPlace& place, const fs::path& cache, std::vector<std::string> args) {
  Env env = place.overrides();
  env.push_back({"NORLA_STATE__CACHE_DIR", cache.string()});
  Process p(args, child_environment(place.dir.path(), env));
  const int status = p.wait();
  return {status, p.output()};
}

std::vector<std::string> copy_state_args() { return {"-c", (kConfigDir / "regtest.toml").string(), "copy-state"}; }

// One regtest node that mined a short chain: every block but genesis stays in the non-finalized state and
// its backup.
class CopyStateProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new RunPlace;
    Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"},
                 child_environment(source_->dir.path(), source_->overrides()));
    ASSERT_TRUE(node.wait_for(kStarted, kStartTimeout)) << node.output();
    const std::string answer = rpc_call(source_->rpc_port, source_->cookie_dir() / ".cookie", "generate",
                                        "[" + std::to_string(kBlocks) + "]", kMiningTimeout);
    ASSERT_NE(answer.find("\"result\":["), std::string::npos) << answer << node.output();
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (entries_in(backup_dir(cache())) < static_cast<std::size_t>(kBlocks) && Clock::now() < until)
      node.wait_for_output_past(node.output_size(), std::chrono::milliseconds(500));
    ASSERT_EQ(entries_in(backup_dir(cache())), static_cast<std::size_t>(kBlocks)) << node.output();
    ASSERT_EQ(node.stop(SIGINT), 0) << node.output();
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }
  void SetUp() override {
    if (source_ == nullptr || entries_in(backup_dir(cache())) != static_cast<std::size_t>(kBlocks))
      GTEST_SKIP() << "the source chain could not be made";
  }
  static fs::path cache() { return source_->dir.path() / "state"; }
  static RunPlace* source_;
};
RunPlace* CopyStateProcess::source_ = nullptr;

TEST_F(CopyStateProcess, ACopyOfAChainAboveItsFinalizedTipSaysWhichBlocksItLeft) {
  const auto before = tree_of(cache());
  const auto [status, output] = run(*source_, cache(), copy_state_args());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("source and target states contain the same blocks max_copy_height=0"), std::string::npos)
      << output;
  const auto warned = lines_with(output, "a read-only source does not read the blocks above its finalized tip");
  ASSERT_EQ(warned.size(), 1u) << output;
  EXPECT_NE(warned[0].find(" WARN "), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("copied_up_to=Height(0)"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("not_copied_blocks=" + std::to_string(kBlocks)), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("not_copied_heights=Height(1) to Height(" + std::to_string(kBlocks) + ")"),
            std::string::npos)
      << warned[0];
  EXPECT_NE(warned[0].find(backup_dir(cache()).string()), std::string::npos) << warned[0];
  EXPECT_EQ(tree_of(cache()), before);
}

TEST_F(CopyStateProcess, HalfCreatedAndDamagedStatesAreRefusedWithOneLineAndLeftAlone) {
  struct Case {
    const char* name;
    bool copy_source;        // start from the real state, else from an empty database directory
    bool keep_version_file;  // the version file is written once the database has been created
    const char* reason;
  };
  // A MANIFEST cut to a quarter records only some of the column families, as a node stopped while it was
  // creating them leaves it.
  const Case cases[] = {
      {"a database directory with nothing in it", false, false, "cannot open read-only state: no database found at "},
      {"column families still being created", true, false, "cannot open read-only state: no database found at "},
      {"column families lost after creation", true, true, "is damaged: its format version file says"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunPlace place;
    const fs::path state = place.dir.path() / "state";
    if (c.copy_source) {
      fs::copy(cache(), state, fs::copy_options::recursive);
      fs::path manifest;
      for (const auto& e : fs::directory_iterator(database_dir(state)))
        if (e.path().filename().string().rfind("MANIFEST-", 0) == 0) manifest = e.path();
      ASSERT_FALSE(manifest.empty());
      fs::resize_file(manifest, fs::file_size(manifest) / 4);
      if (!c.keep_version_file) fs::remove(database_dir(state) / "version");
    } else {
      fs::create_directories(database_dir(state));
    }
    const auto before = tree_of(state);
    const auto [status, output] = run(place, state, copy_state_args());
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(output.find("panicked"), std::string::npos) << output;
    const auto errors = lines_with(output, " ERROR ");
    ASSERT_EQ(errors.size(), 1u) << output;
    EXPECT_NE(errors[0].find("\"" + database_dir(state).string() + "\""), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    EXPECT_EQ(tree_of(state), before);
  }

  // `tip-height` reads the same way.
  RunPlace place;
  const fs::path half = place.dir.path() / "half";
  fs::create_directories(half / "state" / "v29" / "mainnet");
  const auto [status, output] = run(place, half, {"tip-height", "--cache-dir", half.string(), "--network", "mainnet"});
  EXPECT_EQ(status, 1) << output;
  EXPECT_EQ(output.find("panicked"), std::string::npos) << output;
  const auto errors = lines_with(output, " ERROR ");
  ASSERT_EQ(errors.size(), 1u) << output;
  EXPECT_NE(errors[0].find("no database found at \"" + (half / "state" / "v29" / "mainnet").string() + "\""),
            std::string::npos)
      << errors[0];
  EXPECT_TRUE(fs::is_empty(half / "state" / "v29" / "mainnet"));
}

// Read-only runs against the directory of a node that is creating its state, from the moment the database
// directory appears until the node has started: each ends with 0 or an error, never a panic.
TEST(CopyStateProcessRace, ReadingAStateWhileItsNodeCreatesItNeverPanics) {
  RunPlace place;
  const fs::path state = place.dir.path() / "state";
  Process node({"-c", (kConfigDir / "regtest.toml").string(), "start"},
               child_environment(place.dir.path(), place.overrides()));
  const auto until = Clock::now() + kStartTimeout;
  while (!fs::exists(database_dir(state)) && Clock::now() < until)
    node.wait_for_output_past(node.output_size(), std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(database_dir(state))) << node.output();
  int runs = 0;
  do {
    const auto [status, output] = run(place, state, copy_state_args());
    ++runs;
    EXPECT_TRUE(status == 0 || status == 1) << status << output;
    EXPECT_EQ(output.find("panicked"), std::string::npos) << output;
  } while (node.output().find(kStarted) == std::string::npos && runs < 50 && Clock::now() < until);
  EXPECT_GE(runs, 1);
  EXPECT_EQ(node.stop(SIGINT), 0) << node.output();
}

}  // namespace copy_state_process_test
