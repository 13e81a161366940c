// The method-call layers: the invalid-params rewrite for legacy clients, the metrics and the span, over a
// small fake method table.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grpc/span_capture.hpp"
#include "norla_rpc/server/layers.hpp"
#include "platform/metrics.hpp"
#include "platform/runtime/thread_group.hpp"

namespace {

using namespace norla_rpc;
using namespace norla_rpc::server;

// Methods named per test so that the process-wide metrics of one test do not mix with another's.
std::shared_ptr<const MethodTable> fake_table(const std::string& prefix) {
  // Builds three methods: one that succeeds, one that fails with the invalid-params code, and one
  // that fails with a code of its own. The prefix goes in front of each name and so into the
  // metric labels.
  auto t = std::make_shared<MethodTable>();
  MethodCallback ok;
  ok.kind = MethodCallback::Kind::Synchronous;
  // A synchronous callback returns its response text directly, and the size limit is passed on to
  // the writer.
  ok.sync = [](const RequestId& id, std::optional<std::string_view>, std::size_t max) {
    return write_response(id, ResultWriter([](JsonWriter& w) {
                            w.string("fine");
                            return ResultWriteStatus{};
                          }),
                          max);
  };
  t->insert(prefix + "ok", ok);
  MethodCallback bad_params;
  bad_params.kind = MethodCallback::Kind::Asynchronous;
  // Answers from another thread, as asynchronous methods may; the table owns and joins those threads.
  bad_params.async = [answers = std::make_shared<platform::runtime::ThreadGroup>()](
                         const RequestId& id, std::optional<std::string_view>, ConnectionId, std::size_t,
                         Respond respond) {
    // The id and the responder are captured by copy, because the callback returns before the
    // spawned thread has to run and its reference parameters may be gone by then.
    answers->spawn([id, respond] {
      // The error carries a data member so that a test can see it survive the change of code.
      respond(write_error_response(id, ErrorObject{error_code::kInvalidParams, "invalid length 0, expected 1 element",
                                                   std::string(R"({"detail":"x"})")}));
    });
  };
  t->insert(prefix + "badparams", bad_params);
  MethodCallback fails;
  fails.kind = MethodCallback::Kind::Synchronous;
  fails.sync = [](const RequestId& id, std::optional<std::string_view>, std::size_t) {
    return write_error_response(id, ErrorObject{-8, "Block not found", std::nullopt});
  };
  t->insert(prefix + "fails", fails);
  return t;
}

// Puts the layered handler over the fake table and collects the spans it reports. The members are
// initialised in declaration order, so table has to stay ahead of names, which is computed from
// it.
struct Fixture {
  std::shared_ptr<const MethodTable> table;
  MethodNames names;
  std::vector<RpcSpan> spans;
  CallHandler handler;
  explicit Fixture(const std::string& prefix) : table(fake_table(prefix)), names(method_names_of(*table)) {
    // The span callback captures this, so a Fixture must stay where it was built for as long as
    // its handler is in use.
    handler = layered_call_handler(table, names, [this](const RpcSpan& s) { spans.push_back(s); });
  }
  std::string call(std::string method, RequestId id = RequestId::of(std::uint64_t{1})) {
    auto r = handler(Call{std::move(id), std::move(method), std::nullopt}, 1 << 20);
    // A call without a response becomes a visible placeholder, so a string comparison fails with
    // readable output instead of dereferencing an empty optional.
    return r.value_or("<none>");
  }
};

// A counter that has not been touched yet reads as zero, so "before + 1" also holds when the test
// is the first to use a label.
std::uint64_t count(std::string_view name, std::initializer_list<platform::metrics::Label> labels) {
  return platform::metrics::counter_value(name, labels).value_or(0);
}

TEST(RpcServerLayers, ResponseOutcomeReadsSuccessAndCodes) {
  struct Case {
    std::string_view text;
    CallOutcome outcome;
  };
  // The outcome comes from the top-level members: an "error" inside the result still counts as
  // success, and so does "error":null. An error object without a code is reported as -32603, and
  // text that cannot be read counts as success.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":{"error":{"code":5}}})", {true, 0}},
      {R"({"jsonrpc":"2.0","id":"a,\"b","error":{"code":-32601,"message":"Method not found"}})", {false, -32601}},
      {R"({"id":null,"error":{"message":"m","code":-8}})", {false, -8}},
      {R"({"id":null,"error":{"message":"m"}})", {false, -32603}},
      {R"({"id":1,"result":1,"error":null})", {true, 0}},
      {"garbage", {true, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(response_outcome(c.text), c.outcome) << c.text;
}

TEST(RpcServerLayers, UnknownMethodIsLabelledUnknownAndPassesUnchanged) {
  Fixture f("unk_");
  // Read before the call and compared as a difference, since calls to names outside the table
  // share the "unknown" label across tests and the counters last for the whole process.
  const auto before = count("rpc.errors.total", {{"method", "unknown"}, {"error_code", "-32601"}});
  const auto before_total = count("rpc.requests.total", {{"method", "unknown"}, {"status", "error"}});
  EXPECT_EQ(f.call("no_such_method"), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})");
  EXPECT_EQ(count("rpc.errors.total", {{"method", "unknown"}, {"error_code", "-32601"}}), before + 1);
  EXPECT_EQ(count("rpc.requests.total", {{"method", "unknown"}, {"status", "error"}}), before_total + 1);
  ASSERT_EQ(f.spans.size(), 1u);
  // The span gets the same fixed label as the metrics, so names invented by clients do not create
  // new label values.
  EXPECT_EQ(f.spans[0].method, "unknown");
  EXPECT_EQ(f.spans[0].error_code, -32601);
}

// Fixes the order of the layers: metrics and span see the method's own -32602, and the
// compatibility step changes the code to -1 afterwards, on the way out. With the order reversed,
// the counters below would show -1.
TEST(RpcServerLayers, InvalidParamsReachesTheClientAsMinusOneButIsCountedAsItself) {
  Fixture f("ip_");
  const auto before = count("rpc.errors.total", {{"method", "ip_badparams"}, {"error_code", "-32602"}});
  // The message, the data and the string id stay the same; the code is the one thing that changes.
  EXPECT_EQ(f.call("ip_badparams", RequestId::of(std::string("req-9"))),
            R"({"jsonrpc":"2.0","id":"req-9","error":{"code":-1,"message":"invalid length 0, expected 1 element","data":{"detail":"x"}}})");
  EXPECT_EQ(count("rpc.errors.total", {{"method", "ip_badparams"}, {"error_code", "-32602"}}), before + 1);
  // An absolute zero works here because the prefixed method name belongs to this test alone.
  EXPECT_EQ(count("rpc.errors.total", {{"method", "ip_badparams"}, {"error_code", "-1"}}), 0u);
  ASSERT_EQ(f.spans.size(), 1u);
  EXPECT_EQ(f.spans[0].error_code, -32602);
}

TEST(RpcServerLayers, SuccessAndOtherCodes) {
  Fixture f("sc_");
  const auto ok_before = count("rpc.requests.total", {{"method", "sc_ok"}, {"status", "success"}});
  const auto fail_before = count("rpc.errors.total", {{"method", "sc_fails"}, {"error_code", "-8"}});
  // May be empty if the histogram has no entry for this method yet; the comparison below then
  // counts from zero.
  const auto hist_before = platform::metrics::histogram_value("rpc.request.duration_seconds", {{"method", "sc_ok"}});
  EXPECT_EQ(f.call("sc_ok"), R"({"jsonrpc":"2.0","id":1,"result":"fine"})");
  EXPECT_EQ(count("rpc.requests.total", {{"method", "sc_ok"}, {"status", "success"}}), ok_before + 1);
  EXPECT_EQ(count("rpc.requests.total", {{"method", "sc_ok"}, {"status", "error"}}), 0u);
  EXPECT_EQ(count("rpc.errors.total", {{"method", "sc_ok"}, {"error_code", "-8"}}), 0u);
  auto hist = platform::metrics::histogram_value("rpc.request.duration_seconds", {{"method", "sc_ok"}});
  // Needed before the dereference on the next line.
  ASSERT_TRUE(hist.has_value());
  EXPECT_EQ(hist->count, (hist_before ? hist_before->count : 0) + 1);
  EXPECT_EQ(f.spans.back().method, "sc_ok");
  EXPECT_FALSE(f.spans.back().error_code.has_value());

  // Another code passes through unchanged and is counted under it.
  EXPECT_EQ(f.call("sc_fails"), R"({"jsonrpc":"2.0","id":1,"error":{"code":-8,"message":"Block not found"}})");
  EXPECT_EQ(count("rpc.errors.total", {{"method", "sc_fails"}, {"error_code", "-8"}}), fail_before + 1);
  EXPECT_EQ(f.spans.back().error_code, -8);
  // The gauge must be back at zero once the calls have finished. The fallback of -1 makes a gauge
  // that was not registered fail instead of passing as idle.
  EXPECT_EQ(platform::metrics::gauge_value("rpc.active_requests").value_or(-1), 0.0);
}

TEST(RpcServerLayers, CompatibilityLeavesUnreadableInvalidParamsAnswersAlone) {
  // A -32602 answer whose error object does not read is passed on as received.
  const std::string odd = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602}})";
  // The compatibility layer is used by itself over a handler that returns fixed text. The error
  // object has a code but no message, so it cannot be rebuilt with a new code.
  auto layer = rpc_call_compatibility([&](const Call&, std::size_t) -> std::optional<std::string> { return odd; });
  EXPECT_EQ(layer(Call{RequestId::of(std::uint64_t{1}), "m", std::nullopt}, 100), odd);
  // Without a name table there is nothing to look the method up in, so the label falls back to
  // "unknown".
  EXPECT_EQ(method_label(nullptr, "x"), "unknown");
}

TEST(RpcServerLayers, EveryCallRunsInAnRpcRequestSpan) {
  // Has to exist before the calls, so that their spans and log events are captured.
  grpc_test::SpanCapture capture;
  auto table = std::make_shared<MethodTable>();
  MethodCallback logs;
  logs.kind = MethodCallback::Kind::Synchronous;
  logs.sync = [](const RequestId& id, std::optional<std::string_view>, std::size_t) {
    // Logged from inside the method body, so the captured event shows which span was open while
    // the method ran.
    platform::log::info("norla_rpc::methods::test", "method body");
    return write_error_response(id, ErrorObject{-8, "Block not found", std::nullopt});
  };
  table->insert("sp_logs", logs);
  // Built without a span callback, so this test relies on the captured tracing output alone.
  auto handler = layered_call_handler(table, method_names_of(*table));
  (void)handler(Call{RequestId::of(std::uint64_t{1}), "sp_logs", std::nullopt}, 1 << 20);
  (void)handler(Call{RequestId::of(std::uint64_t{2}), "nope", std::nullopt}, 1 << 20);
  // Two calls but one event: the unknown name runs no method body, yet it still opens and closes a
  // span, as the second list shows.
  EXPECT_EQ(capture.events(),
            (std::vector<std::string>{
                "rpc_request{otel.kind=server rpc.method=sp_logs rpc.system=jsonrpc}: norla_rpc::methods::test: method body"}));
  // The method's own code is recorded on the span when the call has failed.
  EXPECT_EQ(capture.closed(),
            (std::vector<std::string>{
                "rpc_request{otel.kind=server rpc.method=sp_logs rpc.system=jsonrpc otel.status_code=ERROR rpc.error_code=-8}",
                "rpc_request{otel.kind=server rpc.method=unknown rpc.system=jsonrpc otel.status_code=ERROR rpc.error_code=-32601}"}));
}

}  // namespace
