#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/metrics.hpp"
#include "platform/panic.hpp"

// The registry is process-wide: every test uses names of its own.
using namespace platform::metrics;

TEST(Metrics, CountersAreKeyedByNameAndLabelSet) {
  EXPECT_FALSE(counter_value("test.keyed", {{"a", "1"}}).has_value());

  Counter c = counter("test.keyed", {{"a", "1"}, {"b", "2"}});
  c.increment();
  c.increment(4);
  // Label order does not matter; a one-off update reaches the same cell as the handle.
  increment_counter("test.keyed", {{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(c.value(), 6u);
  EXPECT_EQ(counter_value("test.keyed", {{"b", "2"}, {"a", "1"}}), 6u);

  // Another value, a missing label or an extra label is another series.
  increment_counter("test.keyed", {{"a", "1"}, {"b", "3"}});
  increment_counter("test.keyed", {{"a", "1"}});
  EXPECT_EQ(counter_value("test.keyed", {{"a", "1"}, {"b", "3"}}), 1u);
  EXPECT_EQ(counter_value("test.keyed", {{"a", "1"}}), 1u);
  EXPECT_FALSE(counter_value("test.keyed", {{"a", "1"}, {"b", "2"}, {"c", "0"}}).has_value());
  EXPECT_EQ(c.value(), 6u);

  // A repeated label name keeps its last value.
  increment_counter("test.keyed", {{"a", "9"}, {"a", "1"}});
  EXPECT_EQ(counter_value("test.keyed", {{"a", "1"}}), 2u);

  // The dotted name and its exposition form are one metric.
  EXPECT_EQ(counter_value("test_keyed", {{"a", "1"}}), 2u);

  // A default handle is inert.
  Counter none;
  none.increment();
  EXPECT_EQ(none.value(), 0u);
}

TEST(Metrics, ConcurrentIncrementsAreExact) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Half the threads keep a handle, half look the series up each time (and race its registration).
      const Counter handle = counter("test.concurrent", {{"k", "v"}});
      for (int i = 0; i < kPerThread; ++i) {
        if (t % 2 == 0) {
          handle.increment();
        } else {
          increment_counter("test.concurrent", {{"k", "v"}});
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter_value("test.concurrent", {{"k", "v"}}), std::uint64_t{kThreads} * kPerThread);
}

TEST(Metrics, Gauges) {
  EXPECT_FALSE(gauge_value("test.gauge").has_value());
  Gauge g = gauge("test.gauge");
  g.set(2.5);
  g.add(-1.0);
  EXPECT_EQ(g.value(), 1.5);
  set_gauge("test.gauge", {}, 7.0);
  EXPECT_EQ(gauge_value("test.gauge"), 7.0);
  // A gauge's series is not a counter's.
  EXPECT_FALSE(counter_value("test.gauge").has_value());
}

TEST(Metrics, AMovedGaugeAmountIsSeenInExactlyOneSeries) {
  const auto a = platform::metrics::gauge("test.moved.state", {{"state", "a"}});
  const auto b = platform::metrics::gauge("test.moved.state", {{"state", "b"}});
  a.add(1);
  // Every exposition taken while the amount moves back and forth counts it once.
  std::atomic<bool> done{false};
  std::thread mover([&] {
    for (int i = 0; i < 20000; ++i) {
      if (i % 2 == 0) platform::metrics::move_gauge(a, b);
      else platform::metrics::move_gauge(b, a);
    }
    done = true;
  });
  int renders = 0;
  while (!done || renders == 0) {
    const std::string text = platform::metrics::render_prometheus();
    double sum = 0;
    for (const char* label : {"test_moved_state{state=\"a\"} ", "test_moved_state{state=\"b\"} "}) {
      const auto at = text.find(label);
      ASSERT_NE(at, std::string::npos);
      sum += std::stod(text.substr(at + std::string(label).size()));
    }
    ASSERT_EQ(sum, 1.0) << "render " << renders;
    ++renders;
  }
  mover.join();
  EXPECT_EQ(a.value() + b.value(), 1.0);
}

TEST(Metrics, MisuseIsAPanic) {
  increment_counter("test.kind", {});
  EXPECT_THROW(gauge("test.kind"), platform::Panic);
  set_gauge("test.kind2", {}, 1.0);
  EXPECT_THROW(counter("test.kind2"), platform::Panic);
  EXPECT_THROW(counter(""), platform::Panic);
  EXPECT_THROW(counter("test.kind", {{"", "x"}}), platform::Panic);
  // The refused requests changed nothing.
  EXPECT_EQ(counter_value("test.kind"), 1u);
  EXPECT_EQ(render_prometheus().find("test_kind{"), std::string::npos);
}

TEST(Metrics, PrometheusExposition) {
  EXPECT_EQ(prometheus_name("state.requests"), "state_requests");
  EXPECT_EQ(prometheus_name("norla.state.rocksdb.cf_disk_size_bytes"), "norla_state_rocksdb_cf_disk_size_bytes");
  EXPECT_EQ(prometheus_name("a-b:c d"), "a_b:c_d");
  EXPECT_EQ(prometheus_name("9lives"), "_9lives");

  increment_counter("test.expo.requests", {{"type", "tip"}, {"service", "state"}}, 3);
  increment_counter("test.expo.requests", {{"service", "read_state"}, {"type", "block"}});
  increment_counter("test.expo.requests", {{"service", "state"}, {"type", "a\"b\\c\nd"}});
  set_gauge("test.expo.level", {{"cf.name", "x"}}, 0.1);
  set_gauge("test.expo.level", {{"cf.name", "y"}}, -std::numeric_limits<double>::infinity());
  set_gauge("test.expo.level", {{"cf.name", "z"}}, std::nan(""));
  set_gauge("test.expo.plain", {}, 1e21);

  const std::string text = render_prometheus();
  // One TYPE line per name, then its series in label order; label names are sorted and sanitised, values
  // escaped; doubles print in their shortest exact form.
  const std::string requests =
      "# TYPE test_expo_requests counter\n"
      "test_expo_requests{service=\"read_state\",type=\"block\"} 1\n"
      "test_expo_requests{service=\"state\",type=\"a\\\"b\\\\c\\nd\"} 1\n"
      "test_expo_requests{service=\"state\",type=\"tip\"} 3\n";
  const std::string level =
      "# TYPE test_expo_level gauge\n"
      "test_expo_level{cf_name=\"x\"} 0.1\n"
      "test_expo_level{cf_name=\"y\"} -Inf\n"
      "test_expo_level{cf_name=\"z\"} NaN\n";
  const std::string plain =
      "# TYPE test_expo_plain gauge\n"
      "test_expo_plain 1e+21\n";
  EXPECT_NE(text.find(requests), std::string::npos) << text;
  EXPECT_NE(text.find(level + plain), std::string::npos) << text;  // families in name order
  EXPECT_LT(text.find(level), text.find(requests));
  // Every line is a comment or a sample; the text ends with a line feed.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
}

// A described family carries its help right before its TYPE line; the help may come before or after the
// registration, a later text replaces it, and an undescribed family still has none.
TEST(Metrics, HelpLinesComeBeforeTheirTypeLine) {
  describe("test.help.early", "Counted before registration.");
  increment_counter("test.help.early", {});
  set_gauge("test.help.late", {{"k", "v"}}, 2);
  describe("test.help_late", "First text.");
  describe("test.help.late", "Level with a \\ backslash,\na line feed and \"quotes\".");
  histogram("test.help.hist", {}, std::vector<double>{1.0}).record(0.5);
  describe("test.help.hist", "Seconds.");
  increment_counter("test.help.undescribed", {});
  describe("test.help.unregistered", "Never registered.");

  const std::string text = render_prometheus();
  EXPECT_NE(text.find("# HELP test_help_early Counted before registration.\n"
                      "# TYPE test_help_early counter\ntest_help_early 1\n"),
            std::string::npos) << text;
  // Backslash and line feed escaped as the text format has them; quotes are left as they are in help.
  EXPECT_NE(text.find("# HELP test_help_late Level with a \\\\ backslash,\\na line feed and \"quotes\".\n"
                      "# TYPE test_help_late gauge\n"),
            std::string::npos) << text;
  EXPECT_EQ(text.find("First text."), std::string::npos);
  EXPECT_NE(text.find("# HELP test_help_hist Seconds.\n# TYPE test_help_hist histogram\n"), std::string::npos);
  EXPECT_NE(text.find("\n# TYPE test_help_undescribed counter\n"), std::string::npos);
  EXPECT_EQ(text.find("# HELP test_help_undescribed"), std::string::npos);
  // Describing registers nothing.
  EXPECT_EQ(text.find("test_help_unregistered"), std::string::npos);
  EXPECT_FALSE(counter_value("test.help.unregistered").has_value());
}

TEST(Metrics, HistogramBucketsAreCumulativeUpperBounds) {
  EXPECT_FALSE(histogram_value("test.hist.values").has_value());
  const double bounds[] = {-1.0, 0.5, 2.0};
  Histogram h = histogram("test.hist.values", {{"kind", "a"}}, bounds);
  // Each value with the bucket it lands in: a value equal to a bound belongs to that bound's bucket, NaN and
  // values above the last bound only to "+Inf".
  struct Case {
    double v;
    std::size_t bucket;  // index into bounds, 3 = "+Inf"
  };
  const Case cases[] = {{-5.0, 0}, {-1.0, 0}, {-0.5, 1}, {0.5, 1}, {0.5000001, 2}, {2.0, 2}, {2.5, 3}, {1e300, 3}};
  std::uint64_t expect[4] = {0, 0, 0, 0};
  double sum = 0;
  for (const Case& c : cases) {
    h.record(c.v);
    ++expect[c.bucket];
    sum += c.v;
  }
  auto snap = histogram_value("test.hist.values", {{"kind", "a"}});
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->bounds, std::vector<double>(std::begin(bounds), std::end(bounds)));
  EXPECT_EQ(snap->buckets, (std::vector<std::uint64_t>{expect[0], expect[0] + expect[1],
                                                       expect[0] + expect[1] + expect[2]}));
  EXPECT_EQ(snap->count, std::size(cases));
  EXPECT_DOUBLE_EQ(snap->sum, sum);

  // The first registration fixes the bounds for the name; another series of it shares them.
  const double other[] = {100.0};
  record_histogram("test.hist.values", {{"kind", "b"}}, 1.0);
  histogram("test.hist.values", {{"kind", "c"}}, other).record(1.0);
  EXPECT_EQ(histogram_value("test.hist.values", {{"kind", "c"}})->bounds.size(), 3u);
  EXPECT_EQ(histogram_value("test.hist.values", {{"kind", "c"}})->buckets, (std::vector<std::uint64_t>{0, 0, 1}));

  h.record(std::nan(""));
  EXPECT_EQ(histogram_value("test.hist.values", {{"kind", "a"}})->count, std::size(cases) + 1);
  EXPECT_EQ(histogram_value("test.hist.values", {{"kind", "a"}})->buckets.back(), expect[0] + expect[1] + expect[2]);

  Histogram none;
  none.record(1.0);  // inert
}

TEST(Metrics, HistogramMisuseIsAPanic) {
  const double unordered[] = {1.0, 1.0};
  const double infinite[] = {1.0, std::numeric_limits<double>::infinity()};
  const double nan[] = {std::nan("")};
  EXPECT_THROW(histogram("test.hist.bad1", {}, unordered), platform::Panic);
  EXPECT_THROW(histogram("test.hist.bad2", {}, infinite), platform::Panic);
  EXPECT_THROW(histogram("test.hist.bad3", {}, nan), platform::Panic);
  EXPECT_FALSE(histogram_value("test.hist.bad1").has_value());  // nothing was registered
  increment_counter("test.hist.kind", {});
  EXPECT_THROW(histogram("test.hist.kind"), platform::Panic);
  record_histogram("test.hist.kind2", {}, 1.0);
  EXPECT_THROW(gauge("test.hist.kind2"), platform::Panic);
  EXPECT_FALSE(gauge_value("test.hist.kind2").has_value());
}

TEST(Metrics, HistogramExposition) {
  const double bounds[] = {0.25, 1, 10};
  histogram("test.hexpo.delay", {{"chain.network_upgrade", "Nu5"}}, bounds).record(0.5);
  record_histogram("test.hexpo.delay", {{"chain.network_upgrade", "Nu5"}}, 0.25);
  record_histogram("test.hexpo.delay", {{"chain.network_upgrade", "Nu5"}}, 20);
  record_histogram("test.hexpo.delay", {}, -3);
  record_histogram("test.hexpo.plain", {}, 0.007);  // default buckets

  const std::string text = render_prometheus();
  const std::string delay =
      "# TYPE test_hexpo_delay histogram\n"
      "test_hexpo_delay_bucket{le=\"0.25\"} 1\n"
      "test_hexpo_delay_bucket{le=\"1\"} 1\n"
      "test_hexpo_delay_bucket{le=\"10\"} 1\n"
      "test_hexpo_delay_bucket{le=\"+Inf\"} 1\n"
      "test_hexpo_delay_sum -3\n"
      "test_hexpo_delay_count 1\n"
      "test_hexpo_delay_bucket{chain_network_upgrade=\"Nu5\",le=\"0.25\"} 1\n"
      "test_hexpo_delay_bucket{chain_network_upgrade=\"Nu5\",le=\"1\"} 2\n"
      "test_hexpo_delay_bucket{chain_network_upgrade=\"Nu5\",le=\"10\"} 2\n"
      "test_hexpo_delay_bucket{chain_network_upgrade=\"Nu5\",le=\"+Inf\"} 3\n"
      "test_hexpo_delay_sum{chain_network_upgrade=\"Nu5\"} 20.75\n"
      "test_hexpo_delay_count{chain_network_upgrade=\"Nu5\"} 3\n";
  const std::string plain =
      "# TYPE test_hexpo_plain histogram\n"
      "test_hexpo_plain_bucket{le=\"0.005\"} 0\n"
      "test_hexpo_plain_bucket{le=\"0.01\"} 1\n"
      "test_hexpo_plain_bucket{le=\"0.025\"} 1\n"
      "test_hexpo_plain_bucket{le=\"0.05\"} 1\n"
      "test_hexpo_plain_bucket{le=\"0.1\"} 1\n"
      "test_hexpo_plain_bucket{le=\"0.25\"} 1\n"
      "test_hexpo_plain_bucket{le=\"0.5\"} 1\n"
      "test_hexpo_plain_bucket{le=\"1\"} 1\n"
      "test_hexpo_plain_bucket{le=\"2.5\"} 1\n"
      "test_hexpo_plain_bucket{le=\"5\"} 1\n"
      "test_hexpo_plain_bucket{le=\"10\"} 1\n"
      "test_hexpo_plain_bucket{le=\"+Inf\"} 1\n"
      "test_hexpo_plain_sum 0.007\n"
      "test_hexpo_plain_count 1\n";
  EXPECT_NE(text.find(delay + plain), std::string::npos) << text;
}

TEST(Metrics, ConcurrentHistogramRecordsAreExact) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 10'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const Histogram h = histogram("test.hist.concurrent");
      for (int i = 0; i < kPerThread; ++i) h.record(t % 2 == 0 ? 0.001 : 100.0);
    });
  }
  for (auto& th : threads) th.join();
  auto snap = histogram_value("test.hist.concurrent");
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->count, std::uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(snap->buckets.front(), std::uint64_t{kThreads / 2} * kPerThread);
  EXPECT_EQ(snap->buckets.back(), std::uint64_t{kThreads / 2} * kPerThread);
}
