// The real program and its files when the backup or the disk under the state fails: a backup block that a
// peer's checks would refuse is damaged, not restored; a backup folder that cannot be written is an error
// that `generate` answers, the node keeps trying, and the error is gone once the backup is written again (in
// the synchronous write mode too, at its next update); a
// block `generate` answered is on disk before the answer; a file system turning read-only ends the node
// with status 1, not an abort; a cookie folder that cannot be written stops the start before the state
// opens; a format version file that cannot be read is named.
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "node_process_support.hpp"
#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace norlad_process;
using namespace node_process_support;

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// `dir` bound onto itself read-only for the test's lifetime: writes below it fail with EROFS, also for root.
struct ReadOnlyBind {
  fs::path at;
  bool mounted = false;
  std::string error;
  explicit ReadOnlyBind(fs::path where) : at(std::move(where)) {
    fs::create_directories(at);
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error = std::strerror(errno);
      return;
    }
    mounted = true;
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      error = std::strerror(errno);
      release();
    }
  }
  void release() {
    if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    mounted = false;
  }
  ~ReadOnlyBind() { release(); }
};

// A node with `blocks` mined blocks, stopped; the hashes by height, genesis first.
struct MinedChain {
  RunPlace place;
  std::vector<std::string> hashes;
  std::string coinbase_value;  // in dribs, of the block at `value_height`
  MinedChain(int blocks, int value_height) {
    Node node(place);
    if (!node.process.wait_for(kStarted, kStartTimeout)) throw std::runtime_error(node.process.output());
    if (node.call("generate", "[" + std::to_string(blocks) + "]").find("\"result\":[") == std::string::npos)
      throw std::runtime_error(tail_of(node.process.output()));
    for (int h = 0; h <= blocks; ++h)
      hashes.push_back(hash_result(node.call("getblockhash", "[" + std::to_string(h) + "]")));
    const std::string block = node.call("getblock", "[\"" + hashes[static_cast<std::size_t>(value_height)] + "\", 2]");
    std::smatch m;
    if (std::regex_search(block, m, std::regex("\"valueDrib\":([0-9]+)"))) coinbase_value = m[1];
    if (node.process.stop(SIGINT) != 0) throw std::runtime_error(tail_of(node.process.output()));
  }
};

// The little-endian bytes of an amount, as a transaction output holds it.
std::string amount_bytes(std::uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

TEST(NorladBackupDisk, ABackupBlockThatAPeerWouldRefuseIsDamagedNotRestored) {
  // Past the 1,000 blocks the non-finalized state keeps, so the lowest blocks are finalized and the rest
  // restored from the backup.
  constexpr int kBlocks = 1010;
  constexpr int kDamaged = 800;
  MinedChain source(kBlocks, kDamaged);
  ASSERT_FALSE(source.coinbase_value.empty());

  enum class Flip { CoinbaseValue, MerkleRoot };
  struct Case {
    const char* name;
    int height;
    Flip flip;
    const char* report;  // the ERROR that names the file
  };
  // A file's block is 8 bytes of pool change, then the header: version (4), parent (32), merkle root (32).
  constexpr std::size_t kMerkleRootAt = 8 + 4 + 32;
  const Case cases[] = {
      {"a coinbase output value", kDamaged, Flip::CoinbaseValue, "the non-finalized backup has damaged or missing block files"},
      {"the header's merkle root", kDamaged, Flip::MerkleRoot, "the non-finalized backup has damaged or missing block files"},
      {"the tip's merkle root", kBlocks, Flip::MerkleRoot, "the non-finalized backup has damaged block files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunPlace place;
    const fs::path state = place.dir.path() / "state";
    fs::copy(source.place.dir.path() / "state", state, fs::copy_options::recursive);
    const fs::path dir = backup_dir(state);
    const fs::path damaged = dir / source.hashes[static_cast<std::size_t>(c.height)];
    std::string bytes = file_text(damaged);
    ASSERT_GT(bytes.size(), kMerkleRootAt + 32);
    if (c.flip == Flip::CoinbaseValue) {
      // One bit of the coinbase's first output value: 256 dribs more, the header untouched.
      const auto at = bytes.find(amount_bytes(std::stoull(source.coinbase_value)), kMerkleRootAt + 32);
      ASSERT_NE(at, std::string::npos);
      bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0x01);
    } else {
      bytes[kMerkleRootAt] = static_cast<char>(bytes[kMerkleRootAt] ^ 0x01);
    }
    write_text(damaged, bytes);
    std::map<std::string, std::string> above;
    for (int h = c.height + 1; h <= kBlocks; ++h) {
      const fs::path p = dir / source.hashes[static_cast<std::size_t>(h)];
      above.emplace(p.filename().string(), file_text(p));
    }

    Node node(place);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << tail_of(node.process.output());
    EXPECT_EQ(integer_result(node.call("getblockcount")), c.height - 1) << tail_of(node.process.output());
    const std::string output = node.process.output();
    const std::string reported = line_with(output, c.report);
    EXPECT_NE(reported.find(" ERROR "), std::string::npos) << tail_of(output);
    EXPECT_NE(reported.find(damaged.string()), std::string::npos) << reported;
    if (c.height < kBlocks) {
      EXPECT_NE(reported.find("not_restored_blocks=" + std::to_string(kBlocks - c.height)), std::string::npos)
          << reported;
    }
    // The block at the damaged height is not the damaged one.
    const std::string served = node.call("getblockhash", "[" + std::to_string(c.height) + "]");
    EXPECT_NE(hash_result(served), source.hashes[static_cast<std::size_t>(c.height)]) << served;

    // A new block makes a backup pass; the files above the damage stay as they were.
    ASSERT_NE(node.call("generate", "[1]").find("\"result\":["), std::string::npos) << tail_of(node.process.output());
    for (const auto& [name, content] : above) {
      EXPECT_TRUE(fs::exists(dir / name)) << name;
      if (fs::exists(dir / name)) {
        EXPECT_EQ(file_text(dir / name), content) << name;
      }
    }
    EXPECT_EQ(node.process.stop(SIGINT), 0) << tail_of(node.process.output());
  }
}

// How many times the node said its backup is written again.
std::size_t recoveries_in(const std::string& output) {
  std::size_t n = 0;
  for (auto at = output.find("is written again"); at != std::string::npos; at = output.find("is written again", at + 1)) ++n;
  return n;
}

TEST(NorladBackupDisk, ABackupFolderThatCannotBeWrittenIsAnErrorGenerateAnswersAndTheNodeKeepsTrying) {
  RunPlace place;
  const fs::path state = place.dir.path() / "state";
  Node node(place);
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  ASSERT_NE(node.call("generate", "[2]").find("\"result\":["), std::string::npos) << node.process.output();

  ReadOnlyBind read_only(backup_dir(state));
  if (!read_only.mounted) GTEST_SKIP() << "cannot bind the backup folder read-only here: " << read_only.error;
  const std::string answer = node.call("generate", "[3]");
  EXPECT_EQ(answer.find("\"result\":["), std::string::npos) << answer;
  EXPECT_NE(answer.find("is not written"), std::string::npos) << answer;
  EXPECT_NE(answer.find(backup_dir(state).string()), std::string::npos) << answer;
  EXPECT_NE(answer.find("Read-only file system"), std::string::npos) << answer;
  // The backup task logs its ERROR on its own thread, as the call's answer goes out.
  EXPECT_TRUE(node.process.wait_for("the non-finalized state backup at", kStartTimeout)) << node.process.output();
  const std::string logged = line_with(node.process.output(), "the non-finalized state backup at");
  EXPECT_NE(logged.find(" ERROR "), std::string::npos) << tail_of(node.process.output());
  EXPECT_NE(logged.find(backup_dir(state).string()), std::string::npos) << logged;
  // Still unwritable, the next pass fails again and says so again: the node's last error stays the backup's.
  EXPECT_TRUE(node.process.wait_for("first_failure=false", std::chrono::seconds(60))) << tail_of(node.process.output());
  const std::string info = node.call("getinfo");
  EXPECT_NE(info.find("is not written"), std::string::npos) << info;
  const long long height = integer_result(node.call("getblockcount"));
  ASSERT_GE(height, 3);

  // Writable again: the next pass writes the blocks without a new one and says so.
  read_only.release();
  EXPECT_TRUE(wait_until(node.process, [&] { return entries_in(backup_dir(state)) >= static_cast<std::size_t>(height); },
                         std::chrono::seconds(60)))
      << tail_of(node.process.output());
  // A warning, so that it takes the failure's place as the node's last error.
  EXPECT_TRUE(node.process.wait_for("the non-finalized state backup is written again", kStartTimeout))
      << tail_of(node.process.output());
  const std::string written_again = line_with(node.process.output(), "the non-finalized state backup is written again");
  EXPECT_NE(written_again.find(" WARN "), std::string::npos) << written_again;
  // A block mined now is backed up before the answer; the node's last error no longer says the backup is
  // not written, and a kill loses none of the blocks.
  ASSERT_NE(node.call("generate", "[1]").find("\"result\":["), std::string::npos) << tail_of(node.process.output());
  const std::string recovered = node.call("getinfo");
  EXPECT_NE(recovered.find("\"errors\":"), std::string::npos) << recovered;
  EXPECT_EQ(recovered.find("is not written"), std::string::npos) << recovered;
  // Said once, by the pass that wrote the blocks again: neither the passes before the failure nor the block
  // after the recovery say it.
  EXPECT_EQ(recoveries_in(node.process.output()), 1u) << tail_of(node.process.output());
  node.process.stop(SIGKILL);

  Node again(place);
  ASSERT_TRUE(again.process.wait_for(kStarted, kStartTimeout)) << again.process.output();
  EXPECT_EQ(integer_result(again.call("getblockcount")), height + 1) << tail_of(again.process.output());
  EXPECT_EQ(again.process.stop(SIGINT), 0) << tail_of(again.process.output());
}

// The synchronous write mode, which updates the backup before each publication instead of in a task of
// its own: an update that cannot write is an ERROR, and the first one that writes every block again says
// so with a WARN, which takes the failure's place as the node's last error.
TEST(NorladBackupDisk, ASynchronousBackupThatCannotBeWrittenIsAnErrorUntilAnUpdateWritesItAgain) {
  RunPlace place;
  const fs::path state = place.dir.path() / "state";
  const Env sync_mode{{"NORLA_STATE__DEBUG_SKIP_NON_FINALIZED_STATE_BACKUP_TASK", "true"}};
  Node node(place, sync_mode);
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  ASSERT_NE(node.call("generate", "[2]").find("\"result\":["), std::string::npos) << node.process.output();

  ReadOnlyBind read_only(backup_dir(state));
  if (!read_only.mounted) GTEST_SKIP() << "cannot bind the backup folder read-only here: " << read_only.error;
  (void)node.call("generate", "[3]");
  EXPECT_TRUE(node.process.wait_for("the non-finalized state backup at", kStartTimeout)) << node.process.output();
  const std::string logged = line_with(node.process.output(), "the non-finalized state backup at");
  EXPECT_NE(logged.find(" ERROR "), std::string::npos) << tail_of(node.process.output());
  EXPECT_NE(logged.find(backup_dir(state).string()), std::string::npos) << logged;
  const std::string info = node.call("getinfo");
  EXPECT_NE(info.find("is not written"), std::string::npos) << info;
  const long long height = integer_result(node.call("getblockcount"));
  ASSERT_GE(height, 3);
  EXPECT_EQ(node.process.output().find("the non-finalized state backup is written again"), std::string::npos)
      << tail_of(node.process.output());

  // Writable again: the next block's update writes every block and says so, once.
  read_only.release();
  ASSERT_NE(node.call("generate", "[1]").find("\"result\":["), std::string::npos) << tail_of(node.process.output());
  EXPECT_TRUE(node.process.wait_for("the non-finalized state backup is written again", kStartTimeout))
      << tail_of(node.process.output());
  const std::string written_again = line_with(node.process.output(), "the non-finalized state backup is written again");
  EXPECT_NE(written_again.find(" WARN "), std::string::npos) << written_again;
  EXPECT_GE(entries_in(backup_dir(state)), static_cast<std::size_t>(height + 1)) << tail_of(node.process.output());
  const std::string recovered = node.call("getinfo");
  EXPECT_NE(recovered.find("\"errors\":"), std::string::npos) << recovered;
  EXPECT_EQ(recovered.find("is not written"), std::string::npos) << recovered;
  ASSERT_NE(node.call("generate", "[1]").find("\"result\":["), std::string::npos) << tail_of(node.process.output());
  EXPECT_EQ(recoveries_in(node.process.output()), 1u) << tail_of(node.process.output());
  node.process.stop(SIGKILL);

  Node again(place, sync_mode);
  ASSERT_TRUE(again.process.wait_for(kStarted, kStartTimeout)) << again.process.output();
  EXPECT_EQ(integer_result(again.call("getblockcount")), height + 2) << tail_of(again.process.output());
  EXPECT_EQ(again.process.stop(SIGINT), 0) << tail_of(again.process.output());
}

// A call that asks for the backup with nothing new to write (generate of no block) while the backup task,
// every block written and its pacing over, waits for the state's next change: the task takes the state as
// it is and answers, instead of holding the call until a block comes or the bound runs out.
TEST(NorladBackupDisk, AFlushWithNothingNewIsAnsweredByABackupTaskWaitingForAChange) {
  RunPlace place;
  Node node(place);
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  ASSERT_NE(node.call("generate", "[1]").find("\"result\":["), std::string::npos) << node.process.output();
  // Beyond the task's five-second pacing, so that it waits for a change by the time the call comes.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  const std::string answer = node.call("generate", "[0]");
  EXPECT_NE(answer.find("\"result\":[]"), std::string::npos) << answer << tail_of(node.process.output());
  EXPECT_EQ(node.process.stop(SIGINT), 0) << tail_of(node.process.output());
}

TEST(NorladBackupDisk, BlocksGenerateAnsweredSurviveAKillRightAfterTheAnswer) {
  RunPlace place;
  long long answered = 0;
  {
    Node node(place);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    for (const int n : {110, 11}) {
      const std::string mined = node.call("generate", "[" + std::to_string(n) + "]");
      ASSERT_NE(mined.find("\"result\":["), std::string::npos) << mined;
      answered += n;
    }
    node.process.stop(SIGKILL);
  }
  Node again(place);
  ASSERT_TRUE(again.process.wait_for(kStarted, kStartTimeout)) << again.process.output();
  EXPECT_EQ(integer_result(again.call("getblockcount")), answered) << tail_of(again.process.output());
  EXPECT_EQ(again.process.stop(SIGINT), 0) << tail_of(again.process.output());
}

TEST(NorladBackupDisk, BlocksSubmitblockAcceptedSurviveAKillRightAfterTheAnswer) {
  RunPlace place;
  constexpr int kMined = 5, kSubmitted = 3;
  {
    Node node(place);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    ASSERT_NE(node.call("generate", "[" + std::to_string(kMined) + "]").find("\"result\":["), std::string::npos);
    for (int i = 0; i < kSubmitted; ++i) {
      const auto t = rpc_result(place, "getblocktemplate");
      ASSERT_NE(t.find("coinbasetxn"), nullptr);
      const std::string answer = node.call("submitblock", "[\"" + platform::hex_encode(block_of_template(t)) + "\"]");
      ASSERT_NE(answer.find("\"result\":null"), std::string::npos) << answer << tail_of(node.process.output());
    }
    node.process.stop(SIGKILL);
  }
  Node again(place);
  ASSERT_TRUE(again.process.wait_for(kStarted, kStartTimeout)) << again.process.output();
  EXPECT_EQ(integer_result(again.call("getblockcount")), kMined + kSubmitted) << tail_of(again.process.output());
  EXPECT_EQ(again.process.stop(SIGINT), 0) << tail_of(again.process.output());
}

// A loop-mounted ext4 image for the state, detached at the end of the test.
struct Ext4Image {
  fs::path image, at;
  bool mounted = false;
  std::string error;
  Ext4Image(fs::path img, fs::path where) : image(std::move(img)), at(std::move(where)) {
    fs::create_directories(at);
    const std::string make = "truncate -s 256M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                             "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      error = "mkfs.ext4 failed";
      return;
    }
    mount();
  }
  void mount() {
    const std::string cmd = "mount -o loop '" + image.string() + "' '" + at.string() + "' 2>/dev/null";
    mounted = std::system(cmd.c_str()) == 0;
    if (!mounted) error = "cannot loop-mount an ext4 image here";
  }
  // What an operator does after the abort: check the unmounted file system, then mount it again. A file
  // system that then still refuses writes says so here rather than in the node's start.
  void repair_and_mount() {
    if (mounted) {
      error = "the aborted file system is still mounted at " + at.string();
      return;
    }
    // A process that another test started in a mount namespace of its own while the image was mounted
    // keeps a copy of that mount, and with it the aborted file system, which a mount of the same image
    // would then be given again. A copy of the image is a file system of its own.
    const fs::path copy = image.string() + ".again";
    if (std::system(("cp --sparse=always '" + image.string() + "' '" + copy.string() + "'").c_str()) != 0) {
      error = "cannot copy " + image.string();
      return;
    }
    std::error_code removed;
    fs::remove(image, removed);
    image = copy;
    // e2fsck exits 1 or 2 when it corrected something.
    const int checked = std::system(("e2fsck -f -y '" + image.string() + "' >/dev/null 2>&1").c_str());
    if (checked == -1 || !WIFEXITED(checked) || WEXITSTATUS(checked) > 2) {
      error = "e2fsck of " + image.string() + " failed with status " + std::to_string(checked);
      return;
    }
    mount();
    if (!mounted) return;
    const fs::path probe = at / ".writable";
    std::ofstream(probe) << "probe";
    std::error_code ec;
    if (!fs::exists(probe, ec) || !fs::remove(probe, ec)) {
      error = "the file system mounted again at " + at.string() + " refuses writes";
      mounted = false;
    }
  }
  // The file system's own reaction to a fatal error: every write from now on fails.
  bool abort() const {
    return std::system(("mount -o remount,abort '" + at.string() + "' 2>/dev/null").c_str()) == 0;
  }
  // A plain unmount, retried while the file system is busy: mounting the image again while a detached
  // mount of it lingers would have two mounts of one ext4.
  void unmount() {
    if (!mounted) return;
    for (int i = 0; i < 100; ++i) {
      if (::umount2(at.c_str(), 0) == 0) {
        mounted = false;
        return;
      }
      if (errno != EBUSY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error = "cannot unmount " + at.string() + ": " + std::strerror(errno);
  }
  ~Ext4Image() {
    unmount();
    ::umount2(at.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove(image, ec);
  }
};

TEST(NorladBackupDisk, AFileSystemTurningReadOnlyEndsTheNodeWithStatusOneAndLosesNoAnsweredBlock) {
  RunPlace place;
  const fs::path state = place.dir.path() / "state";
  Ext4Image disk(place.dir.path() / "state.img", state);
  if (!disk.mounted) GTEST_SKIP() << disk.error;

  // The best chain's next block after 1,000 makes the state write its root block to the database.
  constexpr int kBlocks = 1000;
  {
    Node node(place);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    ASSERT_NE(node.call("generate", "[" + std::to_string(kBlocks) + "]").find("\"result\":["), std::string::npos)
        << tail_of(node.process.output());
    ASSERT_TRUE(disk.abort());
    const std::string answer = node.call("generate", "[3]");
    EXPECT_EQ(answer.find("\"result\":["), std::string::npos) << answer;
    EXPECT_EQ(node.process.wait(), 1) << tail_of(node.process.output());
    const std::string output = node.process.output();
    EXPECT_EQ(output.find("Assertion"), std::string::npos) << tail_of(output);
    const std::string logged = line_with(output, "the state stopped writing blocks");
    EXPECT_NE(logged.find(" ERROR "), std::string::npos) << tail_of(output);
    EXPECT_NE(logged.find("Read-only file system"), std::string::npos) << logged;
  }

  // Mounted again, the node starts with every block it answered.
  disk.unmount();
  disk.repair_and_mount();
  ASSERT_TRUE(disk.mounted) << disk.error;
  Node again(place);
  ASSERT_TRUE(again.process.wait_for(kStarted, kStartTimeout)) << again.process.output();
  EXPECT_GE(integer_result(again.call("getblockcount")), kBlocks) << tail_of(again.process.output());
  EXPECT_EQ(again.process.stop(SIGINT), 0) << tail_of(again.process.output());
}

TEST(NorladBackupDisk, ACookieFolderThatCannotBeWrittenStopsTheStartBeforeTheStateOpens) {
  RunPlace place;
  ReadOnlyBind read_only(place.cookie_dir());
  if (!read_only.mounted) GTEST_SKIP() << "cannot bind the cookie folder read-only here: " << read_only.error;
  Process node(start_args(), child_environment(place.dir.path(), place.overrides()));
  EXPECT_EQ(node.wait(), 1) << node.output();
  const std::string output = node.output();
  const std::string logged = line_with(output, "shutting down Norla due to an error");
  EXPECT_NE(logged.find(" ERROR "), std::string::npos) << output;
  EXPECT_NE(logged.find("rpc.cookie_dir"), std::string::npos) << logged;
  EXPECT_NE(logged.find(place.cookie_dir().string()), std::string::npos) << logged;
  EXPECT_NE(logged.find("Read-only file system"), std::string::npos) << logged;
  EXPECT_EQ(output.find("opening database"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(database_dir(place.dir.path() / "state"))) << output;
}

TEST(NorladBackupDisk, AFormatVersionFileThatIsNotAVersionIsNamed) {
  RunPlace place;
  {
    Node node(place);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    ASSERT_EQ(node.process.stop(SIGINT), 0) << node.process.output();
  }
  const fs::path version = database_dir(place.dir.path() / "state") / "version";
  ASSERT_TRUE(fs::exists(version));
  write_text(version, "garbage");
  Process node(start_args(), child_environment(place.dir.path(), place.overrides()));
  EXPECT_EQ(node.wait(), 1) << node.output();
  const std::string logged = line_with(node.output(), "failed to parse format version");
  EXPECT_NE(logged.find(version.string()), std::string::npos) << node.output();
}

TEST(NorladBackupDisk, ABackupFolderThatCannotBeListedIsRefusedWithItsPath) {
  // Root reads any folder: the node runs as another user, for whom mode 000 means what it says.
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  // That user must reach the run folder: the suite's own temporary folder may be root's alone (mode 0700),
  // so this run folder goes in the system's shared one.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string suite_tmpdir = tmpdir ? tmpdir : "";
  ::setenv("TMPDIR", "/tmp", 1);
  RunPlace place;
  if (suite_tmpdir.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", suite_tmpdir.c_str(), 1);
  }
  const fs::path state = place.dir.path() / "state";
  {
    Node node(place);
    ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
    ASSERT_NE(node.call("generate", "[2]").find("\"result\":["), std::string::npos) << node.process.output();
    ASSERT_EQ(node.process.stop(SIGINT), 0) << node.process.output();
  }
  const std::string owner = "chown -R 65534:65534 '" + place.dir.path().string() + "'";
  ASSERT_EQ(std::system(owner.c_str()), 0);
  fs::permissions(backup_dir(state), fs::perms::none);
  std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups", kProgram};
  for (const auto& a : start_args()) args.push_back(a);
  Process node(args, child_environment(place.dir.path(), place.overrides()), "/usr/bin/setpriv");
  EXPECT_EQ(node.wait(), 1) << node.output();
  const std::string logged = line_with(node.output(), "failed to read non-finalized state backup directory");
  EXPECT_NE(logged.find("\"" + backup_dir(state).string() + "\": Permission denied"), std::string::npos)
      << node.output();
  fs::permissions(backup_dir(state), fs::perms::owner_all);
}

}  // namespace
