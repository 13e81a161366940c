/*
 * Sorts a span in place by looping over slices and recursing into the shorter side of each
 * partition. Slices of up to 20 elements go to insertion sort, and a slice whose budget of bad
 * partitions is spent goes to heapsort. Otherwise a pivot is chosen, a slice that looks sorted
 * gets a cheap repair attempt, and the rest is partitioned. The balance and movement of the last
 * partition, the element just before the slice and the remaining budget steer each pass. The
 * comparison must be a strict weak ordering.
 */
#pragma once
// The region-order sort: an unstable pattern-defeating quicksort (block partitioning, insertion sort
// for short slices, nearly-sorted repair, deterministic pattern breaking, heap-sort fallback). The
// order it leaves equal elements in follows from its steps and the input order alone, and the V1
// floor planner's layouts (hence verifying keys) depend on that exact permutation: every threshold,
// comparison direction and step order here is fixed.
// Every index computed rather than bounded by its loop is checked as it is used; a failed check is a
// programming fault and panics.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/panic.hpp"

namespace vird2_legacy_pdqsort {

namespace detail {

inline constexpr std::size_t kMaxInsertion = 20;
inline constexpr std::size_t kShortestMedianOfMedians = 50;
// Equals the most swaps choose_pivot can make: four sort3 calls of three sort2 each. Slices under
// 50 elements make one sort3 call, so they cannot reach it and are never reversed.
inline constexpr std::size_t kMaxSwaps = 4 * 3;
inline constexpr std::size_t kMaxSteps = 5;
inline constexpr std::size_t kShortestShifting = 50;
// Offsets within a block are stored in one byte, so a block may not exceed 256 elements.
inline constexpr std::size_t kBlock = 128;

// Inserts v[k-1] into the sorted v[0..k-1).
template <class T, class L>
void shift_tail(T* v, std::size_t k, L& less) {
  // The strict comparison leaves equal neighbours alone, which makes insertion_sort stable.
  if (k < 2 || !less(v[k - 1], v[k - 2])) return;
  T t = std::move(v[k - 1]);
  v[k - 1] = std::move(v[k - 2]);
  std::size_t hole = k - 2;
  for (std::size_t j = k - 2; j-- > 0;) {
    if (!less(t, v[j])) break;
    v[j + 1] = std::move(v[j]);
    hole = j;
  }
  v[hole] = std::move(t);
}

// Inserts v[0] into the sorted v[1..k).
template <class T, class L>
void shift_head(T* v, std::size_t k, L& less) {
  if (k < 2 || !less(v[1], v[0])) return;
  T t = std::move(v[0]);
  v[0] = std::move(v[1]);
  std::size_t hole = 1;
  for (std::size_t j = 2; j < k; ++j) {
    if (!less(v[j], t)) break;
    v[j - 1] = std::move(v[j]);
    hole = j;
  }
  v[hole] = std::move(t);
}

template <class T, class L>
void insertion_sort(T* v, std::size_t n, L& less) {
  for (std::size_t k = 2; k <= n; ++k) shift_tail(v, k, less);
}

template <class T, class L>
void sift_down(T* v, std::size_t m, std::size_t node, L& less) {
  for (;;) {
    std::size_t child = 2 * node + 1;
    // The larger child is followed, so the root of v[0..m) ends up as the maximum. Both bounds
    // tests come before the reads they guard.
    if (child + 1 < m && less(v[child], v[child + 1])) ++child;
    if (child >= m || !less(v[node], v[child])) return;
    std::swap(v[node], v[child]);
    node = child;
  }
}

template <class T, class L>
void heapsort(T* v, std::size_t n, L& less) {
  // Nodes from n / 2 on have no children, so the heap is built from the last parent back to the
  // root.
  for (std::size_t i = n / 2; i-- > 0;) sift_down(v, n, i, less);
  for (std::size_t e = n; e-- > 1;) {
    std::swap(v[0], v[e]);
    sift_down(v, e, 0, less);
  }
}

template <class T>
void break_patterns(T* v, std::size_t n) {
  std::uint32_t x = static_cast<std::uint32_t>(n);
  auto gen_u32 = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  auto gen_u64 = [&] {
    // Two separate statements fix which draw becomes the high half; inside one expression the
    // order would be unspecified.
    const std::uint64_t hi = gen_u32();
    const std::uint64_t lo = gen_u32();
    return (hi << 32) | lo;
  };
  const std::uint64_t mask = std::bit_ceil(static_cast<std::uint64_t>(n)) - 1;
  const std::size_t pos = n / 4 * 2;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t other = static_cast<std::size_t>(gen_u64() & mask);
    // The mask is below 2n, so one subtraction is enough: for n = 21 a draw of 22 becomes 1.
    if (other >= n) other -= n;
    BRELM_ASSERT(other < n && pos >= 1 && pos - 1 + i < n, "a drawn position lies inside the slice");
    std::swap(v[pos - 1 + i], v[other]);
  }
}

// Returns (pivot index, likely sorted); may reverse the slice.
template <class T, class L>
std::pair<std::size_t, bool> choose_pivot(T* v, std::size_t n, L& less) {
  std::size_t a = n / 4 * 1, b = n / 4 * 2, c = n / 4 * 3;
  std::size_t swaps = 0;
  // Only the indices trade places here; the elements stay put until the final reverse.
  auto sort2 = [&](std::size_t& x, std::size_t& y) {
    if (less(v[y], v[x])) {
      std::swap(x, y);
      ++swaps;
    }
  };
  auto sort3 = [&](std::size_t& x, std::size_t& y, std::size_t& z) {
    sort2(x, y);
    sort2(y, z);
    sort2(x, y);
  };
  if (n >= kShortestMedianOfMedians) {
    auto adjacent = [&](std::size_t& m) {
      // lo and hi are throwaway copies, while m is a reference and ends as the index of the median
      // of three neighbours.
      std::size_t lo = m - 1, hi = m + 1;
      sort3(lo, m, hi);
    };
    adjacent(a);
    adjacent(b);
    adjacent(c);
  }
  sort3(a, b, c);
  BRELM_ASSERT(b < n, "the pivot lies inside the slice");
  if (swaps < kMaxSwaps) return {b, swaps == 0};
  std::reverse(v, v + n);
  // Reversal moves the pivot from b to n - 1 - b.
  return {n - 1 - b, true};
}

template <class T, class L>
bool partial_insertion_sort(T* v, std::size_t n, L& less) {
  std::size_t i = 1;
  for (std::size_t step = 0; step < kMaxSteps; ++step) {
    while (i < n && !less(v[i], v[i - 1])) ++i;
    if (i == n) return true;
    // Short slices are given up before anything has been moved.
    if (n < kShortestShifting) return false;
    // The swap puts the out-of-order pair right, then the smaller element sinks left and the
    // larger one moves right. The tail after i may be unsorted, so shift_head just stops at the
    // first element not less than the one it carries.
    std::swap(v[i - 1], v[i]);
    shift_tail(v, i, less);
    shift_head(v + i, n - i, less);
  }
  return false;
}

// Gathers the elements less than the pivot at the front of u[0..len); returns their count.
template <class T, class L>
std::size_t partition_in_blocks(T* u, std::size_t len, const T& pivot, L& less) {
  // The unpartitioned middle is u[l..r). Each side lists the offsets of its misplaced elements:
  // not less than the pivot on the left, less on the right, the latter counted back from r - 1.
  std::size_t l = 0, block_l = kBlock, start_l = 0, end_l = 0;
  std::size_t r = len, block_r = kBlock, start_r = 0, end_r = 0;
  std::uint8_t offsets_l[kBlock];
  std::uint8_t offsets_r[kBlock];
  for (;;) {
    const bool done = r - l <= 2 * kBlock;
    if (done) {
      std::size_t rem = r - l;
      // A side with pending offsets still holds a full block in the middle, so only the rest goes
      // to the other side: with 200 left and the left side pending, block_r is 72. At most one
      // side can be pending, since each round drains one.
      if (start_l < end_l || start_r < end_r) rem -= kBlock;
      if (start_l < end_l) {
        block_r = rem;
      } else if (start_r < end_r) {
        block_l = rem;
      } else {
        block_l = rem / 2;
        block_r = rem - block_l;
      }
    }
    BRELM_ASSERT(l <= r && block_l + block_r <= r - l, "both blocks lie inside the unpartitioned middle");
    if (start_l == end_l) {
      start_l = end_l = 0;
      for (std::size_t i = 0; i < block_l; ++i) {
        offsets_l[end_l] = static_cast<std::uint8_t>(i);
        // The offset is written regardless and kept only if the element is misplaced, which avoids
        // a branch on the comparison.
        end_l += static_cast<std::size_t>(!less(u[l + i], pivot));
      }
    }
    if (start_r == end_r) {
      start_r = end_r = 0;
      for (std::size_t i = 0; i < block_r; ++i) {
        offsets_r[end_r] = static_cast<std::uint8_t>(i);
        end_r += static_cast<std::size_t>(less(u[r - 1 - i], pivot));
      }
    }
    const std::size_t count = std::min(end_l - start_l, end_r - start_r);
    if (count > 0) {
      auto left = [&](std::size_t k) -> T& { return u[l + offsets_l[start_l + k]]; };
      auto right = [&](std::size_t k) -> T& { return u[r - 1 - offsets_r[start_r + k]]; };
      // One cyclic move through tmp places count pairs. Pairwise swaps would also partition
      // correctly but would leave equal elements in another order.
      T tmp = std::move(left(0));
      left(0) = std::move(right(0));
      for (std::size_t k = 1; k < count; ++k) {
        right(k - 1) = std::move(left(k));
        left(k) = std::move(right(k));
      }
      right(count - 1) = std::move(tmp);
      start_l += count;
      start_r += count;
    }
    if (start_l == end_l) l += block_l;
    if (start_r == end_r) r -= block_r;
    if (done) break;
  }
  if (start_l < end_l) {
    // The highest offset goes first, so u[r - 1] is either that element itself or one that belongs
    // on the left.
    while (start_l < end_l) {
      --end_l;
      std::swap(u[l + offsets_l[end_l]], u[r - 1]);
      --r;
    }
    return r;
  }
  if (start_r < end_r) {
    while (start_r < end_r) {
      --end_r;
      std::swap(u[l], u[r - 1 - offsets_r[end_r]]);
      ++l;
    }
    return l;
  }
  return l;
}

// Returns (final pivot position, whether nothing had to move).
template <class T, class L>
std::pair<std::size_t, bool> partition(T* v, std::size_t n, std::size_t p, L& less) {
  BRELM_ASSERT(p < n, "the pivot lies inside the slice");
  std::swap(v[0], v[p]);
  // The pivot stays in v[0], outside w, so the reference remains valid while w is rearranged.
  const T& pivot = v[0];
  T* w = v + 1;
  std::size_t l = 0, r = n - 1;
  while (l < r && less(w[l], pivot)) ++l;
  while (l < r && !less(w[r - 1], pivot)) --r;
  const std::size_t mid = l + partition_in_blocks(w + l, r - l, pivot, less);
  const bool unmoved = l >= r;
  BRELM_ASSERT(mid < n, "the pivot's place lies inside the slice");
  // v[mid] is the last element less than the pivot, or the pivot itself when mid is 0, so the swap
  // puts the pivot right after the smaller ones.
  std::swap(v[0], v[mid]);
  return {mid, unmoved};
}

// Puts the elements equal to the pivot first; returns their count.
template <class T, class L>
std::size_t partition_equal(T* v, std::size_t n, std::size_t p, L& less) {
  // Requires that no element is less than the pivot; then "pivot not less than x" means equal.
  BRELM_ASSERT(p < n, "the pivot lies inside the slice");
  std::swap(v[0], v[p]);
  const T& pivot = v[0];
  T* w = v + 1;
  std::size_t l = 0, r = n - 1;
  for (;;) {
    while (l < r && !less(pivot, w[l])) ++l;
    while (l < r && less(pivot, w[r - 1])) --r;
    if (l >= r) break;
    --r;
    std::swap(w[l], w[r]);
    ++l;
  }
  return l + 1;
}

template <class T, class L>
void recurse(T* v, std::size_t n, L& less, const T* pred, std::uint32_t limit) {
  bool balanced = true, unmoved = true;
  for (;;) {
    if (n <= kMaxInsertion) {
      insertion_sort(v, n, less);
      return;
    }
    if (limit == 0) {
      heapsort(v, n, less);
      return;
    }
    if (!balanced) {
      break_patterns(v, n);
      --limit;
    }
    const auto [p, likely_sorted] = choose_pivot(v, n, less);
    if (balanced && unmoved && likely_sorted) {
      // A failed attempt may have shifted elements, but p is still a valid index and whatever now
      // sits there serves as the pivot.
      if (partial_insertion_sort(v, n, less)) return;
    }
    // Nothing in the slice is below *pred, so a pivot not above it is equal to it. The equal
    // elements are split off as finished, which keeps many duplicates cheap.
    if (pred != nullptr && !less(*pred, v[p])) {
      const std::size_t m = partition_equal(v, n, p, less);
      v += m;
      n -= m;
      continue;
    }
    const auto [m, was_unmoved] = partition(v, n, p, less);
    // With n = 800, a smaller side under 100 counts as unbalanced and costs one unit of limit on
    // the next pass.
    balanced = std::min(m, n - m) >= n / 8;
    unmoved = was_unmoved;
    T* left = v;
    const std::size_t left_n = m;
    T* pivot = v + m;
    T* right = v + m + 1;
    const std::size_t right_n = n - m - 1;
    // Recursing into the shorter side and looping on the longer keeps the stack depth logarithmic.
    if (left_n < right_n) {
      recurse(left, left_n, less, pred, limit);
      v = right;
      n = right_n;
      pred = pivot;
    } else {
      recurse(right, right_n, less, static_cast<const T*>(pivot), limit);
      v = left;
      n = left_n;
    }
  }
}

}  // namespace detail

// Sorts v in place so that less(v[i+1], v[i]) is false for every adjacent pair. Not stable; the
// permutation is a fixed function of the input order.
template <class T, class Less>
void region_order_sort(std::span<T> v, Less less) {
  const std::size_t n = v.size();
  // Allows 13 unbalanced partitions for 4096 elements before heapsort takes over.
  const auto limit = static_cast<std::uint32_t>(std::bit_width(n));
  detail::recurse(v.data(), n, less, static_cast<const T*>(nullptr), limit);
}

}  // namespace vird2_legacy_pdqsort
