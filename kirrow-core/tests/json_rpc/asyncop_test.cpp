// The operation queue: ids, admission and eviction at the limit, collection, status records, the panic
// record and the running limit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>

#include "kirrow_core/json_rpc/asyncop.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/clock.hpp"
#include "platform/panic.hpp"
#include "support.hpp"

namespace kirrow_core::json_rpc {
namespace asyncop_test {

using namespace platform::json;

// Whole records are compared as text, so the tests also pin the order of the keys and which keys
// are left out.
std::string text_of(const JsonValue& v) {
  JsonWriter w;
  w.value(v);
  return std::move(w).take();
}

// A work item the test releases; `started` is set when it begins.
struct Gate {
  std::promise<void> started;
  std::promise<OperationResult> release;

  // Call this once per Gate, since a promise hands out its future only once, and let the work run
  // only once, since a second set_value would throw. The work keeps a pointer to the Gate, which
  // must therefore live until the work is done with it.
  OperationWork work() {
    auto outcome = std::make_shared<std::shared_future<OperationResult>>(release.get_future().share());
    return [this, outcome] {
      started.set_value();
      return outcome->get();
    };
  }
};

OperationContext context() { return OperationContext{"z_sendmany", json_object({{"fromaddress", json_string("a")}})}; }

OperationResult value(std::string s) { return OperationResult(json_string(std::move(s))); }

TEST(OperationIds, NewIdsHaveTheFormAndParseBack) {
  // The fixed 4 and the [89ab] digit are the version and variant marks of a random UUID. Repeating
  // the check makes a wrong mark unlikely to pass by chance.
  const std::regex form("opid-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 64; ++i) {
    const auto id = OperationId::generate();
    EXPECT_TRUE(std::regex_match(id.text(), form)) << id.text();
    auto back = OperationId::parse(id.text());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), id);
  }
  const std::string u = "0123abcd-0123-4567-89ab-0123456789ab";
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"opid-" + u, true},
      {"opid-0123ABCD-0123-4567-89AB-0123456789AB", true},
      {"opid-0123abcd0123456789ab0123456789ab", true},
      {"opid-{" + u + "}", true},
      {"opid-urn:uuid:" + u, true},
      {"opid-", false},
      {"OPID-" + u, false},
      {"opid-" + u.substr(0, 35), false},
      {"opid-" + u + " ", false},
      {"opid-0123abcd-0123-4567-89ab_0123456789ab", false},
  };
  for (const auto& c : cases) {
    auto r = OperationId::parse(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // The id keeps the spelling it was given, with no conversion to the hyphenated lower-case
    // form. Two spellings of one UUID are therefore different names to the queue.
    if (r.ok()) EXPECT_EQ(r.value().text(), c.text);
    else EXPECT_EQ(r.error(), legacy_rpc_error(LegacyCode::BadParameter, "Invalid operation ID"));
  }
}

TEST(OperationQueue, LimitThreeRefusesThenEvictsOnlyTheOldestFinished) {
  // The first argument limits the operations held, the second those running at once. With three of
  // each, all three gates can start together.
  OperationQueue q(3, 3);
  Gate a, b, c;
  auto ida = q.add(context(), a.work());
  auto idb = q.add(context(), b.work());
  auto idc = q.add(context(), c.work());
  ASSERT_TRUE(ida.ok() && idb.ok() && idc.ok());
  a.started.get_future().wait();
  b.started.get_future().wait();
  c.started.get_future().wait();

  // Three unfinished: both the pre-check and the admission refuse, and the work is never run.
  EXPECT_EQ(q.check_capacity().error(), too_many_pending_error());
  // Read at the end of the test, when the admitted operations have finished, so a late run of the
  // refused work would show too.
  std::atomic<bool> ran{false};
  auto refused = q.add(context(), [&] { ran = true; return value("x"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, -7);
  EXPECT_EQ(refused.error().message,
            "Too many pending asynchronous operations; collect finished operations with z_getoperationresult");
  EXPECT_EQ(q.size(), 3u);

  // [finished A, unfinished B, finished C]: A alone goes, B and C keep their order, the new one follows C.
  a.release.set_value(value("a"));
  c.release.set_value(value("c"));
  // Releasing a gate only hands the outcome to the work; the record is known to be finished once
  // wait_finished returns. Both must be finished here, or the test would not show that C is spared
  // while A goes.
  q.wait_finished(ida.value().text());
  q.wait_finished(idc.value().text());
  EXPECT_TRUE(q.check_capacity().ok());
  Gate d;
  auto idd = q.add(context(), d.work());
  ASSERT_TRUE(idd.ok());
  EXPECT_EQ(q.list_ids(std::nullopt),
            (std::vector<std::string>{idb.value().text(), idc.value().text(), idd.value().text()}));
  b.release.set_value(value("b"));
  d.release.set_value(value("d"));
  // The work given to the queue points at b and d, which are destroyed before q, so both
  // operations must be done before the test returns.
  q.wait_finished(idb.value().text());
  q.wait_finished(idd.value().text());
  EXPECT_FALSE(ran);
}

TEST(OperationQueue, LimitZeroRefusesEverySpend) {
  OperationQueue q(0, 1);
  // With nothing held there is nothing finished to evict, so a limit of zero cannot make room and
  // gives the same -7 as a queue full of unfinished work.
  EXPECT_EQ(q.check_capacity().error().code, -7);
  EXPECT_EQ(q.add(context(), [] { return value("x"); }).error().code, -7);
  EXPECT_EQ(q.size(), 0u);
}

TEST(OperationQueue, ResultIsCollectedOnceAndOnlyWhenFinished) {
  OperationQueue q(10, 2);
  Gate g;
  auto id = q.add(context(), g.work());
  ASSERT_TRUE(id.ok());
  g.started.get_future().wait();
  const std::vector<OperationId> ids{id.value()};
  // Asking for the result of an unfinished operation is not an error: it gives an empty list and
  // leaves the record in place.
  EXPECT_EQ(text_of(z_getoperationresult(q, ids)), "[]");
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(text_of(z_listoperationids(q, std::string("executing"))), "[\"" + id.value().text() + "\"]");
  // State names are matched by exact case, and a name that matches nothing gives an empty list.
  EXPECT_EQ(text_of(z_listoperationids(q, std::string("Executing"))), "[]");
  g.release.set_value(value("done"));
  q.wait_finished(id.value().text());
  const std::string status = text_of(z_getoperationstatus(q, {}));
  EXPECT_NE(status.find("\"status\":\"success\""), std::string::npos);
  EXPECT_EQ(text_of(z_getoperationstatus(q, {})), status);  // reading leaves it in place
  const std::string collected = text_of(z_getoperationresult(q, ids));
  EXPECT_EQ(collected, status);
  EXPECT_EQ(text_of(z_getoperationresult(q, ids)), "[]");
  EXPECT_EQ(q.size(), 0u);
  // Another form of the same UUID parses but names nothing.
  EXPECT_EQ(text_of(z_getoperationstatus(q, {OperationId::parse("opid-0123abcd0123456789ab0123456789ab").value()})), "[]");
}

TEST(OperationStatus, RecordsByStateWithSecondsTruncatedAndNoNulls) {
  // An injected clock: admission and start at 1000.5 s, end 1.9 s of work later.
  using std::chrono::milliseconds;
  auto clock = std::make_shared<platform::ManualClock>(platform::Clock::time_point{},
                                                       platform::Clock::wall_time(milliseconds(1'000'500)));
  OperationQueue q(10, 1, clock);

  Gate g;
  auto ok = q.add(context(), g.work());
  ASSERT_TRUE(ok.ok());
  // The clock may move only after the work has begun. Were it advanced first, the operation could
  // start at 1002.4 s and its measured time would be 0.
  g.started.get_future().wait();
  clock->advance(milliseconds(1900));
  const std::string prefix = "{\"id\":\"" + ok.value().text() + "\",\"method\":\"z_sendmany\",\"params\":{\"fromaddress\":\"a\"},";
  EXPECT_EQ(text_of(z_getoperationstatus(q, {})), "[" + prefix + "\"status\":\"executing\",\"creation_time\":1000}]");
  g.release.set_value(value("txid"));
  q.wait_finished(ok.value().text());
  // The end is at 1002.4 s. The 1.9 s difference is truncated to 1; subtracting the truncated
  // times, 1002 - 1000, would give 2. Collecting here also empties the queue, so the next check
  // sees a single record.
  EXPECT_EQ(text_of(z_getoperationresult(q, {})),
            "[" + prefix + "\"status\":\"success\",\"creation_time\":1000,\"result\":\"txid\",\"execution_secs\":1}]");

  // A failure keeps its error (data as its JSON text) and reports its execution time too; the wall clock
  // set back while it ran gives 0.
  clock->set_wall(platform::Clock::wall_time(std::chrono::seconds(2000)));
  auto failed = q.add(context(), [clock] {
    clock->set_wall(platform::Clock::wall_time(std::chrono::seconds(1990)));
    return OperationResult(
        platform::err(platform::jsonrpc::ErrorObject{-32602, "Invalid params", std::string("\"why\"")}));
  });
  ASSERT_TRUE(failed.ok());
  q.wait_finished(failed.value().text());
  EXPECT_EQ(text_of(z_getoperationresult(q, {})),
            "[{\"id\":\"" + failed.value().text() +
                "\",\"method\":\"z_sendmany\",\"params\":{\"fromaddress\":\"a\"},\"status\":\"failed\",\"creation_time\":2000,"
                "\"error\":{\"code\":-32602,\"message\":\"Invalid params\",\"data\":\"\\\"why\\\"\"},\"execution_secs\":0}]");

  // Built by hand, without a queue: the unset members are left out of the JSON, while
  // creation_time is written even at its default of 0.
  OperationStatus queued;
  queued.id = "opid-x";
  EXPECT_EQ(text_of(queued.to_json()), R"({"id":"opid-x","status":"queued","creation_time":0})");
}

TEST(OperationQueue, APanicFailsTheOperationWithAPanicRecord) {
  testing::ScopedCapture log;
  // One runner slot serves both operations, so the second can finish only if the queue goes on
  // working after the first panic.
  OperationQueue q(10, 1);
  // The return type is spelled out because a body that only throws would be deduced as void.
  auto with_text = q.add(context(), []() -> OperationResult { platform::panic("note commitment tree is gone"); });
  auto without = q.add(context(), []() -> OperationResult { throw platform::Panic(""); });
  ASSERT_TRUE(with_text.ok() && without.ok());
  q.wait_finished(with_text.value().text());
  q.wait_finished(without.value().text());
  const auto statuses = q.statuses({});
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].status, OperationState::Failed);
  EXPECT_EQ(statuses[0].error->code, -1);
  EXPECT_EQ(statuses[0].error->message, "Async operation panicked: note commitment tree is gone");
  EXPECT_FALSE(statuses[0].error->data);
  EXPECT_TRUE(statuses[0].execution_secs);
  EXPECT_EQ(statuses[1].error->message, "Async operation panicked: unknown panic");
  const auto records = log->events(kAsyncOpLogTarget);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, platform::log::Level::Error);
  EXPECT_EQ(records[0].message, "panic");
}

TEST(OperationQueue, TheWorkAndWhatItHoldsAreReleasedBeforeTheOutcomeIsSeen) {
  OperationQueue q(10, 1);
  auto connection = std::make_shared<int>(1);  // stands for a pooled database connection
  // The connection is moved into the work, leaving that callable as its sole owner. The weak
  // pointer is checked once without a retry, so the queue must destroy the work before
  // wait_finished can return.
  std::weak_ptr<int> watch = connection;
  auto id = q.add(context(), [held = std::move(connection)] { return value(std::to_string(*held)); });
  ASSERT_TRUE(id.ok());
  q.wait_finished(id.value().text());
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(q.statuses({})[0].result->string, "1");
}

TEST(OperationQueue, RunningLimitStaysBelowThePoolSize) {
  // A pool of one cannot satisfy both bounds, so only the minimum of 1 is checked there. For a
  // pool of two the bounds leave 1 as the only answer.
  for (std::size_t pool : {1u, 2u, 3u, 8u, 32u}) {
    EXPECT_GE(running_operation_limit(pool), 1u);
    if (pool > 1) {
      EXPECT_LT(running_operation_limit(pool), pool);
    }
  }
}

TEST(OperationQueue, AtMostMaxRunningOperationsRunAtOnce) {
  OperationQueue q(10, 2);
  std::atomic<int> running{0}, peak{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::vector<std::promise<void>> started(2);
  std::vector<OperationId> ids;
  for (int i = 0; i < 5; ++i) {
    // gate and i are captured by value, because i changes with the loop while earlier operations
    // may still be waiting to run. The counters are shared by reference.
    auto id = q.add(context(), [&, gate, i] {
      const int now = ++running;
      int p = peak;
      // Raises the peak to now unless another runner has already stored a value as high. A failed
      // exchange reloads p, so the comparison is repeated with the fresh value.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      // Only the first two have a promise. Neither passes the gate before the test has seen both
      // start, which guarantees that two run together; this relies on operations starting in order
      // of admission.
      if (i < 2) started[static_cast<std::size_t>(i)].set_value();
      gate.wait();
      --running;
      return value("ok");
    });
    ASSERT_TRUE(id.ok());
    ids.push_back(id.value());
  }
  for (auto& s : started) s.get_future().wait();
  // The first two hold both runners; the other three wait their turn, queued.
  EXPECT_EQ(q.list_ids(std::string_view("queued")).size(), 3u);
  release.set_value();
  for (const auto& id : ids) q.wait_finished(id.text());
  EXPECT_EQ(peak.load(), 2);
}

}  // namespace asyncop_test
}  // namespace kirrow_core::json_rpc
