// The JSON log line and the panic record.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "norlad/components/tracing/format.hpp"
#include "platform/panic.hpp"

using namespace norlad::components::tracing;

namespace {

// Pins the exact bytes of the JSON log line and the panic record, since programs that read the log
// depend on member names, order and size limits. The two helpers below turn the appending
// formatters into functions that return a string, and the fixed time makes whole lines comparable.
// Tests go from single events through string and record limits to panics, where the death tests
// let a child process die and match what it wrote to standard error.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1796882787));  // 2026-12-10T06:06:27Z

// The returned text ends with the record's newline, so size checks further down subtract one to
// get the JSON alone.
std::string line(LogEvent e, std::vector<SpanRecord> spans = {}) {
  std::string out;
  format_event(out, e, spans, kNow);
  return out;
}

// The result includes the surrounding quotes, which do not count towards the string limit.
std::string bounded(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace

TEST(JsonLog, EventRecordMembersAndOrder) {
  LogEvent e;
  e.level = Level::Info;
  e.target = "norlad::components::tracing::component";
  e.fields = {{"message", std::string("hello")}};
  e.file = "norlad/src/components/tracing/component.cpp";
  e.line = 42;
  EXPECT_EQ(line(e),
            "{\"timestamp\":\"2026-12-10T06:06:27.000000Z\",\"level\":\"INFO\",\"severity\":\"INFO\",\"message\":"
            "\"hello\",\"target\":\"norlad::components::tracing::component\",\"code.file.path\":"
            "\"norlad/src/components/tracing/component.cpp\",\"code.line.number\":42}\n");

  LogEvent f;
  f.level = Level::Trace;
  f.target = "t";
  // A field named like one of the record's own members gets a "field." prefix, so keys stay
  // unique, while names starting with "log." are dropped. Integers stay numbers up to 2^53 =
  // 9007199254740992, beyond which a reader using doubles would lose digits; one more, or its
  // negative, is written as a string.
  f.fields = std::vector<LogField>{{"target", std::int64_t{5}},
              {"log.file", std::string("x")},
              {"big", std::uint64_t{9007199254740992ull}},
              {"bigger", std::uint64_t{9007199254740993ull}},
              {"neg", std::int64_t{-9007199254740993ll}},
              {"half", 0.5},
              {"nan", std::nan("")},
              {"wide", U128{"340282366920938463463374607431768211455"}},
              {"raw", Bytes{{0x0a, 0xff}}},
              {"ok", true}};
  // Span fields arrive as ready-made JSON text, outermost span first; an empty text must add no
  // comma after the name. With no message field the member is still written, as an empty string,
  // whereas an unset file and line are left out.
  EXPECT_EQ(line(f, {{"outer", "\"a\":1"}, {"inner", ""}}),
            "{\"timestamp\":\"2026-12-10T06:06:27.000000Z\",\"level\":\"TRACE\",\"severity\":\"DEBUG\",\"message\":\"\","
            "\"target\":\"t\",\"field.target\":5,\"big\":9007199254740992,\"bigger\":\"9007199254740993\","
            "\"neg\":\"-9007199254740993\",\"half\":0.5,\"nan\":\"NaN\","
            "\"wide\":\"340282366920938463463374607431768211455\",\"raw\":\"[0a ff]\",\"ok\":true,"
            "\"spans\":[{\"name\":\"outer\",\"a\":1},{\"name\":\"inner\"}]}\n");

  LogEvent w;
  w.level = Level::Warn;
  w.target = "t";
  EXPECT_NE(line(w).find("\"level\":\"WARN\",\"severity\":\"WARNING\""), std::string::npos);

  std::string span_text;
  append_span_fields(span_text, {{"a", std::int64_t{1}}, {"name", std::string("n")}, {"log.x", true}});
  // A second call on the same string must add the separating comma itself. Inside a span "name" is
  // the reserved key, so that one is prefixed and "message" is not.
  append_span_fields(span_text, {{"message", std::string("m")}});
  EXPECT_EQ(span_text, "\"a\":1,\"field.name\":\"n\",\"message\":\"m\"");
}

TEST(JsonLog, TimestampHasSixFractionDigits) {
  EXPECT_EQ(format_timestamp(kNow + std::chrono::microseconds(123456)), "2026-12-10T06:06:27.123456Z");
  // Digits below a microsecond are cut, not rounded: 999 ns would otherwise print as .000001.
  EXPECT_EQ(format_timestamp(kNow + std::chrono::nanoseconds(999)), "2026-12-10T06:06:27.000000Z");
}

TEST(JsonLog, StringEscapingAndBounds) {
  EXPECT_EQ(bounded("a\"b\\c\td\ne\rf\x01g\x1b\x7f\xC3\xA9"), "\"a\\\"b\\\\c\\td\\ne\\rf\\u0001g\\u001b\x7f\xC3\xA9\"");
  EXPECT_EQ(bounded(std::string(5000, 'a')), "\"" + std::string(4096, 'a') + "...[truncated]\"");
  EXPECT_EQ(bounded(std::string(4096, 'a')), "\"" + std::string(4096, 'a') + "\"");
  std::string nl2048;
  for (int i = 0; i < 2048; ++i) nl2048 += "\\n";
  // The limit counts escaped bytes: 2048 newlines make exactly 4096 and fit, and one more makes
  // 4098 and is cut.
  EXPECT_EQ(bounded(std::string(2048, '\n')), "\"" + nl2048 + "\"");
  EXPECT_EQ(bounded(std::string(2049, '\n')), "\"" + nl2048 + "...[truncated]\"");
  // A two-byte character that would straddle the bound is left out whole; so is a six-byte escape.
  EXPECT_EQ(bounded(std::string(4095, 'a') + "\xC3\xA9"), "\"" + std::string(4095, 'a') + "...[truncated]\"");
  // 4093 + 6 = 4099 exceeds the limit, and a partial escape would be invalid JSON.
  EXPECT_EQ(bounded(std::string(4093, 'a') + "\x01"), "\"" + std::string(4093, 'a') + "...[truncated]\"");
}

TEST(JsonLog, OversizedRecordIsShortened) {
  LogEvent e;
  e.level = Level::Error;
  e.target = "t";
  e.fields.push_back({"message", std::string("m")});
  // Each value is below the string limit, so only their sum of over 20000 bytes breaks the record
  // limit. The fields are then dropped together, and the message and target stay.
  for (int i = 0; i < 10; ++i) e.fields.push_back({"f" + std::to_string(i), std::string(2000, 'x')});
  const std::string out = line(e);
  EXPECT_EQ(out, "{\"timestamp\":\"2026-12-10T06:06:27.000000Z\",\"level\":\"ERROR\",\"severity\":\"ERROR\","
                 "\"message\":\"m\",\"target\":\"t\",\"truncated\":true}\n");
  // Just under the bound the record stays whole.
  LogEvent g;
  g.target = "t";
  const std::string head = line(g);
  // Fields ,"pK":"yyy" (6 bytes of punctuation plus the name) filling the record to exactly 16383 bytes.
  std::size_t left = kLineBound - 1 - (head.size() - 1);
  // Three fields take 6 + 2 + 4096 = 4104 bytes each and the fourth takes what is left, so the
  // unsigned subtraction never wraps. Capping at 4096 keeps strings from being cut, which would
  // spoil the count.
  for (int k = 0; left > 0; ++k) {
    const std::string name = "p" + std::to_string(k);
    const std::size_t len = std::min<std::size_t>(4096, left - 6 - name.size());
    g.fields.push_back({name, std::string(len, 'y')});
    left -= 6 + name.size() + len;
  }
  const std::string whole = line(g);
  EXPECT_EQ(whole.size(), kLineBound);  // 16383 bytes and the newline
  EXPECT_EQ(whole.find("truncated"), std::string::npos);
  // The last value is still shorter than 4096 after this byte, so it is the record limit that is
  // crossed, by one.
  g.fields.back().value = std::get<std::string>(g.fields.back().value) + "y";
  EXPECT_NE(line(g).find("\"truncated\":true}"), std::string::npos);
}

TEST(JsonLog, PanicRecord) {
  PanicInfo p;
  p.stacktrace = "0: main\n1: start\n";
  p.file = "norlad/src/main.cpp";
  p.line = 7;
  EXPECT_EQ(format_panic_record(p, kNow),
            "{\"timestamp\":\"2026-12-10T06:06:27.000000Z\",\"level\":\"ERROR\",\"severity\":\"CRITICAL\","
            "\"message\":\"panic with a non-string payload\",\"target\":\"panic\",\"thread\":\"unnamed\","
            "\"exception.type\":\"panic\",\"exception.message\":\"panic with a non-string payload\","
            "\"exception.stacktrace\":\"0: main\\n1: start\\n\",\"code.file.path\":\"norlad/src/main.cpp\","
            "\"code.line.number\":7}\n");
  p.message = "boom";
  p.thread = "tokio-runtime-worker";
  p.stacktrace.clear();
  // Roughly 54000 bytes before escaping, far over the record limit.
  for (int i = 0; i < 5000; ++i) p.stacktrace += "frame " + std::to_string(i) + "\n";
  const std::string deep = format_panic_record(p, kNow);
  EXPECT_LE(deep.size() - 1, kLineBound - 1);
  // Unlike an oversized event, a panic record shortens its stack trace in place, so the location
  // after it survives.
  EXPECT_NE(deep.find("...[truncated]\",\"code.file.path\""), std::string::npos);
  EXPECT_NE(deep.find("\"thread\":\"tokio-runtime-worker\""), std::string::npos);
}

TEST(JsonLogDeathTest, PanicHookPrintsOneRecordAndEndsTheProcess) {
  // The statement starts a thread, so the child re-runs the test binary instead of continuing from
  // a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The record is the whole output: the log (here its built-in writer, on standard error too) has no event.
  EXPECT_EXIT(
      {
        install_panic_hook(PanicForm::Json);
        std::thread t([] {
          pthread_setname_np(pthread_self(), "verifier");
          // An exception that leaves a thread's function ends in std::terminate, so join never
          // returns. It carries no source location, hence "unknown" and 0 in the record.
          throw std::runtime_error("boom");
        });
        t.join();
      },
      testing::ExitedWithCode(101),
      "^\\{\"timestamp\":\"[0-9T:.-]+Z\",\"level\":\"ERROR\",\"severity\":\"CRITICAL\",\"message\":\"boom\","
      "\"target\":\"panic\",\"thread\":\"verifier\",\"exception.type\":\"panic\",\"exception.message\":\"boom\","
      "\"exception.stacktrace\":\".*\",\"code.file.path\":\"unknown\",\"code.line.number\":0\\}\n$");
}

// A panic raised through platform::panic names the file and line that raised it.
TEST(JsonLogDeathTest, PanicRecordNamesWhereThePanicWasRaised) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement is expanded inside the macro, so its call site is the macro's line.
  const std::uint32_t line = __LINE__ + 1;
  // Unanchored at the start, this pattern checks only the message and the location that closes the
  // record.
  EXPECT_EXIT(
      {
        install_panic_hook(PanicForm::Json);
        std::thread t([] {
          pthread_setname_np(pthread_self(), "verifier");
          platform::panic("broken invariant");
        });
        t.join();
      },
      testing::ExitedWithCode(101),
      "\"message\":\"broken invariant\",.*\"code.file.path\":\"" + std::string(__FILE__) +
          "\",\"code.line.number\":" + std::to_string(line) + "\\}\n$");
}
