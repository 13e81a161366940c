#pragma once
// The node's own JSON log line and panic record: fixed members in a fixed order, bounded strings and a
// bound on the length of a line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norlad::components::tracing {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

inline constexpr std::size_t kStringBound = 4096;  // escaped bytes between the quotes
inline constexpr std::size_t kLineBound = 16384;   // a record this long or longer is shortened
inline constexpr std::string_view kTruncatedSuffix = "...[truncated]";

// A recorded value, by the type in which it was recorded.
struct Bytes {
  std::vector<std::uint8_t> data;
};
struct U128 {
  std::string decimal;  // 128-bit values are always written as strings
};
using FieldValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, Bytes, U128>;

struct LogField {
  std::string name;
  FieldValue value;
};

struct SpanRecord {
  std::string name;
  std::string fields_text;  // ready text, as made by append_span_fields
};

struct LogEvent {
  Level level = Level::Info;
  std::string target;
  std::vector<LogField> fields;  // recording order; the first `message` field is the message
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
};

// "2026-12-10T06:06:27.000000Z"
std::string format_timestamp(std::chrono::system_clock::time_point t);

// Appends a quoted, escaped string; with `bound`, at most that many escaped bytes followed by the
// truncation suffix when cut (never inside a UTF-8 sequence or an escape).
void append_json_string(std::string& out, std::string_view text, std::optional<std::size_t> bound = kStringBound);

// Appends the event record and its newline.
void format_event(std::string& out, const LogEvent& event, const std::vector<SpanRecord>& spans,
                  std::chrono::system_clock::time_point now);

// Appends a span's newly recorded fields to its stored text (a leading ',' unless it is empty).
void append_span_fields(std::string& stored, const std::vector<LogField>& fields);

struct PanicInfo {
  std::optional<std::string> message;  // none: the payload was not text
  std::optional<std::string> thread;   // none: an unnamed thread
  std::string stacktrace;
  std::string file;
  std::uint32_t line = 0;
};

// The panic record and its newline; at most 16383 bytes before the newline.
std::string format_panic_record(const PanicInfo& panic, std::chrono::system_clock::time_point now);

// How an uncaught exception is shown on standard error: the panic record, the application's readable
// report (for a crash reporter), or the runtime's plain panic lines.
enum class PanicForm : std::uint8_t { Json, Report, Default };

// Gives the process's terminate handler (platform/runtime/terminate.hpp) the node's form of the panic.
// Whatever the form, the panic also goes to the log before the process ends. The readable report carries
// `section` (the diagnostic metadata) between the thread line and the stack trace.
void install_panic_hook(PanicForm form, std::string section = {});

}  // namespace norlad::components::tracing
