// Network work logs inside its named spans: a failed peer-set dial reports inside "dial" and "report_failed",
// and a spawned task logs inside the span that was current where it was spawned.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "norla_network/peer/runtime.hpp"
#include "norla_network/peer_set/crawler.hpp"
#include "norla_network/peer_set/misbehavior.hpp"
#include "platform/log.hpp"

namespace norla_network::peer_set {
namespace {

namespace plog = platform::log;

struct Capture : plog::Subscriber {
  struct Event {
    std::string message, spans;
  };
  std::mutex mu;
  std::vector<Event> events;
  void span_fields(std::string& stored, const plog::Field* fields, std::size_t count) const override {
    for (std::size_t i = 0; i < count; ++i) {
      stored += ' ';
      stored += fields[i].key;
      stored += '=';
      stored += fields[i].value;
    }
  }
  void on_event(const plog::EventRecord& e) override {
    Event ev{std::string(e.message), {}};
    for (std::size_t i = 0; i < e.span_count; ++i) {
      ev.spans += '/';
      ev.spans += e.spans[i].name;
      ev.spans += e.spans[i].fields;
    }
    std::lock_guard g(mu);
    events.push_back(std::move(ev));
  }
  std::string spans_of(const std::string& message) {
    std::lock_guard g(mu);
    for (const auto& e : events)
      if (e.message == message) return e.spans;
    return "(not logged)";
  }
};

struct Captured {
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  Captured() {
    EXPECT_TRUE(plog::set_filter("info"));
    plog::set_subscriber(capture);
  }
  ~Captured() {
    plog::set_subscriber(nullptr);
    (void)plog::set_filter("info");  // the default filter
  }
};

// The failure line belongs to the dial; the report to the address book runs in a span of its own after it.
TEST(NetworkLogSpans, AFailedDialLogsInItsDialSpan) {
  const auto addr = PeerSocketAddr::v4(203, 0, 113, 5, 8233);
  auto [book_tx, book_rx] = change_channel(10);
  auto [demand_tx, demand_rx] = bounded_channel<PeerDemand>(3);
  DialContext ctx;
  ctx.address_book = book_tx;
  ctx.new_peers = std::make_shared<NewPeerChannel>(4);
  ctx.demand = demand_tx;
  ctx.dialer = [](const PeerSocketAddr&, std::unique_ptr<ConnectionSlot>)
      -> platform::Result<PeerServicePtr, ConnectionError> {
    norla_chain::IoError e;
    e.kind = norla_chain::io_error_kind_from_errno(ECONNREFUSED);
    e.os_code = ECONNREFUSED;
    return platform::err(ConnectionError(e));
  };
  OpenConnectionCounter counter(9, "Outbound Connections");

  Captured c;
  ASSERT_TRUE(dial(ctx, addr, counter.start_tracking(), 0).ok());
  const std::string spans = c.capture->spans_of("failed to make outbound connection to peer");
  const std::string dial_span = "/dial network=" + std::string(network_label(ctx.network)) +
                                " candidate=" + redacted_addr(addr);
  EXPECT_EQ(spans, dial_span);
}

TEST(NetworkLogSpans, ASpawnedTaskLogsInTheSpanCurrentWhereItWasSpawned) {
  Captured c;
  TaskHandle task;
  {
    const plog::Span outer = plog::info_span("norla_network::tests", "peer_set", {{"id", 7}});
    const plog::SpanGuard entered = outer.enter();
    task = TaskHandle::spawn([](const std::atomic<bool>&) { plog::info("norla_network::tests", "from the task"); });
  }
  task.join();
  plog::info("norla_network::tests", "after the spawn");
  EXPECT_EQ(c.capture->spans_of("from the task"), "/peer_set id=7");
  EXPECT_EQ(c.capture->spans_of("after the spawn"), "");

  // The misbehaviour batch task is a thread of its own, spawned the same way.
  auto [reports_tx, reports_rx] = bounded_channel<MisbehaviorReport>(10);
  auto [changes_tx, changes_rx] = change_channel(10);
  std::thread batch;
  {
    const plog::Span init = plog::info_span("norla_network::tests", "init");
    const plog::SpanGuard entered = init.enter();
    batch = spawn_misbehavior_batch_task(std::move(reports_rx), changes_tx, std::chrono::hours(1));
  }
  reports_tx.reset();  // the last sender goes: the task ends
  batch.join();
  EXPECT_EQ(c.capture->spans_of("exiting misbehavior update batch task"), "/init");
}

}  // namespace
}  // namespace norla_network::peer_set
