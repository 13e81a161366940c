/*
 * Keeps metric series in one registry and writes them out as Prometheus text. A name and its
 * labels become a normalised key, which leads through a two-level map (family, then label set) to
 * a heap-allocated cell, and a handle wraps a pointer into that cell. Updates through a handle
 * touch only the cell's atomics, without the registry lock. Lookups and rendering take the lock
 * shared; registering, describing and moving a gauge amount take it exclusively. Families and
 * series are never erased, which is why a cell pointer may be used after the lock is released.
 */
#include "platform/metrics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::metrics {

struct HistogramCell {
  // One slot more than there are bounds, so the index a scan ends on when no bound fits, b.size(),
  // is still valid.
  explicit HistogramCell(const std::vector<double>& b)
      : bounds(b), counts(std::make_unique<std::atomic<std::uint64_t>[]>(b.size() + 1)) {}
  const std::vector<double>& bounds;  // the family's, which outlives every series
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts;  // per bucket, not cumulative; the last is "+Inf"
  std::atomic<double> sum{0.0};
};

// Counts the value in the first bucket whose bound is not below it. With bounds {0.25, 1, 10},
// 0.25 goes to index 0, 0.5 to index 1 and 20 to index 3, the overflow slot. Exactly one slot
// changes per call; the running totals are worked out on reading.
void Histogram::record(double v) const noexcept {
  if (cell_ == nullptr) return;
  // Few bounds and a branch-predictable walk: a linear scan beats a binary search here.
  const std::vector<double>& b = cell_->bounds;
  std::size_t i = 0;
  while (i < b.size() && !(v <= b[i])) ++i;  // NaN lands in "+Inf"
  cell_->counts[i].fetch_add(1, std::memory_order_relaxed);
  // A separate atomic step from the count, so a concurrent reader may see one without the other.
  // Adding NaN leaves the sum NaN from then on.
  cell_->sum.fetch_add(v, std::memory_order_relaxed);
}

namespace {

enum class Kind : std::uint8_t { Counter, Gauge, Histogram };

using LabelSet = std::vector<std::pair<std::string, std::string>>;

// Both kinds share one cell type so a family map needs no variant; only the member of its kind is used.
struct Cell {
  std::atomic<std::uint64_t> count{0};
  std::atomic<double> level{0.0};
  std::unique_ptr<HistogramCell> hist;
};

// All series of one exposed name. Kind, bounds and "le" texts are set when the family is created
// and shared by its series; "le" has one entry more than the bounds.
struct Family {
  Kind kind;
  std::map<LabelSet, std::unique_ptr<Cell>> series;
  std::unique_ptr<std::vector<double>> bounds;  // histograms only; stable address for the cells
  std::vector<std::string> le;                   // the bounds as written in "le", then "+Inf"
};

// The lock guards the shape of the maps and the help texts, not the numbers in the cells, which
// are atomics.
struct Registry {
  platform::SharedMutex lock;
  std::map<std::string, Family, std::less<>> families GUARDED_BY(lock);
  std::map<std::string, std::string, std::less<>> help GUARDED_BY(lock);  // by exposition name
};

// Never destroyed: handles held by other statics stay valid through process exit.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

bool name_char(char c, bool allow_colon) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (allow_colon && c == ':');
}

// Replaces byte by byte, so a multi-byte character becomes several underscores. With colons
// allowed, "a-b:c d" gives "a_b:c_d"; "9lives" gives "_9lives", the extra character the reserve
// allows for.
std::string exposition_identifier(std::string_view name, bool allow_colon) {
  std::string out;
  out.reserve(name.size() + 1);
  if (!name.empty() && name.front() >= '0' && name.front() <= '9') out.push_back('_');
  for (char c : name) out.push_back(name_char(c, allow_colon) ? c : '_');
  return out;
}

LabelSet label_set(std::initializer_list<Label> labels) {
  LabelSet set;
  set.reserve(labels.size());
  for (const Label& l : labels) {
    if (l.name.empty()) panic("metric label name must not be empty");
    std::string name = exposition_identifier(l.name, false);
    bool replaced = false;
    for (auto& [n, v] : set) {
      // Compared after sanitising, so "a.b" and "a_b" count as the same label and the later value
      // wins.
      if (n == name) {
        v = std::string(l.value);
        replaced = true;
      }
    }
    if (!replaced) set.emplace_back(std::move(name), std::string(l.value));
  }
  // The vector is a map key compared element by element, so callers' differing label orders must
  // be brought to one order here. Names are unique by now, so values never decide it.
  std::sort(set.begin(), set.end());
  return set;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Counter: return "counter";
    case Kind::Gauge: return "gauge";
    case Kind::Histogram: return "histogram";
  }
  return "?";
}

void append_escaped(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
}

// Double quotes stay as they are, since help text is not written inside quotes as label values
// are.
void append_escaped_help(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
}

void append_double(std::string& out, double v) {
  // NaN and infinities are handled first because to_chars would spell them "nan" and "inf", not
  // the forms used here.
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);  // shortest form that reads back exactly
    out.append(buf, res.ptr);
  }
}

// An empty span passes and gives a histogram with just the "+Inf" bucket.
void check_bounds(std::span<const double> bounds) {
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (!std::isfinite(bounds[i])) panic("histogram bucket bounds must be finite");
    if (i != 0 && !(bounds[i - 1] < bounds[i])) panic("histogram bucket bounds must be strictly increasing");
  }
}

// Returns the cell for a series, creating it if needed, and never null. A series that exists is
// found under the shared lock; a miss or a kind mismatch falls through to the exclusive part,
// which registers or panics. Name and label checks run before either lock is taken.
Cell* find_or_register(std::string_view name, std::initializer_list<Label> labels, Kind kind,
                       std::span<const double> bounds = {}) {
  if (name.empty()) panic("metric name must not be empty");
  const std::string key = prometheus_name(name);
  LabelSet set = label_set(labels);
  Registry& r = registry();
  {
    platform::SharedLock read(r.lock);
    auto f = r.families.find(key);
    if (f != r.families.end() && f->second.kind == kind) {
      auto s = f->second.series.find(set);
      if (s != f->second.series.end()) return s->second.get();
    }
  }
  platform::WriterLock write(r.lock);
  // Searched again because another thread may have registered the family between the release of
  // the shared lock and this point.
  auto f = r.families.find(key);
  if (f == r.families.end()) {
    if (kind == Kind::Histogram) check_bounds(bounds);  // before anything is registered
    f = r.families.try_emplace(key, Family{kind, {}, nullptr, {}}).first;
    if (kind == Kind::Histogram) {
      f->second.bounds = std::make_unique<std::vector<double>>(bounds.begin(), bounds.end());
      for (double b : bounds) {
        std::string t;
        append_double(t, b);
        f->second.le.push_back(std::move(t));
      }
      f->second.le.emplace_back("+Inf");
    }
  } else if (f->second.kind != kind) {
    // Raised before the series map is touched, so a refused request leaves no empty series behind.
    panic("metric " + key + " is already registered as a " + kind_name(f->second.kind));
  }
  auto& slot = f->second.series[std::move(set)];
  if (!slot) {
    auto cell = std::make_unique<Cell>();
    // Uses the family's stored bounds, not the argument, so a later series with other bounds still
    // matches the "le" texts.
    if (kind == Kind::Histogram) cell->hist = std::make_unique<HistogramCell>(*f->second.bounds);
    slot = std::move(cell);
  }
  return slot.get();
}

// Null covers an unknown name, a name of another kind and an unregistered label set alike. An
// empty label name still panics, through label_set.
const Cell* find_only(std::string_view name, std::initializer_list<Label> labels, Kind kind) {
  const std::string key = prometheus_name(name);
  const LabelSet set = label_set(labels);
  Registry& r = registry();
  platform::SharedLock read(r.lock);
  auto f = r.families.find(key);
  if (f == r.families.end() || f->second.kind != kind) return nullptr;
  auto s = f->second.series.find(set);
  return s == f->second.series.end() ? nullptr : s->second.get();
}


void append_labels(std::string& out, const LabelSet& labels, std::string_view le = {}) {
  // A series without labels is written bare, as in "test_expo_plain 1e+21", not with empty braces.
  if (labels.empty() && le.empty()) return;
  out += '{';
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i != 0) out += ',';
    out += labels[i].first;
    out += "=\"";
    append_escaped(out, labels[i].second);
    out += '"';
  }
  if (!le.empty()) {
    if (!labels.empty()) out += ',';
    out += "le=\"";
    out += le;
    out += '"';
  }
  out += '}';
}

// Turns per-bucket counts into running totals: counts {1, 1, 0, 1} give buckets {1, 2, 2} and
// count 3. Recording may go on meanwhile, so the sum can differ slightly from the counts.
HistogramSnapshot snapshot(const HistogramCell& h) {
  HistogramSnapshot s;
  s.bounds = h.bounds;
  s.buckets.reserve(h.bounds.size());
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < h.bounds.size(); ++i) {
    running += h.counts[i].load(std::memory_order_relaxed);
    s.buckets.push_back(running);
  }
  s.count = running + h.counts[h.bounds.size()].load(std::memory_order_relaxed);
  s.sum = h.sum.load(std::memory_order_relaxed);
  return s;
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Written straight from the cells: no snapshot copy, the "le" texts formatted once per name.
void append_histogram(std::string& out, const std::string& name, const LabelSet& labels, const HistogramCell& h,
                      const std::vector<std::string>& le) {
  // The part shared by every bucket line, up to the opening quote of "le", is built and escaped
  // once per series.
  std::string head = name;
  head += "_bucket{";
  for (const auto& [n, v] : labels) {
    head += n;
    head += "=\"";
    append_escaped(head, v);
    head += "\",";
  }
  head += "le=\"";
  std::uint64_t running = 0;
  const std::size_t n = h.bounds.size();
  // Runs through n inclusive: the last pass adds the overflow slot and pairs it with the "+Inf"
  // text.
  for (std::size_t i = 0; i <= n; ++i) {
    running += h.counts[i].load(std::memory_order_relaxed);
    out += head;
    out += le[i];
    out += "\"} ";
    append_u64(out, running);
    out += '\n';
  }
  out += name;
  out += "_sum";
  append_labels(out, labels);
  out += ' ';
  append_double(out, h.sum.load(std::memory_order_relaxed));
  out += '\n';
  out += name;
  out += "_count";
  append_labels(out, labels);
  out += ' ';
  // Reuses the total from the loop instead of loading again, so "_count" equals the "+Inf" line
  // even while values are being recorded.
  append_u64(out, running);
  out += '\n';
}

constexpr double kDefaultBuckets[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

}  // namespace

// The span refers to a constant with static storage, so it stays valid for any caller.
std::span<const double> default_buckets() noexcept { return kDefaultBuckets; }

Histogram histogram(std::string_view name, std::initializer_list<Label> labels, std::span<const double> bounds) {
  return Histogram(find_or_register(name, labels, Kind::Histogram, bounds)->hist.get());
}

std::optional<HistogramSnapshot> histogram_value(std::string_view name, std::initializer_list<Label> labels) {
  const Cell* c = find_only(name, labels, Kind::Histogram);
  if (c == nullptr) return std::nullopt;
  return snapshot(*c->hist);
}

std::string prometheus_name(std::string_view name) { return exposition_identifier(name, true); }

Counter counter(std::string_view name, std::initializer_list<Label> labels) {
  return Counter(&find_or_register(name, labels, Kind::Counter)->count);
}

Gauge gauge(std::string_view name, std::initializer_list<Label> labels) {
  return Gauge(&find_or_register(name, labels, Kind::Gauge)->level);
}

// Stored apart from the families under the same exposition key, so "test.help_late" and
// "test.help.late" set the same text.
void describe(std::string_view name, std::string_view help) {
  if (name.empty()) panic("metric name must not be empty");
  std::string key = prometheus_name(name);
  Registry& r = registry();
  platform::WriterLock write(r.lock);
  r.help.insert_or_assign(std::move(key), std::string(help));
}

std::optional<std::uint64_t> counter_value(std::string_view name, std::initializer_list<Label> labels) {
  const Cell* c = find_only(name, labels, Kind::Counter);
  if (c == nullptr) return std::nullopt;
  return c->count.load(std::memory_order_relaxed);
}

std::optional<double> gauge_value(std::string_view name, std::initializer_list<Label> labels) {
  const Cell* c = find_only(name, labels, Kind::Gauge);
  if (c == nullptr) return std::nullopt;
  return c->level.load(std::memory_order_relaxed);
}

void move_gauge(const Gauge& from, const Gauge& to, double by) {
  // The exposition reads under the shared lock: holding it exclusively makes the two updates one step.
  platform::WriterLock write(registry().lock);
  // Reading through a handle or gauge_value loads the number without the lock, so such a reader
  // can still catch the moment between the two adds.
  from.add(-by);
  to.add(by);
}

std::string render_prometheus() {
  Registry& r = registry();
  // Held for the whole page, which keeps the maps from changing during the walk and shuts out
  // gauge moves. Handle updates carry on, so values on one page need not belong to a single
  // instant.
  platform::SharedLock read(r.lock);
  // The page grows slowly: reserve what the last one took, so it is built without regrowing.
  static std::atomic<std::size_t> last_size{0};
  std::string out;
  out.reserve(last_size.load(std::memory_order_relaxed) + 256);
  for (const auto& [name, family] : r.families) {
    // Help is looked up per registered family, so text for a name without series is not written.
    if (auto h = r.help.find(name); h != r.help.end()) {
      out += "# HELP ";
      out += name;
      out += ' ';
      append_escaped_help(out, h->second);
      out += '\n';
    }
    out += "# TYPE ";
    out += name;
    out += ' ';
    out += kind_name(family.kind);
    out += '\n';
    for (const auto& [labels, cell] : family.series) {
      if (family.kind == Kind::Histogram) {
        append_histogram(out, name, labels, *cell->hist, family.le);
        continue;
      }
      out += name;
      append_labels(out, labels);
      out += ' ';
      if (family.kind == Kind::Counter) {
        append_u64(out, cell->count.load(std::memory_order_relaxed));
      } else {
        append_double(out, cell->level.load(std::memory_order_relaxed));
      }
      out += '\n';
    }
  }
  // Only a size hint: when renders overlap, whichever stores last wins, and a wrong guess costs at
  // most a reallocation or some spare memory.
  last_size.store(out.size(), std::memory_order_relaxed);
  return out;
}

}  // namespace platform::metrics
