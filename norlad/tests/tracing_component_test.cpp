/*
 * Checks the logging setup from its parts up to the whole: the choice of filter, colours and
 * banner, the opening of the log file, the queued writer with its own thread, and the record of
 * the latest warning. The last tests run Tracing::create, which joins a filter, a log file and a
 * writer, and read the result back from the global filter or the file. The filter, the latest
 * warning and the count of adopted threads are shared by the whole process, so the tests reset
 * them, compare differences or wait for them to settle.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "norlad/components/tracing/component.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norlad::components::tracing;
using norla_chain::parameters::Network;
namespace fs = std::filesystem;

namespace {
using platform::test_support::TempDir;
}  // namespace

// Start and CopyState take the configured filter when there is one, even over the verbose flag.
// Generate and TipHeight ignore it: a configured trace still gives warn, or info when verbose.
TEST(TracingComponent, FilterChoiceByCommand) {
  const std::optional<std::string> none;
  const std::optional<std::string> trace = "trace";
  struct Case {
    Command command;
    bool verbose;
    // A reference to one of the two optionals above, which must therefore outlive the table.
    const std::optional<std::string>& configured;
    const char* want;
  };
  const Case cases[] = {
      {Command::Start, false, none, "info"},        {Command::Start, true, none, "debug"},
      {Command::Start, true, trace, "trace"},       {Command::CopyState, false, none, "info"},
      {Command::CopyState, false, trace, "trace"},  {Command::Generate, false, trace, "warn"},
      {Command::Generate, true, trace, "info"},     {Command::TipHeight, false, none, "warn"},
      {Command::TipHeight, true, trace, "info"},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_filter(c.command, c.verbose, c.configured), c.want);
}

TEST(TracingComponent, ColoursAndBanner) {
  struct Case {
    bool use, force;
    LogFormat format;
    bool out_tty, err_tty;
    Colours want;
  };
  // Forcing colour overrides both a disabled setting and a missing terminal. Without it, a stream
  // needs the setting and a terminal of its own, so in the last row the second flag is false
  // because that stream is not a terminal.
  const Case cases[] = {
      {true, false, LogFormat::Text, true, true, {true, true}},
      {true, false, LogFormat::Text, false, false, {false, false}},
      {false, false, LogFormat::Text, true, true, {false, false}},
      {false, true, LogFormat::Text, false, false, {true, true}},
      {true, true, LogFormat::Json, true, true, {false, true}},  // JSON lines are never styled
      {true, false, LogFormat::Json, true, false, {false, false}},
  };
  for (const Case& c : cases) {
    norlad::components::tracing::Config config;
    config.use_color = c.use;
    config.force_use_color = c.force;
    config.log_format = c.format;
    EXPECT_EQ(decide_colours(config, c.out_tty, c.err_tty), c.want);
  }

  norlad::components::tracing::Config text;
  const std::string plain = banner(text, Network::mainnet(), true, false, "7.3.0");
  EXPECT_EQ(plain,
            "Thank you for running a mainnet norlad 7.3.0 node!\n"
            "You're helping to strengthen the network and contributing to a social good :)\n");
  const std::string coloured = banner(text, Network::mainnet(), true, true, "7.3.0");
  // Searching backwards from position 0 can match only there, so this tests for a prefix: the
  // four-byte clear-screen sequence.
  EXPECT_EQ(coloured.rfind("\x1b[2J", 0), 0u);
  EXPECT_NE(coloured.find(plain), std::string::npos);
  // Between the clear-screen sequence and the text: the logo, then one empty line.
  ASSERT_EQ(coloured.substr(coloured.size() - plain.size() - 2, 2), "\n\n");
  // Drops the four prefix bytes, the plain text and the single newline that makes the empty line.
  // The newline that ends the logo's own last line stays, and the line count below needs it.
  const std::string logo = coloured.substr(4, coloured.size() - 4 - plain.size() - 1);
  // This is a size in bytes, so colour sequences and every byte of a multi-byte character count
  // here, unlike in the column count.
  EXPECT_EQ(logo.size(), 7482u);
  std::size_t lines = 0, start = 0;
  for (std::size_t end; (end = logo.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    std::size_t columns = 0;
    for (std::size_t i = start; i < end; ++i) {
      if (logo[i] == '\x1b') {
        i = logo.find('m', i);  // a colour sequence takes no column
        continue;
      }
      // UTF-8 continuation bytes have 10 as their top bits. In E2 96 88, only E2 passes the test,
      // so the three bytes count as one column.
      if ((static_cast<unsigned char>(logo[i]) & 0xC0) != 0x80) ++columns;  // one per UTF-8 character
    }
    EXPECT_LE(columns, 80u) << "line " << lines;
  }
  EXPECT_EQ(lines, 20u);
  EXPECT_EQ(start, logo.size()) << "every line ends in a newline";
  // Three separate conditions silence the banner, each tried with colour on: a regtest network, a
  // false third argument and the JSON format.
  EXPECT_EQ(banner(text, Network::default_regtest(), true, true, "7.3.0"), "");
  EXPECT_EQ(banner(text, Network::mainnet(), false, true, "7.3.0"), "");
  norlad::components::tracing::Config json;
  json.log_format = LogFormat::Json;
  EXPECT_EQ(banner(json, Network::mainnet(), true, true, "7.3.0"), "");
}

TEST(TracingComponent, LogFileDestination) {
  TempDir dir;
  struct Case {
    const char* name;
    LogFormat format;
    bool show_intro;
  };
  for (const Case& c : {Case{"text", LogFormat::Text, true}, Case{"json", LogFormat::Json, true}}) {
    // Two directory levels are missing here, so opening the file has to create the whole parent
    // path.
    const fs::path file = dir.path() / c.name / "deeper" / "norlad.log";
    std::string err_text, out_text;
    auto f = open_log_file(file, c.format, c.show_intro, err_text, out_text);
    ASSERT_TRUE(f.ok()) << f.error().message();
    std::fputs("line\n", f.value());
    std::fclose(f.value());
    EXPECT_TRUE(fs::exists(file));
    // Both rows ask for the intro, so the empty texts in the JSON case come from the format alone.
    if (c.format == LogFormat::Text) {
      EXPECT_EQ(err_text, "Directory for log file " + file.parent_path().string() +
                              " does not exist, trying to create it...\n");
      EXPECT_EQ(out_text, "Sending logs to " + file.string() + "...\n");
    } else {
      EXPECT_EQ(err_text, "");
      EXPECT_EQ(out_text, "");
    }
    // Opened again, it appends.
    std::string e2, o2;
    // The parent now exists and no intro is asked for, so this call has nothing to announce.
    auto again = open_log_file(file, c.format, false, e2, o2);
    ASSERT_TRUE(again.ok());
    std::fputs("more\n", again.value());
    std::fclose(again.value());
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "line\nmore\n");
    EXPECT_EQ(e2, "");
  }
  // A directory in place of the file, or a file under a regular file, cannot be opened.
  std::string e, o;
  auto directory = open_log_file(dir.path(), LogFormat::Text, false, e, o);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");
  std::ofstream(dir.path() / "plain") << "x";
  // The earlier call wrote into the same string, so it is emptied to leave only the messages of
  // the next one.
  e.clear();
  // The parent is a regular file, so creating the directory fails first. That is only reported,
  // and the error returned comes from the open attempted afterwards.
  auto under_file = open_log_file(dir.path() / "plain" / "x.log", LogFormat::Text, false, e, o);
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().name(), "Open");
  EXPECT_EQ(under_file.error().message(), "Not a directory (os error 20)");
  EXPECT_NE(e.find("Failed to create directory for log file: "), std::string::npos) << e;
  EXPECT_NE(e.find("Trying log file anyway...\n"), std::string::npos);
}

TEST(TracingComponent, LossyWriterDropsWhenFullAndDrainsOnShutdown) {
  std::mutex gate;
  gate.lock();  // holds the writer thread on its first line
  std::vector<std::string> written;
  std::mutex written_mu;
  // Turns false once the writer thread has taken its first line, which tells the test that the
  // queue is empty again. Later lines then skip the gate.
  std::atomic<bool> first{true};
  LossyWriter w(50, [&](std::string_view line) {
    if (first.exchange(false)) {
      gate.lock();
      gate.unlock();
    }
    std::lock_guard lock(written_mu);
    written.emplace_back(line);
  });
  EXPECT_EQ(w.capacity(), 100u);  // a smaller limit is raised to 100
  EXPECT_TRUE(w.write("line 0"));
  while (first) std::this_thread::yield();  // the thread has taken line 0 and is held
  for (int i = 1; i <= 100; ++i) EXPECT_TRUE(w.write("line " + std::to_string(i)));
  EXPECT_FALSE(w.write("dropped"));  // the queue is full: the caller is not blocked
  EXPECT_EQ(w.dropped(), 1u);
  // Has to come before the shutdown, which can drain the queue only once the thread is free to
  // move.
  gate.unlock();
  EXPECT_TRUE(w.shutdown());
  EXPECT_FALSE(w.write("after"));
  ASSERT_EQ(written.size(), 101u);
  EXPECT_EQ(written.front(), "line 0");
  EXPECT_EQ(written.back(), "line 100");
}

// A stuck destination is left behind at shutdown, still owned: the process's final join waits for it, and
// the line it held is written before that join returns.
TEST(TracingComponent, AStuckLossyWriterThreadIsJoinedWithTheAbandonedThreads) {
  // The gate, the promise and the counter are declared outside the writer's block because its
  // thread outlives the writer and still uses them by reference.
  std::mutex gate;
  gate.lock();
  std::promise<void> taken;
  std::atomic<int> written{0};
  {
    LossyWriter w(100, [&](std::string_view) {
      // Only one line may be written in this test, since setting a promise twice throws.
      taken.set_value();
      gate.lock();
      gate.unlock();
      ++written;
    });
    EXPECT_TRUE(w.write("held"));
    taken.get_future().wait();
    EXPECT_FALSE(w.shutdown());
  }
  EXPECT_GE(platform::runtime::adopted_count(), 1u);
  // The join below would never return while the thread still waits for this mutex.
  gate.unlock();
  platform::runtime::join_abandoned();
  EXPECT_EQ(written.load(), 1);
  EXPECT_EQ(platform::runtime::adopted_count(), 0u);
}

TEST(TracingComponent, LatestWarningCapture) {
  using platform::log::Level;
  const auto before = latest_warning_version();
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  capture_warning(Level::Warn, "disk nearly full", t);
  ASSERT_TRUE(latest_warning().has_value());
  EXPECT_EQ(latest_warning()->message, "disk nearly full");
  EXPECT_EQ(latest_warning()->level, Level::Warn);
  EXPECT_EQ(latest_warning()->at, t);
  // Info events and events without a message leave it as it was.
  capture_warning(Level::Info, "just info", t);
  capture_warning(Level::Error, std::nullopt, t);
  EXPECT_EQ(latest_warning()->message, "disk nearly full");
  capture_warning(Level::Error, "peer set empty", t);
  EXPECT_EQ(latest_warning()->message, "peer set empty");
  EXPECT_EQ(latest_warning()->level, Level::Error);
  // Four events were captured but only two had both a high enough level and a message, so the
  // version moves by two. The difference is compared because earlier tests may have raised it.
  EXPECT_EQ(latest_warning_version(), before + 2);
}

// An invalid directive is reported and skipped; the valid ones around it still make the filter.
TEST(TracingComponent, AnInvalidFilterDirectiveIsSkippedAndTheRestApplies) {
  TempDir dir;
  norlad::components::tracing::Config config;
  config.log_file = dir.path() / "node.log";
  struct Case {
    const char* filter;
    bool info_shown, warn_shown;
  };
  // The word loud is no level, so the first row is left with warn: Info is hidden and Warn shown.
  // The second keeps only error, spaces and all, which hides both, and the third keeps info.
  const Case cases[] = {
      {"warn,norlad=loud", false, true},
      {"norlad=loud, error ,also=bad", false, false},
      {"info,x=,=warn", true, true},
  };
  // Starting each row from trace makes a filter that was never applied visible, as Info would then
  // still be enabled in the first two rows.
  for (const Case& c : cases) {
    (void)platform::log::set_filter("trace");
    testing::internal::CaptureStderr();
    auto t = Tracing::create(config, Network::default_regtest(), false, c.filter, "7.3.0");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(platform::log::enabled(platform::log::Level::Info, "norlad::x"), c.info_shown) << c.filter;
    EXPECT_EQ(platform::log::enabled(platform::log::Level::Warn, "norlad::x"), c.warn_shown) << c.filter;
    EXPECT_NE(err.find("invalid log filter directive"), std::string::npos) << c.filter << ": " << err;
    t.value()->shutdown();
  }
  (void)platform::log::set_filter("info");
}

TEST(TracingComponent, CreateWithAnUnopenableLogFileFails) {
  TempDir dir;
  norlad::components::tracing::Config config;
  // The log file setting names an existing directory, so the open fails and its system error has
  // to come back through create.
  config.log_file = dir.path();  // a directory
  auto t = Tracing::create(config, Network::default_regtest(), false, "info", "7.3.0");
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().message().find("os error"), std::string::npos);

  config.log_file = dir.path() / "node.log";
  auto ok = Tracing::create(config, Network::default_regtest(), false, "info", "7.3.0");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok.value()->filter(), "info");
  EXPECT_TRUE(ok.value()->writer().write("hello\n"));
  // Shutting down first lets the queued lines reach the file before it is read.
  ok.value()->shutdown();
  std::ifstream in(dir.path() / "node.log");
  std::stringstream s;
  s << in.rdbuf();
  // The start event went through the node's subscriber to the same file, before the line written here.
  const std::string text = s.str();
  EXPECT_NE(text.find(" INFO norlad::components::tracing::component: started tracing component filter=\"info\""),
            std::string::npos)
      << text;
  // The newline before hello shows that the line starts afresh after the start event and that a
  // direct write adds no time or level.
  EXPECT_TRUE(text.ends_with("\nhello\n")) << text;
}
