#pragma once
// Shared test fixtures: a small Wagner search for tiny parameters, the plain reference check, and
// one (200, 9) solution found by the real solver (computed once per test binary).
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "equihash/solver.hpp"
#include "equihash/verify.hpp"

namespace equihash::test {

// The plain check, step by step as written down, on top of validate_subtree.
inline std::optional<SolutionErrorKind> reference_check(std::uint32_t n, std::uint32_t k,
                                                        std::span<const std::uint8_t> input,
                                                        std::span<const std::uint8_t> nonce,
                                                        std::span<const std::uint8_t> solution) {
  if (!params_valid(n, k)) return SolutionErrorKind::BadParameters;
  const auto indices = minimal_to_indices(n, k, solution);
  if (!indices) return SolutionErrorKind::BadParameters;
  const Params p{n, k};
  Blake2bState st = equihash_hash_state(n, k, p.hash_output_len());
  st.update(input).update(nonce);
  auto root = validate_subtree(p, st, *indices);
  if (!root) return root.error().kind;
  for (std::size_t j = 0; j < std::min<std::size_t>(p.collision_byte_len(), root->hash.size()); ++j)
    if (root->hash[j] != 0) return SolutionErrorKind::NonZeroRoot;
  return std::nullopt;
}

inline std::optional<SolutionErrorKind> fast_check(std::uint32_t n, std::uint32_t k, std::span<const std::uint8_t> input,
                                                   std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> solution) {
  auto r = check_solution(n, k, input, nonce, solution);
  if (r) return std::nullopt;
  return r.error().kind;
}

struct TinyTrees {
  std::vector<std::vector<std::uint32_t>> valid;     // complete solutions (root zero)
  std::vector<std::vector<std::uint32_t>> nonzero;   // every collision holds, root non-zero
};

// Wagner's algorithm over all 2^(c+1) indices for small (n, k), digits of whole bytes or not;
// nodes keep the half with the smaller first index first, as the check requires.
inline TinyTrees wagner(const Params& p, std::span<const std::uint8_t> input, std::span<const std::uint8_t> nonce,
                        std::size_t cap = 1 << 14) {
  struct Node {
    std::vector<std::uint32_t> digits;
    std::vector<std::uint32_t> idx;
  };
  const std::uint32_t c = p.c_bit_len(), per = p.indices_per_hash_output();
  Blake2bState st = equihash_hash_state(p.n, p.k, p.hash_output_len());
  st.update(input).update(nonce);
  std::vector<Node> nodes;
  for (std::uint32_t i = 0; i < p.index_count(); ++i) {
    Blake2bState s = st;
    const std::uint32_t w = i / per;
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                                static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)};
    s.update(le, 4);
    std::vector<std::uint8_t> d(p.hash_output_len());
    s.finalize(d.data(), d.size());
    Node node{{}, {i}};
    const std::uint8_t* bytes = d.data() + (i % per) * p.n / 8;
    for (std::uint32_t j = 0; j <= p.k; ++j) {
      std::uint32_t v = 0;
      for (std::uint32_t b = 0; b < c; ++b) {
        const std::uint32_t bit = j * c + b;
        v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
      }
      node.digits.push_back(v);
    }
    nodes.push_back(std::move(node));
  }
  TinyTrees out;
  for (std::uint32_t r = 0; r < p.k; ++r) {
    std::stable_sort(nodes.begin(), nodes.end(), [r](const Node& a, const Node& b) { return a.digits[r] < b.digits[r]; });
    std::vector<Node> next;
    for (std::size_t lo = 0; lo < nodes.size();) {
      std::size_t hi = lo;
      while (hi < nodes.size() && nodes[hi].digits[r] == nodes[lo].digits[r]) ++hi;
      for (std::size_t a = lo; a < hi; ++a)
        for (std::size_t b = a + 1; b < hi; ++b) {
          const Node& x = nodes[a].idx[0] < nodes[b].idx[0] ? nodes[a] : nodes[b];
          const Node& y = &x == &nodes[a] ? nodes[b] : nodes[a];
          std::vector<std::uint32_t> all = x.idx;
          all.insert(all.end(), y.idx.begin(), y.idx.end());
          std::vector<std::uint32_t> sorted = all;
          std::sort(sorted.begin(), sorted.end());
          if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;
          Node m{std::vector<std::uint32_t>(p.k + 1), std::move(all)};
          for (std::uint32_t j = 0; j <= p.k; ++j) m.digits[j] = x.digits[j] ^ y.digits[j];
          if (r + 1 == p.k) {
            (m.digits[p.k] == 0 ? out.valid : out.nonzero).push_back(m.idx);
          } else if (next.size() < cap) {
            next.push_back(std::move(m));
          }
        }
      lo = hi;
    }
    nodes = std::move(next);
  }
  return out;
}

// A fixed 108-byte input and a (200, 9) solution for it found by solve_pow, starting from a
// counter of 2^64 - 1 so the first attempt also shows the counter wrapping.
struct Solved {
  std::vector<std::uint8_t> input;
  std::uint64_t counter = 0;
  std::array<std::uint8_t, 32> nonce{};
  std::vector<std::vector<std::uint8_t>> solutions;
};

inline const Solved& solved_200_9() {
  static const Solved s = [] {
    Solved r;
    for (std::size_t i = 0; i < 108; ++i) r.input.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    for (std::size_t i = 8; i < 32; ++i) r.nonce[i] = static_cast<std::uint8_t>(0xC0 + i);
    r.counter = ~std::uint64_t{0};
    r.solutions = solve_pow(r.input, r.counter, r.nonce);
    return r;
  }();
  return s;
}

}  // namespace equihash::test
