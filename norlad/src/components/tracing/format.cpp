/*
 * Turns log events and panics into single-line JSON records, and chooses the text printed on a
 * panic. format_event and format_panic_record both start with append_head, which leaves the object
 * open for their own members. Text goes through append_json_string and typed values through
 * append_value. Span fields are rendered earlier by append_span_fields and pasted into each event
 * as finished JSON. Records are measured against kLineBound, and the formatting buffers are kept
 * per thread.
 */
#include "norlad/components/tracing/format.hpp"
#include "platform/hex.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "platform/panic.hpp"
#include "platform/runtime/terminate.hpp"

namespace norlad::components::tracing {

namespace {

// Beyond this, a reader that holds numbers as doubles loses integers: 9007199254740993 would read
// back as 9007199254740992. Larger magnitudes are therefore written as strings.
constexpr std::uint64_t kMaxExact = 9007199254740992ull;  // 2^53

std::string_view level_name(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// Differs from level_name in two places: Trace is folded into DEBUG, and Warn is spelled WARNING.
std::string_view severity_name(Level l) {
  switch (l) {
    case Level::Trace:
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARNING";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void escape_byte(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += platform::hex_encode(std::span<const unsigned char>(&c, 1));
      } else {
        out += static_cast<char>(c);
      }
  }
}

// The number of bytes escape_byte will add for `c`. append_json_string subtracts it from its
// budget before writing.
std::size_t escape_cost(unsigned char c) {
  if (c == '"' || c == '\\' || c == '\t' || c == '\n' || c == '\r') return 2;
  return c < 0x20 ? 6 : 1;
}

// The shortest decimal that reads back to `d`, without exponent.
std::string plain_float(double d) {
  // Fixed notation can be long: the largest double has 309 digits and 5e-324 takes 326 characters.
  // Both fit, and to_chars adds no terminator, so the string is built from the end pointer.
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

// Fields with these names would collide with members of the record itself, so format_event writes
// a field "target" as "field.target".
bool reserved_event_key(std::string_view n) {
  for (std::string_view r : {"level", "severity", "trace_id", "timestamp", "message", "spans", "target", "span_id",
                             "code.file.path", "code.line.number"})
    if (n == r) return true;
  return false;
}

// Appends exactly one JSON value, so the caller supplies the key, colon and commas.
void append_value(std::string& out, const FieldValue& v) {
  struct W {
    std::string& out;
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const {
      // The negation is done in unsigned arithmetic because the lowest 64-bit value has no
      // positive signed counterpart; here it gives 9223372036854775808.
      const std::uint64_t mag = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
      if (mag <= kMaxExact) {
        out += std::to_string(i);
      } else {
        out += '"';
        out += std::to_string(i);
        out += '"';
      }
    }
    void operator()(std::uint64_t u) const {
      if (u <= kMaxExact) {
        out += std::to_string(u);
      } else {
        out += '"';
        out += std::to_string(u);
        out += '"';
      }
    }
    void operator()(double d) const {
      // JSON has no literal for NaN or the infinities, so they become strings.
      if (std::isnan(d)) {
        out += "\"NaN\"";
      } else if (std::isinf(d)) {
        out += d < 0 ? "\"-inf\"" : "\"inf\"";
      } else {
        out += plain_float(d);
      }
    }
    void operator()(const std::string& s) const { append_json_string(out, s); }
    void operator()(const Bytes& b) const {
      const std::string digits = platform::hex_encode(b.data);
      std::string text = "[";
      for (std::size_t i = 0; i < b.data.size(); ++i) {
        if (i) text += ' ';
        // The hex text has two digits per byte, so byte i starts at 2 * i. The bytes 1 and 2 come
        // out as "[01 02]".
        text.append(digits, 2 * i, 2);
      }
      text += ']';
      append_json_string(out, text);
    }
    void operator()(const U128& u) const { append_json_string(out, u.decimal); }
  };
  std::visit(W{out}, v);
}

// Gives the unescaped text of a message. Other types are rendered by append_value and lose their
// outer quotes, because append_head quotes and escapes the result itself.
std::string message_text(const FieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  std::string tmp;
  append_value(tmp, v);
  if (tmp.size() >= 2 && tmp.front() == '"') return tmp.substr(1, tmp.size() - 2);
  return tmp;
}

// The severity is a separate argument so that a panic can carry the level ERROR with the severity
// CRITICAL. The closing brace is left to the caller.
void append_head(std::string& out, Level level, std::string_view severity, std::string_view message,
                 std::string_view target, std::chrono::system_clock::time_point now) {
  out += "{\"timestamp\":\"";
  out += format_timestamp(now);
  out += "\",\"level\":\"";
  out += level_name(level);
  out += "\",\"severity\":\"";
  out += severity;
  out += "\",\"message\":";
  append_json_string(out, message);
  out += ",\"target\":";
  append_json_string(out, target);
}

}  // namespace

std::string format_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  std::int64_t secs = us / 1'000'000;
  std::int64_t frac = us % 1'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow. For -1 microsecond, secs
  // is 0 and frac is -1; they become -1 and 999999, which is 23:59:59.999999 of the day before.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  // The date and time of day change once a second; keep the last one per thread.
  thread_local std::int64_t cached_secs = INT64_MIN;
  thread_local char cached[64];
  if (secs != cached_secs) {
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    std::snprintf(cached, sizeof cached, "%04d-%02d-%02dT%02d:%02d:%02d.", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_secs = secs;
  }
  std::string out(cached);
  char digits[7];
  // Filled from the right so that leading zeros stay: a fraction of 42 gives "000042".
  for (int k = 5; k >= 0; --k) {
    digits[k] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  digits[6] = 'Z';
  out.append(digits, 7);
  return out;
}

// `bound` limits the escaped bytes between the quotes; the quotes and the truncation suffix come
// on top of it. Without a bound the text is written in full.
void append_json_string(std::string& out, std::string_view text, std::optional<std::size_t> bound) {
  out += '"';
  std::size_t budget = bound.value_or(SIZE_MAX);
  bool cut = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // A run of bytes copied as they are.
    std::size_t j = i;
    // Reading one byte past the budget is enough to detect an overrun: with a budget of 3 and ten
    // plain bytes left, the scan stops after 4. Testing the budget first also keeps the sum from
    // overflowing when there is no bound.
    const std::size_t limit = budget >= n - i ? n : i + budget + 1;  // no need to look past the bound
    while (j < limit) {
      const auto c = static_cast<unsigned char>(text[j]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++j;
    }
    if (j > i) {
      // Stepping back over UTF-8 continuation bytes finds the start of the character. With two
      // ASCII letters, a three-byte character and a budget of 3, the cut falls inside that
      // character, so only the two letters are kept.
      if (j - i > budget) {
        // Cut before the first character that does not fit whole.
        std::size_t p = i + budget;
        while (p > i && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
        out.append(text.data() + i, p - i);
        cut = true;
        break;
      }
      out.append(text.data() + i, j - i);
      budget -= j - i;
      i = j;
      if (i == n) break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t cost = escape_cost(c);
    if (cost > budget) {
      cut = true;
      break;
    }
    budget -= cost;
    escape_byte(out, c);
    ++i;
  }
  if (cut) out += kTruncatedSuffix;
  out += '"';
}

// `stored` holds JSON members without braces and can be extended by further calls, hence the comma
// only when it is not empty. A field called "name" is renamed because format_event writes the
// span's own name under that key.
void append_span_fields(std::string& stored, const std::vector<LogField>& fields) {
  for (const auto& f : fields) {
    if (f.name.rfind("log.", 0) == 0) continue;
    if (!stored.empty()) stored += ',';
    append_json_string(stored, f.name == "name" ? "field.name" : f.name, std::nullopt);
    stored += ':';
    append_value(stored, f.value);
  }
}

void format_event(std::string& out, const LogEvent& event, const std::vector<SpanRecord>& spans,
                  std::chrono::system_clock::time_point now) {
  thread_local std::string buffer;
  thread_local bool in_use = false;
  std::string temporary;
  // If formatting is entered again on the same thread, the inner call gets its own string instead
  // of clearing the one in progress. Only the outermost call releases the buffer.
  std::string& buf = in_use ? temporary : buffer;
  const bool owner = !in_use;
  in_use = true;
  buf.clear();

  std::string message;
  bool have_message = false;
  // Only the first "message" field becomes the record's message. A second one is treated as an
  // ordinary field below and appears as "field.message".
  for (const auto& f : event.fields)
    if (f.name == "message") {
      message = message_text(f.value);
      have_message = true;
      break;
    }
  append_head(buf, event.level, severity_name(event.level), message, event.target, now);
  bool message_skipped = false;
  for (const auto& f : event.fields) {
    if (f.name.rfind("log.", 0) == 0) continue;
    if (f.name == "message" && have_message && !message_skipped) {
      message_skipped = true;
      continue;
    }
    buf += ',';
    append_json_string(buf, reserved_event_key(f.name) ? "field." + f.name : f.name, std::nullopt);
    buf += ':';
    append_value(buf, f.value);
  }
  if (!spans.empty()) {
    buf += ",\"spans\":[";
    for (std::size_t i = 0; i < spans.size(); ++i) {
      if (i) buf += ',';
      buf += "{\"name\":";
      append_json_string(buf, spans[i].name);
      if (!spans[i].fields_text.empty()) {
        buf += ',';
        // Already escaped by append_span_fields, so it is copied as it is; escaping it again would
        // turn the members into text.
        buf += spans[i].fields_text;
      }
      buf += '}';
    }
    buf += ']';
  }
  if (event.file) {
    buf += ",\"code.file.path\":";
    append_json_string(buf, *event.file);
  }
  if (event.line) {
    buf += ",\"code.line.number\":";
    buf += std::to_string(*event.line);
  }
  buf += '}';
  // Cutting the line at the bound would leave broken JSON. The record is rebuilt from its head
  // instead, and the fields, spans and source position give way to a truncated mark.
  if (buf.size() >= kLineBound) {
    buf.clear();
    append_head(buf, event.level, severity_name(event.level), message, event.target, now);
    buf += ",\"truncated\":true}";
  }
  // The finished line is appended, so `out` may already hold earlier lines.
  out += buf;
  out += '\n';
  if (owner) in_use = false;
}

std::string format_panic_record(const PanicInfo& panic, std::chrono::system_clock::time_point now) {
  const std::string message = panic.message.value_or("panic with a non-string payload");
  std::string out;
  append_head(out, Level::Error, "CRITICAL", message, "panic", now);
  out += ",\"thread\":";
  append_json_string(out, panic.thread.value_or("unnamed"));
  out += ",\"exception.type\":\"panic\",\"exception.message\":";
  append_json_string(out, message);
  // Built ahead of the stack trace because its length must be known before the trace can be given
  // the remaining room.
  std::string tail = ",\"code.file.path\":";
  append_json_string(tail, panic.file);
  tail += ",\"code.line.number\":";
  tail += std::to_string(panic.line);
  const std::size_t fixed = out.size() + 25 + tail.size() + 16;
  // The comparison comes first because these sizes are unsigned, and a plain subtraction would
  // wrap to a huge room. With no room the trace shrinks to an empty text plus the suffix.
  const std::size_t room = fixed >= kLineBound - 1 ? 0 : kLineBound - 1 - fixed;
  out += ",\"exception.stacktrace\":";
  append_json_string(out, panic.stacktrace, room);
  out += tail;
  out += "}\n";
  return out;
}

namespace {

PanicInfo info_of(const platform::runtime::PanicReport& report) {
  PanicInfo info;
  info.message = report.message;
  info.thread = report.thread;
  info.stacktrace = report.stacktrace;
  info.file = report.file;
  info.line = report.line;
  return info;
}

// The application's readable report, for a crash reporter that reads standard error.
std::string panic_report_text(const platform::runtime::PanicReport& report, const std::string& section) {
  std::string text = "The application panicked (crashed).\nMessage:  " + platform::runtime::panic_message(report) +
                     "\nThread: " + report.thread.value_or("unnamed") + "\n\n";
  if (!section.empty()) text += section + "\n\n";
  return text + report.stacktrace;
}

}  // namespace

// The handler built here runs later, when a panic happens, so the report form keeps its own copy
// of `section`. The other two forms do not use it.
void install_panic_hook(PanicForm form, std::string section) {
  // The panic record is written on standard error only; it never goes through the log subscriber.
  constexpr auto kNotLogged = platform::runtime::PanicLog::NotWritten;
  switch (form) {
    case PanicForm::Json:
      platform::runtime::install_terminate_handler(
          [](const platform::runtime::PanicReport& report) {
            // The clock is read when the panic is reported, not when the hook is installed.
            return format_panic_record(info_of(report), std::chrono::system_clock::now());
          },
          kNotLogged);
      return;
    case PanicForm::Report:
      platform::runtime::install_terminate_handler(
          [section = std::move(section)](const platform::runtime::PanicReport& report) {
            return panic_report_text(report, section);
          },
          kNotLogged);
      return;
    case PanicForm::Default:
      platform::runtime::install_terminate_handler(platform::runtime::default_panic_text, kNotLogged);
      return;
  }
}

}  // namespace norlad::components::tracing
