#include "platform/log.hpp"
#include "platform/thread_annotations.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace platform::log {

std::string detail::float_text(double d) {
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

struct detail::SpanData : std::enable_shared_from_this<SpanData> {
  struct Stored {
    std::string key;
    std::string value;
    Field::Kind kind;
    std::uint64_t bits;
  };
  Level level;
  std::string target;
  std::string name;
  std::shared_ptr<SpanData> parent;  // the span current where this one was made

  platform::Mutex mu;
  // The declared fields, then later records, in order; a declaration without a value is an Empty entry,
  // and a field recorded twice is there twice.
  std::vector<Stored> recorded GUARDED_BY(mu);
  // The formatter's text of recorded[0, text_upto), made under formatter generation text_generation.
  std::shared_ptr<const std::string> text GUARDED_BY(mu);
  std::size_t text_upto GUARDED_BY(mu) = 0;
  std::uint64_t text_generation GUARDED_BY(mu) = 0;

  ~SpanData();
};

namespace {

struct Directive {
  std::string target;  // empty: the default level
  Level level;
};

struct State {
  platform::SharedMutex mu;
  std::vector<Directive> directives GUARDED_BY(mu){{"", Level::Info}};
  std::string directives_text GUARDED_BY(mu) = "info";
  Format format GUARDED_BY(mu) = Format::Text;
  std::shared_ptr<spdlog::logger> logger;  // set once, under logger()'s once_flag
  std::shared_ptr<Subscriber> subscriber GUARDED_BY(mu);
  // The most verbose level any directive lets through: a cheaper first check than the directive scan.
  std::atomic<int> max_level{static_cast<int>(Level::Info)};
  int directives_max GUARDED_BY(mu) = static_cast<int>(Level::Info);
  int cap GUARDED_BY(mu) = static_cast<int>(Level::Trace);
  // Changes with the format or the subscriber, so that spans remake their stored field text.
  std::atomic<std::uint64_t> generation{1};
  std::atomic<bool> close_wanted{false};
};

// Never destroyed: spans and events may still come from threads that outlive static destruction.
State& state() {
  static State* s = new State;
  return *s;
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

namespace {

// Reads the directives of `text` and installs them. A malformed one refuses the whole text (the filter in
// effect stays) unless `skipped` is given: then it is left out and listed there, and the rest is installed.
bool install_directives(std::string_view text, FilterError* error, std::vector<FilterError>* skipped) {
  std::vector<Directive> parsed;
  std::string kept;  // the text of what is installed: `text` itself when nothing is skipped
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text.substr(start, comma - start);
    start = comma + 1;
    std::string_view d = piece;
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
        if (!skipped) {
          if (error) error->directive = std::string(d);
          return false;
        }
        skipped->push_back(FilterError{std::string(d)});
        continue;
      }
      parsed.push_back({target, *lvl});
    }
    if (!first) kept += ',';
    kept += piece;
    first = false;
  }
  bool has_default = false;
  for (auto& p : parsed) has_default |= p.target.empty();
  if (!has_default) parsed.insert(parsed.begin(), {"", Level::Error});
  int max_level = 0;
  for (const auto& p : parsed) max_level = std::max(max_level, static_cast<int>(p.level));
  platform::WriterLock lock(state().mu);
  state().directives = std::move(parsed);
  state().directives_text = std::move(kept);
  state().directives_max = max_level;
  state().max_level.store(std::min(max_level, state().cap), std::memory_order_relaxed);
  return true;
}

}  // namespace

bool set_filter(std::string_view text, FilterError* error) { return install_directives(text, error, nullptr); }

void set_filter_skipping_invalid(std::string_view text, std::vector<FilterError>& skipped) {
  (void)install_directives(text, nullptr, &skipped);
}

void set_level_cap(Level cap) {
  platform::WriterLock lock(state().mu);
  state().cap = static_cast<int>(cap);
  state().max_level.store(std::min(state().directives_max, state().cap), std::memory_order_relaxed);
}

std::string filter_text() {
  platform::SharedLock lock(state().mu);
  return state().directives_text;
}

Level filter_max_level() {
  platform::SharedLock lock(state().mu);
  return static_cast<Level>(state().directives_max);
}

void set_format(Format format) {
  platform::WriterLock lock(state().mu);
  state().format = format;
  state().generation.fetch_add(1, std::memory_order_relaxed);
}

void set_subscriber(std::shared_ptr<Subscriber> subscriber) {
  platform::WriterLock lock(state().mu);
  state().close_wanted.store(subscriber && subscriber->wants_span_close(), std::memory_order_relaxed);
  state().subscriber = std::move(subscriber);
  state().generation.fetch_add(1, std::memory_order_relaxed);
}

bool enabled(Level level, std::string_view target) {
  State& s = state();
  if (static_cast<int>(level) > s.max_level.load(std::memory_order_relaxed)) return false;
  platform::SharedLock lock(s.mu);
  // The longest matching target wins; the default directive has the empty target.
  const Directive* best = nullptr;
  for (const auto& d : s.directives) {
    if (d.target.empty() || target_matches(d.target, target)) {
      if (!best || d.target.size() >= best->target.size()) best = &d;
    }
  }
  return best && level <= best->level;
}

namespace {

// ---- the thread's entered spans ----

// A fixed array in thread storage: entering a span allocates nothing and registers no thread-exit
// destructor, so a thread that idles in a span until the process ends holds no heap memory through it
// (a leak check that cannot read such a thread would otherwise report it). Spans nest a few deep; a guard
// entered past the bound is not made current, and leaving it changes nothing.
struct EnteredStack {
  static constexpr std::size_t kDepth = 64;
  detail::SpanData* entries[kDepth];
  std::size_t depth;
};

EnteredStack& entered_stack() {
  thread_local EnteredStack stack{};
  return stack;
}

detail::SpanData* current_span() {
  const auto& st = entered_stack();
  return st.depth == 0 ? nullptr : st.entries[st.depth - 1];
}

// ---- built-in formatting ----

nlohmann::ordered_json json_value(const Field& f) {
  switch (f.kind) {
    case Field::Kind::Bool: return f.as_bool();
    case Field::Kind::Int: return f.as_int();
    case Field::Kind::UInt: return f.as_uint();
    case Field::Kind::Float: return f.as_float();
    case Field::Kind::Text:
    case Field::Kind::Empty: break;
  }
  return f.value;
}

std::string json_dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void builtin_span_fields(Format format, std::string& stored, const Field* fields, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Field& f = fields[i];
    if (format == Format::Json) {
      if (!stored.empty()) stored += ',';
      stored += json_dump(std::string(f.key));
      stored += ':';
      stored += json_dump(json_value(f));
    } else {
      if (!stored.empty()) stored += ' ';
      stored += f.key;
      stored += '=';
      stored += f.value;
    }
  }
}

// The spans of an event, root first, each with its stored text held for the event's duration.
struct SpanChain {
  static constexpr std::size_t kInline = 16;
  SpanContext inline_ctx[kInline];
  std::shared_ptr<const std::string> inline_text[kInline];
  std::vector<SpanContext> more_ctx;
  std::vector<std::shared_ptr<const std::string>> more_text;
  std::size_t count = 0;

  const SpanContext* data() const { return count <= kInline ? inline_ctx : more_ctx.data(); }
};

// The span's field text for the formatter of `generation`, made or extended as needed.
std::shared_ptr<const std::string> span_text(detail::SpanData& span, std::uint64_t generation,
                                             const Subscriber* subscriber, Format format) {
  platform::MutexLock lock(span.mu);
  const bool keep = generation != 0;
  if (keep && span.text && span.text_generation == generation && span.text_upto == span.recorded.size())
    return span.text;
  std::string text;
  std::size_t from = 0;
  if (keep && span.text && span.text_generation == generation) {
    text = *span.text;
    from = span.text_upto;
  }
  std::vector<Field> fields;
  fields.reserve(span.recorded.size() - from);
  for (std::size_t i = from; i < span.recorded.size(); ++i) {
    const auto& r = span.recorded[i];
    if (r.kind != Field::Kind::Empty) fields.emplace_back(r.key, r.value, r.kind, r.bits);
  }
  if (subscriber)
    subscriber->span_fields(text, fields.data(), fields.size());
  else
    builtin_span_fields(format, text, fields.data(), fields.size());
  auto made = std::make_shared<const std::string>(std::move(text));
  if (!keep) return made;
  span.text = made;
  span.text_upto = span.recorded.size();
  span.text_generation = generation;
  return span.text;
}

void collect_spans(SpanChain& chain, std::uint64_t generation, const Subscriber* subscriber, Format format) {
  std::size_t depth = 0;
  for (auto* p = current_span(); p; p = p->parent.get()) ++depth;
  chain.count = depth;
  if (depth == 0) return;
  if (depth > SpanChain::kInline) {
    chain.more_ctx.resize(depth);
    chain.more_text.resize(depth);
  }
  SpanContext* ctx = depth <= SpanChain::kInline ? chain.inline_ctx : chain.more_ctx.data();
  std::shared_ptr<const std::string>* texts = depth <= SpanChain::kInline ? chain.inline_text : chain.more_text.data();
  std::size_t i = depth;
  for (auto* p = current_span(); p; p = p->parent.get()) {
    --i;
    texts[i] = span_text(*p, generation, subscriber, format);
    ctx[i] = SpanContext{p->name, p->target, p->level, *texts[i]};
  }
}

std::string render_builtin(Format format, Level level, std::string_view target, std::string_view message,
                           std::initializer_list<Field> fields, const SpanContext* spans, std::size_t span_count) {
  if (format == Format::Json) {
    nlohmann::ordered_json j;
    j["level"] = level_name(level);
    j["target"] = std::string(target);
    nlohmann::ordered_json f;
    f["message"] = std::string(message);
    for (const auto& fld : fields) f[std::string(fld.key)] = json_value(fld);
    j["fields"] = std::move(f);
    std::string out = json_dump(j);
    if (span_count > 0) {
      out.pop_back();  // the closing brace
      out += ",\"spans\":[";
      for (std::size_t i = 0; i < span_count; ++i) {
        if (i) out += ',';
        out += "{\"name\":";
        out += json_dump(std::string(spans[i].name));
        if (!spans[i].fields.empty()) {
          out += ',';
          out += spans[i].fields;
        }
        out += '}';
      }
      out += "]}";
    }
    return out;
  }
  std::string out = level_name(level);
  out += ' ';
  for (std::size_t i = 0; i < span_count; ++i) {
    out += spans[i].name;
    if (!spans[i].fields.empty()) {
      out += '{';
      out += spans[i].fields;
      out += '}';
    }
    out += i + 1 == span_count ? ": " : ":";
  }
  out += target;
  out += ": ";
  out += message;
  for (const auto& fld : fields) {
    out += ' ';
    out += fld.key;
    out += '=';
    out += fld.value;
  }
  return out;
}

}  // namespace

std::string render(Format format, Level level, std::string_view target, std::string_view message,
                   std::initializer_list<Field> fields) {
  // Generation 0 is never current: the texts are made for this call and the spans' stored texts kept.
  SpanChain chain;
  collect_spans(chain, 0, nullptr, format);
  return render_builtin(format, level, target, message, fields, chain.data(), chain.count);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields,
           platform::source_location where) {
  State& s = state();
  Format format;
  std::shared_ptr<Subscriber> subscriber;
  std::uint64_t generation;
  {
    platform::SharedLock lock(s.mu);
    format = s.format;
    subscriber = s.subscriber;
    generation = s.generation.load(std::memory_order_relaxed);
  }
  SpanChain chain;
  collect_spans(chain, generation, subscriber.get(), format);
  if (subscriber) {
    subscriber->on_event(
        EventRecord{level, target, message, fields, chain.data(), chain.count, where.file_name(), where.line()});
    return;
  }
  logger().info("{}", render_builtin(format, level, target, message, fields, chain.data(), chain.count));
}

// ---- spans ----

detail::SpanData::~SpanData() {
  State& s = state();
  if (!s.close_wanted.load(std::memory_order_relaxed)) return;
  std::shared_ptr<Subscriber> subscriber;
  std::uint64_t generation;
  Format format;
  {
    platform::SharedLock lock(s.mu);
    subscriber = s.subscriber;
    generation = s.generation.load(std::memory_order_relaxed);
    format = s.format;
  }
  if (!subscriber || !subscriber->wants_span_close()) return;
  const auto text = span_text(*this, generation, subscriber.get(), format);
  subscriber->on_span_closed(SpanContext{name, target, level, *text});
}

Span::Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  auto d = std::make_shared<detail::SpanData>();
  d->level = level;
  d->target = std::string(target);
  d->name = std::string(name);
  if (auto* parent = current_span()) d->parent = parent->shared_from_this();
  {
    platform::MutexLock lock(d->mu);  // uncontended: the span is not yet shared
    d->recorded.reserve(fields.size());
    for (const auto& f : fields) d->recorded.push_back({std::string(f.key), f.value, f.kind, f.bits});
  }
  data_ = std::move(d);
}

Span Span::current() {
  Span s;
  if (auto* p = current_span()) s.data_ = p->shared_from_this();
  return s;
}

std::string_view Span::name() const { return data_ ? std::string_view(data_->name) : std::string_view(); }

SpanGuard Span::enter() const {
  if (!data_) return SpanGuard();
  return SpanGuard(data_);
}

void Span::record(std::initializer_list<Field> fields) const {
  if (!data_) return;
  platform::MutexLock lock(data_->mu);
  auto& rec = data_->recorded;
  for (const auto& f : fields) {
    if (f.kind == Field::Kind::Empty) continue;
    // Only names the span declared (every record repeats a declared name, so the declarations suffice).
    if (std::none_of(rec.begin(), rec.end(), [&](const detail::SpanData::Stored& r) { return r.key == f.key; }))
      continue;
    rec.push_back({std::string(f.key), f.value, f.kind, f.bits});
  }
}

SpanGuard::SpanGuard(std::shared_ptr<detail::SpanData> span) : span_(std::move(span)) {
  auto& st = entered_stack();
  if (span_ && st.depth < EnteredStack::kDepth) st.entries[st.depth++] = span_.get();
}

SpanGuard& SpanGuard::operator=(SpanGuard&& other) noexcept {
  if (this != &other) {
    leave();
    span_ = std::move(other.span_);
  }
  return *this;
}

void SpanGuard::leave() noexcept {
  if (!span_) return;
  auto& st = entered_stack();
  // Usually the top; a guard ended out of order takes out its own entry only.
  for (std::size_t i = st.depth; i-- > 0;) {
    if (st.entries[i] == span_.get()) {
      for (std::size_t j = i + 1; j < st.depth; ++j) st.entries[j - 1] = st.entries[j];
      --st.depth;
      break;
    }
  }
  span_.reset();
}

}  // namespace platform::log
