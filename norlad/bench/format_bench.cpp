// Formatting cost of one JSON log line and of loading the default configuration.
#include <benchmark/benchmark.h>

#include "norlad/components/tracing/format.hpp"
#include "norlad/components/tracing/subscriber.hpp"
#include "norlad/config/norlad_config.hpp"

// Its own namespace keeps this file's helpers and using-directives apart from the other files of a
// batched build.
namespace format_bench {

using namespace norlad::components::tracing;

// The event, its span and the timestamp are built once before the loop, so a pass measures
// format_event alone.
static void BM_FormatEventTypical(benchmark::State& state) {
  LogEvent e;
  e.level = Level::Info;
  e.target = "norlad::components::sync::downloads";
  e.fields = {{"message", std::string("verified block")},
              {"height", std::uint64_t{2'976'000}},
              {"hash", std::string("0000000000a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b")},
              {"elapsed", 0.0125}};
  e.file = "norlad/src/components/sync/downloads.cpp";
  e.line = 311;
  // The span's fields are given as a ready JSON fragment without braces, so rendering them is not
  // part of the cost.
  const std::vector<SpanRecord> spans = {{"sync", "\"tip\":2975999"}};
  const auto now = std::chrono::system_clock::now();
  // Declared outside the loop because clear() keeps the capacity: after the first pass, growing
  // the string no longer counts.
  std::string out;
  for (auto _ : state) {
    out.clear();
    format_event(out, e, spans, now);
    benchmark::DoNotOptimize(out.data());
  }
  // Each pass formats the same input, so the last line's length times the iterations gives the
  // total; this relies on the clear() that starts a pass.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_FormatEventTypical);

static void BM_FormatEventLongMessage(benchmark::State& state) {
  LogEvent e;
  e.target = "t";
  // 8,000 characters that need no escape, then a newline, a tab and a word in quotes, which JSON
  // must escape: 8,010 characters in all.
  e.fields = {{"message", std::string(8000, 'a') + "\n\t\"quoted\""}};
  const auto now = std::chrono::system_clock::now();
  std::string out;
  for (auto _ : state) {
    out.clear();
    format_event(out, e, {}, now);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FormatEventLongMessage);

// One event inside two spans through the node's subscriber, the line handed to a sink that drops it.
static void node_event_in_two_spans(benchmark::State& state, LogFormat format) {
  (void)platform::log::set_filter("info");
  std::size_t bytes = 0;
  // The sink adds to a local by reference, so the subscriber has to be gone before this function
  // returns.
  platform::log::set_subscriber(make_subscriber({format, false}, [&bytes](std::string line) { bytes += line.size(); }));
  const platform::log::Span outer = platform::log::info_span("norlad::components::sync", "sync");
  // The guards are named so that both spans stay entered through the loop; they are left in
  // reverse order, inner first.
  const platform::log::SpanGuard g1 = outer.enter();
  const platform::log::Span inner = platform::log::info_span("norlad::components::sync", "try_to_sync", {{"tip", 2975999}});
  const platform::log::SpanGuard g2 = inner.enter();
  for (auto _ : state)
    platform::log::info("norlad::components::sync::downloads", "verified block",
                        {{"height", 2976000}, {"hash", "0000000000a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b"}});
  platform::log::set_subscriber(nullptr);
  benchmark::DoNotOptimize(bytes);
}
// Json and Text run the same event and spans, so the difference between the two results is the
// format's.
static void BM_NodeJsonEventInTwoSpans(benchmark::State& state) { node_event_in_two_spans(state, LogFormat::Json); }
BENCHMARK(BM_NodeJsonEventInTwoSpans);
static void BM_NodeTextEventInTwoSpans(benchmark::State& state) { node_event_in_two_spans(state, LogFormat::Text); }
BENCHMARK(BM_NodeTextEventInTwoSpans);

static void BM_LoadDefaultConfigDocument(benchmark::State& state) {
  // The document is written once, untimed; the loop measures only reading it back.
  const std::string doc = *norlad::config::NorladConfig{}.to_toml();
  for (auto _ : state) {
    auto c = norlad::config::NorladConfig::from_toml(doc, "bench", "NORLA", {});
    benchmark::DoNotOptimize(c.ok());
  }
}
BENCHMARK(BM_LoadDefaultConfigDocument);

}  // namespace format_bench
