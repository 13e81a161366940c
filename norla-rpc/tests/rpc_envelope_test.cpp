/*
 * Runs JSON-RPC bodies through handle_body with a small method table and compares the answer text
 * byte for byte. The path is body to classification, then to the table's lambda for a well-formed
 * call, then to a result writer or error object whose output is wrapped in the response. Most
 * tests go through a helper that builds a fresh table for each body, so no recorded calls carry
 * over. Others check the params text handed to a method, the size limits, the log event for a
 * failed writer, and the error object's own reader and writer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "norla_rpc/envelope.hpp"
#include "platform/log.hpp"

using namespace norla_rpc;

namespace {

// A table with getblockcount (answers 42 and echoes its params text in "seen") and getinfo.
struct Fixture {
  // One entry per dispatched call, in call order. The entry is added before the method name is
  // looked at, so a call of an unknown method is recorded too.
  std::vector<std::optional<std::string>> seen;
  // The returned lambda holds `this`, so the fixture must outlive each use of the dispatch. Names
  // are compared exactly, which is why "getInfo" falls through to the final nullopt and is
  // answered with -32601.
  Dispatch dispatch() {
    return [this](const Call& c) -> std::optional<MethodOutcome> {
      seen.push_back(c.params);
      if (c.method == "getblockcount") return MethodOutcome(ResultWriter([](JsonWriter& w) -> ResultWriteStatus {
          w.uint(42);
          return {};
        }));
      // An empty writer is a success without a value: the response carries "result":null.
      if (c.method == "getinfo") return MethodOutcome(ResultWriter{});
      // The quoted string takes 102 bytes, enough to cross the small response limits used by the
      // size test.
      if (c.method == "big") return MethodOutcome(ResultWriter([](JsonWriter& w) -> ResultWriteStatus {
          w.string(std::string(100, 'x'));
          return {};
        }));
      // Fails before writing anything, so the failure cannot be mistaken for an oversized result.
      if (c.method == "broken") return MethodOutcome(ResultWriter([](JsonWriter&) -> ResultWriteStatus {
          return platform::err(result_write_error::Failed{"bad"});
        }));
      // Writes its 102 bytes first and fails afterwards, so the limit in force decides which of
      // the two errors is answered.
      if (c.method == "bigbroken") return MethodOutcome(ResultWriter([](JsonWriter& w) -> ResultWriteStatus {
          w.string(std::string(100, 'x'));
          return platform::err(result_write_error::Failed{"bad"});
        }));
      // Without data in the error object, the response has no "data" member at all.
      if (c.method == "fails") return MethodOutcome(ErrorObject{-5, "nope", std::nullopt});
      return std::nullopt;
    };
  }
};

std::string answer(std::string_view body, EnvelopeLimits limits = node_envelope_limits(kMaxRequestSize, kMaxRequestSize)) {
  Fixture f;
  auto r = handle_body(body, f.dispatch(), limits);
  return r ? *r : "<none>";
}

}  // namespace

TEST(RpcEnvelope, BodiesAreClassifiedAndAnswered) {
  const std::string spaces200(200, ' ');
  struct Case {
    std::string body;
    const char* response;
  };
  // The rows separate text that is broken (-32700) from JSON that reads but is no valid call
  // (-32600), and show when the id survives into the error. For example, id 7 without a method is
  // answered with id 7, while a body cut off after its method gets a null id. 18446744073709551615
  // is 2^64 - 1 and must come back with every digit. In a batch, a notification adds no element,
  // and a batch of notifications alone gives no response instead of an empty array.
  const Case cases[] = {
      {"", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {spaces200 + "{}", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"  \n\t5", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"[]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      {"[1,", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"getblockcount","params":null,"extra":[1]})",
       R"({"jsonrpc":"2.0","id":7,"result":42})"},
      {R"({"jsonrpc":"1.0","id":7,"method":"getblockcount"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":7})", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"getblockcount",)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"jsonrpc":"2.0","method":"getinfo"})", "<none>"},
      // An id of none of the three forms is an invalid request answered with a null id, never a notification.
      {R"({"jsonrpc":"2.0","id":-1,"method":"getblockcount"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"getblockcount"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      // "params" neither an array nor an object (nor null) is an invalid request, also of a method without
      // parameters, and also when it is a notification: the method never runs.
      {R"({"jsonrpc":"2.0","method":"getblockcount","params":"x"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"getblockcount","params":5})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"getblockcount","params":true})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32600,"message":"Invalid request"}})"},
      {R"({"jsonrpc":"2.0","id":"a\"b","method":"getblockcount"})", R"({"jsonrpc":"2.0","id":"a\"b","result":42})"},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"getblockcount"})",
       R"({"jsonrpc":"2.0","id":18446744073709551615,"result":42})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"getblockcount"})", R"({"jsonrpc":"2.0","id":null,"result":42})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"getInfo"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"getinfo"})", R"({"jsonrpc":"2.0","id":3,"result":null})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"fails"})", R"({"jsonrpc":"2.0","id":3,"error":{"code":-5,"message":"nope"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"broken"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"Internal error"}})"},
      // A member named twice: not a request; the id still reads.
      {R"({"jsonrpc":"2.0","id":3,"method":"getinfo","method":"getinfo"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid request"}})"},
      // Neither a request nor a notification, and no id reads (named twice, or of no accepted form).
      {R"({"jsonrpc":"2.0","id":3,"id":4,"method":5})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"jsonrpc":"2.0","id":[1],"method":5})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {R"({"jsonrpc":"2.0"})", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      // Inside a batch such an element is an invalid request with a null id.
      {R"([{"jsonrpc":"2.0","id":[1],"method":5}])",
       R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}}])"},
      // Batches.
      {R"([{"jsonrpc":"2.0","id":1,"method":"getblockcount"}])", R"([{"jsonrpc":"2.0","id":1,"result":42}])"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"getblockcount"},5,{"jsonrpc":"2.0","method":"getinfo"}])",
       R"([{"jsonrpc":"2.0","id":1,"result":42},{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}}])"},
      {R"([{"jsonrpc":"2.0","method":"getinfo"},{"jsonrpc":"2.0","method":"x"}])", "<none>"},
      {R"([{"jsonrpc":"1.0","id":"q","method":"getinfo"},{"id":2,"method":"nope","jsonrpc":"2.0"}])",
       R"([{"jsonrpc":"2.0","id":"q","error":{"code":-32600,"message":"Invalid request"}},{"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.body), c.response) << c.body;
}

// Methods decode their parameters themselves, so the envelope must pass the text on unchanged.
TEST(RpcEnvelope, ParamsTextIsHandedOnRaw) {
  Fixture f;
  auto r = handle_body(R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params": [ "a" , {"b":1} ] })", f.dispatch(), {});
  ASSERT_TRUE(r);
  ASSERT_EQ(f.seen.size(), 1u);
  // Blanks inside the array stay, while those around it, after the colon and before the closing
  // brace, are gone.
  EXPECT_EQ(f.seen[0], std::optional<std::string>(R"([ "a" , {"b":1} ])"));
  // Clearing makes entries 0 and 1 below belong to the two following calls.
  f.seen.clear();
  (void)handle_body(R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":null})", f.dispatch(), {});
  (void)handle_body(R"({"jsonrpc":"2.0","id":1,"method":"getblockcount"})", f.dispatch(), {});
  // Both calls must reach the dispatch. An explicit null and an absent member then look the same
  // to a method: nullopt.
  ASSERT_EQ(f.seen.size(), 2u);
  EXPECT_FALSE(f.seen[0]);
  EXPECT_FALSE(f.seen[1]);
}

// Each limit is tried at the exact size and one byte below. In the braces, the first number bounds
// the request and the second the response.
TEST(RpcEnvelope, SizeBoundsOfRequestsAndResponses) {
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"big"})";
  // The expected answer is 34 bytes of prefix, 100 of text and 2 to close, 136 in all. A limit of
  // 136 therefore passes and 135 does not.
  const std::string ok = R"({"jsonrpc":"2.0","id":1,"result":")" + std::string(100, 'x') + "\"}";
  EXPECT_EQ(answer(call, {1000, ok.size()}), ok);
  EXPECT_EQ(answer(call, {1000, ok.size() - 1}),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32008,"message":"Response is too big","data":"Exceeded max limit of )" +
                std::to_string(ok.size() - 1) + "\"}}");
  // The call is 39 bytes long and the limit 38. The id is null here although the body names id 1,
  // unlike an oversized response, which keeps the id.
  EXPECT_EQ(answer(call, {call.size() - 1, 1000}),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32007,"message":"Request is too big","data":"Exceeded max limit of )" +
                std::to_string(call.size() - 1) + "\"}}");
  // A batch whose text would reach the bound is replaced by one error object.
  const std::string batch = "[" + call + "," + call + "]";
  // Two brackets, a comma and two answers of 136 bytes make 275. At 274 both answers are lost,
  // though either would fit alone.
  const std::size_t full = 1 + ok.size() + 1 + ok.size() + 1;
  EXPECT_EQ(answer(batch, {1000, full}), "[" + ok + "," + ok + "]");
  EXPECT_EQ(answer(batch, {1000, full - 1}),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32011,"message":"The batch response was too large","data":"Exceeded max limit of )" +
                std::to_string(full - 1) + "\"}}");
  // A writer that fails after outgrowing the bound is answered as too big; within it, as an internal error.
  const std::string broken = R"({"jsonrpc":"2.0","id":1,"method":"bigbroken"})";
  // The string alone passes 100 bytes before the writer fails, so size wins over the failure. The
  // error answer is itself 115 bytes long, so it is not held to the limit it reports.
  EXPECT_EQ(answer(broken, {1000, 100}),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32008,"message":"Response is too big","data":"Exceeded max limit of 100"}})");
  EXPECT_EQ(answer(broken, {1000, 1000}), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error"}})");
}

// Every event, as "LEVEL target: message".
struct EventCapture final : platform::log::Subscriber {
  // Guards `lines` while events are being appended, as logging may happen on more than one thread.
  std::mutex mu;
  std::vector<std::string> lines;
  // Span fields are dropped, since only events are compared.
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    std::lock_guard l(mu);
    // Only the Error level is told apart; an event of another level starts with "OTHER".
    lines.push_back(std::string(e.level == platform::log::Level::Error ? "ERROR " : "OTHER ") + std::string(e.target) +
                    ": " + std::string(e.message));
  }
};

// The client sees just "Internal error", so the log is where the writer's reason, "bad", has to
// appear.
TEST(RpcEnvelope, AResultThatCannotBeWrittenIsLoggedWithItsReason) {
  auto capture = std::make_shared<EventCapture>();
  platform::log::set_subscriber(capture);
  const std::string response = answer(R"({"jsonrpc":"2.0","id":1,"method":"broken"})");
  // The subscriber is removed before the checks, so a failed expectation cannot leave it installed
  // for later tests. The local shared pointer keeps the captured lines readable.
  platform::log::set_subscriber(nullptr);
  EXPECT_EQ(response, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error"}})");
  // Comparing the whole vector also proves that exactly one event was logged.
  EXPECT_EQ(capture->lines, std::vector<std::string>{"ERROR platform::jsonrpc: Error serializing response: bad"});
}

TEST(RpcEnvelope, ErrorObjects) {
  // The text given to invalid_params becomes "data", while the message stays the fixed "Invalid
  // params".
  EXPECT_EQ(write_error_response(RequestId::of(9), ErrorObject::invalid_params("missing field `x` at line 1 column 2")),
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Invalid params","data":"missing field `x` at line 1 column 2"}})");
  EXPECT_EQ(default_error_message(-32009), "Server is busy, try again later");
  EXPECT_EQ(default_error_message(-1), "Server error");

  auto e = read_error_object(R"({"code":-1,"message":"m","data":{"b":[1,2]}})");
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_EQ(e->code, -1);
  // The data member is kept as its JSON text and not decoded.
  EXPECT_EQ(e->data, std::optional<std::string>(R"({"b":[1,2]})"));
  // Members may come in either order, and "data" may be missing.
  auto plain = read_error_object(R"({"message":"m","code":5})");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->data);
  struct Bad {
    const char* text;
    const char* error;
  };
  // 2147483648 is 2^31, one above the largest i32. The last text is 10 characters long, which
  // gives the column 10 in its message.
  const Bad bad[] = {
      {R"({"code":1})", "missing field `message`"},
      {R"({"message":"m"})", "missing field `code`"},
      {R"({"code":1,"code":2,"message":"m"})", "duplicate field `code`"},
      {R"({"code":1,"message":"m","data":1,"data":2})", "duplicate field `data`"},
      {R"({"code":2147483648,"message":"m"})", "invalid value: integer `2147483648`, expected i32"},
      {R"([1])", "invalid type: sequence, expected struct ErrorObject"},
      {R"({"code":1,)", "EOF while parsing a value at line 1 column 10"},
  };
  for (const auto& b : bad) {
    auto r = read_error_object(b.text);
    // Stops the test here if the text was accepted, because error() is only meaningful on a failed
    // result.
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error().message(), b.error) << b.text;
  }
}
