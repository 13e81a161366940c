#pragma once
// The process-wide metrics registry: counters and gauges keyed by a dotted name and a label set, and their
// Prometheus text exposition. A name and label set is registered once and lives until the process ends, so a
// handle can be kept and updated with a single atomic operation; only the first lookup takes the lock.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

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

// Finds or registers the series. Names are keyed by their exposition form, so "a.b" and "a_b" are one
// metric. Label order does not matter (the set is sorted by name); a label name given twice keeps its last
// value. A name is either a counter or a gauge: asking for the other kind panics, as does an empty name or
// label name.
Counter counter(std::string_view name, std::initializer_list<Label> labels = {});
Gauge gauge(std::string_view name, std::initializer_list<Label> labels = {});

// One-off updates (a lookup each time; keep a handle on hot paths).
inline void increment_counter(std::string_view name, std::initializer_list<Label> labels, std::uint64_t by = 1) {
  counter(name, labels).increment(by);
}
inline void set_gauge(std::string_view name, std::initializer_list<Label> labels, double v) { gauge(name, labels).set(v); }

// Read-back without registering: none when the series was never registered.
std::optional<std::uint64_t> counter_value(std::string_view name, std::initializer_list<Label> labels = {});
std::optional<double> gauge_value(std::string_view name, std::initializer_list<Label> labels = {});

// Prometheus text format (version 0.0.4) of every registered series, grouped by name in name order with one
// "# TYPE" line per name. Characters other than [A-Za-z0-9_:] in names (dots among them) become '_' ('_' in
// label names, where ':' is not allowed either); a name starting with a digit gets a leading '_'. Label
// values escape backslash, double quote and line feed.
std::string render_prometheus();

// The exposition form of a metric name ("state.requests" -> "state_requests").
std::string prometheus_name(std::string_view name);

}  // namespace platform::metrics
