#include <gtest/gtest.h>

#include "norla_chain/parameters/network.hpp"
#include "norlad/components/metrics/endpoint.hpp"
#include "platform/metrics.hpp"
#include "platform/test_support/raw_http_client.hpp"

using namespace norlad::components::metrics;
using norlad::config::SocketAddr;

namespace {

SocketAddr any_loopback_port() { return SocketAddr::v4(127, 0, 0, 1, 0); }

}  // namespace

// A configured address serves the registry's exposition over HTTP, with a fresh process memory sample.
TEST(MetricsEndpoint, ServesTheExpositionOverHttp) {
  platform::metrics::set_gauge("test.endpoint.served", {{"kind", "probe"}}, 3);
  norlad::components::metrics::Config config;
  config.endpoint_addr = any_loopback_port();
  auto created = MetricsEndpoint::create(config);
  ASSERT_TRUE(created.ok()) << created.error().message();
  MetricsEndpoint endpoint = std::move(created).value();
  ASSERT_TRUE(endpoint.local_addr().has_value());
  const std::uint16_t port = endpoint.local_addr()->port;
  ASSERT_NE(port, 0);

  const auto page = norlad_test::request(port, "GET", "/metrics");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->headers.find(std::string("Content-Type: ") + kExpositionContentType), std::string::npos)
      << page->headers;
  EXPECT_NE(page->body.find("# TYPE test_endpoint_served gauge\ntest_endpoint_served{kind=\"probe\"} 3\n"),
            std::string::npos)
      << page->body;
  EXPECT_NE(page->body.find("# TYPE process_memory_rss_bytes gauge\nprocess_memory_rss_bytes "), std::string::npos)
      << page->body;

  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  for (const Case c : {Case{"GET", "/metrics?x=1", 200}, Case{"HEAD", "/metrics", 200}, Case{"GET", "/", 404},
                       Case{"GET", "/metrics/extra", 404}, Case{"POST", "/metrics", 405},
                       Case{"DELETE", "/metrics", 405}}) {
    const auto reply = norlad_test::request(port, c.method, c.target);
    ASSERT_TRUE(reply.has_value()) << c.method << " " << c.target;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
  }

  // A second endpoint on the same address is refused with the address named.
  norlad::components::metrics::Config same;
  same.endpoint_addr = endpoint.local_addr();
  auto second = MetricsEndpoint::create(same);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().name(), "Metrics");
  EXPECT_EQ(second.error().message().rfind("Opening metrics endpoint listener 127.0.0.1:" + std::to_string(port) + " failed: ", 0),
            0u)
      << second.error().message();

  endpoint.stop();
  endpoint.stop();
  EXPECT_FALSE(norlad_test::request(port, "GET", "/metrics").has_value());
}

TEST(MetricsEndpoint, UnconfiguredServesNothing) {
  auto created = MetricsEndpoint::create(norlad::components::metrics::Config{});
  ASSERT_TRUE(created.ok());
  EXPECT_FALSE(created.value().local_addr().has_value());
  created.value().stop();
}

TEST(MetricsEndpoint, RequestHandlerAnswers) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* content_type;
  };
  for (const Case c : {Case{"GET", "/metrics", 200, kExpositionContentType},
                       Case{"HEAD", "/metrics?debug", 200, kExpositionContentType},
                       Case{"GET", "/metricsx", 404, "text/plain; charset=utf-8"},
                       Case{"PUT", "/metrics", 405, "text/plain; charset=utf-8"}}) {
    const MetricsAnswer a = handle_metrics_request(c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(a.content_type, c.content_type) << c.method << " " << c.target;
  }
}

// The registry's text form, which an exporter would publish.
TEST(MetricsEndpoint, RegistryRendersPrometheusText) {
  platform::metrics::increment_counter("test.endpoint.requests", {{"method", "getinfo"}}, 2);
  platform::metrics::set_gauge("test.endpoint.level", {}, 0.5);
  const double bounds[] = {1.0};
  platform::metrics::histogram("test.endpoint.latency", {}, bounds).record(0.5);
  const std::string page = platform::metrics::render_prometheus();
  EXPECT_NE(page.find("# TYPE test_endpoint_requests counter\ntest_endpoint_requests{method=\"getinfo\"} 2\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("# TYPE test_endpoint_level gauge\ntest_endpoint_level 0.5\n"), std::string::npos);
  EXPECT_NE(page.find("# TYPE test_endpoint_latency histogram\n"
                      "test_endpoint_latency_bucket{le=\"1\"} 1\n"
                      "test_endpoint_latency_bucket{le=\"+Inf\"} 1\n"
                      "test_endpoint_latency_sum 0.5\n"
                      "test_endpoint_latency_count 1\n"),
            std::string::npos);
}

TEST(MetricsTipBlockDelay, AgeFilterAndUpgradeLabel) {
  using namespace std::chrono;
  using Clock = TipBlockDelay::Clock;
  const Clock::time_point t0 = Clock::time_point(seconds(1'700'000'000));

  // The network is set once per process: a node started earlier in the same process has set it.
  if (metrics_network() != nullptr) GTEST_SKIP() << "the metrics network was already set in this process";
  // Before the network is set the delay is recorded without a label.
  TipBlockDelay early(t0);
  EXPECT_EQ(early.on_tip_change(t0 - seconds(3), 10, t0), 3.0);
  const auto unlabelled = platform::metrics::histogram_value("dravo.chain.tip.block_delay_seconds");
  ASSERT_TRUE(unlabelled.has_value());
  EXPECT_EQ(unlabelled->count, 1u);

  set_metrics_network(norla_chain::parameters::Network::default_regtest());
  set_metrics_network(norla_chain::parameters::Network::mainnet());  // ignored: set once
  ASSERT_NE(metrics_network(), nullptr);
  EXPECT_TRUE(metrics_network()->is_regtest());

  TipBlockDelay d(t0);
  // 121 s older than the start: caught up during sync, not measured; the reference still moves on.
  EXPECT_FALSE(d.on_tip_change(t0 - seconds(121), 1, t0).has_value());
  // 119 s older than the previous change: measured, at least 119 s.
  auto delay = d.on_tip_change(t0 - seconds(119), 2, t0 + seconds(1));
  ASSERT_TRUE(delay.has_value());
  EXPECT_DOUBLE_EQ(*delay, 120.0);
  // A block time in the future gives a negative delay, with nanosecond precision.
  delay = d.on_tip_change(t0 + seconds(4), 3, t0 + seconds(1) + nanoseconds(500'000'000));
  ASSERT_TRUE(delay.has_value());
  EXPECT_DOUBLE_EQ(*delay, -2.5);

  const std::string page = platform::metrics::render_prometheus();
  EXPECT_NE(page.find("dravo_chain_tip_block_delay_seconds_count{chain_network_upgrade=\""), std::string::npos)
      << page;
  EXPECT_NE(page.find("dravo_chain_tip_block_delay_seconds_count 1\n"), std::string::npos);
}

TEST(MetricsTipBlockDelay, TaskMeasuresEachChangeUntilTheSenderIsGone) {
  using namespace std::chrono;
  using Clock = TipBlockDelay::Clock;
  const Clock::time_point t0 = Clock::time_point(seconds(1'800'000'000));
  // The clock reads t0 at the start, and each change arrives 10 s after the one before.
  auto clock = std::make_shared<platform::ManualClock>(platform::Clock::time_point{}, t0);
  struct Tips : TipBlockChanges {
    platform::ManualClock* clock = nullptr;
    std::vector<norlad::components::metrics::TipBlock> queue;
    std::size_t next = 0;
    std::optional<norlad::components::metrics::TipBlock> wait_for_tip_change() override {
      if (next == queue.size()) return std::nullopt;
      clock->advance(seconds(10));
      return queue[next++];
    }
  } tips;
  tips.clock = clock.get();
  tips.queue = {{t0 - seconds(500), 1}, {t0 + seconds(5), 2}, {t0 + seconds(25), 3}};
  // Totals over every label value of the delay histogram, read from the page.
  auto totals = [] {
    std::pair<std::uint64_t, double> t{0, 0.0};
    const std::string page = platform::metrics::render_prometheus();
    for (const char* key : {"dravo_chain_tip_block_delay_seconds_count", "dravo_chain_tip_block_delay_seconds_sum"}) {
      for (std::size_t at = page.find(key); at != std::string::npos; at = page.find(key, at + 1)) {
        const std::size_t sp = page.find(' ', at);
        const double v = std::stod(page.substr(sp + 1, page.find('\n', sp) - sp - 1));
        if (std::string_view(key).ends_with("_count")) {
          t.first += static_cast<std::uint64_t>(v);
        } else {
          t.second += v;
        }
      }
    }
    return t;
  };
  const auto before = totals();
  tip_block_delay_task(tips, clock);
  EXPECT_EQ(tips.next, tips.queue.size());  // every change taken, then the task ended
  // The first block is 500 s older than the start: not measured; then 15 s and 5 s.
  const auto after = totals();
  EXPECT_EQ(after.first - before.first, 2u);
  EXPECT_DOUBLE_EQ(after.second - before.second, 20.0);
}
