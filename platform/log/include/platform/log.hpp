#pragma once
// Structured logging: level, target (the emitting module's path), message and named fields.
// Events are filtered by a directive string ("info", "warn,norla_state=debug,norla_network::peer=trace")
// and written as text or JSON lines to standard error, or handed to an installed subscriber.
//
// Spans: an event is recorded inside the spans entered on its thread. A span has a level, a target, a name and
// fields; its parent is the span that was current where it was created. Entering gives a guard that keeps the
// span current on this thread until it ends. Work that moves to another thread carries `Span::current()` along
// and enters it there.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include "platform/source_location.hpp"
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

namespace detail {
std::string float_text(double d);  // the shortest decimal that reads back to `d`
}

struct Field {
  // The type the value was given in; formatters that keep types (JSON) use it.
  enum class Kind : std::uint8_t { Text, Bool, Int, UInt, Float, Empty };
  std::string_view key;
  std::string value;  // display text
  Kind kind = Kind::Text;
  std::uint64_t bits = 0;  // Bool, Int, UInt: the integer (two's complement); Float: the double's bits

  Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
  Field(std::string_view k, T v) : key(k) {
    if constexpr (std::is_same_v<T, bool>) {
      value = v ? "true" : "false";
      kind = Kind::Bool;
      bits = v ? 1 : 0;
    } else if constexpr (std::is_floating_point_v<T>) {
      const double d = static_cast<double>(v);
      value = detail::float_text(d);
      kind = Kind::Float;
      static_assert(sizeof(double) == sizeof(std::uint64_t));
      __builtin_memcpy(&bits, &d, sizeof d);
    } else if constexpr (std::is_signed_v<T>) {
      value = std::to_string(v);
      kind = Kind::Int;
      bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    } else {
      value = std::to_string(v);
      kind = Kind::UInt;
      bits = static_cast<std::uint64_t>(v);
    }
  }
  // A field with its kind given, as stored by a span.
  Field(std::string_view k, std::string v, Kind kd, std::uint64_t b) : key(k), value(std::move(v)), kind(kd), bits(b) {}

  // A span field declared without a value, recorded later with Span::record.
  static Field empty(std::string_view k) { return Field(k, std::string(), Kind::Empty, 0); }

  bool as_bool() const { return bits != 0; }
  std::int64_t as_int() const { return static_cast<std::int64_t>(bits); }
  std::uint64_t as_uint() const { return bits; }
  double as_float() const {
    double d;
    __builtin_memcpy(&d, &bits, sizeof d);
    return d;
  }
};

enum class Format { Text, Json };

struct FilterError {
  std::string directive;
  std::string message() const { return "invalid log filter directive: \"" + directive + "\""; }
};

// Replaces the filter; on a malformed directive the old filter stays and the error is returned.
[[nodiscard]] bool set_filter(std::string_view directives, FilterError* error = nullptr);
// As set_filter, but each malformed directive is left out and added to `skipped`, and the rest is installed.
void set_filter_skipping_invalid(std::string_view directives, std::vector<FilterError>& skipped);
// The directive text of the filter in effect, as last set ("info" before any).
std::string filter_text();
void set_format(Format format);
// The most verbose level that can exist in this program: events and spans above it are never enabled,
// whatever the filter says. Trace (no cap) until set.
void set_level_cap(Level cap);
// The most verbose level the current filter's directives ask for, cap or not.
Level filter_max_level();

bool enabled(Level level, std::string_view target);
// `where` is the call site, kept for formatters that name the source file and line.
void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
           platform::source_location where = platform::source_location::current());

// Renders one event the way the built-in writer would, inside this thread's current spans, without the
// timestamp; used by tests and by sinks.
std::string render(Format format, Level level, std::string_view target, std::string_view message,
                   std::initializer_list<Field> fields);

// ---- spans ----

namespace detail {
struct SpanData;
}

// Keeps a span current on the thread that entered it; ending the guard leaves the span.
class [[nodiscard]] SpanGuard {
 public:
  SpanGuard() = default;
  SpanGuard(SpanGuard&& other) noexcept = default;
  SpanGuard& operator=(SpanGuard&& other) noexcept;
  SpanGuard(const SpanGuard&) = delete;
  SpanGuard& operator=(const SpanGuard&) = delete;
  ~SpanGuard() { leave(); }
  // Leaves the span now (also out of order: only this guard's entry is taken off the thread's stack).
  void leave() noexcept;

 private:
  friend class Span;
  explicit SpanGuard(std::shared_ptr<detail::SpanData> span);
  std::shared_ptr<detail::SpanData> span_;  // null when empty
};

class Span {
 public:
  // A disabled span: entering it and recording on it do nothing.
  Span() = default;
  // Enabled only when the filter lets `level` through for `target`; a disabled span costs no allocation.
  Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields = {});

  // The innermost span entered on this thread (disabled when none): a handle to carry to another thread.
  static Span current();

  bool is_enabled() const { return data_ != nullptr; }
  // The name, empty for a disabled span.
  std::string_view name() const;
  SpanGuard enter() const;
  // Records values of fields the span declared (an empty declaration or an earlier value); other names are
  // ignored. Formatters append them after the fields already recorded.
  void record(std::initializer_list<Field> fields) const;

  friend bool operator==(const Span& a, const Span& b) { return a.data_ == b.data_; }

 private:
  std::shared_ptr<detail::SpanData> data_;
};

inline Span info_span(std::string_view target, std::string_view name, std::initializer_list<Field> fields = {}) {
  return Span(Level::Info, target, name, fields);
}

// `f` wrapped so that it runs inside the span current here, wherever it is called.
template <class F>
auto in_current_span(F f) {
  return [span = Span::current(), f = std::move(f)](auto&&... args) mutable -> decltype(auto) {
    const SpanGuard entered = span.enter();
    return f(std::forward<decltype(args)>(args)...);
  };
}

// ---- subscriber ----

// One span of an event's context as the subscriber sees it; `fields` is the text the subscriber's own
// span_fields made from the span's recorded fields.
struct SpanContext {
  std::string_view name;
  std::string_view target;
  Level level;
  std::string_view fields;
};

struct EventRecord {
  Level level;
  std::string_view target;
  std::string_view message;
  std::initializer_list<Field> fields;
  const SpanContext* spans;  // from the root to the innermost span
  std::size_t span_count;
  const char* file = nullptr;  // the emitting source file; none when unknown
  std::uint32_t line = 0;      // its line; 0 when unknown
};

// Receives every event that passes the filter, in place of the built-in writer. Called on the emitting
// thread, from many threads at once.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Appends a span's newly recorded fields to the text stored with the span.
  virtual void span_fields(std::string& stored, const Field* fields, std::size_t count) const = 0;
  virtual void on_event(const EventRecord& event) = 0;
  // When true, on_span_closed hears of every enabled span as its last handle goes, with its final fields.
  virtual bool wants_span_close() const { return false; }
  virtual void on_span_closed(const SpanContext& /*span*/) {}
};

// Installs the process-wide subscriber; none puts the built-in writer back.
void set_subscriber(std::shared_ptr<Subscriber> subscriber);

inline void error(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {},
                 platform::source_location where = platform::source_location::current()) {
  if (enabled(Level::Error, target)) event(Level::Error, target, msg, f, where);
}
inline void warn(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {},
                platform::source_location where = platform::source_location::current()) {
  if (enabled(Level::Warn, target)) event(Level::Warn, target, msg, f, where);
}
inline void info(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {},
                platform::source_location where = platform::source_location::current()) {
  if (enabled(Level::Info, target)) event(Level::Info, target, msg, f, where);
}
inline void debug(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {},
                 platform::source_location where = platform::source_location::current()) {
  if (enabled(Level::Debug, target)) event(Level::Debug, target, msg, f, where);
}
inline void trace(std::string_view target, std::string_view msg, std::initializer_list<Field> f = {},
                 platform::source_location where = platform::source_location::current()) {
  if (enabled(Level::Trace, target)) event(Level::Trace, target, msg, f, where);
}

}  // namespace platform::log
