/*
 * Reads and writes the tracing, notify and metrics sections of the configuration, and decides
 * where the log file goes when a progress bar is shown. Reading goes through a table of fields
 * that tie a key to a member and a reader. For tracing, read_tracing then fills in a default log
 * file, and write_tracing takes that same default out again. The two rules must stay mirror
 * images, or a written configuration would pin a path that was only computed.
 */
#include "norlad/components/tracing/config.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "config/sections.hpp"

namespace norlad::components::tracing {

// The state directory is preferred and the data directory is the fallback. With neither, the
// result is empty and logging to a default file is not set up.
std::optional<std::filesystem::path> default_log_file_path() {
  if (auto d = config::state_dir()) return *d / "norlad.log";
  if (auto d = config::data_dir()) return *d / "norlad.log";
  return std::nullopt;
}

// An explicit log_file wins. Without a progress bar the member stays empty, and it also stays
// empty when no default path can be found.
void apply_log_file_rule(Config& config) {
  if (config.log_file || !config.progress_bar) return;
  config.log_file = default_log_file_path();
}

namespace {

// Splits a path into views of `p`, which must outlive the result. Repeated and trailing slashes
// give empty pieces that are dropped, so "/a//b/./c/" becomes "/", "a", "b", "c". A ".." is kept
// as it stands, and the file system is not consulted.
std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!p.empty() && p.front() == '/') {
    out.push_back("/");
    i = 1;
  }
  const bool relative = out.empty();
  // The bound is inclusive so that a scan starting at the very end still runs once. It then finds
  // an empty piece, which is dropped, and `i` moves past the size to end the loop.
  while (i <= p.size()) {
    const std::size_t slash = std::min(p.find('/', i), p.size());
    const std::string_view c = p.substr(i, slash - i);
    // A "." is kept only as the first component of a relative path.
    if (!c.empty() && (c != "." || (relative && i == 0))) out.push_back(c);
    i = slash + 1;
  }
  return out;
}

}  // namespace

// Equal text is the quick case; otherwise the paths are compared piece by piece. "/a/b" and
// "/a/./b/" match, while "a" and "./a" do not, because the leading "." of a relative path counts.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::string& x = a.native();
  const std::string& y = b.native();
  return x == y || path_components(x) == path_components(y);
}

// Undoes apply_log_file_rule on a copy. The path is dropped only when a progress bar is set, since
// without one a later read would not fill it in again and the setting would be lost.
Config omit_default_log_file(Config section) {
  if (!section.progress_bar || !section.log_file) return section;
  const auto default_path = default_log_file_path();
  if (default_path && same_path(*section.log_file, *default_path)) section.log_file.reset();
  return section;
}

}  // namespace norlad::components::tracing

namespace norlad::config {

using components::tracing::Config;
using components::tracing::LogFormat;
using components::tracing::ProgressConfig;

namespace {

// Matching is exact and case-sensitive: "JSON" is reported as an unknown variant. A node that is
// not a string gets a type error instead.
ConfigResult<LogFormat> read_log_format(const toml::node& n) {
  const auto* s = n.as_string();
  if (!s) return platform::err(invalid_type(n, "enum LogFormat"));
  if (s->get() == "text") return LogFormat::Text;
  if (s->get() == "json") return LogFormat::Json;
  return platform::err(unknown_variant(s->get(), {"text", "json"}));
}

// "detailed" selects the detailed mode; any other text the summary mode.
ConfigResult<std::optional<ProgressConfig>> read_progress(const toml::node& n) {
  auto s = read_opt_string(n);
  if (!s.ok()) return platform::err(s.error());
  // The double dereference goes through the result and then the optional, so it relies on a
  // successful read_opt_string holding a string.
  return std::optional<ProgressConfig>(**s == "detailed" ? ProgressConfig::Detailed : ProgressConfig::Summary);
}

ConfigResult<std::optional<std::uint8_t>> read_percent(const toml::node& n) {
  auto v = read_u64(n);
  if (!v.ok()) return platform::err(v.error());
  // The limit is that of the 8-bit member: 255 passes and 256 is an error. Without the check the
  // cast below would wrap 256 to 0.
  if (*v > 255)
    return platform::err(ConfigError{"invalid type: 64-bit unsigned integer `" + std::to_string(*v) +
                                         "`, expected an unsigned 8 bit integer",
                                     {}, origin_of(n)});
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(*v));
}

}  // namespace

ConfigResult<Config> read_tracing(const toml::node& n) {
  // Built once, on the first call, and shared by later ones. A new setting needs an entry here and
  // a matching line in write_tracing.
  static const std::vector<Field<Config>> fields = {
      field("use_color", &Config::use_color, read_bool),
      field("force_use_color", &Config::force_use_color, read_bool),
      field("filter", &Config::filter, read_opt_string),
      field("buffer_limit", &Config::buffer_limit, read_u64),
      field("endpoint_addr", &Config::endpoint_addr, read_opt_socket_addr),
      field("flamegraph", &Config::flamegraph, read_opt_path),
      field("progress_bar", &Config::progress_bar, read_progress),
      field("log_file", &Config::log_file, read_opt_path),
      field("log_format", &Config::log_format, read_log_format),
      field("use_journald", &Config::use_journald, read_bool),
      field("opentelemetry_endpoint", &Config::opentelemetry_endpoint, read_opt_string),
      field("opentelemetry_service_name", &Config::opentelemetry_service_name, read_opt_string),
      field("opentelemetry_sample_percent", &Config::opentelemetry_sample_percent, read_percent),
  };
  auto r = read_record(n, "struct InnerConfig", fields, Config{});
  if (!r.ok()) return r;
  Config c = std::move(r).value();
  // Runs after the whole record is read, because it needs both progress_bar and log_file whatever
  // their order in the file.
  components::tracing::apply_log_file_rule(c);
  return c;
}

// Optional members that are unset leave their key out, while plain members are written even at
// their default.
WTable write_tracing(const Config& section) {
  const Config c = components::tracing::omit_default_log_file(section);
  WTable t;
  put(t, "use_color", c.use_color);
  put(t, "force_use_color", c.force_use_color);
  put_opt(t, "filter", c.filter);
  put(t, "buffer_limit", u64_value(c.buffer_limit));
  if (c.endpoint_addr) put(t, "endpoint_addr", c.endpoint_addr->to_string());
  if (c.flamegraph) put(t, "flamegraph", path_text(*c.flamegraph));
  if (c.progress_bar) put(t, "progress_bar", c.progress_bar == ProgressConfig::Detailed ? "detailed" : "summary");
  if (c.log_file) put(t, "log_file", path_text(*c.log_file));
  put(t, "log_format", c.log_format == LogFormat::Json ? "json" : "text");
  put(t, "use_journald", c.use_journald);
  put_opt(t, "opentelemetry_endpoint", c.opentelemetry_endpoint);
  put_opt(t, "opentelemetry_service_name", c.opentelemetry_service_name);
  // The value is widened to the signed 64-bit integer that the output tree holds; a bare 8-bit
  // type could be taken for a character.
  if (c.opentelemetry_sample_percent)
    put(t, "opentelemetry_sample_percent", static_cast<std::int64_t>(*c.opentelemetry_sample_percent));
  return t;
}

// ---- [notify] and [metrics] ----

ConfigResult<components::notify::Config> read_notify(const toml::node& n) {
  using C = components::notify::Config;
  static const std::vector<Field<C>> fields = {field("block_notify_command", &C::block_notify_command, read_opt_string)};
  return read_record(n, "struct Config", fields, C{});
}

// With no command set, the resulting table can be empty; the section itself is still written by
// the caller.
WTable write_notify(const components::notify::Config& c) {
  WTable t;
  put_opt(t, "block_notify_command", c.block_notify_command);
  return t;
}

ConfigResult<components::metrics::Config> read_metrics(const toml::node& n) {
  using C = components::metrics::Config;
  static const std::vector<Field<C>> fields = {field("endpoint_addr", &C::endpoint_addr, read_opt_socket_addr)};
  return read_record(n, "struct Config", fields, C{});
}

// The address is stored as text, the form its own reader takes back.
WTable write_metrics(const components::metrics::Config& c) {
  WTable t;
  if (c.endpoint_addr) put(t, "endpoint_addr", c.endpoint_addr->to_string());
  return t;
}

}  // namespace norlad::config
