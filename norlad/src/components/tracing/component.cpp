/*
 * Sets up the node's logging and startup banner, and tears them down again. Tracing::create prints
 * the intro, opens the log file if one is configured, starts a LossyWriter on that destination,
 * applies the filter and level cap, and then installs a subscriber that hands formatted lines to
 * the writer. The writer queues lines in bounded memory and one background thread passes them to
 * the sink, so a slow destination costs dropped lines rather than blocked callers. Shutdown goes
 * in reverse: detach the subscriber, drain the writer, then close the file. Separately, a
 * mutex-guarded slot keeps the latest warning or error.
 */
#include "norlad/components/tracing/component.hpp"

#include "norlad/components/tracing/subscriber.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/debug_text.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/thread_name.hpp"

namespace norlad::components::tracing {
namespace fs = std::filesystem;

// A configured filter counts only for Start and CopyState, where it also overrides verbose.
// Generate and TipHeight ignore it and stay one step quieter: verbose gives "info" there but
// "debug" for Start.
std::string choose_filter(Command command, bool verbose, const std::optional<std::string>& configured) {
  switch (command) {
    case Command::Start:
    case Command::CopyState:
      if (configured) return *configured;
      return verbose ? "debug" : "info";
    case Command::Generate:
    case Command::TipHeight:
      return verbose ? "info" : "warn";
  }
  // Reached only by a value outside the four cases. The switch has no default, so a compiler can
  // warn when a new Command is left out.
  return "info";
}

Colours decide_colours(const Config& config, bool stdout_is_terminal, bool stderr_is_terminal) {
  Colours c{};
  // JSON on stdout stays free of escape codes even when colour is forced, since they would break
  // parsing. The stderr choice ignores the format: JSON with force_use_color gives false here and
  // true for stderr.
  c.stdout_colour = config.log_format != LogFormat::Json &&
                    (config.force_use_color || (config.use_color && stdout_is_terminal));
  c.stderr_colour = config.force_use_color || (config.use_color && stderr_is_terminal);
  return c;
}

namespace {

// The logo: the name in a 5x7 block font drawn two columns and two lines per dot on a shaded field, each
// dot in its own colour of a running gradient, between two rules and dotted spacer lines. 20 lines, 69
// columns at most, 7482 bytes.
std::string colour(int code) { return "\x1b[38;5;" + std::to_string(code) + "m"; }

std::string make_logo() {
  static constexpr const char* kFont[5][7] = {
      {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."},
      {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"},
      {"#####", "#....", "#....", "####.", "#....", "#....", "#####"},
      {"#....", "#....", "#....", "#....", "#....", "#....", "#####"},
      {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"},
  };
  static constexpr int kGradient[20] = {208, 209, 214, 215, 220, 221, 226, 227, 190, 191,
                                        154, 155, 118, 119, 82,  83,  46,  47,  48,  49};
  const std::string reset = "\x1b[0m";
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string rule = colour(240) + repeat("\u2500", 70) + reset + "\n";
  const std::string spacer = colour(238) + repeat("\u00b7", 4) + reset + "\n";
  std::string out = rule + spacer + spacer;
  for (int line = 0; line < 14; ++line) {
    out += colour(236) + repeat("\u2591", 11);
    for (int letter = 0; letter < 5; ++letter) {
      // The gradient index moves by one per line and by four per letter, which makes the colours
      // run diagonally. The last letter on the last line gives (4 * 4 + 13) % 20 = 9, so colour
      // 191; without the modulo it would read past the table.
      for (const char* dot = kFont[letter][line / 2]; *dot != '\0'; ++dot)
        out += *dot == '#' ? colour(kGradient[(letter * 4 + line) % 20]) + "\u2588\u2588" : colour(236) + "\u2591\u2591";
      if (letter < 4) out += reset + "  ";
    }
    out += reset + "\n";
  }
  return out + spacer + spacer + rule;
}

const std::string& logo() {
  // Built on the first call and kept for the life of the process; initialisation of a local static
  // is thread-safe.
  static const std::string text = make_logo();
  return text;
}

}  // namespace

std::string banner(const Config& config, const norla_chain::parameters::Network& network, bool show_intro,
                   bool stderr_colour, std::string_view version) {
  // An empty string means no banner, and the caller can print it without a check.
  if (!show_intro || network.is_regtest() || config.log_format == LogFormat::Json) return {};
  std::string out;
  if (stderr_colour) {
    // Erases the terminal display before the logo, so it is sent only when stderr takes colour.
    // Otherwise just the two plain lines of text are returned.
    out += "\x1b[2J";
    out += logo();
    out += '\n';
  }
  out += "Thank you for running a " + network.lowercase_name() + " norlad " + std::string(version) + " node!\n";
  out += "You're helping to strengthen the network and contributing to a social good :)\n";
  return out;
}

// Messages are collected in the two strings instead of being printed, and they are filled in on
// failure too. Trouble with the directory is not fatal: only a path that is itself a directory, or
// a failed fopen, yields an error.
platform::Result<std::FILE*, LogFileError> open_log_file(const fs::path& path, LogFormat format, bool show_intro,
                                                         std::string& to_stderr, std::string& to_stdout) {
  const fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing,
    // and access is then not called.
    const bool usable = fs::is_directory(dir, ec) && ::access(dir.c_str(), R_OK | X_OK) == 0;
    if (!usable) {
      if (format == LogFormat::Text)
        to_stderr += "Directory for log file " + dir.string() + " does not exist, trying to create it...\n";
      std::error_code cec;
      fs::create_directories(dir, cec);
      if (cec && format == LogFormat::Text) {
        to_stderr += "Failed to create directory for log file: " + cec.message() + "\n";
        to_stderr += "Trying log file anyway...\n";
      }
    }
  }
  if (show_intro && format == LogFormat::Text) to_stdout += "Sending logs to " + path.string() + "...\n";
  std::error_code dec;
  // Tested before fopen so that a directory gets its own error kind rather than a general open
  // failure.
  if (fs::is_directory(path, dec)) return platform::err(LogFileError(log_file_error::IsDirectory{}));
  // Append mode keeps the lines of earlier runs and creates the file if it is missing.
  std::FILE* f = std::fopen(path.c_str(), "ae");
  if (f == nullptr) {
    // Saved at once, because later calls may overwrite errno.
    const int e = errno;
    return platform::err(LogFileError(log_file_error::Open{e}));
  }
  // The log names addresses, peers and paths: its owner's alone, also when an earlier run (or another
  // umask) left it readable. Only a regular file: a device such as /dev/stderr keeps its mode.
  struct stat st {};
  // Acts only if group or others have some permission and this process owns the file. With mode
  // 0644, 0644 & 077 is 044, so the mode becomes 0644 & 0700 = 0600. A failed fchmod is ignored
  // and logging goes on.
  if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
    (void)::fchmod(::fileno(f), st.st_mode & 0700);
  return f;
}

// Owned jointly by the LossyWriter and its thread. The sink and capacity are set before the thread
// starts and not changed afterwards, which is why they are read without the mutex.
struct LossyWriter::State {
  Sink sink;
  std::size_t capacity;
  platform::Mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;
  bool finished GUARDED_BY(mu) = false;
  std::condition_variable finished_cv;
  bool writing GUARDED_BY(mu) = false;  // a line taken off the queue is being written
  std::condition_variable idle_cv;      // the queue ran empty with nothing being written
  std::uint64_t dropped GUARDED_BY(mu) = 0;
  std::thread thread GUARDED_BY(mu);  // joined by shutdown, or handed to the abandoned threads when it is stuck
};

LossyWriter::LossyWriter(std::uint64_t capacity, Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  // The queue holds at least 100 lines: a configured 10 becomes 100, while 5000 stays 5000.
  state_->capacity = static_cast<std::size_t>(std::max<std::uint64_t>(capacity, 100));
  // The thread shares the state, so a thread left behind by shutdown still has it.
  state_->thread = std::thread([s = state_] {
    platform::set_thread_name("log writer");
    platform::NativeUniqueLock lock(s->mu);
    for (;;) {
      s->cv.wait(lock.native(), [&]() REQUIRES(s->mu) { return s->stopping || !s->queue.empty(); });
      // Stopping alone does not end the loop: lines already queued are written first.
      if (s->queue.empty() && s->stopping) break;
      std::string line = std::move(s->queue.front());
      s->queue.pop_front();
      s->writing = true;
      // The sink runs without the lock, so callers of write can keep queueing during a slow write.
      // The writing flag, set beforehand, tells flush that this line is still on its way although
      // the queue may look empty.
      lock.unlock();
      s->sink(line);
      lock.lock();
      s->writing = false;
      if (s->queue.empty()) s->idle_cv.notify_all();
    }
    s->finished = true;
    s->finished_cv.notify_all();
    s->idle_cv.notify_all();
  });
}

LossyWriter::~LossyWriter() { (void)shutdown(); }

// Never waits for the destination. A line that arrives when the queue is full or after shutdown
// has begun is counted as dropped and false is returned. The line being written has left the queue
// and does not count towards the capacity.
bool LossyWriter::write(std::string line) {
  {
    platform::MutexLock lock(state_->mu);
    if (state_->stopping || state_->queue.size() >= state_->capacity) {
      ++state_->dropped;
      return false;
    }
    state_->queue.push_back(std::move(line));
  }
  state_->cv.notify_one();
  return true;
}

// Returns true once nothing is queued or being written, or the thread has finished, and false if
// the timeout passes first. Lines added by other threads meanwhile prolong the wait.
bool LossyWriter::flush(std::chrono::milliseconds timeout) {
  platform::NativeUniqueLock lock(state_->mu);
  return state_->idle_cv.wait_for(lock.native(), timeout, [&]() REQUIRES(state_->mu) {
    return state_->finished || (state_->queue.empty() && !state_->writing);
  });
}

std::size_t LossyWriter::capacity() const { return state_->capacity; }

std::uint64_t LossyWriter::dropped() const {
  platform::MutexLock lock(state_->mu);
  return state_->dropped;
}

// Can be called again, as the destructor does: the handle has been moved out by then, so a later
// call only reports whether the thread has finished, waiting up to another second if it has not.
bool LossyWriter::shutdown() {
  platform::NativeUniqueLock lock(state_->mu);
  state_->stopping = true;
  state_->cv.notify_all();
  // A stuck destination cannot hold the exit: give the queue a second, then leave the thread behind, with
  // the state it writes from.
  const bool done = state_->finished_cv.wait_for(lock.native(), std::chrono::seconds(1), [&]() REQUIRES(state_->mu) { return state_->finished; });
  // Taken under the lock, so only one caller gets a joinable handle.
  std::thread t = std::move(state_->thread);
  lock.unlock();
  if (!t.joinable()) return done;
  if (done)
    t.join();
  else
    platform::runtime::abandon_thread(std::move(t));
  return done;
}

namespace {
platform::Mutex warning_mu;
std::optional<LatestWarning> warning_slot GUARDED_BY(warning_mu);
// Goes up with each stored warning, even one with the same text, so comparing two readings shows
// whether something was stored in between.
std::uint64_t warning_version GUARDED_BY(warning_mu) = 0;
}  // namespace

// Keeps only the newest entry. Other levels and events without a message leave both the slot and
// the version untouched.
void capture_warning(platform::log::Level level, std::optional<std::string_view> message,
                     std::chrono::system_clock::time_point at) {
  if (level != platform::log::Level::Warn && level != platform::log::Level::Error) return;
  if (!message) return;
  platform::MutexLock lock(warning_mu);
  warning_slot = LatestWarning{level, std::string(*message), at};
  ++warning_version;
}

std::optional<LatestWarning> latest_warning() {
  platform::MutexLock lock(warning_mu);
  return warning_slot;
}

std::uint64_t latest_warning_version() {
  platform::MutexLock lock(warning_mu);
  return warning_version;
}

// On failure to open the log file, the error is returned before any writer or subscriber exists,
// so destroying the half-built object has nothing to undo.
platform::Result<std::unique_ptr<Tracing>, LogFileError> Tracing::create(
    const Config& config, const norla_chain::parameters::Network& network, bool show_intro, const std::string& filter,
    std::string_view version) {
  const Colours colours = decide_colours(config, ::isatty(1) == 1, ::isatty(2) == 1);
  const std::string intro = banner(config, network, show_intro, colours.stderr_colour, version);
  std::fputs(intro.c_str(), stderr);

  std::unique_ptr<Tracing> t(new Tracing());
  t->filter_ = filter;
  std::FILE* dest = stdout;
  if (config.log_file) {
    // Both texts are printed before the result is checked, so the directory messages appear even
    // when opening fails.
    std::string err_text, out_text;
    auto opened = open_log_file(*config.log_file, config.log_format, show_intro, err_text, out_text);
    std::fputs(err_text.c_str(), stderr);
    std::fputs(out_text.c_str(), stdout);
    if (!opened.ok()) return platform::err(opened.error());
    t->file_ = opened.value();
    dest = t->file_;
  }
  // Runs on the writer's thread. Flushing after every line hands it to the system at once instead
  // of leaving it in the stdio buffer. The captured pointer must stay open for as long as that
  // thread may write.
  t->writer_ = std::make_shared<LossyWriter>(config.buffer_limit, [dest](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), dest);
    std::fflush(dest);
  });

  platform::log::set_format(config.log_format == LogFormat::Json ? platform::log::Format::Json
                                                                 : platform::log::Format::Text);
  // Each invalid directive is reported and skipped, so one typo does not leave the whole filter unused.
  std::vector<platform::log::FilterError> skipped;
  platform::log::set_filter_skipping_invalid(filter, skipped);
  for (const auto& bad : skipped) std::fprintf(stderr, "%s\n", bad.message().c_str());
  // The node is built with INFO as its highest level: DEBUG and TRACE events and spans do not exist.
  platform::log::set_level_cap(platform::log::Level::Info);
  if (platform::log::filter_max_level() > platform::log::Level::Info) std::fputs(kStaticMaxLevelWarning, stderr);
  // From here every event goes, inside its spans, through the node's formatter to the writer.
  platform::log::set_subscriber(make_subscriber(
      {config.log_format, colours.stdout_colour},
      [writer = t->writer_](std::string line) { (void)writer->write(std::move(line)); }));
  // Tells shutdown that there is a subscriber and a level cap to undo. The events below come after
  // the installation, so they reach the configured destination.
  t->subscribed_ = true;

  platform::log::info(kComponentLogTarget, "started tracing component",
                      {{"filter", platform::debug_quoted(filter)},
                       {"TRACING_STATIC_MAX_LEVEL", "LevelFilter::INFO"},
                       {"LOG_STATIC_MAX_LEVEL", "Info"}});
  // This option and the two after it only produce a warning when configured; startup carries on
  // without them.
  if (config.flamegraph) {
    platform::log::warn(kComponentLogTarget,
                        "unable to activate configured flamegraph: enable the 'flamegraph' feature when compiling "
                        "norlad",
                        {{"flamegraph", platform::debug_quoted(config.flamegraph->string())}});
  }
  if (config.use_journald) {
    platform::log::warn(kComponentLogTarget,
                        "unable to activate configured journald tracing: enable the 'journald' feature when "
                        "compiling norlad");
  }
  if (config.opentelemetry_endpoint) {
    platform::log::warn(kComponentLogTarget,
                        "unable to activate OpenTelemetry tracing: enable the 'opentelemetry' feature when "
                        "compiling norlad",
                        {{"endpoint", platform::debug_quoted(*config.opentelemetry_endpoint)}});
  }
  return t;
}

// The subscriber goes first so that new events stop reaching the writer before it drains. The file
// is closed only after the writer's thread has finished; otherwise file_ stays set, and a later
// call, such as the destructor's, tries again.
void Tracing::shutdown() {
  if (subscribed_) {
    platform::log::set_subscriber(nullptr);
    platform::log::set_level_cap(platform::log::Level::Trace);
    subscribed_ = false;
  }
  const bool drained = writer_ ? writer_->shutdown() : true;
  // A writer still stuck on the file keeps it: closing it under the thread would be a use after close.
  if (file_ != nullptr && drained) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

Tracing::~Tracing() { shutdown(); }

}  // namespace norlad::components::tracing
