#pragma once
// The process-wide metrics registry: counters and gauges keyed by a dotted name and a label set, and their
// Prometheus text exposition. A name and label set is registered once and lives until the process ends, so a
// handle can be kept and updated with a single atomic operation; only the first lookup takes the lock.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::metrics {

struct Label {
  std::string_view name;
  std::string_view value;
};

// A registered counter. Default-constructed handles are inert (updates do nothing, value 0).
class Counter {
 public:
  Counter() = default;
  void increment(std::uint64_t by = 1) const noexcept {
    if (cell_ != nullptr) cell_->fetch_add(by, std::memory_order_relaxed);
  }
  std::uint64_t value() const noexcept { return cell_ != nullptr ? cell_->load(std::memory_order_relaxed) : 0; }

 private:
  friend Counter counter(std::string_view, std::initializer_list<Label>);
  explicit Counter(std::atomic<std::uint64_t>* cell) : cell_(cell) {}
  std::atomic<std::uint64_t>* cell_ = nullptr;
};

// A registered gauge holding a double.
class Gauge {
 public:
  Gauge() = default;
  void set(double v) const noexcept {
    if (cell_ != nullptr) cell_->store(v, std::memory_order_relaxed);
  }
  void add(double by) const noexcept {
    if (cell_ != nullptr) cell_->fetch_add(by, std::memory_order_relaxed);
  }
  double value() const noexcept { return cell_ != nullptr ? cell_->load(std::memory_order_relaxed) : 0.0; }

 private:
  friend Gauge gauge(std::string_view, std::initializer_list<Label>);
  explicit Gauge(std::atomic<double>* cell) : cell_(cell) {}
  std::atomic<double>* cell_ = nullptr;
};

struct HistogramCell;

// A registered histogram: observations counted into fixed upper-bounded buckets, with their sum.
class Histogram {
 public:
  Histogram() = default;
  void record(double v) const noexcept;

 private:
  friend Histogram histogram(std::string_view, std::initializer_list<Label>, std::span<const double>);
  explicit Histogram(HistogramCell* cell) : cell_(cell) {}
  HistogramCell* cell_ = nullptr;
};

// What a histogram series holds: `buckets[i]` counts the observations <= `bounds[i]` (cumulative), and
// `count` all of them (the implicit "+Inf" bucket).
struct HistogramSnapshot {
  std::vector<double> bounds;
  std::vector<std::uint64_t> buckets;
  std::uint64_t count = 0;
  double sum = 0.0;
};

// The usual bucket bounds for durations in seconds: 5 ms to 10 s.
std::span<const double> default_buckets() noexcept;

// Finds or registers the series. Names are keyed by their exposition form, so "a.b" and "a_b" are one
// metric. Label order does not matter (the set is sorted by name); a label name given twice keeps its last
// value. A name is either a counter or a gauge: asking for the other kind panics, as does an empty name or
// label name.
Counter counter(std::string_view name, std::initializer_list<Label> labels = {});
Gauge gauge(std::string_view name, std::initializer_list<Label> labels = {});
// A histogram's bucket bounds belong to its name: the first registration fixes them (they must be finite and
// strictly increasing, else a panic), and later lookups of the name ignore the argument.
Histogram histogram(std::string_view name, std::initializer_list<Label> labels = {},
                    std::span<const double> bounds = default_buckets());

// Gives a name the one line of help its family is exposed with ("# HELP"), registered yet or not; a later text
// for the name replaces it. Describing registers no series.
void describe(std::string_view name, std::string_view help);

// One-off updates (a lookup each time; keep a handle on hot paths).
inline void increment_counter(std::string_view name, std::initializer_list<Label> labels, std::uint64_t by = 1) {
  counter(name, labels).increment(by);
}
inline void set_gauge(std::string_view name, std::initializer_list<Label> labels, double v) { gauge(name, labels).set(v); }
inline void record_histogram(std::string_view name, std::initializer_list<Label> labels, double v) {
  histogram(name, labels).record(v);
}

// Moves `by` from one gauge to another as one step: no exposition (nor any other move) sees the amount in
// both or in neither. For a state gauge whose series count things by their current state.
void move_gauge(const Gauge& from, const Gauge& to, double by = 1.0);

// Read-back without registering: none when the series was never registered.
std::optional<std::uint64_t> counter_value(std::string_view name, std::initializer_list<Label> labels = {});
std::optional<double> gauge_value(std::string_view name, std::initializer_list<Label> labels = {});
std::optional<HistogramSnapshot> histogram_value(std::string_view name, std::initializer_list<Label> labels = {});

// Prometheus text format (version 0.0.4) of every registered series, grouped by name in name order with one
// "# TYPE" line per name, after its "# HELP" line when the name is described (backslash and line feed escaped). Characters other than [A-Za-z0-9_:] in names (dots among them) become '_' ('_' in
// label names, where ':' is not allowed either); a name starting with a digit gets a leading '_'. Label
// values escape backslash, double quote and line feed. A histogram series is written as its cumulative
// "<name>_bucket" lines (label "le" last, ending with "+Inf"), then "<name>_sum" and "<name>_count".
std::string render_prometheus();

// The exposition form of a metric name ("state.requests" -> "state_requests").
std::string prometheus_name(std::string_view name);

}  // namespace platform::metrics
