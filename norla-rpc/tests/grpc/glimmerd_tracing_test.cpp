// The request span's method name, and stream tasks that log inside the span of the call that started them.
#include <gtest/gtest.h>

#include <algorithm>

#include "glimmerd/tracing.hpp"
#include "indexer/grpc_support.hpp"
#include "norla_rpc/indexer/methods.hpp"
#include "span_capture.hpp"

namespace {

TEST(GlimmerdTracing, MethodIsThePathAfterItsLastSlash) {
  // The search is for the last slash, not the second: in "/a/b/" it is the final character, so
  // nothing follows and the method is empty, while a path with no slash comes back whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/dravo.wallet.sdk.rpc.CompactTxStreamer/GetGlimmerdInfo", "GetGlimmerdInfo"},
      {"/grpc.reflection.v1.ServerReflection/ServerReflectionInfo", "ServerReflectionInfo"},
      {"", ""},
      {"/", ""},
      {"/a/b/", ""},
      {"NoSlash", "NoSlash"},
  };
  for (const auto& [path, method] : cases) EXPECT_EQ(norla_rpc::glimmerd::rpc_method_of(path), method) << path;
}

TEST(GlimmerdTracing, StreamTasksLogInsideTheCallersSpan) {
  grpc_test::SpanCapture capture;
  norla_rpc::indexer::grpc_support::TaskGroup tasks;
  {
    const platform::log::Span call = platform::log::info_span("norla_rpc::glimmerd::tracing", "glimmerd_grpc_request",
                                                              {{"rpc.method", "GetBlockRange"}});
    const platform::log::SpanGuard entered = call.enter();
    // The task may run after this block has closed and the guard is gone; its line must carry the
    // call's span either way.
    ASSERT_TRUE(tasks.spawn([] { platform::log::info("norla_rpc::glimmerd::streams", "block range task ends"); }));
  }
  ASSERT_TRUE(tasks.spawn([] { platform::log::info("norla_rpc::glimmerd::streams", "outside any call"); }));
  // Both tasks must end before the events are read, or a line could be missing.
  tasks.join_all();
  auto events = capture.events();
  // The tasks may log in either order. A line logged outside any span has an empty span part and
  // starts with a space, which sorts before the "g" of the other.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{
                        " norla_rpc::glimmerd::streams: outside any call",
                        "glimmerd_grpc_request{rpc.method=GetBlockRange}: norla_rpc::glimmerd::streams: block range task ends",
                    }));
}

}  // namespace

namespace {

TEST(GlimmerdTracing, TheMempoolDisconnectEventCarriesTheStreamTasksSpan) {
  grpc_test::SpanCapture capture;
  norla_rpc::indexer::grpc_support::TaskGroup tasks;
  norla_rpc::node::mempool::ChangeSender feed;
  auto channel = std::make_shared<norla_rpc::indexer::StreamChannel<norla_rpc::indexer::MempoolChangeMessage>>();
  // Closed before the task starts, so the task meets a departed client although the feed never
  // sends a change.
  channel->close_receiver();  // the client has gone
  {
    const platform::log::Span call = platform::log::info_span("norla_rpc::indexer::server", "call");
    const platform::log::SpanGuard entered = call.enter();
    // The subscription is made here, on the test's thread. The lambda is not mutable, so a
    // receiver captured by value would be const; through the shared_ptr the body can still move
    // from it.
    ASSERT_TRUE(tasks.spawn([channel, receiver = std::make_shared<norla_rpc::node::mempool::ChangeReceiver>(
                                          feed.subscribe())] {
      norla_rpc::indexer::mempool_change_task(std::move(*receiver), *channel, {});
    }));
  }
  tasks.join_all();
  // One task gives one line, so no sort is needed, and the whole-list comparison also rejects any
  // extra event.
  EXPECT_EQ(capture.events(),
            (std::vector<std::string>{"call: norla_rpc::indexer::methods: client disconnected, dropping mempool_change task"}));
}

}  // namespace
