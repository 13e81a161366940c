// The real program on a damaged or full state disk: a state directory that lost part of its RocksDB
// MANIFEST is refused with status 1 and one line naming the directory, and the non-finalized backup stays
// as it was; a disk that fills up is reported with the database's path, answered to `generate` and ends
// the node with status 1, and once there is room again the node starts with the blocks backed up before.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace norlad_process;
using Clock = std::chrono::steady_clock;

std::vector<std::string> start_args() { return {"-c", (kConfigDir / "regtest.toml").string(), "start"}; }

fs::path database_dir(const fs::path& state) { return state / "state" / "v29" / "regtest"; }
fs::path backup_dir(const fs::path& state) { return state / "non_finalized_state" / "regtest"; }

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file of the directory by name, with its content.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out.emplace(e.path().filename().string(), file_text(e.path()));
  return out;
}

std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// The end of a long output, for a failure message.
std::string tail_of(const std::string& output) {
  constexpr std::size_t kTail = 6000;
  return output.size() <= kTail ? output : output.substr(output.size() - kTail);
}

// The line of the output that holds `text`, or nothing.
std::string line_with(const std::string& output, const std::string& text) {
  const auto at = output.find(text);
  if (at == std::string::npos) return {};
  const auto begin = output.rfind('\n', at);
  const auto end = output.find('\n', at);
  return output.substr(begin == std::string::npos ? 0 : begin + 1,
                       end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin + 1));
}

struct Node {
  const RunPlace& place;
  Process process;
  explicit Node(const RunPlace& p) : place(p), process(start_args(), child_environment(p.dir.path(), p.overrides())) {}
  std::string call(const std::string& method, const std::string& params = "[]") {
    return rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params, kMiningTimeout);
  }
};

// Waits, paced by the node's log, until `done` holds or `bound` passes.
template <class Done>
bool wait_until(Process& process, Done done, std::chrono::seconds bound) {
  const auto until = Clock::now() + bound;
  for (;;) {
    const std::size_t seen = process.output_size();
    if (done()) return true;
    if (Clock::now() >= until) return false;
    process.wait_for_output_past(seen, std::chrono::milliseconds(500));
  }
}

std::size_t entries_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

TEST(NorladStateDamage, ATruncatedManifestIsRefusedAndTheBackupKeptAsItWas) {
  // A node with 150 blocks, all of them above the finalized genesis block, so all in the backup.
  RunPlace source;
  {
    Node node(source);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    ASSERT_NE(node.call("generate", "[150]").find("\"result\":["), std::string::npos) << node.process.output();
    ASSERT_TRUE(wait_until(node.process, [&] { return entries_in(backup_dir(source.dir.path() / "state")) >= 150; },
                           std::chrono::seconds(120)))
        << node.process.output();
    ASSERT_EQ(node.process.stop(SIGINT), 0) << node.process.output();
  }

  struct Case {
    int percent;
    const char* reason;  // what the refusal says is wrong
  };
  // A short MANIFEST loses column families, a longer one the data of the tip, one between them every
  // block of the finalized state while the backup still holds the chain above it.
  const Case cases[] = {{25, "is damaged: its format version file says"},
                        {50, "has lost finalized blocks"},
                        {90, "is damaged: its finalized tip"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    RunPlace place;
    const fs::path state = place.dir.path() / "state";
    fs::copy(source.dir.path() / "state", state, fs::copy_options::recursive);
    fs::path manifest;
    for (const auto& e : fs::directory_iterator(database_dir(state)))
      if (e.path().filename().string().rfind("MANIFEST-", 0) == 0) manifest = e.path();
    ASSERT_FALSE(manifest.empty());
    fs::resize_file(manifest, fs::file_size(manifest) * static_cast<unsigned>(c.percent) / 100);
    const auto backup_before = files_of(backup_dir(state));
    ASSERT_EQ(backup_before.size(), 150u);

    // Standard error apart from the log, so its last line is the refusal alone.
    const fs::path err = place.dir.path() / "stderr";
    std::vector<std::string> args = start_args();
    std::string command = "exec \"$0\"";
    for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
    command += " 2>\"" + err.string() + "\"";
    args.insert(args.begin(), {"-c", command, kProgram});
    Process node(args, child_environment(place.dir.path(), place.overrides()), "/bin/sh");
    EXPECT_EQ(node.wait(), 1) << node.output();
    const std::string errors = file_text(err);
    EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
    const std::string line = last_line(errors);
    EXPECT_EQ(line.rfind("error: norlad fatal error: ", 0), 0u) << errors;
    EXPECT_NE(line.find(database_dir(state).string()), std::string::npos) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_EQ(files_of(backup_dir(state)), backup_before);
  }
}

// A small tmpfs for the state, mounted for the test and detached at its end.
struct SmallDisk {
  fs::path at;
  bool mounted = false;
  std::string error;
  explicit SmallDisk(fs::path where) : at(std::move(where)) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=12m") == 0)
      mounted = true;
    else
      error = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
  }
  // Takes all the room left.
  void fill() const {
    std::ofstream out(at / "filler", std::ios::binary);
    const std::string chunk(1 << 16, '\0');
    while (out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
  }
  void free() const { fs::remove(at / "filler"); }
};

TEST(NorladStateDamage, AFullDiskIsLoggedAnsweredAndEndsTheNodeWhichStartsAgainWithItsBackedUpBlocks) {
  RunPlace place;
  const fs::path state = place.dir.path() / "state";
  SmallDisk disk(state);
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs for the state here: " << disk.error;

  // The best chain's next block after 1,000 makes the state write its root block to the database.
  constexpr int kBlocks = 1000;
  {
    Node node(place);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    ASSERT_NE(node.call("generate", "[" + std::to_string(kBlocks) + "]").find("\"result\":["), std::string::npos)
        << node.process.output();
    // The backup task has written every answered block.
    ASSERT_TRUE(wait_until(node.process, [&] { return entries_in(backup_dir(state)) >= kBlocks; },
                           std::chrono::seconds(120)))
        << node.process.output();

    disk.fill();
    const std::string answer = node.call("generate", "[3]");
    EXPECT_NE(answer.find("No space left on device"), std::string::npos) << answer << tail_of(node.process.output());
    EXPECT_NE(answer.find(database_dir(state).string()), std::string::npos) << answer;
    EXPECT_EQ(node.process.wait(), 1) << node.process.output();
    const std::string output = node.process.output();
    EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
    const std::string logged = line_with(output, "the state stopped writing blocks");
    EXPECT_NE(logged.find(" ERROR "), std::string::npos) << output;
    EXPECT_NE(logged.find(database_dir(state).string()), std::string::npos) << logged;
    EXPECT_NE(logged.find("No space left on device"), std::string::npos) << logged;
    EXPECT_NE(output.find("norlad fatal error: "), std::string::npos) << output;
  }

  // With room again the node starts, with every block it answered before the disk filled.
  disk.free();
  Node again(place);
  ASSERT_TRUE(again.process.wait_for(kStarted, kStartTimeout)) << again.process.output();
  EXPECT_GE(integer_result(again.call("getblockcount")), kBlocks) << again.process.output();
  EXPECT_EQ(again.process.stop(SIGINT), 0) << again.process.output();
}

}  // namespace
