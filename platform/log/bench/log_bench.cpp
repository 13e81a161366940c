// Cost of spans: entering and leaving one, making one, and an event inside two spans handed to a subscriber.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/log.hpp"

using namespace platform::log;

namespace {

// Takes the event and touches its parts, as a formatter would, without writing anything.
struct Counting : Subscriber {
  // A plain counter is enough although on_event may be called from many threads at once: the
  // benchmarks here are registered without extra threads.
  std::size_t bytes = 0;
  void span_fields(std::string& stored, const Field* fields, std::size_t count) const override {
    for (std::size_t i = 0; i < count; ++i) {
      // The space goes in only once text is stored, so fields appended by a later call stay
      // separated too.
      if (!stored.empty()) stored += ' ';
      stored += fields[i].key;
      stored += '=';
      stored += fields[i].value;
    }
  }
  void on_event(const EventRecord& e) override {
    bytes += e.message.size();
    // In BM_EventInTwoSpans each event adds 25: 14 for "verified block", 0 for the span without
    // fields, 11 for "tip=2975999".
    for (std::size_t i = 0; i < e.span_count; ++i) bytes += e.spans[i].fields.size();
  }
};

}  // namespace

static void BM_SpanEnterLeave(benchmark::State& state) {
  (void)set_filter("info");
  // Made once outside the loop, so only entering and leaving are timed.
  const Span span = info_span("norla_rpc::glimmerd::tracing", "glimmerd_grpc_request", {{"rpc.method", "GetBlock"}});
  for (auto _ : state) {
    SpanGuard g = span.enter();
    benchmark::DoNotOptimize(&g);
  }
}
BENCHMARK(BM_SpanEnterLeave);

static void BM_SpanCreateEnterLeave(benchmark::State& state) {
  (void)set_filter("info");
  for (auto _ : state) {
    const Span span = info_span("norla_rpc::glimmerd::tracing", "glimmerd_grpc_request",
                                {{"otel.kind", "server"}, {"rpc.method", "GetBlock"}, {"rpc.system", "grpc"},
                                 Field::empty("rpc.grpc.status_code")});
    // Declared after the span, so the guard ends first, and both ends fall within the timed
    // iteration.
    SpanGuard g = span.enter();
    benchmark::DoNotOptimize(&g);
  }
}
BENCHMARK(BM_SpanCreateEnterLeave);

static void BM_SpanDisabledByFilter(benchmark::State& state) {
  (void)set_filter("warn");
  for (auto _ : state) {
    // Info is more verbose than "warn" lets through, so the span is disabled and enter does
    // nothing; the field list is still built each time.
    const Span span = info_span("norla_rpc::glimmerd::tracing", "glimmerd_grpc_request", {{"rpc.method", "GetBlock"}});
    SpanGuard g = span.enter();
    benchmark::DoNotOptimize(&g);
  }
  (void)set_filter("info");
}
BENCHMARK(BM_SpanDisabledByFilter);

static void BM_EventInTwoSpans(benchmark::State& state) {
  (void)set_filter("info");
  auto sub = std::make_shared<Counting>();
  set_subscriber(sub);
  const Span outer = info_span("norlad::components::sync", "sync");
  const SpanGuard g1 = outer.enter();
  // Created while `outer` is current, which makes `outer` its parent.
  const Span inner = info_span("norlad::components::sync", "try_to_sync", {{"tip", 2975999}});
  const SpanGuard g2 = inner.enter();
  for (auto _ : state) info("norlad::components::sync::downloads", "verified block", {{"height", 2976000}});
  // `sub` still holds the subscriber after this, so its count can be read below.
  set_subscriber(nullptr);
  benchmark::DoNotOptimize(sub->bytes);
}
BENCHMARK(BM_EventInTwoSpans);

static void BM_EventOutsideSpans(benchmark::State& state) {
  (void)set_filter("info");
  auto sub = std::make_shared<Counting>();
  set_subscriber(sub);
  // With no span entered, the context loop in on_event adds nothing and each event counts 14
  // bytes.
  for (auto _ : state) info("norlad::components::sync::downloads", "verified block", {{"height", 2976000}});
  set_subscriber(nullptr);
  benchmark::DoNotOptimize(sub->bytes);
}
BENCHMARK(BM_EventOutsideSpans);
