/*
 * Connects the process's logging library to the node's line formats. NodeSubscriber receives each
 * event, renders it as JSON through format_event or as readable text through format_text_event,
 * and hands the finished line to a sink. Span fields arrive separately and are rendered once, in
 * the same format, so later events can insert them unchanged. Warnings and errors are also passed
 * to capture_warning.
 */
#include "norlad/components/tracing/subscriber.hpp"

#include <vector>

#include "norlad/components/tracing/component.hpp"
#include "norlad/components/tracing/format.hpp"

namespace norlad::components::tracing {

namespace {

namespace plog = platform::log;

Level node_level(plog::Level l) {
  switch (l) {
    case plog::Level::Error: return Level::Error;
    case plog::Level::Warn: return Level::Warn;
    case plog::Level::Info: return Level::Info;
    case plog::Level::Debug: return Level::Debug;
    case plog::Level::Trace: return Level::Trace;
  }
  return Level::Info;
}

// Converts by the kind the field was logged with, so numbers and booleans stay unquoted in JSON.
// Text and empty fields both fall through to the string value.
FieldValue node_value(const plog::Field& f) {
  switch (f.kind) {
    case plog::Field::Kind::Bool: return f.as_bool();
    case plog::Field::Kind::Int: return f.as_int();
    case plog::Field::Kind::UInt: return f.as_uint();
    case plog::Field::Kind::Float: return f.as_float();
    case plog::Field::Kind::Text:
    case plog::Field::Kind::Empty: break;
  }
  return f.value;
}

// Assigning to a string that is already there keeps its allocation, which is the point of the
// reused scratch event. Another type in the slot has to be replaced.
void set_text(FieldValue& v, std::string_view text) {
  if (auto* s = std::get_if<std::string>(&v))
    s->assign(text);
  else
    v.emplace<std::string>(text);
}

// Text avoids node_value, which would build a new string for each field.
void set_value(FieldValue& v, const plog::Field& f) {
  if (f.kind == plog::Field::Kind::Text || f.kind == plog::Field::Kind::Empty)
    set_text(v, f.value);
  else
    v = node_value(f);
}

// Level names as the text line pads them to five columns.
std::string_view padded_level(plog::Level l) {
  switch (l) {
    case plog::Level::Error: return "ERROR";
    case plog::Level::Warn: return " WARN";
    case plog::Level::Info: return " INFO";
    case plog::Level::Debug: return "DEBUG";
    case plog::Level::Trace: return "TRACE";
  }
  return " INFO";
}

std::string_view level_colour(plog::Level l) {
  switch (l) {
    case plog::Level::Error: return "\x1b[31m";
    case plog::Level::Warn: return "\x1b[33m";
    case plog::Level::Info: return "\x1b[32m";
    case plog::Level::Debug: return "\x1b[34m";
    case plog::Level::Trace: return "\x1b[35m";
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

// Writes key=value pairs, with the values as they come and no quotes. `leading_space` says whether
// text already stands before the first pair.
void text_fields(std::string& out, const plog::Field* fields, std::size_t count, bool colour, bool leading_space) {
  for (std::size_t i = 0; i < count; ++i) {
    if (leading_space || i > 0) out += ' ';
    if (colour) {
      out += kItalic;
      out += fields[i].key;
      out += kReset;
      out += kDim;
      out += '=';
      out += kReset;
    } else {
      out += fields[i].key;
      out += '=';
    }
    out += fields[i].value;
  }
}

// The members are set at construction and the per-event working data is thread-local. The sink is
// called on the thread that logged, with no lock taken here.
class NodeSubscriber final : public plog::Subscriber {
 public:
  NodeSubscriber(SubscriberOptions options, LineSink sink, std::shared_ptr<const platform::Clock> clock)
      : options_(options), sink_(std::move(sink)), clock_(std::move(clock)) {}

  // The text stored here must suit the formatter that on_event will choose: JSON members for one,
  // key=value pairs for the other. Both depend on the same format option.
  void span_fields(std::string& stored, const plog::Field* fields, std::size_t count) const override {
    if (options_.format == LogFormat::Json) {
      std::vector<LogField> converted;
      converted.reserve(count);
      for (std::size_t i = 0; i < count; ++i) converted.push_back({std::string(fields[i].key), node_value(fields[i])});
      append_span_fields(stored, converted);
    } else {
      text_fields(stored, fields, count, options_.colour, !stored.empty());
    }
  }

  void on_event(const plog::EventRecord& e) override {
    // Read once, so the line and the captured warning carry the same time.
    const std::chrono::system_clock::time_point now = clock_->wall_now();
    std::string line;
    if (options_.format == LogFormat::Json) {
      // Reused per thread: after the first events the copies below allocate nothing. An event logged while
      // one is being formatted on this thread takes fresh ones.
      struct Scratch {
        LogEvent event;
        std::vector<SpanRecord> spans;
        bool busy = false;
      };
      thread_local Scratch reused;
      Scratch fresh;
      Scratch& scratch = reused.busy ? fresh : reused;
      scratch.busy = true;
      LogEvent& event = scratch.event;
      std::vector<SpanRecord>& spans = scratch.spans;
      event.level = node_level(e.level);
      event.target.assign(e.target);
      // Slot 0 is for the message, and format_event takes the first field of that name. A field
      // the caller named "message" therefore comes second and is written as "field.message".
      event.fields.resize(e.fields.size() + 1);
      event.fields[0].name.assign("message");
      set_text(event.fields[0].value, e.message);
      std::size_t i = 1;
      for (const auto& f : e.fields) {
        event.fields[i].name.assign(f.key);
        set_value(event.fields[i].value, f);
        ++i;
      }
      // The scratch event still holds the last event's source position, so a missing file or line
      // must be cleared explicitly.
      if (e.file) {
        event.file.emplace(e.file);
      } else {
        event.file.reset();
      }
      if (e.line != 0) {
        event.line = e.line;
      } else {
        event.line.reset();
      }
      spans.resize(e.span_count);
      for (std::size_t k = 0; k < e.span_count; ++k) {
        spans[k].name.assign(e.spans[k].name);
        spans[k].fields_text.assign(e.spans[k].fields);
      }
      format_event(line, event, spans, now);
      scratch.busy = false;
    } else {
      format_text_event(line, e, options_.colour, now);
    }
    // Only the bare message is captured, without fields or spans.
    if (e.level == plog::Level::Warn || e.level == plog::Level::Error) capture_warning(e.level, e.message, now);
    sink_(std::move(line));
  }

 private:
  SubscriberOptions options_;
  LineSink sink_;
  std::shared_ptr<const platform::Clock> clock_;
};

}  // namespace

// After the timestamp a line reads like " INFO sync{height=5}: net: connected peer=3". Colour only
// adds escape sequences around these parts; the characters between them stay the same.
void format_text_event(std::string& out, const plog::EventRecord& e, bool colour, std::chrono::system_clock::time_point now) {
  if (colour) out += kDim;
  out += format_timestamp(now);
  if (colour) out += kReset;
  out += ' ';
  if (colour) out += level_colour(e.level);
  out += padded_level(e.level);
  if (colour) out += kReset;
  out += ' ';
  for (std::size_t i = 0; i < e.span_count; ++i) {
    if (colour) out += kBold;
    out += e.spans[i].name;
    if (!e.spans[i].fields.empty()) {
      out += '{';
      // Bold is switched off around the stored fields, which bring their own styles and resets,
      // and on again for the closing brace.
      if (colour) out += kReset;
      out += e.spans[i].fields;
      if (colour) out += kBold;
      out += '}';
    }
    if (colour) out += kReset;
    // Spans are joined by a bare colon and only the last is followed by a space: spans a and b
    // give "a:b: ".
    out += i + 1 == e.span_count ? ": " : ":";
  }
  if (colour) out += kDim;
  out += e.target;
  out += ':';
  if (colour) out += kReset;
  out += ' ';
  out += e.message;
  text_fields(out, e.fields.begin(), e.fields.size(), colour, true);
  out += '\n';
}

std::shared_ptr<plog::Subscriber> make_subscriber(SubscriberOptions options, LineSink sink,
                                                 std::shared_ptr<const platform::Clock> clock) {
  return std::make_shared<NodeSubscriber>(options, std::move(sink), std::move(clock));
}

}  // namespace norlad::components::tracing
