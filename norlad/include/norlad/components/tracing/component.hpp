#pragma once
// The tracing component: chooses the filter, decides colours, prints the start-up banner, opens the log
// destination, runs the lossy writer thread, installs the filter, the format and the node's subscriber in the
// log layer, and keeps the latest warning for the JSON-RPC methods.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norla_chain/parameters/network.hpp"
#include "norla_rpc/node/latest_warning.hpp"
#include "norlad/components/tracing/config.hpp"
#include "norlad/components/tracing/log_file_error.hpp"
#include "platform/log.hpp"
#include "platform/result.hpp"

namespace norlad::components::tracing {

inline constexpr const char* kComponentLogTarget = "norlad::components::tracing::component";
// Printed on standard error when the filter asks for DEBUG or TRACE, which this build does not have.
inline constexpr const char* kStaticMaxLevelWarning =
    "warning: some log filter directives would enable DEBUG or TRACE events, which this build leaves out: "
    "the highest level is INFO\n";

enum class Command { Start, CopyState, Generate, TipHeight };

// The filter text for a command: long-running commands take the configured filter when there is one.
std::string choose_filter(Command command, bool verbose, const std::optional<std::string>& configured);

struct Colours {
  bool stdout_colour;
  bool stderr_colour;
  friend bool operator==(const Colours&, const Colours&) = default;
};
Colours decide_colours(const Config& config, bool stdout_is_terminal, bool stderr_is_terminal);

// The start-up banner printed on standard error; empty when none is shown (not `start`, regtest, JSON).
std::string banner(const Config& config, const norla_chain::parameters::Network& network, bool show_intro,
                   bool stderr_colour, std::string_view version);

// Opens the log file for appending, creating a missing directory first. Messages meant for standard error
// and standard output are appended to `to_stderr` and `to_stdout`.
[[nodiscard]] platform::Result<std::FILE*, LogFileError> open_log_file(const std::filesystem::path& path,
                                                                       LogFormat format, bool show_intro,
                                                                       std::string& to_stderr, std::string& to_stdout);

// A bounded, lossy, non-blocking line writer with a thread of its own: a full queue drops the new line.
class LossyWriter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  // The queue holds `capacity` lines, never fewer than 100.
  LossyWriter(std::uint64_t capacity, Sink sink);
  ~LossyWriter();  // as shutdown()
  LossyWriter(const LossyWriter&) = delete;
  LossyWriter& operator=(const LossyWriter&) = delete;

  // False when the line was dropped (queue full or writer stopped).
  bool write(std::string line);
  // Waits at most `timeout` until every line queued so far has been written; false when some are left.
  bool flush(std::chrono::milliseconds timeout);
  std::size_t capacity() const;
  std::uint64_t dropped() const;
  // Stops the thread after what is queued has been written, waiting at most about a second; false when the
  // thread was left behind still writing.
  bool shutdown();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

using norla_rpc::node::LatestWarning;

// Records a WARN or ERROR event with a message as the latest warning; other levels and events without a
// message change nothing.
void capture_warning(platform::log::Level level, std::optional<std::string_view> message,
                     std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
std::optional<LatestWarning> latest_warning();
// Grows by one on each captured warning: a subscriber compares it to see a change.
std::uint64_t latest_warning_version();

class Tracing {
 public:
  // Installs `filter` (invalid directives are reported and the previous filter kept) and the format, prints
  // the banner, opens the destination and logs "started tracing component" and a warning for each
  // configured facility this build does not have. The only failure is a log file that cannot be opened.
  [[nodiscard]] static platform::Result<std::unique_ptr<Tracing>, LogFileError> create(
      const Config& config, const norla_chain::parameters::Network& network, bool show_intro, const std::string& filter,
      std::string_view version);
  ~Tracing();
  const std::string& filter() const { return filter_; }
  LossyWriter& writer() { return *writer_; }
  void shutdown();

 private:
  Tracing() = default;
  std::string filter_;
  std::FILE* file_ = nullptr;
  // Shared with the installed subscriber, which may still be formatting an event while shutdown runs.
  std::shared_ptr<LossyWriter> writer_;
  bool subscribed_ = false;
};

}  // namespace norlad::components::tracing
