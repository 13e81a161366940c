#pragma once
// The [tracing] section: logging and the tracing facilities the node accepts but does not provide.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "norlad/config/values.hpp"

namespace norlad::components::tracing {

enum class LogFormat : std::uint8_t { Text, Json };           // "text", "json"
enum class ProgressConfig : std::uint8_t { Detailed, Summary };  // "detailed", "summary"

struct Config {
  bool use_color = true;
  bool force_use_color = false;
  std::optional<std::string> filter;  // none: chosen by command and verbosity
  std::uint64_t buffer_limit = 128000;  // log lines; the writer raises values below 100 to 100
  std::optional<config::SocketAddr> endpoint_addr;
  std::optional<std::filesystem::path> flamegraph;
  std::optional<ProgressConfig> progress_bar;
  std::optional<std::filesystem::path> log_file;
  LogFormat log_format = LogFormat::Text;
  bool use_journald = false;
  std::optional<std::string> opentelemetry_endpoint;
  std::optional<std::string> opentelemetry_service_name;
  std::optional<std::uint8_t> opentelemetry_sample_percent;
  friend bool operator==(const Config&, const Config&) = default;
};

// "norlad.log" in the user's state directory, else in the user's data directory; none when neither
// can be determined.
std::optional<std::filesystem::path> default_log_file_path();

// A progress bar without a log file sends the log to `default_log_file_path()`; an explicit log file is
// kept.
void apply_log_file_rule(Config& config);

// The section as the configuration writer writes it: with a progress bar, a log file that is the default
// one is left out, since reading the section puts it back.
Config omit_default_log_file(Config section);

// Path equality as configuration files mean it: equal bytes, or equal components, where repeated and
// trailing slashes and "." components are ignored (a leading "." of a relative path excepted).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace norlad::components::tracing
