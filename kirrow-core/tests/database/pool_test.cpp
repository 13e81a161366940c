// The connection pool and the helpers' locks over a real wallet file.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <latch>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include <chrono>
#include <future>

#include "components/database/connection/pool.hpp"
#include "kirrow_core/database/call_stop.hpp"
#include "platform/jsonrpc/heap_release.hpp"
#include "platform/panic.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "support.hpp"

namespace kirrow_core::database {
namespace pool_test {

using testing::Profile;

// Members are built in declaration order and destroyed in reverse, so the directory exists before
// the database opens in it and is still there when the database goes.
struct PoolFixture : ::testing::Test {
  testing::TempDir dir;
  // A member initializer cannot use the ASSERT macros, which return void from the enclosing
  // function. A failed open throws instead, and the test framework reports that as a failed test.
  Database db = [this] {
    auto r = open_wallet_database(testing::settings_for(Profile::Regtest, dir.path()));
    if (!r) throw std::runtime_error(r.error().text());
    return std::move(*r);
  }();
  // Builds a second pool over the same file and network as db, lending at most n connections. Its
  // statistics are its own, so a test's counts are not disturbed by what db opened.
  Database small_pool(std::size_t n) { return build_pool(db.path(), db.network(), n); }
};

// Throws on failure because a function that returns a value cannot use ASSERT. With all places
// lent out, the call blocks until one comes back.
PooledConnection take(const Database& d) {
  auto c = get_connection(d);
  if (!c) throw std::runtime_error(c.error().text());
  return std::move(*c);
}

TEST_F(PoolFixture, ConnectionsAreOpenedOnDemandReusedInOrderAndCheckedWithARisingCounter) {
  Database pool = small_pool(3);
  EXPECT_EQ(pool.stats().open, 0u);
  auto& p = *pool.pool();
  ConnectionSlot* first = nullptr;
  ConnectionSlot* second = nullptr;
  {
    auto a = take(pool);
    auto b = take(pool);
    // The slot's address identifies a connection across loans: the handle is dropped at the end of
    // the block, but the slot goes back to the idle queue and keeps its address.
    first = &a->slot();
    second = &b->slot();
    EXPECT_EQ(pool.stats().open, 2u);
    // Every lent connection takes rarray lists.
    auto n = with_connection_read(*a, [](SqlConnection& c) {
      return c.query_value<std::int64_t>("SELECT count(*) FROM rarray(:xs)",
                                         {{":xs", dravo_client_sqlite::sql::int_array({1, 2, 3})}});
    });
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 3);
    // The wallet view carries the pool's network and the fixed gap limits 10, 5 and 10.
    with_wallet_read(*a, [&](WalletDb& view) {
      EXPECT_EQ(view.gap_limits(), (dravo_client_sqlite::TransparentGapLimits{10, 5, 10}));
      EXPECT_EQ(view.network().kind(), dravo_protocol::WalletNetwork::Kind::Regtest);
    });
    { PooledConnection back = std::move(a); }  // a goes back first, then b
  }
  EXPECT_EQ(pool.stats().idle, 2u);
  // Later checks compare against this reading, so only the rise per loan matters and not where the
  // counter stands after the first loans.
  const auto counter = p.recycle_counter();
  {
    auto c = take(pool);
    EXPECT_EQ(&c->slot(), first);  // first in, first out
    EXPECT_EQ(p.recycle_counter(), counter + 1);
  }
  // The connection c returned went behind b's in the queue, which now reads second, first. The
  // next loan is therefore the second slot.
  auto d = take(pool);
  EXPECT_EQ(&d->slot(), second);
  EXPECT_EQ(p.recycle_counter(), counter + 2);
  // Four loans were served by two connections although the pool allows three: an idle one is
  // preferred to opening another.
  EXPECT_EQ(pool.stats().open, 2u);
}

TEST_F(PoolFixture, FullPoolMakesTheNextRequestWaitForAReturnedConnection) {
  Database pool = small_pool(2);
  auto a = take(pool);
  auto b = take(pool);
  // Noted before the handle is moved from, since a is empty afterwards.
  ConnectionSlot* returned = &a->slot();
  // Written by the waiting thread and read by this one after the join.
  std::atomic<ConnectionSlot*> got{nullptr};
  // The waiter may ask before or after the return below. Both orders give the same result: b stays
  // lent and the limit of 2 is reached, so the only connection it can get is the one a gives back.
  std::thread waiter([&] {
    auto c = take(pool);
    got = &c->slot();
  });
  { PooledConnection gone = std::move(a); }
  waiter.join();
  EXPECT_EQ(got.load(), returned);
  EXPECT_EQ(pool.stats().open, 2u);
}

TEST_F(PoolFixture, TaskConnectionsAreKeptBesideTheLentOnesAndClosedWhenDropped) {
  // A pool that lends one connection, and the four tasks of a running wallet holding theirs.
  Database pool = small_pool(1);
  // The vector owns the task connections, so clearing it further down is what drops all four at
  // once.
  std::vector<PooledConnection> tasks;
  for (int i = 0; i < 4; ++i) {
    auto t = get_task_connection(pool);
    ASSERT_TRUE(t.ok()) << t.error().text();
    tasks.push_back(std::move(t).value());
  }
  EXPECT_EQ(pool.stats().task_owned, 4u);
  EXPECT_EQ(pool.stats().open, 0u);
  // The one connection to lend is still there; had the tasks taken places, this would wait for ever.
  auto lent = std::async(std::launch::async, [&] { return take(pool); });
  ASSERT_EQ(lent.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the tasks took the lent place";
  {
    auto c = lent.get();
    // Both kinds share the pool's lock and see the same file.
    ASSERT_TRUE(with_connection_write(*tasks[0], [](SqlConnection& c) { return c.execute_batch("CREATE TABLE t (x)"); }).ok());
    auto n = with_connection_read(*c, [](SqlConnection& s) { return s.query_value<std::int64_t>("SELECT count(*) FROM t"); });
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0);
  }
  // Read after the lent connection went back at the end of the block above, so that only the last
  // loan of the test can move it.
  const auto counter = pool.pool()->recycle_counter();
  tasks.clear();
  // Dropped task connections are closed, never lent: the idle queue holds only the lent one.
  EXPECT_EQ(pool.stats().task_owned, 0u);
  EXPECT_EQ(pool.stats().idle, 1u);
  EXPECT_EQ(pool.stats().open, 1u);
  // The unnamed handle gives its connection back at the end of this statement. A rise of exactly
  // one shows that a single idle connection was checked, with no dropped task connection tried on
  // the way.
  take(pool);
  EXPECT_EQ(pool.pool()->recycle_counter(), counter + 1);
}

TEST_F(PoolFixture, OpeningFailureLeavesThePoolUnchanged) {
  // SQLite creates a missing file but not a missing directory, so each open fails. Building the
  // pool still succeeds because connections are opened only on demand.
  Database pool = build_pool(dir.path() / "missing" / "wallet.db", db.network(), 2);
  auto r = get_connection(pool);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Generic);
  ASSERT_TRUE(r.error().source());
  // A search by rfind from position 0 can match only at the start, which makes this a prefix test.
  // The rest of the text is left unchecked.
  EXPECT_EQ(r.error().source()->text.rfind("Error occurred while creating a new object: ", 0), 0u);
  EXPECT_EQ(pool.stats().open, 0u);
  // The permit came back: two more failures do not block.
  EXPECT_FALSE(get_connection(pool).ok());
  // This is the third failure against a limit of 2. If each failure kept its permit, this call
  // would wait for ever instead of returning an error.
  EXPECT_FALSE(get_connection(pool).ok());
}

TEST_F(PoolFixture, PanicInAReadPoisonsOnlyThatConnection) {
  Database pool = small_pool(2);
  std::shared_ptr<ConnectionSlot> poisoned;  // kept alive, so its address is not reused
  {
    auto a = take(pool);
    poisoned = a->slot_ptr();
    // The result tells which function ended the call: false if the work got through, true if the
    // panic reached the handler.
    const bool caught = platform::catch_panic(
        [&] {
          // The explicit return type gives the helper a value type to return, although this work
          // panics before it returns one.
          with_wallet_read(*a, [](WalletDb&) -> int { platform::panic("work failed"); });
          return false;
        },
        [](const platform::Panic&) { return true; });
    EXPECT_TRUE(caught);
    // The same connection is unusable from now on...
    const bool again = platform::catch_panic(
        [&] {
          with_connection_read(*a, [](SqlConnection&) {});
          return false;
        },
        [](const platform::Panic&) { return true; });
    EXPECT_TRUE(again);
  }
  // ...is closed on its return instead of queued...
  EXPECT_EQ(pool.stats().idle, 0u);
  EXPECT_EQ(pool.stats().open, 0u);
  // ...and is never handed out again; other connections work.
  auto b = take(pool);
  EXPECT_NE(&b->slot(), poisoned.get());
  EXPECT_FALSE(b->slot().poisoned());
  EXPECT_EQ(with_connection_read(*b, [](SqlConnection& c) { return c.query_value<std::int64_t>("SELECT 7"); }).value(), 7);
  EXPECT_EQ(pool.stats().open, 1u);
}

TEST_F(PoolFixture, AWorkWaitingForTheMutexOfAConnectionThatPanickedDoesNotRun) {
  Database pool = small_pool(2);
  auto a = take(pool);
  // The two latches fix the order: the first work holds the connection's mutex before the second
  // caller sets out, and it panics only once the second caller is about to call the helper.
  std::latch first_inside(1);
  std::latch second_called(1);
  std::atomic<bool> second_ran{false};
  std::atomic<bool> second_panicked{false};
  std::thread first([&] {
    // The panic has to be caught inside the thread, because the test body cannot catch what leaves
    // another thread's function. The result is not needed here.
    platform::catch_panic(
        [&] {
          with_wallet_read(*a, [&](WalletDb&) -> int {
            first_inside.count_down();
            second_called.wait();  // the other caller is on its way to this connection's mutex
            platform::panic("work failed");
          });
          return 0;
        },
        [](const platform::Panic&) { return 1; });
  });
  std::thread second([&] {
    first_inside.wait();  // the first work holds the mutex
    // Counted down just before the helper is called and not inside it: a caller blocked on the
    // mutex could no longer signal, and the first work would wait for ever.
    second_called.count_down();
    second_panicked = platform::catch_panic(
        [&] {
          with_wallet_read(*a, [&](WalletDb&) { second_ran = true; });
          return false;
        },
        [](const platform::Panic&) { return true; });
  });
  first.join();
  second.join();
  // The second caller either came after the panic or waited for the mutex: both see the mark.
  EXPECT_TRUE(second_panicked);
  EXPECT_FALSE(second_ran);
}

TEST_F(PoolFixture, PanicInAWritePoisonsThePoolLock) {
  Database pool = small_pool(2);
  auto a = take(pool);
  auto b = take(pool);
  // Returns true if the given function panicked and false if it came to its end.
  auto panics = [](auto&& f) {
    return platform::catch_panic(
        [&] {
          f();
          return false;
        },
        [](const platform::Panic&) { return true; });
  };
  // The panic happens on a, while the next two checks use b, which has had no failure of its own.
  // They can fail only through the lock that all connections of the pool share, and that stops
  // reads as well as writes.
  EXPECT_TRUE(panics([&] { with_wallet_write(*a, [](WalletDb&) { platform::panic("write failed"); }); }));
  EXPECT_TRUE(panics([&] { with_wallet_read(*b, [](WalletDb&) {}); }));
  EXPECT_TRUE(panics([&] { with_connection_write(*b, [](SqlConnection&) {}); }));
}

TEST_F(PoolFixture, ReadsRunTogetherAndAWriteWaitsForThemAndHoldsBackLaterReads) {
  Database pool = small_pool(4);
  auto r1 = take(pool);
  auto r2 = take(pool);
  auto w = take(pool);
  auto r3 = take(pool);
  // The lock belongs to the pool, so the reference taken through r1 also shows the waiting counts
  // of the other connections.
  PoolLock& lock = r1->lock();
  // The list needs its own mutex, since the two reads run at the same time and both append to it.
  std::mutex m;
  std::vector<std::string> order;
  auto note = [&](std::string s) {
    std::lock_guard l(m);
    order.push_back(std::move(s));
  };
  // Each reader counts down once and then waits for the other. If reads excluded each other, the
  // first would never get past this point.
  std::latch both_reading(2);
  // Keeps both reads inside until the writer and then the late reader are seen waiting, so the
  // order checked at the end does not depend on timing.
  std::latch release_readers(1);
  auto reader = [&](PooledConnection& c, std::string name) {
    return std::thread([&, name] {
      with_wallet_read(*c, [&](WalletDb&) {
        note(name);
        both_reading.count_down();
        both_reading.wait();  // both reads are inside at once
        release_readers.wait();
        note(name + " done");
      });
    });
  };
  std::thread t1 = reader(r1, "r1");
  std::thread t2 = reader(r2, "r2");
  both_reading.wait();
  std::thread writer([&] { with_wallet_write(*w, [&](WalletDb&) { note("write"); }); });
  while (lock.writers_waiting() == 0) std::this_thread::yield();  // the writer now waits
  std::thread late([&] { with_wallet_read(*r3, [&](WalletDb&) { note("r3"); }); });
  while (lock.readers_waiting() == 0) std::this_thread::yield();  // held back behind the writer
  // Opened only after both waiting counts were seen above zero. Opened earlier, the late read
  // could slip in before the writer had queued.
  release_readers.count_down();
  t1.join();
  t2.join();
  writer.join();
  late.join();
  ASSERT_EQ(order.size(), 6u);
  // Entries 0 to 3 belong to r1 and r2, whose order among themselves is free. The writer must come
  // after both, and r3 after the writer although it only reads.
  EXPECT_EQ(order[4], "write");
  EXPECT_EQ(order[5], "r3");
}

TEST_F(PoolFixture, AStoppedCallEndsItsReadsButNeverItsWrites) {
  Database pool = small_pool(1);
  auto conn = take(pool);
  // Long enough that only the stop ends it early; the table is for the write's own statement.
  ASSERT_TRUE(with_connection_write(*conn, [](SqlConnection& c) { return c.execute_batch("CREATE TABLE n (x INTEGER)"); }).ok());
  // The recursion yields the numbers 1 to 300000 and the query returns their count, so a run that
  // was not interrupted gives exactly 300000.
  const std::string counting =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) SELECT count(*) FROM c";
  auto count_in_read = [&] {
    return with_connection_read(*conn, [&](SqlConnection& c) { return c.query_value<std::int64_t>(counting); });
  };
  auto count_in_wallet_read = [&] {
    return with_wallet_read(*conn, [&](WalletDb& w) { return w.conn().query_value<std::int64_t>(counting); });
  };
  auto count_in_write = [&] {
    return with_connection_write(*conn, [&](SqlConnection& c) {
      // RETURNING hands back the inserted value, so the write yields the same count as the reads
      // and one check serves both.
      return c.query_value<std::int64_t>("INSERT INTO n (x) SELECT * FROM (" + counting + ") RETURNING x");
    });
  };
  struct Case {
    const char* what;
    std::function<dravo_client_sqlite::sql::SqlResult<std::int64_t>()> work;
    bool in_stopped_call;
    bool interrupted;
  };
  const Case cases[] = {
      {"a read of a stopped call", count_in_read, true, true},
      {"a store read of a stopped call", count_in_wallet_read, true, true},
      {"a write of a stopped call", count_in_write, true, false},
      {"a read outside any call, on the connection a stopped read used", count_in_read, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::stop_source stop;
    // The stop is requested before the work starts, so the result does not hang on how fast the
    // query runs.
    stop.request_stop();
    std::optional<CallStopScope> scope;
    // The scope ends with each pass of the loop, before the stop source it took its token from.
    // The last case therefore runs outside any call, on the same connection that was interrupted
    // before.
    if (c.in_stopped_call) scope.emplace(stop.get_token());
    auto r = c.work();
    if (c.interrupted) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, 9) << r.error().text();  // SQLITE_INTERRUPT
    } else {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, 300000);
    }
  }
  EXPECT_FALSE(current_call_stop().stop_possible());
}

TEST_F(PoolFixture, FailedStatementsOfAConnectionWorkKeepEarlierChanges) {
  auto c = take(db);
  auto r = with_connection_write(*c, [](SqlConnection& conn) {
    // The first row is valid, and the second is refused for its NULL recipient. The helper opens
    // no transaction around the work, so the first statement stands by itself when the second
    // fails.
    auto a = conn.execute("INSERT INTO ext_kirrow_keystore_age_recipients VALUES ('age1x', 'now')");
    auto b = conn.execute("INSERT INTO ext_kirrow_keystore_age_recipients VALUES (NULL, 'now')");
    return a.ok() && !b.ok();
  });
  EXPECT_TRUE(r);
  // Read by the file's path and not through c, so the row counts as kept only if it was committed.
  EXPECT_EQ(testing::rows(db.path(), "SELECT recipient FROM ext_kirrow_keystore_age_recipients"),
            std::vector<std::string>{"age1x"});
}

// The pages a connection's cache holds.
std::int64_t cache_used(DbConnection& c) {
  return with_connection_read(c, [](SqlConnection& conn) {
    // SQLite fills both values. For this status the figure is bytes of page cache memory, and the
    // high-water mark stays zero and is ignored.
    int now = 0, high = 0;
    EXPECT_EQ(sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_USED, &now, &high, 0), SQLITE_OK);
    return std::int64_t{now};
  });
}

void read_every_page(DbConnection& c) {
  // A count alone does not need the contents of the blobs. The search for byte 01 makes SQLite
  // load them; the blobs are all zeros, so it adds 0 for each row and the total is 300 + 0 = 300.
  auto n = with_connection_read(
      c, [](SqlConnection& conn) { return conn.query_value<std::int64_t>("SELECT count(*) + sum(instr(x, X'01')) FROM pages"); });
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 300);
}

TEST_F(PoolFixture, AHeapReleaseEmptiesTheCachesOfIdleConnectionsOnly) {
  {
    auto w = take(db);
    ASSERT_TRUE(with_connection_write(*w, [](SqlConnection& conn) {
      return conn.execute_batch("CREATE TABLE pages(x BLOB);"
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                                "INSERT INTO pages SELECT zeroblob(4096) FROM n;")
          .ok();
    }));
  }
  // A new pool, so its connections start without the pages that the writing connection had cached.
  Database pool = small_pool(2);
  auto lent = take(pool);
  read_every_page(*lent);
  std::int64_t idle_before = 0;
  {
    // The first connection is still lent, so this is the pool's other one. It becomes idle at the
    // end of the block, with its cache filled.
    auto idle = take(pool);
    read_every_page(*idle);
    idle_before = cache_used(*idle);
  }
  const std::int64_t lent_before = cache_used(*lent);
  // The 300 blobs of 4096 bytes come to 1,228,800 bytes, so a connection that read them all should
  // be above this bound. Without it, the later comparison could pass on a cache that was never
  // filled.
  ASSERT_GT(idle_before, 1'000'000);

  // Steps run in the order they were registered: this one tells that the pool's has run.
  const platform::jsonrpc::HeapReleaseHold releasing;
  // Promise and flag are declared before the step that refers to them, so they outlive it.
  std::promise<void> released;
  std::once_flag once;
  // The flag guards against a step that runs more than once: setting a promise's value a second
  // time throws.
  const platform::jsonrpc::HeapReleaseStep after([&] { std::call_once(once, [&] { released.set_value(); }); });
  platform::jsonrpc::release_free_heap_soon();
  ASSERT_EQ(released.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  EXPECT_EQ(cache_used(*lent), lent_before);
  auto idle = take(pool);
  // Only one connection is idle, so this loan is the one measured before. Its cache must have
  // shrunk to under a tenth.
  EXPECT_LT(cache_used(*idle), idle_before / 10);
  // An emptied cache must not harm the connection: it reads all pages again from the file.
  read_every_page(*idle);
}

}  // namespace pool_test
}  // namespace kirrow_core::database
