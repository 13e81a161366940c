#include "vird2_legacy_pdqsort/pdqsort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using vird2_legacy_pdqsort::region_order_sort;

namespace {
// A key with the element's input position, so that the permutation is observable.
struct Item {
  std::uint64_t key;
  std::size_t pos;
};
std::vector<Item> items(const std::vector<std::uint64_t>& keys) {
  std::vector<Item> v;
  for (std::size_t i = 0; i < keys.size(); ++i) v.push_back({keys[i], i});
  return v;
}
std::vector<std::size_t> sorted_positions(std::vector<Item> v, std::size_t* calls = nullptr) {
  std::size_t n = 0;
  region_order_sort(std::span<Item>(v), [&n](const Item& a, const Item& b) {
    ++n;
    return a.key < b.key;
  });
  if (calls) *calls = n;
  std::vector<std::size_t> out;
  for (const Item& i : v) out.push_back(i.pos);
  return out;
}
}  // namespace

TEST(RegionOrderSort, SortsLikeStdSortByKeyAndIsDeterministic) {
  std::mt19937_64 rng(7);
  for (std::size_t n : {0u, 1u, 2u, 19u, 20u, 21u, 49u, 50u, 51u, 127u, 300u, 1000u, 5000u}) {
    for (std::uint64_t range : {2ull, 10ull, 1000000ull}) {
      std::vector<std::uint64_t> keys(n);
      for (auto& k : keys) k = rng() % range;
      const std::vector<std::size_t> perm = sorted_positions(items(keys));
      std::vector<std::uint64_t> want = keys;
      std::sort(want.begin(), want.end());
      std::vector<std::uint64_t> got;
      std::vector<bool> seen(n, false);
      for (std::size_t p : perm) {
        got.push_back(keys[p]);
        ASSERT_FALSE(seen[p]);
        seen[p] = true;
      }
      EXPECT_EQ(got, want) << n << " " << range;
      EXPECT_EQ(sorted_positions(items(keys)), perm) << "same input, same permutation";
    }
  }
}

TEST(RegionOrderSort, ShortSlicesAreStableAndTrivialSlicesUntouched) {
  std::size_t calls = 99;
  EXPECT_TRUE(sorted_positions(items({}), &calls).empty());
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(sorted_positions(items({5}), &calls), std::vector<std::size_t>{0});
  EXPECT_EQ(calls, 0u);

  // Up to 20 elements: an insertion sort, equal keys keep their input order.
  const std::vector<std::uint64_t> keys = {3, 1, 3, 1, 2, 3, 1, 2, 2, 3, 1, 1, 2, 3, 3, 1, 2, 2, 1, 3};
  const auto perm = sorted_positions(items(keys));
  for (std::size_t i = 1; i < perm.size(); ++i) {
    if (keys[perm[i]] == keys[perm[i - 1]]) {
      EXPECT_LT(perm[i - 1], perm[i]);
    }
  }
}

TEST(RegionOrderSort, EqualAndDescendingRunsNeedNoPartition) {
  for (std::size_t n : {21u, 64u, 1000u}) {
    const auto perm = sorted_positions(items(std::vector<std::uint64_t>(n, 4)));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(perm[i], i) << n;
  }
  // A strictly descending slice of 50 or more is reversed by the pivot choice and then found sorted.
  for (std::size_t n : {50u, 200u}) {
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = n - i;
    const auto perm = sorted_positions(items(keys));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(perm[i], n - 1 - i);
  }
}

TEST(RegionOrderSort, EqualKeysFromTwentyOneOnFollowTheFixedAlgorithm) {
  // 21 elements with two keys: beyond the insertion-sort bound equal keys may be reordered, but the
  // result is the same on every run and every instantiation.
  std::vector<std::uint64_t> keys;
  for (std::size_t i = 0; i < 40; ++i) keys.push_back((i * 7) % 3);
  const auto a = sorted_positions(items(keys));
  std::vector<Item> copy = items(keys);
  region_order_sort(std::span<Item>(copy), [](const Item& x, const Item& y) { return x.key < y.key; });
  for (std::size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(copy[i].pos, a[i]);
}

TEST(RegionOrderSort, PatternBreakingSwapsTheMiddleWithDrawnPositions) {
  // n = 21: the generator starts from 21, the mask is 31 and positions 9, 10 and 11 are swapped, in
  // that order, with the masked draws 22, 25 and 19, the first two wrapped by n to 1 and 4.
  std::vector<int> v(21);
  for (int i = 0; i < 21; ++i) v[i] = i;
  vird2_legacy_pdqsort::detail::break_patterns(v.data(), v.size());
  EXPECT_EQ(v, (std::vector<int>{0, 9, 2, 3, 10, 5, 6, 7, 8, 1, 4, 19, 12, 13, 14, 15, 16, 17, 18, 11, 20}));
}
