#include <gtest/gtest.h>

#include "norlad/components/tracing/endpoint.hpp"
#include "platform/log.hpp"
#include "runtime_http_client.hpp"

using namespace norlad::components::tracing;
using norlad::config::SocketAddr;

namespace {
// The filter is process-wide: put the usual one back after each test.
struct RestoreFilter {
  ~RestoreFilter() { (void)platform::log::set_filter("info"); }
};
}  // namespace

TEST(TracingFilterEndpoint, RequestTable) {
  RestoreFilter restore;
  FilterState state("info");
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    FilterAnswer want;
    const char* filter_after;
  };
  const std::vector<Case> cases = {
      {"GET", "/filter", "", {200, "info\n"}, "info"},
      {"GET", "/filter?x=1", "", {200, "info\n"}, "info"},
      {"GET", "/", "", {404, "not found"}, "info"},
      {"DELETE", "/filter", "", {405, "method not allowed"}, "info"},
      {"POST", "/filter", "warn,norlad::components::health=info\n",
       {200, "warn,norlad::components::health=info\n"}, "warn,norlad::components::health=info"},
      {"POST", "/filter", "info,=bogus", {400, "invalid log filter directive: \"=bogus\""},
       "warn,norlad::components::health=info"},
      {"POST", "/filter", "x=loud", {400, "invalid log filter directive: \"x=loud\""}, "warn,norlad::components::health=info"},
      {"POST", "/filter", "  \n", {400, "empty log filter"}, "warn,norlad::components::health=info"},
      {"POST", "/filter", "info\nerror", {400, "log filter contains a control character"},
       "warn,norlad::components::health=info"},
      {"POST", "/filter", std::string(kMaxFilterBytes + 1, 'a'), {413, "filter too long"},
       "warn,norlad::components::health=info"},
      {"PUT", "/filter", "debug", {200, "debug\n"}, "debug"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(handle_filter_request(state, c.method, c.target, c.body), c.want) << c.method << " " << c.body.substr(0, 30);
    EXPECT_EQ(state.current(), c.filter_after);
  }
  // The installed filter follows: after "debug", debug events of any target pass; a refused filter left it.
  EXPECT_TRUE(platform::log::enabled(platform::log::Level::Debug, "norlad::components::metrics"));
}

TEST(TracingFilterEndpoint, ServesGetAndPostOverHttp) {
  RestoreFilter restore;
  Config config;
  config.endpoint_addr = SocketAddr::v4(127, 0, 0, 1, 0);
  auto state = std::make_shared<FilterState>("info");
  auto started = TracingEndpoint::start(config, state);
  ASSERT_TRUE(started.ok()) << started.error();
  TracingEndpoint endpoint = std::move(started).value();
  EXPECT_EQ(endpoint.addr(), config.endpoint_addr);
  const std::uint16_t port = endpoint.local_addr()->port;

  auto r = norlad_test::request(port, "GET", "/filter");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "info\n");

  r = norlad_test::request(port, "POST", "/filter", "error");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(platform::log::enabled(platform::log::Level::Warn, "norlad"));

  r = norlad_test::request(port, "POST", "/filter", "info,a::b=nope");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "invalid log filter directive: \"a::b=nope\"");
  EXPECT_NE(r->headers.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
  EXPECT_EQ(norlad_test::request(port, "GET", "/filter")->body, "error\n");

  // A body far over the limit ends the connection without touching the filter.
  norlad_test::RawConn big(port);
  big.send("POST /filter HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + std::string(100000, 'x'));
  big.read_all(1000);
  EXPECT_EQ(norlad_test::request(port, "GET", "/filter")->body, "error\n");
}

TEST(TracingFilterEndpoint, UnconfiguredBindsNothing) {
  auto e = TracingEndpoint::start(Config{}, std::make_shared<FilterState>("info"));
  ASSERT_TRUE(e.ok());
  EXPECT_FALSE(e.value().addr().has_value());
  EXPECT_FALSE(e.value().local_addr().has_value());
}
