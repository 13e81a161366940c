// Random scanner-like sequences of appends, checkpoints, rewinds, retains and conflicting inserts,
// run on a plain and a caching store at once and compared with a dense reference tree.
#include <map>
#include <optional>
#include <random>
#include <set>

#include "reference.hpp"
#include "shardtree/store/caching.hpp"
#include "support.hpp"

namespace shardtree::test {
namespace {

using CachedStore = CachedShardStorage<MemStore>;
using CachedTree = ShardTree<H, CachedStore>;
// The model and both trees must share this limit, or Model::prune would drop different checkpoints
// than the trees do.
constexpr size_t kLimit = 100;

// Expected state, updated beside each tree operation. Roots and witnesses come from ref; the other
// fields say which checkpoints and marks must still answer.
struct Model {
  DenseTree ref;
  // Maps an id to the position of its last leaf, or nullopt for the empty tree. A position of 9
  // therefore means 10 leaves.
  std::map<uint32_t, std::optional<uint64_t>> checkpoints;
  // Rewinds leave this set alone, so it can name ids that have no checkpoint.
  std::set<uint32_t> retained;
  std::set<uint64_t> marked;

  // Drops surplus checkpoints, not counting retained ones that exist. With 105 checkpoints, 3 of
  // them retained, n - k is 102 and m is 2, so the two earliest unretained ones go.
  void prune() {
    size_t n = checkpoints.size(), k = 0;
    for (auto id : retained) k += checkpoints.count(id);
    if (n - k <= kLimit) return;
    size_t m = n - k - kLimit;
    // Tuples sort false before true, so empty-tree checkpoints go first, then lower positions,
    // then lower ids.
    std::vector<std::tuple<bool, uint64_t, uint32_t>> order;
    for (auto& [id, pos] : checkpoints) order.emplace_back(pos.has_value(), pos.value_or(0), id);
    std::sort(order.begin(), order.end());
    for (auto& [hp, pos, id] : order) {
      if (m == 0) break;
      if (retained.count(id)) continue;
      checkpoints.erase(id);
      --m;
    }
  }
  // Counts back from the highest id, so the newest has depth 0, as auth_path_at_checkpoint_depth
  // expects.
  size_t depth_of(uint32_t id) const {
    size_t d = 0;
    for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it, ++d)
      if (it->first == id) return d;
    return SIZE_MAX;
  }
};

// Drives one seeded run: an operation goes to the trees and to the model, and later checks compare
// the two. An operation that changes only one side makes those checks fail.
class Harness {
 public:
  explicit Harness(uint64_t seed)
      : rng_(seed), plain_(MemStore(), kLimit), cached_(CachedStore::load(MemStore()).value(), kLimit) {}

  // An ASSERT inside the callback leaves only that callback, so the second tree still gets its
  // call and the caller carries on; run() looks for the failure afterwards.
  template <class F>
  void both(F&& f) {
    f(plain_);
    f(cached_);
  }

  // The counter is not reset by a rewind, so leaves appended afterwards differ from the dropped
  // ones and a stale node shows up as a wrong root. The first inputs are 17 and 7936.
  H next_leaf() { return h(leaf_counter_++ * 7919 + 17); }

  // One block: leaves appended through the minimal-tree builder, shard by shard, with the
  // checkpoint on the last leaf; a block without leaves checkpoints the current frontier.
  void scan_block(size_t k) {
    uint32_t height = next_height_++;
    if (k > 0 && m_.ref.size() > 0 && coin(0.3)) {
      // The scanner first inserts the tree state before the range, checkpointed at the block before.
      uint32_t prev = height - 1;
      // The right-hand test runs only when prev exists, so operator[] cannot add an entry here. An
      // existing checkpoint must already sit on the last leaf, or the insertion would move it.
      if (!m_.checkpoints.count(prev) || m_.checkpoints[prev] == std::optional<uint64_t>(m_.ref.size() - 1)) {
        Frontier<H, 32> f = Frontier<H, 32>::from_non_empty(m_.ref.frontier()).value();
        both([&](auto& t) { ASSERT_TRUE(t.insert_frontier(f, Ret::checkpoint(prev, LeafMarking::Reference)).ok()); });
        m_.checkpoints[prev] = m_.ref.size() - 1;
        m_.prune();
      }
    }
    if (k == 0) {
      Frontier<H, 32> f;
      if (m_.ref.size() > 0) f = Frontier<H, 32>::from_non_empty(m_.ref.frontier()).value();
      both([&](auto& t) { ASSERT_TRUE(t.insert_frontier(f, Ret::checkpoint(height, LeafMarking::Reference)).ok()); });
      bool was_empty = m_.ref.size() == 0;
      m_.checkpoints[height] = was_empty ? std::nullopt : std::optional<uint64_t>(m_.ref.size() - 1);
      if (!was_empty) m_.prune();  // an empty frontier's checkpoint is not followed by pruning
      return;
    }
    std::vector<std::pair<H, Ret>> leaves;
    // Taken before the loop because each append grows ref; mark positions are counted from here.
    uint64_t start = m_.ref.size();
    for (size_t i = 0; i < k; ++i) {
      H x = next_leaf();
      // Large blocks mark about 1 leaf in 2000, so 60000 leaves yield around 30 marks instead of
      // 15000.
      bool mark = coin(k > 1000 ? 0.0005 : 0.25);
      bool last = i + 1 == k;
      Ret r = last ? Ret::checkpoint(height, mark ? LeafMarking::Marked : LeafMarking::None)
                   : (mark ? Ret::marked() : Ret::ephemeral());
      leaves.emplace_back(x, r);
      if (mark) m_.marked.insert(start + i);
      m_.ref.append(x);
    }
    both([&](auto& t) { insert_leaves(t, start, leaves); });
    m_.checkpoints[height] = m_.ref.size() - 1;
    m_.prune();
  }

  // Cuts the run at shard ends, resuming from what the builder left over. With shards of 65536
  // leaves, ten leaves from 65530 become 65530..65535 and 65536..65539.
  template <class Tr>
  void insert_leaves(Tr& t, uint64_t start, const std::vector<std::pair<H, Ret>>& leaves) {
    auto it = leaves.begin();
    Position pos(start);
    while (it != leaves.end()) {
      Position shard_end = Tr::subtree_addr(pos).position_range_end();
      auto built = build_from_leaves<H, uint32_t>(pos, shard_end, Level(16), it, leaves.end());
      ASSERT_TRUE(built.has_value());
      auto r = t.insert_tree(std::move(built->subtree), std::move(built->checkpoints));
      ASSERT_TRUE(r.ok()) << r.error().message();
      pos = built->last_position + 1;
      it = built->remainder;
    }
  }

  // The tree starts at a birthday: only the frontier of the leaves before it is inserted.
  void birthday(uint64_t n) {
    // These leaves are not recorded as marked, since the trees receive only their frontier and
    // could not give witnesses for them. n must be at least 1, because frontier() needs a last
    // leaf.
    for (uint64_t i = 0; i < n; ++i) m_.ref.append(next_leaf());
    uint32_t height = next_height_++;
    Frontier<H, 32> f = Frontier<H, 32>::from_non_empty(m_.ref.frontier()).value();
    both([&](auto& t) { ASSERT_TRUE(t.insert_frontier(f, Ret::checkpoint(height, LeafMarking::Reference)).ok()); });
    m_.checkpoints[height] = m_.ref.size() - 1;
    m_.prune();
  }

  void rewind() {
    if (m_.checkpoints.empty()) return;
    // Picks among the eight newest checkpoints at most; depth 0 rewinds to the newest itself.
    size_t depth = rng_() % std::min<size_t>(m_.checkpoints.size(), 8);
    auto it = m_.checkpoints.rbegin();
    std::advance(it, static_cast<long>(depth));
    uint32_t id = it->first;
    std::optional<uint64_t> pos = it->second;
    both([&](auto& t) {
      auto r = t.rewind_to_checkpoint(id);
      ASSERT_TRUE(r.ok()) << r.error().message() << " rewinding to " << id;
      EXPECT_TRUE(r.value());
    });
    uint64_t n = pos ? *pos + 1 : 0;
    ++stats_.rewinds;
    m_.ref.truncate(n);
    // The target checkpoint stays and everything newer goes. Rewinding to id 12 at position 40
    // keeps 41 leaves, drops ids from 13 and marks from 41 up, and gives the next block height 13.
    m_.checkpoints.erase(m_.checkpoints.upper_bound(id), m_.checkpoints.end());
    m_.marked.erase(m_.marked.lower_bound(n), m_.marked.end());
    next_height_ = id + 1;
  }

  // Retained ids are never released during a run, so the number of stored checkpoints may exceed
  // kLimit.
  void retain() {
    if (m_.checkpoints.empty()) return;
    auto it = m_.checkpoints.begin();
    std::advance(it, static_cast<long>(rng_() % m_.checkpoints.size()));
    uint32_t id = it->first;
    both([&](auto& t) { ASSERT_TRUE(t.store().retain_checkpoint(id).ok()); });
    m_.retained.insert(id);
  }

  // A frontier of the current state with one wrong node conflicts and changes nothing.
  void conflicting_frontier() {
    if (m_.ref.size() < 2) return;
    auto f = m_.ref.frontier();
    std::vector<H> ommers = f.ommers();
    H leaf = f.leaf();
    if (ommers.empty() || coin(0.3)) {
      leaf = h(999999999);
    } else {
      // Ommers run from low level to high, so this spoils the highest one. For position 5 they are
      // at levels 0 and 2, and the level 2 node is replaced.
      ommers.back() = h(888888888);
    }
    auto bad = Frontier<H, 32>::from_parts(f.position(), leaf, ommers).value();
    // A full copy to compare against after the refusal. next_height_ is not advanced, and the
    // caching tree is left out, which keeps the stores equal only because the insertion changes
    // nothing.
    MemStore before = plain_.store();
    auto r = plain_.insert_frontier(bad, Ret::checkpoint(next_height_, LeafMarking::Reference));
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().insert(), nullptr) << r.error().message();
    EXPECT_EQ(r.error().insert()->kind(), InsertionFailure::Kind::Conflict);
    EXPECT_TRUE(plain_.store() == before) << "a conflicting insertion changed the store";
    ++stats_.conflicts;
  }

  // Compares the root at one checkpoint with the reference, then the witnesses of up to
  // max_witnesses marks, starting from the latest mark it covers.
  void check_checkpoint(uint32_t id, size_t max_witnesses) {
    std::optional<uint64_t> pos = m_.checkpoints.at(id);
    uint64_t t = pos ? *pos + 1 : 0;
    H expected = m_.ref.root(t);
    H got_plain, got_cached;
    both([&](auto& tr) {
      auto r = tr.root_as_of_checkpoint(id);
      ASSERT_TRUE(r.ok()) << r.error().message() << " at checkpoint " << id;
      ASSERT_TRUE(r.value().has_value());
      EXPECT_EQ(*r.value(), expected) << "root at checkpoint " << id;
      // This query can write hashes into the cap, so both trees must make it or their stores would
      // stop being equal.
      auto c = tr.root_at_address_caching(tr.root_addr(), Position(t));
      ASSERT_TRUE(c.ok());
      EXPECT_EQ(c.value(), expected);
    });
    if (!pos) return;
    size_t depth = m_.depth_of(id);
    size_t done = 0;
    // Starts past the last covered mark and steps back before reading. With marks 3, 8 and 12 and
    // a checkpoint at 10, it visits 8, then 3.
    for (auto it = m_.marked.upper_bound(*pos); it != m_.marked.begin() && done < max_witnesses;) {
      --it;
      uint64_t p = *it;
      ++done;
      std::vector<H> want = m_.ref.witness(p, t);
      ++stats_.witnesses;
      both([&](auto& tr) {
        auto w = tr.auth_path_at_checkpoint(Position(p), id);
        ASSERT_TRUE(w.ok()) << w.error().message() << " witness of " << p << " at " << id;
        ASSERT_TRUE(w.value().has_value());
        EXPECT_EQ(w.value()->path, want) << "witness of " << p << " at " << id;
        EXPECT_EQ(w.value()->root(m_.ref.leaf(p)), expected);
        // Asking by depth must select the same checkpoint as asking by id.
        auto d = tr.auth_path_at_checkpoint_depth(Position(p), depth);
        ASSERT_TRUE(d.ok()) << d.error().message();
        ASSERT_TRUE(d.value().has_value());
        EXPECT_EQ(*d.value(), *w.value()) << "plain and caching witnesses differ";
      });
    }
  }

  // Flushes the caching store into its backend and loads a new caching store over it.
  void reload_cached() {
    auto flushed = std::move(cached_.store()).flush();
    ASSERT_TRUE(flushed.ok());
    // The flush moved the old store out, so cached_ must be replaced before its next use.
    cached_ = CachedTree(CachedStore::load(std::move(flushed).value()).value(), kLimit);
    EXPECT_TRUE(plain_.store() == cached_.store().cache()) << "a flushed and reloaded store differs";
    ++stats_.reloads;
  }

  void check_random() {
    if (m_.checkpoints.empty()) return;
    auto it = m_.checkpoints.begin();
    std::advance(it, static_cast<long>(rng_() % m_.checkpoints.size()));
    check_checkpoint(it->first, 4);
  }

  // Equal counts plus the presence of each model id prove that the id sets match. Positions are
  // compared only for being set; the root checks cover their values.
  void check_structure() {
    ASSERT_EQ(plain_.store().checkpoint_count().value(), m_.checkpoints.size());
    for (const auto& [id, pos] : m_.checkpoints) {
      auto c = plain_.store().get_checkpoint(id).value();
      ASSERT_TRUE(c.has_value()) << "missing checkpoint " << id;
      EXPECT_EQ(c->tree_state.position().has_value(), pos.has_value());
    }
    EXPECT_TRUE(plain_.store() == cached_.store().cache()) << "plain and caching stores diverged";
  }

  // Of the steps, 55% scan blocks, 8% rewind, 4% retain, 5% try a conflict, 2% reload and 26%
  // check a checkpoint.
  void run(size_t steps, bool with_birthday) {
    if (with_birthday) birthday(1 + rng_() % 200000);
    int big = 0;
    // A failed ASSERT in a helper returns only from that helper, so the loop tests for it to avoid
    // stepping on with diverged state.
    for (size_t s = 0; s < steps && !::testing::Test::HasFatalFailure(); ++s) {
      double x = uniform();
      if (x < 0.55) {
        size_t k = coin(0.1) ? 0 : 1 + rng_() % 6;
        // At most two blocks per run have 60000 to 139999 leaves, enough to cross shard boundaries
        // without making each run slow.
        if (big < 2 && coin(0.01)) {
          k = 60000 + rng_() % 80000;
          ++big;
        }
        scan_block(k);
      } else if (x < 0.63) {
        rewind();
      } else if (x < 0.67) {
        retain();
      } else if (x < 0.72) {
        conflicting_frontier();
      } else if (x < 0.74) {
        reload_cached();
      } else {
        check_random();
      }
    }
    std::printf("  %zu leaves, %zu shards, %zu checkpoints, %zu witnesses, %zu rewinds, %zu conflicts, %zu reloads\n",
                static_cast<size_t>(m_.ref.size()), plain_.store().shards().size(), m_.checkpoints.size(),
                stats_.witnesses, stats_.rewinds, stats_.conflicts, stats_.reloads);
    check_structure();
    for (const auto& [id, pos] : std::map(m_.checkpoints)) check_checkpoint(id, 2);
    // Flushing the caching store yields a backend that answers alike.
    auto backend = std::move(cached_.store()).flush();
    ASSERT_TRUE(backend.ok());
    // A tree directly on the flushed backend, without the cache. This has to come after the checks
    // above, because the flush consumed the store of cached_.
    MemTree reopened(std::move(backend).value(), kLimit);
    for (const auto& [id, pos] : m_.checkpoints) {
      auto a = plain_.root_as_of_checkpoint(id);
      auto b = reopened.root_as_of_checkpoint(id);
      ASSERT_TRUE(a.ok() && b.ok());
      EXPECT_EQ(a.value(), b.value());
    }
  }

 private:
  bool coin(double p) { return uniform() < p; }
  double uniform() { return std::uniform_real_distribution<double>(0, 1)(rng_); }

  // Every random choice draws from this one generator, so adding or reordering a draw changes the
  // rest of the run for a given seed.
  std::mt19937_64 rng_;
  Model m_;
  MemTree plain_;
  CachedTree cached_;
  uint64_t leaf_counter_ = 0;
  // Starting at 1 keeps height - 1 in scan_block from wrapping below zero.
  uint32_t next_height_ = 1;
  struct {
    size_t witnesses = 0, rewinds = 0, conflicts = 0, reloads = 0;
  } stats_;
};

// Runs six consecutive seeds, the odd-numbered runs starting from a birthday frontier. The trace
// names the seed, and a fatal failure skips the remaining runs.
TEST(ShardTreeReference, RandomScannerSequencesMatchDenseTree) {
  uint64_t base = test_seed(20261219);
  for (uint64_t i = 0; i < 6; ++i) {
    SCOPED_TRACE("run seed " + std::to_string(base + i));
    Harness hs(base + i);
    hs.run(500, i % 2 == 1);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace shardtree::test
