/*
 * Tests how scan ranges with priorities combine into one gap-free sequence. Ranges are half-open,
 * so 10..20 covers heights 10 to 19. The first range becomes a leaf of a SpanningTree, the later
 * ones are inserted one by one, and flattening yields the sorted, merged list, which the tables
 * compare as text. Fixed tables cover dominance, gaps, splits and empty ranges; a random test then
 * checks the tree against a simple model that handles one height at a time and calls the same
 * dominance function.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/panic.hpp"
#include "dravo_client_backend/scanning/data_api/scan_range.hpp"

namespace dravo_client_backend::data_api::scanning {
namespace spanning_tree_test {

using P = ScanPriority;

std::string show(const std::vector<ScanRange>& rs) {
  std::string out;
  for (const auto& r : rs) {
    if (!out.empty()) out += ' ';
    out += r.text();
  }
  return out;
}

// The first range is the leaf, the others are inserted in order.
std::vector<ScanRange> build(const std::vector<ScanRange>& rs, bool override_scanned = false) {
  SpanningTree t(rs.at(0));
  // insert consumes the tree and returns the new one, hence the reassignment. Order counts, since
  // each range meets the outcome of the earlier ones.
  for (std::size_t i = 1; i < rs.size(); ++i) t = SpanningTree::insert(std::move(t), rs[i], override_scanned);
  return SpanningTree::flatten(std::move(t));
}

// Returns the message of the panic f raises, or "no panic" when f returns normally, so a missing
// panic shows up as a plain text mismatch.
template <class F>
std::string panic_text(F&& f) {
  return platform::catch_panic(
      [&] {
        f();
        return std::string("no panic");
      },
      [](const platform::Panic& p) { return p.message(); });
}

TEST(ScanRange, ConstructorSplitsAndText) {
  EXPECT_EQ(ScanRange(419200, 420000, P::Historic).text(), "Historic(419200..420000)");
  EXPECT_EQ(panic_text([] { (void)ScanRange(10, 5, P::Verify); }),
            "BlockHeight(10)..BlockHeight(5) is invalid for ScanRange(Verify)");
  const ScanRange r(10, 20, P::FoundNote);
  EXPECT_EQ(r.split_at(15)->first, ScanRange(10, 15, P::FoundNote));
  EXPECT_EQ(r.split_at(15)->second, ScanRange(15, 20, P::FoundNote));
  // A split needs a point strictly inside: 10 and 20 would leave one side empty, 5 and 25 lie
  // outside.
  for (std::uint32_t p : {10u, 20u, 5u, 25u}) EXPECT_FALSE(r.split_at(p)) << p;
  EXPECT_EQ(*r.truncate_start(5), r);
  EXPECT_EQ(*r.truncate_start(19), ScanRange(19, 20, P::FoundNote));
  // The range ends before height 20, so nothing is left and the optional is empty; a cut at 19
  // still keeps one height.
  EXPECT_FALSE(r.truncate_start(20));
  EXPECT_EQ(*r.truncate_end(25), r);
  EXPECT_EQ(*r.truncate_end(11), ScanRange(10, 11, P::FoundNote));
  EXPECT_FALSE(r.truncate_end(10));
  // Equal ends form a valid empty range, unlike 10..5 above, which panics.
  EXPECT_TRUE(ScanRange(7, 7, P::Ignored).is_empty());
}

TEST(ScanRange, DominanceTable) {
  struct Case {
    P current, inserted;
    bool override_scanned;
    Dominance want;
  };
  // Scanned and Verify each displace the other. Against ChainTip, Scanned holds unless the
  // override is set, while ChainTip holds against Historic even with it.
  const Case cases[] = {
      {P::Scanned, P::Scanned, false, Dominance::Equal},   {P::Verify, P::Verify, true, Dominance::Equal},
      {P::Verify, P::Scanned, false, Dominance::Inserted}, {P::Scanned, P::Verify, false, Dominance::Inserted},
      {P::ChainTip, P::Verify, false, Dominance::Inserted}, {P::Scanned, P::ChainTip, false, Dominance::Existing},
      {P::Scanned, P::ChainTip, true, Dominance::Inserted}, {P::Historic, P::ChainTip, false, Dominance::Inserted},
      {P::ChainTip, P::Historic, true, Dominance::Existing}, {P::Historic, P::Ignored, false, Dominance::Existing},
      {P::Ignored, P::Historic, false, Dominance::Inserted},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dominance(c.current, c.inserted, c.override_scanned), c.want)
        << scan_priority_name(c.current) << " <- " << scan_priority_name(c.inserted) << " " << c.override_scanned;
}

TEST(SpanningTree, EdgeCaseTable) {
  struct Case {
    const char* name;
    std::vector<ScanRange> ranges;  // leaf first
    bool override_scanned;
    std::string want;
  };
  // In the last case ChainTip(25..150) meets Historic(0..50) and Scanned(50..100): it wins 25..50,
  // loses 50..100 and adds 100..150. Heights no range covered become Historic, so a gap next to a
  // Historic leaf merges into it. An empty range still stretches the span: one at 80 after 0..50
  // leaves Historic(50..80) and nothing of its own priority.
  const std::vector<Case> cases = {
      {"scanned inside historic", {{0, 100, P::Historic}, {10, 20, P::Scanned}}, false,
       "Historic(0..10) Scanned(10..20) Historic(20..100)"},
      {"historic over scanned", {{0, 100, P::Scanned}, {10, 20, P::Historic}}, false, "Scanned(0..100)"},
      {"historic over scanned, override", {{0, 100, P::Scanned}, {10, 20, P::Historic}}, true,
       "Scanned(0..10) Historic(10..20) Scanned(20..100)"},
      {"verify over scanned", {{0, 100, P::Scanned}, {10, 20, P::Verify}}, false,
       "Scanned(0..10) Verify(10..20) Scanned(20..100)"},
      {"verify over chain tip", {{0, 100, P::ChainTip}, {90, 110, P::Verify}}, false,
       "ChainTip(0..90) Verify(90..110)"},
      {"ignored over found note", {{0, 100, P::FoundNote}, {10, 20, P::Ignored}}, false, "FoundNote(0..100)"},
      {"ignored merges with ignored", {{0, 100, P::Ignored}, {50, 150, P::Ignored}}, false, "Ignored(0..150)"},
      {"gap to chain tip merges with historic", {{0, 100, P::Historic}, {120, 130, P::ChainTip}}, false,
       "Historic(0..120) ChainTip(120..130)"},
      {"gap between different priorities", {{0, 100, P::Scanned}, {120, 130, P::ChainTip}}, false,
       "Scanned(0..100) Historic(100..120) ChainTip(120..130)"},
      {"gap before the tree", {{50, 100, P::Scanned}, {10, 20, P::Scanned}}, false,
       "Scanned(10..20) Historic(20..50) Scanned(50..100)"},
      {"equal range, same priority", {{0, 100, P::FoundNote}, {0, 100, P::FoundNote}}, false, "FoundNote(0..100)"},
      {"equal range, lower priority", {{0, 100, P::FoundNote}, {0, 100, P::Historic}}, false, "FoundNote(0..100)"},
      {"equal range, higher priority", {{0, 100, P::Historic}, {0, 100, P::ChainTip}}, false, "ChainTip(0..100)"},
      {"split at a partition",
       {{0, 50, P::Historic}, {50, 100, P::ChainTip}, {40, 60, P::Scanned}},
       false,
       "Historic(0..40) Scanned(40..60) ChainTip(60..100)"},
      {"adjacent equal leaves merge", {{0, 50, P::Historic}, {50, 100, P::Historic}}, false, "Historic(0..100)"},
      {"empty inside changes nothing", {{0, 50, P::Historic}, {50, 100, P::ChainTip}, {30, 30, P::Verify}}, false,
       "Historic(0..50) ChainTip(50..100)"},
      {"empty beyond the end fills the gap", {{0, 50, P::Scanned}, {80, 80, P::Verify}}, false,
       "Scanned(0..50) Historic(50..80)"},
      {"overlap from the left, inserted wins", {{50, 100, P::Historic}, {20, 70, P::ChainTip}}, false,
       "ChainTip(20..70) Historic(70..100)"},
      {"overlap from the left, existing wins", {{50, 100, P::ChainTip}, {20, 70, P::Historic}}, false,
       "Historic(20..50) ChainTip(50..100)"},
      {"inserted covers existing", {{50, 60, P::Scanned}, {0, 100, P::Verify}}, false, "Verify(0..100)"},
      {"existing inside a lower insert", {{50, 60, P::ChainTip}, {0, 100, P::Historic}}, false,
       "Historic(0..50) ChainTip(50..60) Historic(60..100)"},
      {"over a parent's whole span", {{0, 50, P::Historic}, {50, 100, P::Scanned}, {0, 100, P::Verify}}, false,
       "Verify(0..100)"},
      {"past a parent's end", {{0, 50, P::Historic}, {50, 100, P::Scanned}, {25, 150, P::ChainTip}}, false,
       "Historic(0..25) ChainTip(25..50) Scanned(50..100) ChainTip(100..150)"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(build(c.ranges, c.override_scanned)), c.want) << c.name;
}

TEST(SpanningTree, EmptyChildSpansNeverFailAnInsertion) {
  // An empty leaf first, then ranges that start or end at the empty child's point.
  EXPECT_EQ(show(build({{20, 20, P::ChainTip}, {20, 40, P::Historic}, {20, 60, P::Verify}})), "Verify(20..60)");
  // Scanned displaces Historic on 20..40 and adds 10..20; the empty ChainTip at 40 leaves no
  // trace.
  EXPECT_EQ(show(build({{20, 40, P::Historic}, {40, 40, P::ChainTip}, {10, 40, P::Scanned}})), "Scanned(10..40)");
  EXPECT_EQ(show(build({{20, 20, P::ChainTip}, {20, 20, P::Historic}, {10, 30, P::FoundNote}})),
            "FoundNote(10..30)");
  EXPECT_EQ(show(build({{10, 10, P::Scanned}})), "");
}

// Left ends at 20 but right starts at 10, so the join would count heights 10 to 19 twice.
TEST(SpanningTree, JoinsOutOfOrderPanic) {
  EXPECT_EQ(panic_text([] { (void)join_nonoverlapping(ScanRange(0, 20, P::Scanned), ScanRange(10, 30, P::Scanned)); }),
            "assertion failed: left.block_range().end <= right.block_range().start");
}

// Each height's priority under the rules, applied one height at a time.
struct HeightModel {
  std::map<std::uint32_t, P> at;
  // Half-open span seen so far, meaningful once any is true; without that flag the initial zeros
  // would pull the span down to height 0.
  std::uint32_t lo = 0, hi = 0;
  bool any = false;

  // Widens the span to take in r, then visits each height in it. New heights inside r take its
  // priority, new ones outside it are a gap and become Historic; known heights change only when
  // dominance answers Inserted. After Scanned(0..50), inserting ChainTip(80..90) makes 50 to 79
  // Historic and 80 to 89 ChainTip.
  void insert(const ScanRange& r, bool ov) {
    const std::uint32_t new_lo = any ? std::min(lo, r.start()) : r.start();
    const std::uint32_t new_hi = any ? std::max(hi, r.end()) : r.end();
    for (std::uint32_t h = new_lo; h < new_hi; ++h) {
      const bool in_r = r.start() <= h && h < r.end();
      auto it = at.find(h);
      if (it == at.end()) {
        at[h] = in_r ? r.priority() : P::Historic;
      } else if (in_r && dominance(it->second, r.priority(), ov) == Dominance::Inserted) {
        it->second = r.priority();
      }
    }
    lo = new_lo;
    hi = new_hi;
    any = true;
  }
};

TEST(SpanningTree, MatchesAPerHeightModel) {
  const std::uint32_t seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (int round = 0; round < 400; ++round) {
    const bool ov = rng() % 2;
    std::vector<ScanRange> ranges;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      // Ends stay within 0 to 59, so overlaps, shared ends and empty ranges (a equal to b) come up
      // often.
      const std::uint32_t a = rng() % 60, b = rng() % 60;
      ranges.emplace_back(std::min(a, b), std::max(a, b), static_cast<P>(rng() % 7));
    }
    HeightModel model;
    for (const auto& r : ranges) model.insert(r, ov);
    const auto flat = build(ranges, ov);
    std::string ctx = "seed " + std::to_string(seed) + " round " + std::to_string(round) + ": ";
    for (const auto& r : ranges) ctx += r.text() + " ";
    // Sorted, touching, non-empty, and no two touching ranges of one priority.
    for (std::size_t i = 0; i < flat.size(); ++i) {
      // The height map below can't tell Scanned(0..10) Scanned(10..20) from Scanned(0..20), and it
      // skips empty ranges, so these shape checks stand apart.
      ASSERT_FALSE(flat[i].is_empty()) << ctx;
      if (i > 0) {
        ASSERT_EQ(flat[i - 1].end(), flat[i].start()) << ctx << " -> " << show(flat);
        ASSERT_NE(flat[i - 1].priority(), flat[i].priority()) << ctx << " -> " << show(flat);
      }
    }
    std::map<std::uint32_t, P> got;
    for (const auto& r : flat)
      for (std::uint32_t h = r.start(); h < r.end(); ++h) got[h] = r.priority();
    // Map equality also compares the keys, so a height missing from the tree or added to it fails
    // too.
    ASSERT_EQ(got, model.at) << ctx << " -> " << show(flat);
  }
}

}  // namespace spanning_tree_test
}  // namespace dravo_client_backend::data_api::scanning
