#include <gtest/gtest.h>
#include <sys/wait.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "norlad/components/notify/notify.hpp"
#include "platform/log.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norlad::components::notify;
using norla_chain::parameters::BlockHash;
namespace fs = std::filesystem;

namespace {

using platform::test_support::TempDir;

// A file that can't be opened reads as an empty string, so a command that never wrote shows up as
// a failed comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the two end bytes are set: they make hashes distinct and expose the byte order when one is
// displayed.
norla_chain::parameters::BlockHash hash_of(std::uint8_t first, std::uint8_t last) {
  norla_chain::parameters::BlockHash h{};
  h[0] = first;
  h[31] = last;
  return h;
}

// The observer keeps a pointer to this object, so a Recorder has to outlive the notifier's runs;
// the tests declare it first. They read `outcomes` without the lock, which is sound only after
// wait_idle.
struct Recorder {
  std::mutex mu;
  std::vector<RunOutcome> outcomes;
  BlockNotifier::Observer observer() {
    return [this](const RunOutcome& o) {
      std::lock_guard lock(mu);
      outcomes.push_back(o);
    };
  }
};

}  // namespace

TEST(NotifyBlockCommand, RendersTheDisplayHash) {
  const norla_chain::parameters::BlockHash h = hash_of(0xab, 0x01);
  const std::string shown = display_hash(h);
  // Display order is reversed: byte 31 (01) comes first, then 30 zero bytes as 60 digits, then
  // byte 0 (ab).
  EXPECT_EQ(shown, "01" + std::string(60, '0') + "ab");
  struct Case {
    const char* command;
    std::string want;
  };
  // Only the exact `%s` is replaced, and there is no escape: in `%%s` the first percent sign stays
  // and the rest becomes the hash.
  const Case cases[] = {
      {"notify", "notify"},
      {"a %s b %s", "a " + shown + " b " + shown},
      {"%s%s", shown + shown},
      {"100%", "100%"},
      {"%%s", "%" + shown},
      {"%S %d", "%S %d"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(render_command(c.command, h), c.want) << c.command;
  EXPECT_EQ(message(BlockNotifyError::TipChange), "chain tip sender was dropped");
  EXPECT_EQ(message(BlockNotifyError::SyncStatus), "sync status sender was dropped");
}

TEST(NotifyBlockCommand, RunsTheShellWithTheHashAndReportsFailures) {
  TempDir dir;
  const std::string d = dir.path().string();
  Recorder rec;
  const norla_chain::parameters::BlockHash h = hash_of(0x11, 0xfe);
  const std::string shown = display_hash(h);

  // Both placeholders are filled in before the shell sees the command, so printf gets the two
  // hashes as its format and needs no arguments.
  BlockNotifier writes("printf '%s %s' > '" + d + "/out'; echo loud; echo louder >&2", rec.observer());
  EXPECT_TRUE(writes.run_block_notify_command(h, 7));
  writes.wait_idle();
  EXPECT_EQ(read_file(dir.path() / "out"), shown + " " + shown);

  struct Case {
    const char* command;
    std::optional<int> exit_code;
    std::optional<int> signal;
  };
  // `$$` is the shell's own process id, so that case ends by signal rather than with an exit code.
  // 127 is the shell's status for a command it can't find, and an empty command succeeds with 0.
  const Case cases[] = {{"exit 3", 3, std::nullopt}, {"kill -9 $$", std::nullopt, 9}, {"", 0, std::nullopt},
                        {"exit 0", 0, std::nullopt}, {"no-such-program-anywhere", 127, std::nullopt}};
  for (const Case& c : cases) {
    Recorder r;
    BlockNotifier n(c.command, r.observer());
    // True even for `exit 3` or a killed shell: the return value covers the start, and the ending
    // is found in wait_status.
    EXPECT_TRUE(n.run_block_notify_command(h, 1));
    n.wait_idle();
    ASSERT_EQ(r.outcomes.size(), 1u) << c.command;
    const RunOutcome& o = r.outcomes[0];
    EXPECT_TRUE(o.started);
    // None of these commands holds a placeholder, so the rendered text equals the command.
    EXPECT_EQ(o.rendered, c.command);
    ASSERT_TRUE(o.wait_status.has_value());
    if (c.exit_code) {
      EXPECT_TRUE(WIFEXITED(*o.wait_status)) << c.command;
      EXPECT_EQ(WEXITSTATUS(*o.wait_status), *c.exit_code) << c.command;
    } else {
      EXPECT_TRUE(WIFSIGNALED(*o.wait_status)) << c.command;
      EXPECT_EQ(WTERMSIG(*o.wait_status), *c.signal);
    }
  }

  // A shell that cannot be started is reported, and the notifier stays usable.
  Recorder bad;
  BlockNotifier missing("true", bad.observer(), d + "/no-such-shell");
  EXPECT_FALSE(missing.run_block_notify_command(h, 1));
  missing.wait_idle();
  ASSERT_EQ(bad.outcomes.size(), 1u);
  EXPECT_FALSE(bad.outcomes[0].started);
  EXPECT_FALSE(bad.outcomes[0].error.empty());
  EXPECT_FALSE(missing.run_block_notify_command(h, 2));
}

TEST(NotifyBlockCommand, RunsOverlap) {
  TempDir dir;
  const std::string d = dir.path().string();
  // Its displayed hash is built into the command, so the same text takes the waiting branch for
  // this block and the other branch for the second. The wait is at most 500 sleeps of 0.01 s,
  // about 5 s.
  const norla_chain::parameters::BlockHash first = hash_of(1, 0);
  // The first run waits (boundedly) for the second to have started: serialised runs would time out.
  const std::string cmd = "if [ %s = " + display_hash(first) + " ]; then i=0; while [ ! -f '" + d +
                          "/second' ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; "
                          "[ -f '" + d + "/second' ] && touch '" + d + "/overlapped'; else touch '" + d + "/second'; fi";
  BlockNotifier n(cmd);
  EXPECT_TRUE(n.run_block_notify_command(first, 1));
  EXPECT_TRUE(n.run_block_notify_command(hash_of(2, 0), 2));
  n.wait_idle();
  EXPECT_TRUE(fs::exists(dir.path() / "overlapped"));
}

namespace {

// Tip changes queued in order; waiting for one with none queued means the sender is gone.
struct FakeTips : TipChanges {
  std::deque<Tip> pending;
  // Takes the oldest change, leaving the later ones queued for last_tip_change.
  std::optional<Tip> wait_for_tip_change() override {
    if (pending.empty()) return std::nullopt;
    Tip t = pending.front();
    pending.pop_front();
    return t;
  }
  // Returns the newest change and drops the rest, so with 1 to 10 queued it gives 10 and the next
  // wait finds nothing.
  std::optional<Tip> last_tip_change() override {
    if (pending.empty()) return std::nullopt;
    Tip t = pending.back();
    pending.clear();
    return t;
  }
};

// Answers true `closes_left` times, then false, which stands for a dropped sync sender.
struct CountdownSync : SyncProgress {
  int closes_left;
  explicit CountdownSync(int n) : closes_left(n) {}
  bool wait_until_close_to_tip() override { return closes_left-- > 0; }
};

}  // namespace

TEST(NotifyBlockCommand, TaskNotifiesOnlyTheNewestTipOnceClose) {
  TempDir dir;
  const std::string d = dir.path().string();
  // Appending makes each run add a line, so a surplus notification would show in the log.
  BlockNotifier n("echo %s >> '" + d + "/log'");
  FakeTips tips;
  for (std::uint8_t i = 1; i <= 10; ++i) tips.pending.push_back(Tip{hash_of(i, 0), i});
  // One true answer only: a second request would give false and end in SyncStatus, so the expected
  // TipChange also shows that the task notices the empty tip queue first.
  CountdownSync sync(1);
  // Ten changes arrive while syncing: one run, for the newest; then the tip sender goes away.
  EXPECT_EQ(run_block_notify_task(n, tips, sync), BlockNotifyError::TipChange);
  n.wait_idle();
  EXPECT_EQ(read_file(dir.path() / "log"), display_hash(hash_of(10, 0)) + "\n");

  FakeTips more;
  // A tip is waiting, yet it must not be notified because closeness to the tip is never reported.
  more.pending.push_back(Tip{hash_of(5, 5), 5});
  CountdownSync gone(0);
  EXPECT_EQ(run_block_notify_task(n, more, gone), BlockNotifyError::SyncStatus);
  n.wait_idle();
  EXPECT_EQ(read_file(dir.path() / "log"), display_hash(hash_of(10, 0)) + "\n");  // nothing new ran
}

namespace {
// Each warning with its own fields and the fields of the spans it was logged in.
struct WarningCapture : platform::log::Subscriber {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> warnings;  // message, "fields | span fields"
  // Each field is stored as `key=value` plus a space, which is why the expected span text ends in
  // one.
  void span_fields(std::string& stored, const platform::log::Field* fields, std::size_t count) const override {
    for (std::size_t i = 0; i < count; ++i) stored += std::string(fields[i].key) + "=" + fields[i].value + " ";
  }
  void on_event(const platform::log::EventRecord& e) override {
    if (e.level != platform::log::Level::Warn) return;
    std::string text;
    // Only the keys of the event's own fields are kept, so the comparison doesn't depend on the
    // text of a status or system error.
    for (const auto& f : e.fields) text += std::string(f.key) + " ";
    text += "|";
    for (std::size_t i = 0; i < e.span_count; ++i)
      text += " " + std::string(e.spans[i].name) + ": " + std::string(e.spans[i].fields);
    std::lock_guard lock(mu);
    warnings.emplace_back(std::string(e.message), std::move(text));
  }
};
}  // namespace

// The warnings of a run carry their own fields; the hash and height come from the command's span.
TEST(NotifyBlockCommand, WarningsCarryTheRunsSpan) {
  TempDir dir;
  const norla_chain::parameters::BlockHash h = hash_of(0x22, 0x01);
  auto capture = std::make_shared<WarningCapture>();
  ASSERT_TRUE(platform::log::set_filter("info"));
  platform::log::set_subscriber(capture);
  BlockNotifier failing("exit 3", {});
  EXPECT_TRUE(failing.run_block_notify_command(h, 9));
  // Waiting here puts the exit warning ahead of the spawn warning, the order `want` lists them in.
  failing.wait_idle();
  BlockNotifier missing("true", {}, dir.path().string() + "/no-such-shell");
  EXPECT_FALSE(missing.run_block_notify_command(h, 9));
  // The subscriber is shared by the whole process, so it is removed before the checks to keep
  // later tests from logging into this capture.
  platform::log::set_subscriber(nullptr);

  const std::string span = " block_notify_command: hash=" + display_hash(h) + " height=9 ";
  const std::vector<std::pair<std::string, std::string>> want = {
      {"block notify command exited non-zero", "rendered status |" + span},
      {"failed to spawn block notify command", "rendered error |" + span},
  };
  std::lock_guard lock(capture->mu);
  EXPECT_EQ(capture->warnings, want);
}
