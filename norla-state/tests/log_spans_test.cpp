// State operations log inside their named spans: an event raised by a check carries the check's span, a
// read request runs in its own span, and the chain tip setters record the old and new tips on theirs.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state/config.hpp"
#include "norla_state/service/chain_tip.hpp"
#include "norla_state/service/check/check.hpp"
#include "platform/log.hpp"
#include "norla_state_test_support/statesvc_read_support.hpp"

namespace {

namespace plog = platform::log;

// Keeps every event with its span chain, and every span as it closes with its final fields.
struct Capture : plog::Subscriber {
  // Owned strings, so a test can still read an event after the log call that raised it has
  // returned.
  struct Event {
    std::string target, message, spans;
  };
  // Guards both vectors in the callbacks. It is mutable so that the const closed_has can lock it
  // too.
  mutable std::mutex mu;
  std::vector<Event> events;
  std::vector<std::string> closed;

  // Appends to the span's own stored text and leaves the capture alone, so it takes no lock. Each
  // field adds a leading space: type=tip is stored as " type=tip", which on_span_closed relies on
  // when it joins the name and the fields.
  void span_fields(std::string& stored, const plog::Field* fields, std::size_t count) const override {
    for (std::size_t i = 0; i < count; ++i) stored += " " + std::string(fields[i].key) + "=" + fields[i].value;
  }
  // Flattens the span chain from the outermost span inwards: "commit" around
  // "block_is_valid_for_recent_chain" gives "/commit/block_is_valid_for_recent_chain". The strings
  // are built before the lock is taken, which then covers only the push.
  void on_event(const plog::EventRecord& e) override {
    Event ev{std::string(e.target), std::string(e.message), {}};
    for (std::size_t i = 0; i < e.span_count; ++i) ev.spans += "/" + std::string(e.spans[i].name);
    std::lock_guard g(mu);
    events.push_back(std::move(ev));
  }
  bool wants_span_close() const override { return true; }
  // Makes one line of target, name and fields, such as "norla_state::service::read read_state
  // type=tip". No separator goes before the fields because span_fields already put one there.
  void on_span_closed(const plog::SpanContext& s) override {
    std::lock_guard g(mu);
    closed.push_back(std::string(s.target) + " " + std::string(s.name) + std::string(s.fields));
  }
  // Compares whole lines, so an extra, absent or reordered field makes a test fail. Only spans
  // that have closed are found.
  bool closed_has(const std::string& text) const {
    std::lock_guard g(mu);
    for (const auto& c : closed)
      if (c == text) return true;
    return false;
  }
};

// Installs a capture for the length of a scope. Tests create it after their fixtures, so that the
// set-up's own logging is not captured, and the destructor detaches it even when an ASSERT returns
// early.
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

TEST(StateLogSpans, AnEventOfTheRecentChainCheckCarriesItsSpan) {
  using namespace nfs_test;
  FinalizedFixture f;
  nfs::NonFinalizedState state(f.network);
  // Height 2 on a parent hash that neither the fixture's database nor the empty state holds, so
  // the check has to fail at the missing parent.
  const auto orphan = prepared(make_block(Hash{{9}}, {coinbase(2, {})}, f.network, nullptr, 2));

  Captured c;
  const plog::Span outer = plog::info_span("norla_state::tests", "commit");
  {
    // The guard's scope ends before the events are read. While it lives, "commit" is the current
    // span and becomes the first part of the recorded chain.
    const plog::SpanGuard entered = outer.enter();
    auto r = norla_state::service::check::block_is_valid_for_recent_chain(orphan, f.db(), state);
    ASSERT_FALSE(r.ok());
  }
  // Points into the capture's vector, which holds as long as nothing more is logged; a later event
  // could move the elements.
  const Capture::Event* warned = nullptr;
  for (const auto& e : c.capture->events)
    if (e.message == "state must contain parent block to do contextual validation") warned = &e;
  ASSERT_NE(warned, nullptr);
  EXPECT_EQ(warned->target, "norla_state::service::check");
  EXPECT_EQ(warned->spans, "/commit/block_is_valid_for_recent_chain");
  // The check's span shows up here only because it closed when the check returned, on the failure
  // path too.
  EXPECT_TRUE(c.capture->closed_has("norla_state::service::check block_is_valid_for_recent_chain network=" +
                                    f.network.debug_string()));
}

TEST(StateLogSpans, TheOldDatabaseCleanupLogsInTheSpanItWasStartedIn) {
  disk_test::TempDir dir;
  norla_state::Config config;
  config.cache_dir = dir.path();
  // Even with deletion turned off the cleanup logs its closing message, which is the event looked
  // for below.
  config.delete_old_database = false;
  Captured c;
  const plog::Span outer = plog::info_span("norla_state::tests", "start");
  {
    const plog::SpanGuard entered = outer.enter();
    // The get() waits for the task to end, so its last event is recorded before the search. The
    // task has to take over the span that was current at the spawn, or the chain would be empty
    // instead of "/start".
    norla_state::spawn_old_database_cleanup(config, norla_chain::parameters::Network::default_regtest()).get();
  }
  const Capture::Event* finished = nullptr;
  for (const auto& e : c.capture->events)
    if (e.message == "finished old database version cleanup task") finished = &e;
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->target, "norla_state::config");
  EXPECT_EQ(finished->spans, "/start");
}

TEST(StateLogSpans, EveryReadRequestRunsInItsOwnSpan) {
  using namespace statesvc_read;
  ReadFixture s(3);
  auto [tx, rx] = norla_state::service::watch_channel(s.non_finalized);
  read::ReadStateService service(s.db(), std::move(rx));

  Captured c;
  // The two requests differ in type, so each closed line below can come from only one of the
  // calls.
  ASSERT_TRUE(service.call(norla_state::ReadRequest::Tip{}).ok());
  ASSERT_TRUE(service.call(norla_state::ReadRequest::Depth{s.fixture.blocks[1]->hash()}).ok());
  EXPECT_TRUE(c.capture->closed_has("norla_state::service::read read_state type=tip"));
  EXPECT_TRUE(c.capture->closed_has("norla_state::service::read read_state type=depth"));
}

TEST(StateLogSpans, TipSettersRecordTheOldAndNewTips) {
  using namespace norla_state::service::chain_tip;
  // The tag goes into the first hash byte, so tips 1 and 2 have different hashes and the old and
  // new fields cannot be mixed up unnoticed. The transaction lists are empty but not null.
  auto tip = [](std::uint32_t height, std::uint8_t tag) {
    TipBlock t;
    t.height = Height(height);
    t.hash.bytes[0] = tag;
    t.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>();
    t.transactions = std::make_shared<const TransactionList>();
    return t;
  };
  const auto first = tip(4, 1), second = tip(5, 2);
  Captured c;
  {
    auto [sender, watcher, change] = chain_tip_new(first, norla_chain::parameters::Network::default_regtest());
    sender.set_best_non_finalized_tip(second);
    // By now the tip is the non-finalized block at height 5, so the old fields must show that one,
    // and the new fields the None passed in.
    sender.set_finalized_tip(std::nullopt);
    // The first question put to this change object, hence last_change_hash=None in its span. The
    // earlier tip still counts as a change after the empty finalized tip was set.
    EXPECT_TRUE(change.last_tip_change().has_value());
  }
  const std::string target = "norla_state::service::chain_tip ";
  // Span fields take the values' debug forms.
  const std::string h1 = "Some(block::Hash(\"" + first.hash.to_string() + "\"))",
                    h2 = "Some(block::Hash(\"" + second.hash.to_string() + "\"))";
  // Follows the calls above: height 4 to 5 with no non-finalized tip before, then 5 to None with
  // one, then the query for a change.
  for (const std::string& expected : {
           target + "set_best_non_finalized_tip old_has_non_finalized_tip=false old_height=Some(Height(4)) old_hash=" +
               h1 + " new_height=Some(Height(5)) new_hash=" + h2,
           target + "set_finalized_tip old_has_non_finalized_tip=true old_height=Some(Height(5)) old_hash=" + h2 +
               " new_height=None new_hash=None",
           target + "last_tip_change last_change_hash=None network=" +
               norla_chain::parameters::Network::default_regtest().debug_string(),
       })
    EXPECT_TRUE(c.capture->closed_has(expected)) << expected;
}

}  // namespace
