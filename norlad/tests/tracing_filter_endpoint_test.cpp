/*
 * Drives the tracing endpoint over HTTP on a loopback port and checks the process's log filter
 * after the requests. One test reads the filter, replaces it by PUT and by POST, sends requests
 * that must be refused, tries a second endpoint on the bound address and stops the first. The
 * other shows that a config without an address gives an endpoint that listens nowhere. The filter
 * is shared by the whole process, so the test that changes it also restores it.
 */
#include <gtest/gtest.h>

#include "norlad/components/tracing/endpoint.hpp"
#include "platform/log.hpp"
#include "platform/test_support/raw_http_client.hpp"

using namespace norlad::components::tracing;
using norlad::config::SocketAddr;
namespace plog = platform::log;

namespace {

// Puts the process's filter back after a test that replaces it.
struct KeepFilter {
  std::string saved = plog::filter_text();
  ~KeepFilter() { EXPECT_TRUE(plog::set_filter(saved)); }
};

}  // namespace

// Read, replace and refuse over real HTTP: a refused filter leaves the installed one in place.
TEST(TracingFilterEndpoint, ReadsAndReplacesTheFilterOverHttp) {
  // Must come before the first set_filter, since it saves the filter on construction; its
  // destructor restores it even when an ASSERT returns early.
  const KeepFilter keep;
  ASSERT_TRUE(plog::set_filter("info"));
  norlad::components::tracing::Config config;
  // Port 0 lets the system pick a free port: addr() keeps the configured 0, while local_addr()
  // gives the port really bound.
  config.endpoint_addr = SocketAddr::v4(127, 0, 0, 1, 0);
  auto created = TracingEndpoint::create(config, "info");
  ASSERT_TRUE(created.ok()) << created.error().message();
  TracingEndpoint endpoint = std::move(created).value();
  EXPECT_EQ(endpoint.addr(), config.endpoint_addr);
  EXPECT_EQ(endpoint.debug(), "TracingEndpoint { addr: Some(127.0.0.1:0) }");
  ASSERT_TRUE(endpoint.local_addr().has_value());
  const std::uint16_t port = endpoint.local_addr()->port;

  auto get = norlad_test::request(port, "GET", "/filter");
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "info\n");

  // The newline that ends the body is not part of the filter: filter_text() below comes back
  // without it.
  auto put = norlad_test::request(port, "PUT", "/filter", "warn,norla_state=info\n");
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(put->body, "warn,norla_state=info\n");
  // The bare warn covers targets without a directive of their own, so norla_network::peer loses
  // Info while norla_state keeps it.
  EXPECT_FALSE(plog::enabled(plog::Level::Info, "norla_network::peer"));
  EXPECT_TRUE(plog::enabled(plog::Level::Warn, "norla_network::peer"));
  EXPECT_TRUE(plog::enabled(plog::Level::Info, "norla_state"));
  EXPECT_EQ(plog::filter_text(), "warn,norla_state=info");
  EXPECT_EQ(norlad_test::request(port, "GET", "/filter")->body, "warn,norla_state=info\n");

  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* answer;
  };
  // In the first case info alone would be valid, but one bad directive refuses the whole body, and
  // the answer quotes just that directive. A body of blanks counts as empty.
  for (const Case c : {
           Case{"POST", "/filter", "info,norla_state=loud", 400, "invalid log filter directive: \"norla_state=loud\"\n"},
           Case{"PUT", "/filter", "=warn", 400, "invalid log filter directive: \"=warn\"\n"},
           Case{"PUT", "/filter", "", 400, "the request body must hold the new log filter directives\n"},
           Case{"PUT", "/filter", " \r\n", 400, "the request body must hold the new log filter directives\n"},
           Case{"DELETE", "/filter", "", 405, "method not allowed\n"},
           Case{"GET", "/", "", 404, "not found\n"},
           Case{"PUT", "/filters", "info", 404, "not found\n"},
       }) {
    const auto reply = norlad_test::request(port, c.method, c.target, c.body);
    ASSERT_TRUE(reply.has_value()) << c.method << " " << c.target;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(reply->body, c.answer) << c.method << " " << c.target << " " << c.body;
  }
  // None of the refused requests touched the filter.
  EXPECT_EQ(plog::filter_text(), "warn,norla_state=info");
  EXPECT_FALSE(plog::enabled(plog::Level::Info, "norla_network::peer"));

  // The query string plays no part in matching the path.
  auto post = norlad_test::request(port, "POST", "/filter?from=ops", "error");
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->status, 200);
  EXPECT_FALSE(plog::enabled(plog::Level::Warn, "norla_network::peer"));
  EXPECT_EQ(norlad_test::request(port, "GET", "/filter")->body, "error\n");

  // A second endpoint on the same address is refused with the address named.
  norlad::components::tracing::Config same;
  // The bound address is needed here: the configured one has port 0 and would simply get another
  // free port.
  same.endpoint_addr = endpoint.local_addr();
  auto second = TracingEndpoint::create(same, "info");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().name(), "TracingFilter");
  // A result of 0 means the message starts with this text; the system's reason after it is not
  // compared.
  EXPECT_EQ(second.error().message().rfind("Opening tracing filter endpoint listener 127.0.0.1:" + std::to_string(port) +
                                     " failed: ",
                                 0),
            0u)
      << second.error().message();

  endpoint.stop();
  EXPECT_FALSE(norlad_test::request(port, "GET", "/filter").has_value());
}

TEST(TracingFilterEndpoint, UnconfiguredServesNothing) {
  testing::internal::CaptureStderr();
  auto created = TracingEndpoint::create(norlad::components::tracing::Config{}, "info");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(created.ok());
  EXPECT_FALSE(created.value().addr().has_value());
  EXPECT_FALSE(created.value().local_addr().has_value());
  EXPECT_EQ(created.value().debug(), "TracingEndpoint { addr: None }");
}
