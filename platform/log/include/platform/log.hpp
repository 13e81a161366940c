#pragma once
// Structured logging: level, target (the emitting module's path), message and named fields.
// Events are filtered by a directive string ("info", "warn,norla_state=debug,norla_network::peer=trace")
// and written as text or JSON lines to standard error.
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

struct Field {
  std::string_view key;
  std::string value;
  Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
  Field(std::string_view k, T v) : key(k), value(std::to_string(v)) {}
};

enum class Format { Text, Json };

struct FilterError {
  std::string directive;
  std::string message() const { return "invalid log filter directive: \"" + directive + "\""; }
};

// Replaces the filter; on a malformed directive the old filter stays and the error is returned.
[[nodiscard]] bool set_filter(std::string_view directives, FilterError* error = nullptr);
void set_format(Format format);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// Renders one event the way the writer would, without the timestamp; used by tests and by sinks.
std::string render(Format format, Level level, std::string_view target, std::string_view message,
                   std::initializer_list<Field> fields);

inline void error(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  if (enabled(Level::Error, target)) event(Level::Error, target, msg, f);
}
inline void warn(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  if (enabled(Level::Warn, target)) event(Level::Warn, target, msg, f);
}
inline void info(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  if (enabled(Level::Info, target)) event(Level::Info, target, msg, f);
}
inline void debug(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  if (enabled(Level::Debug, target)) event(Level::Debug, target, msg, f);
}
inline void trace(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {}) {
  if (enabled(Level::Trace, target)) event(Level::Trace, target, msg, f);
}

}  // namespace platform::log
