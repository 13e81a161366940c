#include "platform/log.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace platform::log {

namespace {

struct Directive {
  std::string target;  // empty: the default level
  Level level;
};

struct State {
  std::shared_mutex mu;
  std::vector<Directive> directives{{"", Level::Info}};
  Format format = Format::Text;
  std::shared_ptr<spdlog::logger> logger;
};

State& state() {
  static State s;
  return s;
}

std::optional<Level> parse_level(std::string_view s) {
  if (s == "error") return Level::Error;
  if (s == "warn") return Level::Warn;
  if (s == "info") return Level::Info;
  if (s == "debug") return Level::Debug;
  if (s == "trace") return Level::Trace;
  return std::nullopt;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

// A directive for "a::b" matches targets "a::b" and "a::b::c", not "a::bc".
bool target_matches(std::string_view prefix, std::string_view target) {
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

spdlog::logger& logger() {
  State& s = state();
  static std::once_flag once;
  std::call_once(once, [&] {
    s.logger = std::make_shared<spdlog::logger>("brelm", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    s.logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
    s.logger->set_level(spdlog::level::trace);
  });
  return *s.logger;
}

}  // namespace

bool set_filter(std::string_view text, FilterError* error) {
  std::vector<Directive> parsed;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view d = text.substr(start, comma - start);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (!d.empty()) {
      auto eq = d.find('=');
      std::optional<Level> lvl;
      std::string target;
      if (eq == std::string_view::npos) {
        lvl = parse_level(d);
        if (!lvl) {
          // A bare target means "everything from it".
          target = std::string(d);
          lvl = Level::Trace;
        }
      } else {
        target = std::string(d.substr(0, eq));
        lvl = parse_level(d.substr(eq + 1));
      }
      if (!lvl || (eq != std::string_view::npos && target.empty())) {
        if (error) error->directive = std::string(d);
        return false;
      }
      parsed.push_back({target, *lvl});
    }
    start = comma + 1;
  }
  bool has_default = false;
  for (auto& p : parsed) has_default |= p.target.empty();
  if (!has_default) parsed.insert(parsed.begin(), {"", Level::Error});
  std::unique_lock lock(state().mu);
  state().directives = std::move(parsed);
  return true;
}

void set_format(Format format) {
  std::unique_lock lock(state().mu);
  state().format = format;
}

bool enabled(Level level, std::string_view target) {
  State& s = state();
  std::shared_lock lock(s.mu);
  // The longest matching target wins; the default directive has the empty target.
  const Directive* best = nullptr;
  for (const auto& d : s.directives) {
    if (d.target.empty() || target_matches(d.target, target)) {
      if (!best || d.target.size() >= best->target.size()) best = &d;
    }
  }
  return best && level <= best->level;
}

std::string render(Format format, Level level, std::string_view target, std::string_view message,
                   std::initializer_list<Field> fields) {
  if (format == Format::Json) {
    nlohmann::ordered_json j;
    j["level"] = level_name(level);
    j["target"] = std::string(target);
    nlohmann::ordered_json f;
    f["message"] = std::string(message);
    for (const auto& fld : fields) f[std::string(fld.key)] = fld.value;
    j["fields"] = std::move(f);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  std::string out = std::string(level_name(level)) + " " + std::string(target) + ": " + std::string(message);
  for (const auto& fld : fields) {
    out += ' ';
    out += fld.key;
    out += '=';
    out += fld.value;
  }
  return out;
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  Format format;
  {
    std::shared_lock lock(state().mu);
    format = state().format;
  }
  logger().info("{}", render(format, level, target, message, fields));
}

}  // namespace platform::log
