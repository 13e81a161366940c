/*
 * Exercises the logger through its public calls, from filter parsing and line rendering to span
 * nesting and subscribers. Most expectations compare the string that render returns, which writes
 * nothing and applies no filter; delivery of real events is checked with a capturing subscriber.
 * The filter and the subscriber are process-wide, so the tests that make spans set the filter
 * first, and those that install a subscriber remove it again. Entered spans are kept per thread
 * and last as long as their guard, so the scopes in the tests decide which spans a line shows.
 */
#include <gtest/gtest.h>

#include "platform/log.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform::log;

TEST(Log, FilterDirectives) {
  // The trace directive raises the quick maximum-level check to Trace, so the cases below are
  // decided by the scan for the longest matching target.
  ASSERT_TRUE(set_filter("warn,norla_state=debug,norla_network::peer=trace"));
  struct Case {
    Level level;
    const char* target;
    bool on;
  } cases[] = {
      {Level::Warn, "norlad", true},          {Level::Info, "norlad", false},
      {Level::Debug, "norla_state", true},    {Level::Debug, "norla_state::service", true},
      {Level::Trace, "norla_state", false},   {Level::Debug, "norla_statex", false},
      {Level::Trace, "norla_network::peer::handshake", true},
      {Level::Trace, "norla_network", false},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled(c.level, c.target), c.on) << c.target;
  FilterError e;
  // The leading "info" is valid, but nothing is installed until the whole text has parsed, so the
  // bad second directive leaves the earlier filter untouched.
  EXPECT_FALSE(set_filter("info,norla_state=loud", &e));
  EXPECT_EQ(e.message(), "invalid log filter directive: \"norla_state=loud\"");
  // The old filter is kept after a bad one, and so is its text.
  EXPECT_TRUE(enabled(Level::Debug, "norla_state"));
  EXPECT_EQ(filter_text(), "warn,norla_state=debug,norla_network::peer=trace");
  ASSERT_TRUE(set_filter("info"));
  EXPECT_EQ(filter_text(), "info");
}

TEST(Log, FilterSkippingInvalidDirectives) {
  struct Case {
    const char* text;
    std::vector<std::string> skipped;
    // The kept pieces rejoined with commas. In the third case "x=" has no level and "=warn" no
    // target, and "info" gets no leading comma because nothing was kept before it.
    const char* installed;
  } cases[] = {
      {"warn,norla_state=debug", {}, "warn,norla_state=debug"},
      {"warn, norla_state=loud ,norla_rpc=info", {"norla_state=loud"}, "warn,norla_rpc=info"},
      {"x=,info,=warn", {"x=", "=warn"}, "info"},
  };
  for (const auto& c : cases) {
    std::vector<FilterError> skipped;
    set_filter_skipping_invalid(c.text, skipped);
    std::vector<std::string> names;
    for (const auto& e : skipped) names.push_back(e.directive);
    // Skipped directives are listed without their surrounding spaces, so " norla_state=loud "
    // comes back as "norla_state=loud".
    EXPECT_EQ(names, c.skipped) << c.text;
    EXPECT_EQ(filter_text(), c.installed) << c.text;
  }
  // The last case left only the default info directive, which therefore decides for norla_state
  // too.
  EXPECT_TRUE(enabled(Level::Info, "norla_state"));
  EXPECT_FALSE(enabled(Level::Debug, "norla_state"));
  ASSERT_TRUE(set_filter("info"));
}

TEST(Log, RenderTextAndJson) {
  EXPECT_EQ(render(Format::Text, Level::Info, "norla_state::service", "committed block", {{"height", 7}}),
            "INFO norla_state::service: committed block height=7");
  // The expected string fixes the member order as well: the JSON object keeps insertion order, and
  // the message is inserted before the caller's fields.
  EXPECT_EQ(render(Format::Json, Level::Warn, "panic", "boom \"x\"", {{"thread", "main"}}),
            R"({"level":"WARN","target":"panic","fields":{"message":"boom \"x\"","thread":"main"}})");
}

TEST(Log, FieldKindsKeepTheirTypeAndDisplayText) {
  // The value of u is the largest 64-bit unsigned number, which a signed integer could not hold,
  // so it shows that Int and UInt stay apart.
  const Field b("b", true), i("i", -5), u("u", std::uint64_t{18446744073709551615ull}), d("d", 0.5), t("t", "x");
  EXPECT_EQ(b.kind, Field::Kind::Bool);
  EXPECT_EQ(b.value, "true");
  EXPECT_EQ(i.kind, Field::Kind::Int);
  EXPECT_EQ(i.as_int(), -5);
  EXPECT_EQ(u.kind, Field::Kind::UInt);
  EXPECT_EQ(u.as_uint(), 18446744073709551615ull);
  EXPECT_EQ(d.kind, Field::Kind::Float);
  EXPECT_EQ(d.value, "0.5");
  EXPECT_EQ(d.as_float(), 0.5);
  EXPECT_EQ(t.kind, Field::Kind::Text);
  EXPECT_EQ(render(Format::Json, Level::Info, "t", "m", {b, i, u, d, t}),
            R"({"level":"INFO","target":"t","fields":{"message":"m","b":true,"i":-5,"u":18446744073709551615,"d":0.5,"t":"x"}})");
}

TEST(Log, EventsCarryTheEnteredSpansRootFirst) {
  ASSERT_TRUE(set_filter("info"));
  EXPECT_FALSE(Span::current().is_enabled());
  {
    const Span outer = info_span("norla_state::service", "outer", {{"a", 1}, {"q", "say \"hi\""}});
    const SpanGuard g1 = outer.enter();
    const Span inner = info_span("norla_state::service", "inner");
    {
      const SpanGuard g2 = inner.enter();
      EXPECT_EQ(Span::current(), inner);
      // Text output leaves the quotes in q as they are, and inner has no braces because it has no
      // fields.
      EXPECT_EQ(render(Format::Text, Level::Info, "t", "m", {{"k", 2}}),
                "INFO outer{a=1 q=say \"hi\"}:inner: t: m k=2");
      // Renders the same spans in the other format straight away. This works because render makes
      // the span texts anew on each call instead of reusing stored ones.
      EXPECT_EQ(render(Format::Json, Level::Info, "t", "m", {}),
                R"({"level":"INFO","target":"t","fields":{"message":"m"},"spans":[{"name":"outer","a":1,"q":"say \"hi\""},{"name":"inner"}]})");
    }
    EXPECT_EQ(Span::current(), outer);
    EXPECT_EQ(render(Format::Text, Level::Info, "t", "m", {}), "INFO outer{a=1 q=say \"hi\"}: t: m");
  }
  // Outside every span the line has no span context and no "spans" member.
  EXPECT_EQ(render(Format::Text, Level::Info, "t", "m", {}), "INFO t: m");
  EXPECT_EQ(render(Format::Json, Level::Info, "t", "m", {}), R"({"level":"INFO","target":"t","fields":{"message":"m"}})");
}

TEST(Log, ASpansParentIsTheSpanCurrentWhereItWasMade) {
  ASSERT_TRUE(set_filter("info"));
  Span child;
  {
    const Span parent = info_span("t", "parent");
    const SpanGuard g = parent.enter();
    // The parent is taken here, at construction, while g still has it entered; entering the child
    // later does not change it.
    child = info_span("t", "child");
  }
  // Entered alone, the child still shows its parent.
  const SpanGuard g = child.enter();
  // The parent's handle and guard are gone by now, but the child's data holds a shared pointer to
  // the parent's data, so its name can still be read.
  EXPECT_EQ(render(Format::Text, Level::Info, "t", "m", {}), "INFO parent:child: t: m");
}

TEST(Log, SpanContextIsCarriedToAnotherThread) {
  ASSERT_TRUE(set_filter("info"));
  const Span request = info_span("t", "request", {{"id", 7}});
  const SpanGuard g = request.enter();
  std::string on_thread, wrapped, bare;
  // The stack of entered spans is thread-local, so a new thread sees none of it; a handle has to
  // be copied over and entered there.
  const Span carried = Span::current();
  std::thread([carried, &on_thread] {
    const SpanGuard entered = carried.enter();
    on_thread = render(Format::Text, Level::Info, "t", "m", {});
  }).join();
  // The init-capture runs on this thread, before the new one starts, so in_current_span is called
  // while request is current. The lambda is mutable so that f is not const when called.
  std::thread([f = in_current_span([&wrapped] { wrapped = render(Format::Text, Level::Info, "t", "m", {}); })]() mutable {
    f();
  }).join();
  std::thread([&bare] { bare = render(Format::Text, Level::Info, "t", "m", {}); }).join();
  EXPECT_EQ(on_thread, "INFO request{id=7}: t: m");
  EXPECT_EQ(wrapped, "INFO request{id=7}: t: m");
  EXPECT_EQ(bare, "INFO t: m");  // a thread that entered nothing has no span
}

TEST(Log, DisabledSpansAreSkippedAndCostNothing) {
  // The norla_rpc directive lifts the maximum level to Info, so the disabled span below passes the
  // quick check and is refused by its own match, the default warn.
  ASSERT_TRUE(set_filter("warn,norla_rpc=info"));
  const Span on = info_span("norla_rpc::server", "on");
  const Span off = info_span("norla_state", "off", {{"x", 1}});
  EXPECT_TRUE(on.is_enabled());
  EXPECT_FALSE(off.is_enabled());
  EXPECT_EQ(off.name(), "");
  off.record({{"x", 2}});  // nothing to record on
  const SpanGuard g1 = on.enter();
  {
    // Entering a disabled span gives an empty guard that pushes nothing, so the span entered
    // before it stays current.
    const SpanGuard g2 = off.enter();
    EXPECT_EQ(Span::current(), on);
    // A span made inside a disabled one has the enclosing enabled span as parent.
    const Span below = info_span("norla_rpc::x", "below");
    const SpanGuard g3 = below.enter();
    EXPECT_EQ(render(Format::Text, Level::Warn, "t", "m", {}), "WARN on:below: t: m");
  }
  ASSERT_TRUE(set_filter("info"));
}

TEST(Log, RecordedFieldsAreAppendedAndOnlyDeclaredOnesCount) {
  ASSERT_TRUE(set_filter("info"));
  // A field declared empty is stored without a value and left out of the text, but its name is
  // what lets a later record for it through.
  const Span span = info_span("t", "rpc_request", {{"otel.kind", "server"}, Field::empty("rpc.error_code")});
  const SpanGuard g = span.enter();
  EXPECT_EQ(render(Format::Text, Level::Info, "t", "m", {}), "INFO rpc_request{otel.kind=server}: t: m");
  // The declared key gets a further entry and the undeclared one is dropped. The code stays an
  // integer, so JSON shows it without quotes.
  span.record({{"rpc.error_code", -32601}, {"undeclared", 1}});
  EXPECT_EQ(render(Format::Json, Level::Info, "t", "m", {}),
            R"({"level":"INFO","target":"t","fields":{"message":"m"},"spans":[{"name":"rpc_request","otel.kind":"server","rpc.error_code":-32601}]})");
}

TEST(Log, GuardsLeftOutOfOrderTakeOnlyTheirOwnEntry) {
  ASSERT_TRUE(set_filter("info"));
  const Span a = info_span("t", "a"), b = info_span("t", "b");
  SpanGuard ga = a.enter();
  SpanGuard gb = b.enter();
  // Takes a out from under b: the entries go from a, b to just b, so b stays current.
  ga.leave();
  EXPECT_EQ(Span::current(), b);
  SpanGuard moved = std::move(gb);
  gb.leave();  // moved from: nothing to leave
  EXPECT_EQ(Span::current(), b);
  moved.leave();
  EXPECT_FALSE(Span::current().is_enabled());
}

namespace {

// Keeps what it is given; span fields are written "<key|value>".
struct Capture : Subscriber {
  struct Seen {
    Level level;
    // Owned copies, because the span contexts an event carries live in a local of event() and are
    // gone once it returns.
    std::string target, message, fields, spans;
    std::string file;
    std::uint32_t line = 0;
  };
  std::vector<Seen> seen;
  // Mutable because span_fields is const. Calls for one span run under that span's mutex, but
  // calls for different spans could overlap on this plain counter.
  mutable int span_calls = 0;
  // Must append and never clear: when a span gains fields, stored arrives holding the text made so
  // far and fields holds only the new ones.
  void span_fields(std::string& stored, const Field* fields, std::size_t count) const override {
    ++span_calls;
    for (std::size_t i = 0; i < count; ++i) {
      stored += '<';
      stored += fields[i].key;
      stored += '|';
      stored += fields[i].value;
      stored += '>';
    }
  }
  void on_event(const EventRecord& e) override {
    Seen s{e.level, std::string(e.target), std::string(e.message), {}, {}, e.file ? e.file : "", e.line};
    for (const auto& f : e.fields) s.fields += std::string(f.key) + "=" + f.value + ";";
    for (std::size_t i = 0; i < e.span_count; ++i) s.spans += std::string(e.spans[i].name) + std::string(e.spans[i].fields) + "/";
    seen.push_back(std::move(s));
  }
};

}  // namespace

TEST(Log, ASubscriberGetsEventsWithSpanTextItFormatted) {
  ASSERT_TRUE(set_filter("info"));
  auto capture = std::make_shared<Capture>();
  // No text is made yet; that happens at the first event inside the span, so a subscriber
  // installed afterwards still does the formatting.
  const Span outer = info_span("t", "outer", {{"a", 1}, Field::empty("late")});
  set_subscriber(capture);
  {
    const SpanGuard g = outer.enter();
    info("norla_rpc::x", "first", {{"k", "v"}});
    info("norla_rpc::x", "second");
    outer.record({{"late", true}});
    warn("norla_rpc::x", "third");
    // event() itself does not filter, so this has to be stopped before it gets there, or the
    // capture would hold five events.
    debug("norla_rpc::x", "filtered out");
  }
  info("norla_rpc::x", "outside");
  set_subscriber(nullptr);
  info("norla_rpc::x", "after");  // back to the built-in writer
  ASSERT_EQ(capture->seen.size(), 4u);
  EXPECT_EQ(capture->seen[0].message, "first");
  EXPECT_EQ(capture->seen[0].fields, "k=v;");
  EXPECT_EQ(capture->seen[0].spans, "outer<a|1>/");
  EXPECT_EQ(capture->seen[1].spans, "outer<a|1>/");
  EXPECT_EQ(capture->seen[2].level, Level::Warn);
  EXPECT_EQ(capture->seen[2].spans, "outer<a|1><late|true>/");
  // The first event formats two entries, the second reuses that text, and the third formats only
  // the entry added by record, which makes two calls.
  EXPECT_EQ(capture->seen[3].spans, "");
  // Made once, then extended by the late field only.
  EXPECT_EQ(capture->span_calls, 2);
}

// Each entry point passes its caller's file and line on to the subscriber.
TEST(Log, ASubscriberGetsTheCallSite) {
  ASSERT_TRUE(set_filter("info"));
  auto capture = std::make_shared<Capture>();
  set_subscriber(capture);
  // The four calls must stay on consecutive lines directly below this one, since call i is
  // expected at line first + i. Even a comment between them would break the check.
  const std::uint32_t first = __LINE__ + 1;
  info("norla_rpc::x", "info");
  warn("norla_rpc::x", "warn", {{"k", 1}});
  error("norla_rpc::x", "error");
  event(Level::Info, "norla_rpc::x", "event");
  set_subscriber(nullptr);
  ASSERT_EQ(capture->seen.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(capture->seen[i].file, __FILE__) << capture->seen[i].message;
    EXPECT_EQ(capture->seen[i].line, first + i) << capture->seen[i].message;
  }
}

TEST(Log, ASubscriberCanHearOfClosedSpansWithTheirFinalFields) {
  ASSERT_TRUE(set_filter("info"));
  struct Closes : Capture {
    std::vector<std::string> closed;
    // Read when the subscriber is installed and again when a span ends; without it the span's
    // destructor returns early and on_span_closed is not called.
    bool wants_span_close() const override { return true; }
    void on_span_closed(const SpanContext& span) override {
      closed.push_back(std::string(span.name) + std::string(span.fields));
    }
  };
  auto closes = std::make_shared<Closes>();
  set_subscriber(closes);
  {
    const Span outer = info_span("t", "outer");
    const SpanGuard g = outer.enter();
    const Span call = info_span("t", "call", {{"m", "x"}, Field::empty("code")});
    const Span copy = call;  // the last handle closes it
    call.record({{"code", "12"}});
    // Refused by the info filter, so it has no data to destroy and reports no close.
    const Span off(Level::Debug, "t", "filtered");
  }
  set_subscriber(nullptr);
  // Locals go in reverse order, and call's data also holds outer as its parent, so call closes
  // first and outer last.
  EXPECT_EQ(closes->closed, (std::vector<std::string>{"call<m|x><code|12>", "outer"}));
}

TEST(Log, ManyThreadsLogInOneSpanWhileItIsRecordedOn) {
  ASSERT_TRUE(set_filter("info"));
  struct Locked : Capture {
    // event() calls the subscriber with no lock held, so four threads can arrive at once and the
    // shared vector needs its own lock.
    std::mutex mu;
    void on_event(const EventRecord& e) override {
      std::lock_guard l(mu);
      Capture::on_event(e);
    }
  };
  auto locked = std::make_shared<Locked>();
  set_subscriber(locked);
  const Span shared = info_span("t", "shared", {Field::empty("state")});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([shared] {
      const SpanGuard g = shared.enter();
      for (int i = 0; i < 200; ++i) info("t", "tick");
    });
  // Runs while the threads are logging, so a given tick may come before or after it; the check at
  // the end accepts either text but nothing in between.
  shared.record({{"state", "late"}});
  // Joining before the subscriber is removed matters: ticks still to come would go to the built-in
  // writer and the count would miss 4 * 200 = 800. It also lets seen be read without the lock.
  for (auto& t : threads) t.join();
  set_subscriber(nullptr);
  ASSERT_EQ(locked->seen.size(), 800u);
  for (const auto& s : locked->seen) EXPECT_TRUE(s.spans == "shared/" || s.spans == "shared<state|late>/") << s.spans;
}
