// The boot's logging: the tracing component with its banner, log file and filter, the start-up lines, the
// components of each command, and tasks that keep the span they were spawned in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "norlad/application/application.hpp"
#include "norlad/commands/entry_point.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/terminate.hpp"
#include "platform/thread_name.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norlad::application;
namespace fs = std::filesystem;
namespace plog = platform::log;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using platform::test_support::TempDir;

// Sends the process's standard error to a file while it lives: the banner is written there directly.
class StderrCapture {
 public:
  explicit StderrCapture(fs::path file) : file_(std::move(file)) {
    // Text still buffered belongs to the old destination, so it is flushed before descriptor 2 is
    // switched. The duplicate kept in saved_ is the way back.
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // Restoring here covers tests that leave early through a fatal assertion, so later output is not
  // lost in the file.
  ~StderrCapture() { restore(); }
  std::string finish() {
    restore();
    return read_file(file_);
  }

 private:
  void restore() {
    // A negative saved_ means standard error is already back, which makes finish() followed by the
    // destructor harmless.
    if (saved_ < 0) return;
    // Flushed while descriptor 2 still points at the file, so buffered text lands in the capture
    // and is there when finish() reads it.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int saved_ = -1;
};

// Parses a command line the way the program does, with the program name added. It throws on a
// rejected line because gtest's fatal assertions work only in functions returning void.
norlad::commands::EntryPoint entry_for(std::vector<std::string> args) {
  args.insert(args.begin(), "norlad");
  auto parsed = norlad::commands::parse_command_line(std::move(args));
  if (!parsed.ok()) throw std::runtime_error("command line rejected: " + parsed.error().err);
  return std::move(parsed).value();
}

// Every test leaves the process-wide log state and terminate handler as it found them.
class AppLogging : public ::testing::Test {
 protected:
  void SetUp() override { saved_terminate_ = std::get_terminate(); }
  // Tests that boot several times also call this between rounds, so it must be fit to run
  // repeatedly: it just sets fixed values and the handler saved by SetUp, and consumes nothing.
  void TearDown() override {
    plog::set_subscriber(nullptr);
    plog::set_level_cap(plog::Level::Trace);
    (void)plog::set_filter("info");
    plog::set_format(plog::Format::Text);
    std::set_terminate(saved_terminate_);
  }

  // A configuration file sending logs to `log_file`, with the state kept in the temp dir.
  fs::path write_config(const fs::path& log_file, const char* format) {
    // The name is fixed, so a second call within one test replaces the earlier file.
    const fs::path config = dir_.path() / "norlad.toml";
    std::ofstream(config) << "[network]\nnetwork = \"Mainnet\"\n"
                          << "[state]\ncache_dir = \"" << (dir_.path() / "state").string() << "\"\n"
                          << "[tracing]\nlog_file = \"" << log_file.string() << "\"\nlog_format = \"" << format
                          << "\"\n";
    return config;
  }

  TempDir dir_;
  std::terminate_handler saved_terminate_ = nullptr;
};

TEST_F(AppLogging, StartWritesItsLinesToTheLogFileInBothFormats) {
  struct Case {
    const char* format;
    bool banner;  // JSON logs never get the banner
  };
  for (const Case c : {Case{"text", true}, Case{"json", false}}) {
    SCOPED_TRACE(c.format);
    const fs::path log_file = dir_.path() / c.format / "norlad.log";  // a missing directory is created
    const fs::path config = write_config(log_file, c.format);
    std::ostringstream err;
    NorladApp app;
    // Must be in place before the boot, since the banner goes straight to the process's standard
    // error and not to the err stream passed in.
    StderrCapture capture(dir_.path() / "stderr.txt");
    const auto booted = boot(app, entry_for({"-c", config.string(), "start"}), err, {});
    ASSERT_TRUE(booted.ok()) << booted.error().message();
    // Shut down before reading the log file, so that what is checked below is the complete log.
    ASSERT_TRUE(app.shutdown().ok());
    // Ends the capture before the checks, so their failure messages reach the real standard error.
    const std::string stderr_text = capture.finish();

    // Compares presence with the expected flag, so one statement demands the banner for text and
    // forbids it for JSON.
    EXPECT_EQ(stderr_text.find("Thank you for running a mainnet norlad " + build_version().to_string() + " node!") !=
                  std::string::npos,
              c.banner)
        << stderr_text;
    const std::string logged = read_file(log_file);
    EXPECT_NE(logged.find("Using config file at: " + config.string()), std::string::npos) << logged;
    EXPECT_NE(logged.find("started tracing component"), std::string::npos) << logged;
    EXPECT_NE(logged.find("initialized data-parallel thread pool for CPU-bound tasks"), std::string::npos);
    if (std::string(c.format) == "json") {
      // One JSON object per line.
      std::istringstream lines(logged);
      for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
      }
    } else {
      // The pool line comes after the main thread entered its span.
      EXPECT_NE(logged.find("net=Main}: norlad::application: initialized data-parallel"), std::string::npos) << logged;
    }
    // The order is checked too, not just the set of components.
    EXPECT_EQ(app.component_ids(), (std::vector<std::string>{kTracingComponentId, kRuntimeComponentId,
                                                             kTracingEndpointId, kMetricsEndpointId}));
    // The runtime can still be taken after shutdown, but only once: the second request comes back
    // empty.
    auto rt = app.take_runtime();
    EXPECT_TRUE(rt.has_value());
    EXPECT_FALSE(app.take_runtime().has_value());
    ASSERT_NE(app.config(), nullptr);
    // Logging is off the log file after shutdown: later events do not reach it.
    const auto size = fs::file_size(log_file);
    // A warning passes the default info filter, so an unchanged file size shows that the log file
    // is detached and not that the event was filtered out.
    plog::warn("norlad::application", "after shutdown");
    EXPECT_EQ(fs::file_size(log_file), size);
    // The next round boots in the same process and must not start with this round's subscriber,
    // format or terminate handler.
    TearDown();
  }
}

TEST_F(AppLogging, NoConfigFileIsSaidInTheLog) {
  const fs::path log_file = dir_.path() / "default.log";
  std::ostringstream err;
  NorladApp app;
  StderrCapture capture(dir_.path() / "stderr.txt");
  // The log file and state directory come from environment variables, because giving a
  // configuration file would defeat the test. The target configuration does not exist, yet the
  // boot succeeds: booting does not depend on it.
  const auto booted = boot(app, entry_for({"copy-state", "--target-config-path", "/nonexistent.toml"}), err,
                           {{"NORLA_TRACING__LOG_FILE", log_file.string()},
                            {"NORLA_STATE__CACHE_DIR", (dir_.path() / "state").string()}});
  ASSERT_TRUE(booted.ok()) << booted.error().message();
  ASSERT_TRUE(app.shutdown().ok());
  const std::string stderr_text = capture.finish();
  EXPECT_EQ(stderr_text.find("Thank you for running"), std::string::npos) << "only start shows the banner";
  const std::string logged = read_file(log_file);
  EXPECT_NE(logged.find("No config file provided, using default configuration"), std::string::npos) << logged;
  // The whole configuration follows in its debug form.
  EXPECT_NE(logged.find("norlad::application: NorladConfig { consensus: { "), std::string::npos) << logged;
  // copy-state registers as many components as start does, although it shows no banner.
  EXPECT_EQ(app.component_ids().size(), 4u);
}

// The miner address goes into the start-up lines whole, so the log says who the node's blocks pay.
TEST_F(AppLogging, TheConfiguredMinerAddressIsLoggedWhole) {
  const fs::path log_file = dir_.path() / "miner.log";
  const fs::path config = dir_.path() / "regtest.toml";
  const std::string address = "tm9iMLAuYMzJ6jtFLcA7rzUmfreGuKvr7Ma";
  // The stream is a temporary that closes at the end of the statement, so the boot below reads a
  // complete file.
  std::ofstream(config) << "[network]\nnetwork = \"Regtest\"\n"
                        << "[state]\ncache_dir = \"" << (dir_.path() / "state").string() << "\"\n"
                        << "[tracing]\nlog_file = \"" << log_file.string() << "\"\n"
                        << "[mining]\nminer_address = \"" << address << "\"\n";
  std::ostringstream err;
  NorladApp app;
  StderrCapture capture(dir_.path() / "stderr.txt");
  const auto booted = boot(app, entry_for({"-c", config.string(), "start"}), err, {});
  ASSERT_TRUE(booted.ok()) << booted.error().message();
  ASSERT_TRUE(app.shutdown().ok());
  (void)capture.finish();
  const std::string logged = read_file(log_file);
  // The match includes both quotes around the address, so a shortened or masked value fails.
  EXPECT_NE(logged.find("norlad::application: configured miner address miner_address=\"" + address + "\""), std::string::npos)
      << logged;
}

// The commands take the runtime that the boot registered, once; asking for it again is a defect.
TEST_F(AppLogging, TheBootsRuntimeIsTakenOnce) {
  std::ostringstream err;
  NorladApp app;
  ASSERT_TRUE(boot(app, entry_for({"copy-state"}), err,
                   {{"NORLA_TRACING__LOG_FILE", (dir_.path() / "runtime.log").string()},
                    {"NORLA_STATE__CACHE_DIR", (dir_.path() / "state").string()}})
                  .ok());
  // Taken before shutdown here, whereas the start test takes it afterwards; in both orders the
  // second request is empty.
  EXPECT_TRUE(app.take_runtime().has_value());
  EXPECT_FALSE(app.take_runtime().has_value());
  ASSERT_TRUE(app.shutdown().ok());
}

TEST_F(AppLogging, AnUnopenableLogFileFailsTheBootWithTheFileError) {
  // The log file names a directory.
  const fs::path config = write_config(dir_.path(), "text");
  {
    // This scope ends the first application and its capture before the same configuration goes
    // through the whole program below.
    std::ostringstream err;
    NorladApp app;
    StderrCapture capture(dir_.path() / "stderr.txt");
    const auto booted = boot(app, entry_for({"-c", config.string(), "start"}), err, {});
    (void)capture.finish();
    ASSERT_FALSE(booted.ok());
    // The error keeps its own kind and the system's message; 21 is the Linux number for opening a
    // directory for writing.
    EXPECT_TRUE(booted.error().is<boot_error::LogFile>()) << booted.error().debug();
    EXPECT_EQ(booted.error().message(), "Is a directory (os error 21)");
    // A failed boot must leave nothing half registered: no components, no configuration and no
    // tracing.
    EXPECT_TRUE(app.component_ids().empty());
    EXPECT_EQ(app.config(), nullptr);
    EXPECT_EQ(app.tracing(), nullptr);
  }
  // Through the whole program: the fatal line and status 1, and the command never runs.
  std::ostringstream out, err;
  StderrCapture capture(dir_.path() / "stderr2.txt");
  const int status = run({"norlad", "-c", config.string(), "start"}, out, err, {});
  (void)capture.finish();
  EXPECT_EQ(status, 1);
  // The whole output is compared, so the configuration help that precedes configuration errors
  // must not appear for a log file that cannot be opened.
  EXPECT_EQ(err.str(), "error: norlad fatal error: Is a directory (os error 21)\n");
}

TEST_F(AppLogging, UtilityCommandsShowNoBannerAndDefaultToWarn) {
  const fs::path log_file = dir_.path() / "utility.log";
  const fs::path config = dir_.path() / "utility.toml";
  // A configured filter and flame graph are ignored by utility commands.
  std::ofstream(config) << "[state]\ncache_dir = \"" << (dir_.path() / "state").string() << "\"\n"
                        << "[tracing]\nfilter = \"trace\"\nflamegraph = \"" << (dir_.path() / "flame").string()
                        << "\"\nlog_file = \"" << log_file.string() << "\"\n";
  struct Case {
    std::vector<std::string> args;
    const char* filter;
  };
  // The file asks for trace, yet the filter stays at warn; the verbose flag raises it to info and
  // no further.
  const Case cases[] = {
      {{"-c", config.string(), "generate"}, "warn"},
      {{"-c", config.string(), "tip-height", "-n", "mainnet"}, "warn"},
      {{"-c", config.string(), "-v", "generate"}, "info"},
  };
  for (const auto& c : cases) {
    // The argument after the file path labels the round: the command, or "-v" in the last case.
    SCOPED_TRACE(c.args[2]);
    std::ostringstream err;
    NorladApp app;
    StderrCapture capture(dir_.path() / "stderr.txt");
    const auto booted = boot(app, entry_for(c.args), err, {});
    ASSERT_TRUE(booted.ok()) << booted.error().message();
    ASSERT_NE(app.tracing(), nullptr);
    EXPECT_EQ(app.tracing()->filter(), c.filter);
    EXPECT_EQ(app.component_ids(), std::vector<std::string>{kTracingComponentId});
    // For a command that never registers a runtime, asking for one is a programming error and
    // panics, unlike a second request after start or copy-state, which returns an empty value.
    EXPECT_THROW((void)app.take_runtime(), platform::Panic) << "no runtime component for a utility command";
    ASSERT_TRUE(app.shutdown().ok());
    const std::string stderr_text = capture.finish();
    EXPECT_EQ(stderr_text.find("Thank you for running"), std::string::npos) << stderr_text;
    const std::string logged = read_file(log_file);
    // This must hold in the verbose round as well, where info lines pass the filter, so the line
    // is really not written and not merely filtered out.
    EXPECT_EQ(logged.find("Using config file at"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("flamegraph"), std::string::npos) << logged;
    TearDown();
  }
}

// Every boot leaves the process's terminate handler in place, so a panic never loses its reason; the
// configuration picks its form on standard error: the panic record for JSON logs, the readable report for
// an error collector, else the plain panic lines.
TEST_F(AppLogging, PanicFormFollowsJsonLogsOrAnErrorCollector) {
  // The threadsafe style runs the test program anew for each death test instead of only forking,
  // which matters as booting may have started threads. The child repeats this test up to the
  // statement under test, so everything before it must be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* format;
    bool sentry;
    const char* form;
  };
  // Each form is a pattern matched against the child's standard error. The thread name and the
  // message appear in all three, and only the layout differs.
  const Case cases[] = {
      {"text", false, "^thread 'verifier' panicked at [^\n]*:[0-9]+:\nbroken invariant\n"},
      {"json", false, "^\\{\"timestamp\":[^\n]*\"message\":\"broken invariant\",\"target\":\"panic\",\"thread\":\"verifier\""},
      {"text", true, "^The application panicked \\(crashed\\)\\.\nMessage:  broken invariant\nThread: verifier\n\n"
                    "Diagnostic metadata:\nversion: [^\n]*\nDravo network: [^\n]*\nrunning state version: 29\\.0\\.0\\+indexer\n"
                    "initial disk state version: [^\n]*\nfeatures: indexer,release_max_level_info\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.sentry ? " with SENTRY_DSN" : ""));
    const fs::path config = write_config(dir_.path() / "panic.log", c.format);
    Environment env;
    if (c.sentry) env.emplace_back("SENTRY_DSN", "");
    {
      // The first boot runs in the test process itself, because what happens inside the death
      // test's child cannot be checked from here. The scope destroys the application before the
      // child is started.
      std::ostringstream err;
      NorladApp app;
      const auto booted = boot(app, entry_for({"-c", config.string(), "generate"}), err, env);
      ASSERT_TRUE(booted.ok()) << booted.error().message();
      EXPECT_TRUE(platform::runtime::terminate_handler_installed());
      ASSERT_TRUE(app.shutdown().ok());
    }
    // The child boots again and panics on a named thread; the join keeps it alive until the panic
    // ends the process. A failed boot leaves with status 3 and without the panic text, so it
    // cannot pass for the expected form.
    EXPECT_EXIT(
        {
          std::ostringstream err;
          NorladApp app;
          if (!boot(app, entry_for({"-c", config.string(), "generate"}), err, env).ok()) std::_Exit(3);
          std::thread t([] {
            platform::set_thread_name("verifier");
            platform::panic("broken invariant");
          });
          t.join();
        },
        testing::ExitedWithCode(platform::runtime::kPanicExitStatus), c.form);
    TearDown();
  }
}

TEST_F(AppLogging, SpawnedTasksRunInTheSpawnersSpan) {
  // The span is made at info level, so the filter must let info through for it to be recorded.
  ASSERT_TRUE(plog::set_filter("info"));
  norlad::components::runtime::Runtime rt;
  // Written by the tasks and read here, so they may be read only after the shutdown below has
  // waited for both tasks.
  std::string inside, outside;
  {
    const plog::Span span = plog::info_span("norlad::tests", "peer_task", {{"peer", "10.0.0.1:8233"}});
    const plog::SpanGuard entered = span.enter();
    // Rendering inside the task picks up the span current on the task's own thread, so the text
    // shows what the task inherited without a log file. The spawning block may already have left
    // its span by then, and the task must still carry it.
    rt.spawn("in-span", [&](std::stop_token) {
      inside = plog::render(plog::Format::Text, plog::Level::Info, "norlad::tests", "task ran", {});
    });
  }
  // Spawned with no span current: the task has none either.
  rt.spawn("no-span", [&](std::stop_token) {
    outside = plog::render(plog::Format::Text, plog::Level::Info, "norlad::tests", "task ran", {});
  });
  // An empty result means no task was still running at the ten-second limit, so both strings are
  // final.
  EXPECT_TRUE(rt.shutdown_timeout(std::chrono::seconds(10)).empty());
  EXPECT_NE(inside.find("peer_task"), std::string::npos) << inside;
  EXPECT_NE(inside.find("10.0.0.1:8233"), std::string::npos) << inside;
  EXPECT_EQ(outside.find("peer_task"), std::string::npos) << outside;
  // Shows that the second task really ran; without this, an empty string would also satisfy the
  // check that the span is absent.
  EXPECT_NE(outside.find("task ran"), std::string::npos) << outside;
}

}  // namespace
