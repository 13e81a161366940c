// The syncer's steps run in their named spans: what a sync attempt logs, and what a peer answer logs while
// obtain_tips waits for it, carries the attempt's span chain.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/log.hpp"
#include "sync_fakes.hpp"

namespace {

using namespace sync_test;

struct SpanCapture : platform::log::Subscriber {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;  // message, span names
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    std::string spans;
    for (std::size_t i = 0; i < e.span_count; ++i) {
      spans += '/';
      spans += e.spans[i].name;
    }
    std::lock_guard lk(mu);
    events.emplace_back(std::string(e.message), std::move(spans));
  }
  std::string spans_of(const std::string& message) {
    std::lock_guard lk(mu);
    for (const auto& [m, s] : events)
      if (m == message) return s;
    return "(not logged)";
  }
};

TEST(SyncSpans, AnAttemptLogsInsideTryToSyncAndItsSteps) {
  SyncFixture f(12, 3);
  f.peers->find_override = [](const norla_network::req::FindBlocks&) -> std::optional<std::vector<BlockHash>> {
    platform::log::info("norlad::tests", "peer asked for tips");
    return std::vector<BlockHash>{};
  };
  auto capture = std::make_shared<SpanCapture>();
  ASSERT_TRUE(platform::log::set_filter("info"));
  platform::log::set_subscriber(capture);
  const auto tips = f.syncer->obtain_tips();
  auto attempt = f.syncer->try_to_sync();
  platform::log::set_subscriber(nullptr);
  EXPECT_TRUE(tips.ok());
  (void)attempt;  // the peers know nothing new: the attempt's outcome does not matter here

  EXPECT_EQ(capture->spans_of("peer asked for tips").rfind("/obtain_tips", 0), 0u) << capture->spans_of("peer asked for tips");
  EXPECT_EQ(capture->spans_of("starting sync, obtaining new tips"), "/try_to_sync");
}

}  // namespace
