#include <gtest/gtest.h>

#include "norlad/components/tracing/endpoint.hpp"
#include "runtime_http_client.hpp"

using namespace norlad::components::tracing;
using norlad::config::SocketAddr;

// The filter cannot be reloaded at run time: a configured address is kept, warned about once with the
// address, and never bound.
TEST(TracingFilterEndpoint, ConfiguredAddressIsKeptAndWarnedAbout) {
  Config config;
  config.endpoint_addr = SocketAddr::v4(127, 0, 0, 1, 39'472);
  testing::internal::CaptureStderr();
  const TracingEndpoint e = TracingEndpoint::create(config);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find(kNoFilterReloadWarning), std::string::npos) << logged;
  EXPECT_NE(logged.find("127.0.0.1:39472"), std::string::npos) << logged;
  EXPECT_EQ(e.addr(), config.endpoint_addr);
  EXPECT_EQ(e.debug(), "TracingEndpoint { addr: Some(127.0.0.1:39472) }");
  EXPECT_FALSE(norlad_test::request(39'472, "GET", "/filter").has_value());
}

TEST(TracingFilterEndpoint, UnconfiguredIsSilent) {
  testing::internal::CaptureStderr();
  const TracingEndpoint e = TracingEndpoint::create(Config{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(e.addr().has_value());
  EXPECT_EQ(e.debug(), "TracingEndpoint { addr: None }");
}
