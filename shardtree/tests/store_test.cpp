/*
 * Runs the shared contract on the in-memory store and on the caching store placed over it, then
 * checks filler shards and how the cache writes back. In the caching tests a backend that logs its
 * calls is moved into the cache by load, edits go to the cache, and a successful flush hands the
 * backend back. The log shows the order of a flush: recorded removals and truncations first, then
 * shards, the cap and the checkpoints.
 */
#include "shardtree/store/caching.hpp"
#include "store_contract.hpp"
#include "support.hpp"

namespace shardtree::contract {
struct MemoryFactory {
  test::MemStore make() { return test::MemStore(); }
  static test::H node(uint64_t i) { return test::h(i); }
  static constexpr bool kVisitsByPosition = false;
};
// The contract does not flush, so this covers the cached view alone; the CachingStore tests cover
// what reaches the backend.
struct CachingFactory {
  CachedShardStorage<test::MemStore> make() { return CachedShardStorage<test::MemStore>::load(test::MemStore()).value(); }
  static test::H node(uint64_t i) { return test::h(i); }
  static constexpr bool kVisitsByPosition = false;
};
using Stores = ::testing::Types<MemoryFactory, CachingFactory>;
INSTANTIATE_TYPED_TEST_SUITE_P(Shardtree, ShardStoreContract, Stores);
}  // namespace shardtree::contract

namespace shardtree::test {
namespace {

LT shard_of(uint64_t index, uint64_t v) { return LT{A(16, index), parent(leaf(v, MK), nil())}; }

// Storing index 3 in an empty store fills 0 to 2 with nil shards, so the roots have no gaps. A
// filler is returned as a present shard with a nil root, while index 4, above the highest, is
// absent.
TEST(InMemoryStore, FillerShards) {
  MemStore s;
  ASSERT_TRUE(s.put_shard(shard_of(3, 1)).ok());
  EXPECT_EQ(s.shard_roots().value(), (std::vector<Address>{A(16, 0), A(16, 1), A(16, 2), A(16, 3)}));
  auto filler = s.get_shard(A(16, 1)).value();
  ASSERT_TRUE(filler.has_value());
  EXPECT_TRUE(filler->root.is_nil());
  EXPECT_FALSE(s.get_shard(A(16, 4)).value().has_value());
}

// A backend that logs its calls, can be told to fail one of them, and checks shard continuity
// the way the wallet's database store does.
struct FakeError {
  std::string what;
  std::string message() const { return what; }
  std::string debug_string() const { return "FakeError(" + what + ")"; }
  friend bool operator==(const FakeError&, const FakeError&) = default;
};

// Calls that change the store go through note() before they touch inner; reads aren't logged.
// Tests fill inner directly to set up stored data without log entries or the continuity check.
class FakeBackend {
 public:
  using Hash = H;
  using CheckpointId = uint32_t;
  using Error = FakeError;
  template <class X>
  using R = platform::Result<X, Error>;
  using S = platform::Status<Error>;

  // Shared so that a test can keep a copy of the pointer and read the log after the backend has
  // moved into the cache, even when flush returns only an error.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::string fail_on;  // the logged call that fails
  bool hide_shards = false;
  MemStore inner;

  // The call is logged before the comparison, so a failing call still appears in the log, and its
  // caller returns before inner changes.
  S note(std::string call) {
    log->push_back(call);
    if (call == fail_on) return platform::err(FakeError{"failed " + call});
    return {};
  }

  R<std::optional<LT>> get_shard(Address a) {
    if (hide_shards) return std::optional<LT>();
    return inner.get_shard(a).value();
  }
  S put_shard(LT s) {
    uint64_t i = s.root_addr.index();
    std::vector<Address> roots = inner.shard_roots().value();
    std::vector<uint64_t> held;
    for (const auto& r : roots)
      if (!inner.get_shard(r).value()->root.is_nil()) held.push_back(r.index());
    // An index may lie within the held range or one step outside it. With 2 and 3 held, 1 to 4
    // pass and 0 is refused because 0 + 1 < 2. A refusal returns before note(), so it leaves no
    // log entry. With nothing held, any index passes.
    if (!held.empty() && (i + 1 < held.front() || i > held.back() + 1))
      return platform::err(FakeError{"discontinuity at " + std::to_string(i)});
    BRELM_TRY_VOID(note("put_shard " + std::to_string(i)));
    (void)inner.put_shard(std::move(s));
    return {};
  }
  // Nil fillers are left out, so a cache loaded from here makes its own below the first real
  // shard.
  R<std::vector<Address>> shard_roots() {
    std::vector<Address> v;
    std::vector<Address> all = inner.shard_roots().value();
    for (const auto& r : all)
      if (!inner.get_shard(r).value()->root.is_nil()) v.push_back(r);
    return v;
  }
  S truncate_shards(uint64_t i) {
    BRELM_TRY_VOID(note("truncate_shards " + std::to_string(i)));
    return inner.truncate_shards(i).ok() ? S() : S();
  }
  R<T> get_cap() { return inner.get_cap().value(); }
  S put_cap(T c) {
    BRELM_TRY_VOID(note("put_cap"));
    (void)inner.put_cap(std::move(c));
    return {};
  }
  S add_checkpoint(uint32_t id, Checkpoint c) {
    BRELM_TRY_VOID(note("add_checkpoint " + std::to_string(id)));
    (void)inner.add_checkpoint(id, std::move(c));
    return {};
  }
  R<size_t> checkpoint_count() { return inner.checkpoint_count().value(); }
  R<std::optional<Checkpoint>> get_checkpoint(uint32_t id) { return inner.get_checkpoint(id).value(); }
  R<std::optional<std::pair<uint32_t, Checkpoint>>> checkpoint_at_depth(size_t d) {
    return inner.checkpoint_at_depth(d).value();
  }
  R<std::optional<uint32_t>> min_checkpoint_id() { return inner.min_checkpoint_id().value(); }
  template <class F>
  S visit_checkpoints(size_t limit, F&& f) {
    // The inner visitor's error type is Infallible, so it can't carry an error of f. The first one
    // is kept here instead, and f isn't called again, though inner goes on walking.
    S out;
    (void)inner.visit_checkpoints(limit, [&](const uint32_t& id, const Checkpoint& c) -> platform::Status<Infallible> {
      if (out.ok()) out = f(id, c);
      return {};
    });
    return out;
  }
  S remove_checkpoint(uint32_t id) {
    BRELM_TRY_VOID(note("remove_checkpoint " + std::to_string(id)));
    (void)inner.remove_checkpoint(id);
    return {};
  }
  S truncate_checkpoints_after(uint32_t id) {
    BRELM_TRY_VOID(note("truncate_checkpoints_after " + std::to_string(id)));
    (void)inner.truncate_checkpoints_after(id);
    return {};
  }
  R<std::set<uint32_t>> retained_checkpoint_ids() { return inner.retained_checkpoint_ids().value(); }
  S retain_checkpoint(uint32_t id) {
    BRELM_TRY_VOID(note("retain_checkpoint " + std::to_string(id)));
    (void)inner.retain_checkpoint(id);
    return {};
  }
  S release_checkpoint(uint32_t id) {
    BRELM_TRY_VOID(note("release_checkpoint " + std::to_string(id)));
    (void)inner.release_checkpoint(id);
    return {};
  }
};
static_assert(ShardStorage<FakeBackend>);
using Cached = CachedShardStorage<FakeBackend>;

// The cap is written even when nothing was loaded or changed.
TEST(CachingStore, EmptyLoadFlushesOnlyTheCap) {
  auto c = Cached::load(FakeBackend()).value();
  EXPECT_TRUE(c.shard_roots().value().empty());
  auto b = std::move(c).flush();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b.value().log, std::vector<std::string>{"put_cap"});
}

TEST(CachingStore, RecordedRemovalsReplayFirstInOrder) {
  FakeBackend fb;
  (void)fb.inner.add_checkpoint(1, Checkpoint::at_position(P(1)));
  (void)fb.inner.add_checkpoint(2, Checkpoint::at_position(P(2)));
  (void)fb.inner.add_checkpoint(3, Checkpoint::at_position(P(3)));
  auto c = Cached::load(std::move(fb)).value();
  ASSERT_TRUE(c.remove_checkpoint(2).ok());
  // Both shard truncations are replayed without being merged, and so is the truncation after 5,
  // which removes nothing. The release reaches the backend but the retain before it does not.
  // Checkpoints 1 and 3 are written again although the backend already has them.
  ASSERT_TRUE(c.truncate_shards(40).ok());
  ASSERT_TRUE(c.truncate_shards(10).ok());
  ASSERT_TRUE(c.retain_checkpoint(3).ok());
  ASSERT_TRUE(c.release_checkpoint(3).ok());
  ASSERT_TRUE(c.truncate_checkpoints_after(5).ok());
  auto b = std::move(c).flush();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b.value().log, (std::vector<std::string>{"remove_checkpoint 2", "truncate_shards 40", "truncate_shards 10",
                                                     "release_checkpoint 3", "truncate_checkpoints_after 5", "put_cap",
                                                     "add_checkpoint 1", "add_checkpoint 3"}));
  EXPECT_FALSE(b.value().inner.get_checkpoint(2).value().has_value());
}

TEST(CachingStore, ReplayFailureStopsTheFlush) {
  FakeBackend fb;
  fb.fail_on = "remove_checkpoint 2";
  auto log = fb.log;
  auto d = Cached::load(std::move(fb)).value();
  ASSERT_TRUE(d.put_shard(shard_of(0, 1)).ok());
  ASSERT_TRUE(d.remove_checkpoint(1).ok());
  ASSERT_TRUE(d.remove_checkpoint(2).ok());
  ASSERT_TRUE(d.remove_checkpoint(3).ok());
  auto r = std::move(d).flush();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what, "failed remove_checkpoint 2");
  EXPECT_EQ(*log, (std::vector<std::string>{"remove_checkpoint 1", "remove_checkpoint 2"}));
  // Even a failed flush uses up the cache: its contents and pending actions are gone, so flushing
  // the same object again would not retry them.
  EXPECT_TRUE(d.cache() == MemStore());
  EXPECT_TRUE(d.actions().empty());
}

TEST(CachingStore, ShardMissingFromBackendStopsTheLoad) {
  FakeBackend fb;
  (void)fb.inner.put_shard(shard_of(0, 1));
  fb.hide_shards = true;
  // A root that is listed but can't be fetched makes load panic rather than return an Error, so
  // the test has to catch an exception.
  try {
    (void)Cached::load(std::move(fb));
    FAIL() << "load should stop";
  } catch (const platform::Panic& e) {
    EXPECT_STREQ(e.what(), "known address");
  }
}

// The flush writes every cached shard in ascending index, filler shards and unchanged ones
// included. A backend that checks continuity therefore refuses the flush of a cache whose shards
// start at index 2 or later: the filler shard 0 lies more than one index before the stored range.
TEST(CachingStore, FlushWritesEveryShard) {
  struct Case {
    uint64_t lowest;
    std::vector<std::string> log;
    std::string failure;
  };
  // With lowest 1 the backend holds 1 and 2: filler 0 passes since 0 + 1 is not below 1, and the
  // new shard 3 is one past 2. With lowest 2, 0 + 1 is below 2, so the first write is refused and
  // the log stays empty.
  const std::vector<Case> cases = {
      {0, {"put_shard 0", "put_shard 1", "put_shard 2", "put_cap"}, ""},
      {1, {"put_shard 0", "put_shard 1", "put_shard 2", "put_shard 3", "put_cap"}, ""},
      {2, {}, "discontinuity at 0"},
      {5, {}, "discontinuity at 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lowest);
    FakeBackend fb;
    (void)fb.inner.put_shard(shard_of(c.lowest, 10));
    (void)fb.inner.put_shard(shard_of(c.lowest + 1, 11));
    auto log = fb.log;
    auto cached = Cached::load(std::move(fb)).value();
    ASSERT_TRUE(cached.put_shard(shard_of(c.lowest + 1, 99)).ok());
    ASSERT_TRUE(cached.put_shard(shard_of(c.lowest + 2, 12)).ok());
    auto b = std::move(cached).flush();
    EXPECT_EQ(*log, c.log);
    if (!c.failure.empty()) {
      ASSERT_FALSE(b.ok());
      EXPECT_EQ(b.error().what, c.failure);
      continue;
    }
    ASSERT_TRUE(b.ok()) << b.error().what;
    EXPECT_EQ(b.value().inner.get_shard(A(16, c.lowest)).value(), std::optional(shard_of(c.lowest, 10)));
    EXPECT_EQ(b.value().inner.get_shard(A(16, c.lowest + 1)).value(), std::optional(shard_of(c.lowest + 1, 99)));
    EXPECT_EQ(b.value().inner.get_shard(A(16, c.lowest + 2)).value(), std::optional(shard_of(c.lowest + 2, 12)));
  }
  // A truncation is replayed before the shards are written again.
  FakeBackend fb;
  (void)fb.inner.put_shard(shard_of(0, 10));
  (void)fb.inner.put_shard(shard_of(1, 11));
  auto c = Cached::load(std::move(fb)).value();
  // The cache no longer holds shard 1, so the flush writes nothing at that index; only the
  // replayed truncation removes it from the backend.
  ASSERT_TRUE(c.truncate_shards(1).ok());
  auto b = std::move(c).flush();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b.value().log, (std::vector<std::string>{"truncate_shards 1", "put_shard 0", "put_cap"}));
  EXPECT_FALSE(b.value().inner.get_shard(A(16, 1)).value().has_value());
}

}  // namespace
}  // namespace shardtree::test
