#include <gtest/gtest.h>

#include "norla_chain/parameters/network.hpp"
#include "norlad/components/metrics/endpoint.hpp"
#include "platform/metrics.hpp"
#include "runtime_http_client.hpp"

using namespace norlad::components::metrics;
using norlad::config::SocketAddr;

TEST(MetricsEndpoint, ServesThePrometheusPage) {
  Config config;
  config.endpoint_addr = SocketAddr::v4(127, 0, 0, 1, 0);
  auto started = MetricsEndpoint::start(config);
  ASSERT_TRUE(started.ok()) << started.error();
  MetricsEndpoint endpoint = std::move(started).value();
  const std::uint16_t port = endpoint.local_addr()->port;

  platform::metrics::increment_counter("test.endpoint.requests", {{"method", "getinfo"}}, 2);
  platform::metrics::set_gauge("test.endpoint.level", {}, 0.5);
  const double bounds[] = {1.0};
  platform::metrics::histogram("test.endpoint.latency", {}, bounds).record(0.5);

  auto page = norlad_test::request(port, "GET", "/metrics");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->headers.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos);
  EXPECT_NE(page->body.find("# TYPE test_endpoint_requests counter\ntest_endpoint_requests{method=\"getinfo\"} 2\n"),
            std::string::npos)
      << page->body;
  EXPECT_NE(page->body.find("# TYPE test_endpoint_level gauge\ntest_endpoint_level 0.5\n"), std::string::npos);
  EXPECT_NE(page->body.find("# TYPE test_endpoint_latency histogram\n"
                            "test_endpoint_latency_bucket{le=\"1\"} 1\n"
                            "test_endpoint_latency_bucket{le=\"+Inf\"} 1\n"
                            "test_endpoint_latency_sum 0.5\n"
                            "test_endpoint_latency_count 1\n"),
            std::string::npos);
  EXPECT_EQ(page->body, render_metrics_page());

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  const Case cases[] = {{"POST", "/metrics", 405, "method not allowed"},
                        {"GET", "/metrics/", 404, "not found"},
                        {"GET", "/", 404, "not found"},
                        {"GET", "/metrics?x=1", 200, nullptr}};
  for (const Case& c : cases) {
    auto r = norlad_test::request(port, c.method, c.target);
    ASSERT_TRUE(r.has_value()) << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    if (c.body != nullptr) {
      EXPECT_EQ(r->body, c.body);
    }
  }

  // Another endpoint on the same address cannot bind, and says where.
  Config same;
  same.endpoint_addr = endpoint.local_addr();
  auto second = MetricsEndpoint::start(same);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("Opening metrics endpoint listener 127.0.0.1:" + std::to_string(port) + " failed: "),
            std::string::npos)
      << second.error();
}

TEST(MetricsEndpoint, UnconfiguredBindsNothing) {
  auto e = MetricsEndpoint::start(Config{});
  ASSERT_TRUE(e.ok());
  EXPECT_FALSE(e.value().local_addr().has_value());
}

TEST(MetricsTipBlockDelay, AgeFilterAndUpgradeLabel) {
  using namespace std::chrono;
  using Clock = TipBlockDelay::Clock;
  const Clock::time_point t0 = Clock::time_point(seconds(1'700'000'000));

  // Before the network is set the delay is recorded without a label.
  TipBlockDelay early(t0);
  EXPECT_EQ(early.on_tip_change(t0 - seconds(3), 10, t0), 3.0);
  EXPECT_EQ(platform::metrics::histogram_value("dravo.chain.tip.block_delay_seconds")->count, 1u);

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

  const std::string page = render_metrics_page();
  EXPECT_NE(page.find("dravo_chain_tip_block_delay_seconds_count{chain_network_upgrade=\""), std::string::npos)
      << page;
  EXPECT_NE(page.find("dravo_chain_tip_block_delay_seconds_count 1\n"), std::string::npos);
}
