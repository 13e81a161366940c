// The legacy-node supervisor against a tiny shell-script stand-in for the legacy node.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "norlad/components/dravod_compat/startup.hpp"
#include "norlad/components/dravod_compat/supervisor.hpp"
#include "platform/log.hpp"
#include "platform/test_support/log_capture.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norlad::components::dravod_compat;
using namespace norlad::components::dravod_compat::supervisor;
using norla_chain::parameters::NetworkKind;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using platform::test_support::TempDir;

// The stream is closed at the end of its statement, so a child never starts from a half-written
// script. The chmod is needed because a new file has no execute permission.
fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body;
  ::chmod(p.c_str(), 0755);
  return p;
}

// A file that does not exist yet counts as 0 lines, so a test can poll it before the child has
// created it.
int count_lines(const fs::path& p) {
  std::ifstream in(p);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Polls a condition for a bounded time (no timing is asserted, only the outcome).
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more try after the deadline catches a condition that came true during the last sleep, and
  // makes sure that even a zero limit tests it once.
  return f();
}

// Back-off starts at 1 ms and stops growing at 20 ms, so several restarts fit easily into a
// polling period. The data directory ends up below t.path() / "state". Tests change single fields
// of the result afterwards.
SupervisorLaunchSettings settings_for(const TempDir& t, const fs::path& program) {
  Config c;
  c.startup_delay = 0s;
  c.restart_backoff = 1ms;
  c.restart_backoff_max = 20ms;
  c.shutdown_grace_period = 5s;
  return make_launch_settings(c, program, t.path() / "state", norlad::config::SocketAddr::v4(127, 0, 0, 1, 8233),
                              NetworkKind::Regtest);
}

// A gauge that was never set reads as -1, so it cannot pass for a real 0 or 1.
double gauge(std::string_view name) { return platform::metrics::gauge_value(name).value_or(-1); }

using platform::test_support::LogCapture;

// Removes the log subscriber when the scope ends, also when a failed ASSERT returns early, so
// later tests do not log into this capture. Tests declare it before the capture, so it is
// destroyed after it.
struct UninstallLog {
  ~UninstallLog() { platform::log::set_subscriber(nullptr); }
};

// Kills the processes whose ids a script appended to `pids`, one a line.
void kill_listed(const fs::path& pids) {
  // A missing file simply yields no ids, and processes that are already gone are ignored.
  std::ifstream in(pids);
  for (pid_t p; in >> p;) ::kill(p, SIGKILL);
}

}  // namespace

TEST(DravodSupervisor, RestartDelaySchedule) {
  const norlad::config::Duration two = 2s, cap = 300s;
  // The delay doubles with each attempt, base * 2^(n-1), until the cap: attempt 8 gives 256 s, and
  // attempt 9 would give 512 s but is held at 300 s.
  const std::int64_t want[] = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
  for (std::uint32_t n = 1; n <= 10; ++n)
    EXPECT_EQ(restart_delay(two, cap, n), std::chrono::seconds(want[n - 1])) << n;
  // A base of one nanosecond makes the factor itself visible. Attempt 32 gives 2^31; attempt 33
  // would give 2^32 but stops at 2^32 - 1, and the factor stays there up to the largest attempt
  // number.
  const norlad::config::Duration ns = 1ns, huge = norlad::config::Duration::max();
  EXPECT_EQ(restart_delay(ns, huge, 32).count(), 2147483648);
  EXPECT_EQ(restart_delay(ns, huge, 33).count(), 4294967295);
  EXPECT_EQ(restart_delay(ns, huge, 0xFFFFFFFF).count(), 4294967295);
  // The product saturates instead of wrapping.
  EXPECT_EQ(restart_delay(std::chrono::hours(1000000), huge, 40), huge);
}

TEST(DravodSupervisor, CommandLineIsFixedAroundExtraArgs) {
  TempDir t;
  auto s = settings_for(t, "/bin/true");
  // Repeated options are not merged: both forms of -printtoconsole are passed on in the given
  // order.
  s.extra_args = {"-printtoconsole", "-printtoconsole=1", "-debug=net"};
  // The data directory and network options come before the extra arguments, and the options that
  // fix the peer and switch off listening and discovery come after them.
  const std::vector<std::string> want = {"-datadir=" + (t.path() / "state" / "dravod-compat-dravod").string(),
                                         "-regtest", "-regtestacceptunvalidatedpow", "-printtoconsole",
                                         "-printtoconsole=1", "-debug=net", "-connect=127.0.0.1:8233", "-listen=0",
                                         "-dnsseed=0", "-listenonion=0", "-discover=0", "-daemon=0"};
  EXPECT_EQ(legacy_command_line(s), want);
  // Mainnet adds no network option, so the first extra argument moves up to index 1, directly
  // after -datadir.
  s.network_kind = NetworkKind::Mainnet;
  EXPECT_EQ(legacy_command_line(s).at(1), "-printtoconsole");

  Config c;
  c.dravod_datadir = "/configured";
  c.dravod_extra_args = {"-datadir=/from-args"};
  // A -datadir among the extra arguments beats the configured directory, which in turn beats the
  // default below the state directory.
  EXPECT_EQ(make_launch_settings(c, "p", "/cache", {}, NetworkKind::Testnet).datadir, fs::path("/from-args"));
  c.dravod_extra_args.clear();
  EXPECT_EQ(make_launch_settings(c, "p", "/cache", {}, NetworkKind::Testnet).datadir, fs::path("/configured"));
}

TEST(DravodSupervisor, SanitizesOutputLines) {
  struct Case {
    std::string in, out;
  };
  // Title sequences may end with BEL or with ESC and a backslash. ESC followed by a letter removes
  // both characters. Tab is kept while BEL and DEL are dropped. The last row needs decoding by
  // character: \xc2\x9b is one control character, whereas \xc3\xa9 is a letter. Some literals are
  // split because a following a, b or c would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"plain line\twith tab", "plain line\twith tab"},
      {"\x1b[1;31mred\x1b[0m text", "red text"},
      {"\x1b]0;title\x07" "after", "after"},
      {"\x1b]0;title\x1b\\after", "after"},
      {"a\x1b" "cb", "ab"},
      {"keep\x1b[12", "keep"},        // an open sequence drops the rest
      {"end\x1b", "end"},
      {"bell\x07 del\x7f ok", "bell del ok"},
      {"caf\xc3\xa9 \xc2\x9b", "caf\xc3\xa9 "},  // C1 control dropped, other text kept
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_child_output_line(c.in), c.out) << c.in;
}

TEST(DravodSupervisor, RefusesUnsafeSettingsBeforeStarting) {
  TempDir t;
  // The script would create this file if it were ever started, so one check at the end covers all
  // three refusals.
  const fs::path marker = t.path() / "ran";
  const auto program = write_script(t.path(), "dravod", "touch '" + marker.string() + "'\n");
  // Shutdown is never requested here, so each return comes from the refusal itself. A supervisor
  // that accepted the settings would keep restarting the script.
  ShutdownFlag flag;

  auto s = settings_for(t, program);
  s.extra_args = {"-addnode=1.2.3.4"};
  auto r = supervise_legacy_node(s, flag);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().is<supervisor_error::Check>()) << r.error().debug();
  EXPECT_TRUE(r.error().get_if<supervisor_error::Check>()->cause.is<check_error::PeerSelectionArg>());
  EXPECT_NE(r.error().message().find("peer-selection options are not allowed"), std::string::npos);

  // Settings are built anew for each part, so the previous bad value cannot cause the next error.
  s = settings_for(t, program);
  s.restart_backoff = 0s;
  r = supervise_legacy_node(s, flag);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().is<supervisor_error::Check>()) << r.error().debug();
  EXPECT_TRUE(r.error().get_if<supervisor_error::Check>()->cause.is<check_error::ZeroRestartBackoff>());
  EXPECT_EQ(r.error().message(),
            "dravod_compat.restart_backoff and dravod_compat.restart_backoff_max must both be greater than zero to "
            "avoid a hot dravod restart loop");

  s = settings_for(t, program);
  std::ofstream(t.path() / "blocker") << "x";
  // A regular file stands where a parent directory is needed, so creating the data directory fails
  // whatever the user's permissions are.
  s.datadir = t.path() / "blocker" / "sub";
  r = supervise_legacy_node(s, flag);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is<supervisor_error::Datadir>()) << r.error().debug();
  EXPECT_EQ(r.error().message().rfind("failed to create dravod datadir ", 0), 0u);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(DravodSupervisor, RestartsCrashingChildUntilShutdown) {
  TempDir t;
  const fs::path starts = t.path() / "starts";
  const fs::path args = t.path() / "args";
  // Records each start and its argument vector (published by rename, so a child stopped mid-way never
  // leaves a partial list), prints noise, then crashes.
  const auto program = write_script(t.path(), "dravod",
                                    "echo start >> '" + starts.string() + "'\n"
                                    "for a in \"$@\"; do echo \"$a\"; done > '" + args.string() + ".$$'\n"
                                    "mv '" + args.string() + ".$$' '" + args.string() + "'\n"
                                    "echo \"out $$\"; echo 'err line' >&2\nexit 3\n");
  auto s = settings_for(t, program);
  s.extra_args = {"-debug=a b;rm -rf /"};  // passed as one argument, never through a shell
  ShutdownFlag flag;
  // The supervisor blocks until shutdown, so it runs on its own thread. It uses s and flag by
  // reference, and both outlive the future because they are declared before it.
  auto fut = std::async(std::launch::async, [&] { return supervise_legacy_node(s, flag); });
  // Four starts mean at least three restarts after exit code 3, so a crash does not end the
  // supervision.
  ASSERT_TRUE(eventually([&] { return count_lines(starts) >= 4; }));
  // Active describes the supervision and not a living child: at this moment the child may have
  // crashed with the next start still pending.
  EXPECT_EQ(gauge(kGaugeActive), 1);
  EXPECT_EQ(gauge(kGaugeDisabled), 0);
  EXPECT_EQ(gauge(kGaugeExhausted), 0);
  flag.request();
  auto r = fut.get();
  EXPECT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(gauge(kGaugeActive), 0);
  // Zero means that no child is recorded. Code that cleans up after the supervisor relies on this.
  EXPECT_EQ(LEGACY_CHILD_PID.load(), 0u);
  std::vector<std::string> seen;
  std::ifstream in(args);
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  // The script wrote one argument per line, so equality shows that the value with blanks and a
  // semicolon arrived as a single argument.
  EXPECT_EQ(seen, legacy_command_line(s));
  // The script does not write this file, so it comes from the preparation the supervisor does
  // before starting the child.
  EXPECT_TRUE(fs::exists(s.datadir / "dravo.conf"));
}

TEST(DravodSupervisor, SpawnFailureIsRetried) {
  TempDir t;
  auto s = settings_for(t, t.path() / "missing-dravod");
  ShutdownFlag flag;
  auto fut = std::async(std::launch::async, [&] { return supervise_legacy_node(s, flag); });
  // The supervisor keeps running (retrying) until asked to stop.
  EXPECT_EQ(fut.wait_for(200ms), std::future_status::timeout);
  flag.request();
  EXPECT_TRUE(fut.get().ok());
  // The supervisor retries and in the end returns success, so the error itself is checked by
  // calling the spawn step directly.
  auto spawned = spawn_legacy_child(s);
  ASSERT_FALSE(spawned.ok());
  EXPECT_EQ(spawned.error().name(), "Spawn");
  EXPECT_EQ(spawned.error().message(), "failed to spawn dravod-compat dravod process: No such file or directory");
}

TEST(DravodSupervisor, ShutdownStopsRunningChild) {
  struct Case {
    const char* name;
    std::string body;  // "$PIDFILE" is replaced
    // Time between SIGTERM and SIGKILL. It is short for the child that ignores SIGTERM, because
    // that case waits it out in full.
    norlad::config::Duration grace;
  };
  // With exec the sleep takes over the shell's process id, so SIGTERM reaches the very process
  // that was recorded. In the second script the shell ignores the signal and loops, so only
  // SIGKILL can end it.
  const Case cases[] = {
      {"obeys SIGTERM", "echo $$ > PIDFILE\nexec sleep 30\n", 5s},
      {"ignores SIGTERM", "echo $$ > PIDFILE\ntrap '' TERM\nwhile :; do sleep 0.05; done\n", 100ms},
  };
  for (const auto& c : cases) {
    TempDir t;
    const fs::path pidfile = t.path() / "pid";
    std::string body = c.body;
    // 7 is the length of "PIDFILE". The path is put in quotes for the shell.
    body.replace(body.find("PIDFILE"), 7, "'" + pidfile.string() + "'");
    auto s = settings_for(t, write_script(t.path(), "dravod", body));
    s.shutdown_grace_period = c.grace;
    ShutdownFlag flag;
    auto fut = std::async(std::launch::async, [&] { return supervise_legacy_node(s, flag); });
    // The shell creates the file empty before echo writes to it, so existence alone would not show
    // that the id has been written.
    ASSERT_TRUE(eventually([&] { return fs::exists(pidfile) && fs::file_size(pidfile) > 0; })) << c.name;
    ASSERT_TRUE(eventually([&] { return LEGACY_CHILD_PID.load() != 0; })) << c.name;
    // Has to be read before the request, because the supervisor sets it back to 0 when the child
    // is gone.
    const auto child = static_cast<pid_t>(LEGACY_CHILD_PID.load());
    flag.request();
    auto r = fut.get();
    EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().debug();
    // Signal 0 only tests whether the process exists. An ended child that nobody has waited for
    // still exists in this sense, so a failure here means that it was also reaped.
    EXPECT_NE(::kill(child, 0), 0) << c.name << ": child still alive";
    EXPECT_EQ(LEGACY_CHILD_PID.load(), 0u);
  }
}

TEST(DravodSupervisor, ShutdownDuringStartupDelay) {
  TempDir t;
  const fs::path marker = t.path() / "ran";
  auto s = settings_for(t, write_script(t.path(), "dravod", "touch '" + marker.string() + "'\n"));
  s.startup_delay = 0s;
  ShutdownFlag flag;
  flag.request();  // already true: even a zero delay stops before the first start
  EXPECT_TRUE(supervise_legacy_node(s, flag).ok());
  // With a delay of one hour, the return below can only come from the request interrupting the
  // wait.
  s.startup_delay = 1h;
  // A flag of its own, since the first one has already been requested and would end this run at
  // once.
  ShutdownFlag later;
  auto fut = std::async(std::launch::async, [&] { return supervise_legacy_node(s, later); });
  EXPECT_EQ(fut.wait_for(50ms), std::future_status::timeout);
  later.request();
  EXPECT_TRUE(fut.get().ok());
  // Both runs share the marker, so this shows that neither of them started the script.
  EXPECT_FALSE(fs::exists(marker));
}

TEST(DravodSupervisor, AbandonedChildIsStopped) {
  TempDir t;
  // A child nobody waits on any more: SIGTERM is ignored, so SIGKILL follows after the grace period.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGTERM, SIG_IGN);
    // The forked copy must never go back into the test framework, so it waits in a loop until it
    // is killed.
    for (;;) ::pause();
  }
  // Recorded by hand, because this child was not started by a supervisor and the cleanup finds its
  // target only through this variable.
  LEGACY_CHILD_PID.store(static_cast<std::uint32_t>(pid));
  terminate_abandoned_legacy_child(300ms);
  EXPECT_EQ(LEGACY_CHILD_PID.load(), 0u);
  int status = 0;
  // -1 means there is no such child left to wait for. 0 would mean that it still runs, and its id
  // that it had ended without being reaped.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // already reaped by the shutdown path
  terminate_abandoned_legacy_child(300ms);            // nothing recorded: a no-op
}

TEST(DravodStartup, EntryPointsForTheStartCommand) {
  Config c;
  EXPECT_TRUE(gossip_peer_ips(c).empty());  // mode off
  c.enabled = true;
  const auto loopback = gossip_peer_ips(c);
  ASSERT_EQ(loopback.size(), 2u);
  EXPECT_EQ(loopback[0].to_string(), "127.0.0.1");
  EXPECT_EQ(loopback[1].to_string(), "::1");
  // A configured list replaces the two loopback addresses and is not added to them.
  c.block_gossip_peer_ips = {*norlad::config::parse_ip_addr("10.1.2.3")};
  EXPECT_EQ(gossip_peer_ips(c), c.block_gossip_peer_ips);

  // A wildcard listen address is no usable destination, so it becomes the loopback address of the
  // same family with the port kept. A concrete address passes through unchanged.
  EXPECT_EQ(legacy_connect_addr(c, *norlad::config::parse_socket_addr("0.0.0.0:8233")).to_string(), "127.0.0.1:8233");
  EXPECT_EQ(legacy_connect_addr(c, *norlad::config::parse_socket_addr("[::]:18233")).to_string(), "[::1]:18233");
  EXPECT_EQ(legacy_connect_addr(c, *norlad::config::parse_socket_addr("192.0.2.1:1")).to_string(), "192.0.2.1:1");
  // An explicitly configured address wins over anything derived from the listen address.
  c.p2p_connect_addr = norlad::config::parse_socket_addr("127.0.0.2:9");
  EXPECT_EQ(legacy_connect_addr(c, *norlad::config::parse_socket_addr("0.0.0.0:8233")).to_string(), "127.0.0.2:9");

  EXPECT_EQ(supervisor_shutdown_wait(c), std::nullopt);  // not managed
  c.manage_dravod = true;
  EXPECT_EQ(supervisor_shutdown_wait(c), norlad::config::Duration(330s));
  // With the grace period at the largest value, the wait has to stay at that value too. An
  // overflow would turn it into a negative or very short wait.
  c.shutdown_grace_period = norlad::config::Duration::max();
  EXPECT_EQ(supervisor_shutdown_wait(c), norlad::config::Duration::max());

  mark_supervision_disabled();
  EXPECT_EQ(gauge(kGaugeActive), 0);
  EXPECT_EQ(gauge(kGaugeDisabled), 1);
  EXPECT_EQ(gauge(kGaugeExhausted), 0);
}

TEST(DravodStartup, SupervisorTaskLifecycle) {
  TempDir t;
  // Ends by itself with an error: reported, supervision switched off.
  auto bad = settings_for(t, "/bin/true");
  // -connect selects a peer, which the supervisor refuses, so the task ends by itself without
  // starting the program.
  bad.extra_args = {"-connect=1.2.3.4"};
  auto failing = LegacySupervisorTask::spawn(bad);
  ASSERT_TRUE(eventually([&] { return failing->finished(); }));
  EXPECT_FALSE(failing->take_result_and_report().ok());
  EXPECT_EQ(gauge(kGaugeDisabled), 1);
  EXPECT_EQ(gauge(kGaugeActive), 0);

  // Runs a child until the node shuts down.
  const fs::path pidfile = t.path() / "pid";
  auto s = settings_for(t, write_script(t.path(), "dravod", "echo $$ > '" + pidfile.string() + "'\nexec sleep 30\n"));
  auto task = LegacySupervisorTask::spawn(s);
  ASSERT_TRUE(eventually([&] { return LEGACY_CHILD_PID.load() != 0; }));
  EXPECT_FALSE(task->finished());
  // True means that the task ended within the given time. The script would otherwise sleep for 30
  // seconds, so the child was stopped and not waited out.
  EXPECT_TRUE(task->shutdown(10s));
  EXPECT_TRUE(task->finished());
  EXPECT_EQ(LEGACY_CHILD_PID.load(), 0u);
}

// A child that leaves a process behind holding its output open (a background job inheriting stdout and
// stderr): the forwarders wait for that process, the supervisor does not. Restarts come as they are due and
// a shutdown ends the supervisor while the leftover still holds the pipes.
TEST(DravodSupervisor, LeftoverOutputHolderDelaysNeitherRestartsNorShutdown) {
  struct Case {
    const char* name;
    const char* tail;  // how the child ends after starting the leftover
    int starts;        // starts to see before the shutdown request
  };
  // The first case makes a new leftover with every start, so reaching 6 starts shows that restarts
  // do not wait for open pipes. The second keeps its only child running and puts the shutdown
  // request to the test.
  const Case cases[] = {
      {"child exits at once", "exit 0\n", 6},
      {"child runs until shutdown", "exec sleep 30\n", 1},
  };
  for (const auto& c : cases) {
    TempDir t;
    const fs::path starts = t.path() / "starts";
    const fs::path leftovers = t.path() / "leftovers";
    // The background sleep inherits the script's stdout and stderr and outlives it. Its id ($!) is
    // written down before the start line, so each counted start has its leftover listed for
    // killing.
    const auto program = write_script(t.path(), "dravod",
                                      "sleep 120 &\necho $! >> '" + leftovers.string() + "'\necho start >> '" +
                                          starts.string() + "'\necho 'child says hello'\n" + c.tail);
    auto s = settings_for(t, program);
    ShutdownFlag flag;
    auto fut = std::async(std::launch::async, [&] { return supervise_legacy_node(s, flag); });
    // The outcome is kept and checked further down, so that the leftovers are killed first even
    // when too few starts were seen.
    const bool restarted = eventually([&] { return count_lines(starts) >= c.starts; });
    if (c.starts == 1) {
      ASSERT_TRUE(eventually([&] { return LEGACY_CHILD_PID.load() != 0; })) << c.name;
    }
    flag.request();
    // Bounded far below the leftover's lifetime, so a supervisor that waits for the pipes to close fails here.
    const bool stopped = fut.wait_for(30s) == std::future_status::ready;
    kill_listed(leftovers);
    EXPECT_TRUE(restarted) << c.name << ": " << count_lines(starts) << " starts";
    // Must come before get(), which would block if the supervisor were still running.
    ASSERT_TRUE(stopped) << c.name;
    auto r = fut.get();
    EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().debug();
    EXPECT_EQ(LEGACY_CHILD_PID.load(), 0u) << c.name;
  }
}

// How the task's end reaches the start command: the gauges switch supervision off and one warning says how
// the task ended, with the error or the panic.
TEST(DravodStartup, SupervisorTaskEndIsReported) {
  using Status = platform::Status<SupervisorError>;
  struct Case {
    const char* name;
    // Runs in place of the real supervisor, so each way of ending can be produced directly and no
    // program is started.
    LegacySupervisorTask::Body body;
    std::string warning;
    // The one field expected on the warning; nullopt stands for a task that returned without an
    // error.
    std::optional<std::pair<std::string, std::string>> field;
  };
  // A plain return is reported as well, because supervision is not meant to end before the node
  // does. A panic and a thrown exception look the same to the reader of the log: both give the
  // "panicked" warning with the message in join_err, while a returned error goes into err.
  const Case cases[] = {
      {"returned", [](SupervisorLaunchSettings, const ShutdownFlag&) { return Status{}; },
       "dravod-compat supervisor task exited unexpectedly in supervision mode; continuing without dravod supervision",
       std::nullopt},
      {"failed",
       [](SupervisorLaunchSettings, const ShutdownFlag&) {
         return Status(platform::err(SupervisorError(supervisor_error::Check{check_error::ZeroRestartBackoff{}})));
       },
       "dravod-compat supervisor task failed in supervision mode; continuing without dravod supervision",
       std::pair<std::string, std::string>{
           "err", "dravod_compat.restart_backoff and dravod_compat.restart_backoff_max must both be greater than zero "
                  "to avoid a hot dravod restart loop"}},
      {"panicked",
       [](SupervisorLaunchSettings, const ShutdownFlag&) -> Status { platform::panic("broken invariant"); },
       "dravod-compat supervisor task panicked in supervision mode; continuing without dravod supervision",
       std::pair<std::string, std::string>{
           "join_err", "task dravod-compat supervisor panicked with message \"broken invariant\""}},
      {"threw",
       [](SupervisorLaunchSettings, const ShutdownFlag&) -> Status { throw std::runtime_error("out of threads"); },
       "dravod-compat supervisor task panicked in supervision mode; continuing without dravod supervision",
       std::pair<std::string, std::string>{"join_err",
                                           "task dravod-compat supervisor panicked with message \"out of threads\""}},
  };
  TempDir t;
  for (const auto& c : cases) {
    UninstallLog uninstall;
    auto log = LogCapture::install();
    // Both gauges start at the opposite of what is expected, so the values checked below must have
    // been set during this case.
    platform::metrics::set_gauge(kGaugeActive, {}, 1);
    platform::metrics::set_gauge(kGaugeDisabled, {}, 0);
    auto task = LegacySupervisorTask::spawn_with(settings_for(t, "/bin/true"), c.body);
    ASSERT_TRUE(eventually([&] { return task->finished(); })) << c.name;
    const auto r = task->take_result_and_report();
    // Only the plain return gives a successful result. A panic or an exception is handed over as
    // an error and does not escape to the caller.
    EXPECT_EQ(r.ok(), c.field == std::nullopt) << c.name;
    EXPECT_EQ(gauge(kGaugeActive), 0) << c.name;
    EXPECT_EQ(gauge(kGaugeDisabled), 1) << c.name;
    const auto warning = log->find(c.warning);
    ASSERT_TRUE(warning) << c.name;
    EXPECT_EQ(warning->level, platform::log::Level::Warn) << c.name;
    if (c.field) {
      // The whole list is compared, so an additional field would fail too.
      EXPECT_EQ(warning->fields, (std::vector<std::pair<std::string, std::string>>{*c.field})) << c.name;
    } else {
      EXPECT_TRUE(warning->fields.empty()) << c.name;
    }
    // Asking an ended task to stop reaches nobody, which is said, and does not wait.
    EXPECT_TRUE(task->shutdown(1h)) << c.name;
    EXPECT_TRUE(log->find("dravod-compat supervisor shutdown request was not delivered")) << c.name;
  }
}

// Dropping the handle of a running task is a shutdown request: the supervisor stops its child.
TEST(DravodStartup, DroppedTaskHandleStopsTheChild) {
  TempDir t;
  const fs::path pidfile = t.path() / "pid";
  auto s = settings_for(t, write_script(t.path(), "dravod", "echo $$ > '" + pidfile.string() + "'\nexec sleep 30\n"));
  auto task = LegacySupervisorTask::spawn(s);
  ASSERT_TRUE(eventually([&] { return LEGACY_CHILD_PID.load() != 0; }));
  // Taken before the handle is dropped, since the variable is cleared once the child has been
  // stopped.
  const auto child = static_cast<pid_t>(LEGACY_CHILD_PID.load());
  task.reset();
  // Polled, so the test does not depend on the child being gone by the time reset() returns.
  EXPECT_TRUE(eventually([&] { return LEGACY_CHILD_PID.load() == 0; }));
  EXPECT_NE(::kill(child, 0), 0);
}

// What reaches the log from one output stream: lines as they end, a last line without a line feed, and
// nothing from a line that is not UTF-8 on.
TEST(DravodSupervisor, ForwardsOutputLinesUntilEndOrBadLine) {
  struct Case {
    std::string written;
    std::string stream;
    std::vector<std::string> logged;
    platform::log::Level level;
  };
  // A carriage return before the line feed is removed together with it, and colour sequences are
  // stripped. The bad line ends the forwarding, so "after" is lost although it is valid. Lines
  // from stdout are logged at Info, those from stderr at Error.
  const Case cases[] = {
      {"one\r\ntwo\n\x1b[32mthree\x1b[0m\nlast", "stdout", {"one", "two", "three", "last"}, platform::log::Level::Info},
      {"good\n\xff\xfe bad\nafter\n", "stderr", {"good"}, platform::log::Level::Error},
      {"tab\there\n", "stderr", {"tab\there"}, platform::log::Level::Error},
  };
  for (const auto& c : cases) {
    UninstallLog uninstall;
    auto log = LogCapture::install();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // These few bytes fit into the pipe's buffer, so the write does not block although nobody
    // reads yet.
    ASSERT_EQ(::write(fds[1], c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    ::close(fds[1]);
    // Runs on this thread and reads until the end of the stream. That end is reached only because
    // the write side was closed just before.
    forward_child_output(fds[0], c.stream);
    std::vector<std::string> seen;
    for (const auto& e : log->events()) {
      // Forwarded lines carry exactly the stream field. Events with other fields are skipped, so
      // they do not disturb the comparison of the lines and their order.
      if (e.fields != std::vector<std::pair<std::string, std::string>>{{"stream", c.stream}}) continue;
      EXPECT_EQ(e.level, c.level) << e.message;
      seen.push_back(e.message);
    }
    EXPECT_EQ(seen, c.logged) << c.written;
  }
}
