#pragma once
// Batch insertion of many leaves into a depth-32 frontier. The leaves are cut at 2^16-leaf subtree
// boundaries into segments; a segment is split into aligned chunks whose roots are computed without the
// frontier (in parallel, or layer by layer), then merged into the frontier's ommer slots. The result is
// the frontier that appending the leaves one by one would give, and the last subtree they completed.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "incrementalmerkletree/frontier.hpp"
#include "norla_chain/parallel/tree_core.hpp"
#include "platform/panic.hpp"
#include "platform/result.hpp"

namespace norla_chain::parallel::batch_frontier {

using incrementalmerkletree::FrontierFailure;
using incrementalmerkletree::Level;
using incrementalmerkletree::Position;
using tree::NoteCommitmentSubtreeIndex;

template <class H>
using CompletedSubtree = std::optional<std::pair<NoteCommitmentSubtreeIndex, H>>;

// An aligned chunk of 2^level leaves starting at `start` in the segment.
struct Chunk {
  std::size_t start;
  std::uint8_t level;
  std::size_t len() const { return std::size_t{1} << level; }
};

// The cut of `r` leaves into aligned chunks that follow a tree of `count` leaves.
inline std::vector<Chunk> aligned_chunks(std::uint64_t count, std::size_t r) {
  std::vector<Chunk> chunks;
  std::size_t start = 0;
  while (r > 0) {
    unsigned tz = count == 0 ? 64u : static_cast<unsigned>(std::countr_zero(count));
    unsigned lg = static_cast<unsigned>(std::bit_width(r) - 1);
    auto f = static_cast<std::uint8_t>(std::min(tz, lg));
    chunks.push_back({start, f});
    start += std::size_t{1} << f;
    r -= std::size_t{1} << f;
    count += std::uint64_t{1} << f;
  }
  return chunks;
}

// Chunk reduction by halving: chunks in parallel, and the halves of a chunk of 32 or more leaves as two
// parallel tasks.
template <class H>
struct HalvingReducer {
  static H reduce_range(std::span<const H> leaves) {
    if (leaves.size() == 1) return leaves[0];
    std::size_t half = leaves.size() / 2;
    auto level = static_cast<std::uint8_t>(std::bit_width(half) - 1);
    H l, r;
    if (leaves.size() < 32) {
      l = reduce_range(leaves.first(half));
      r = reduce_range(leaves.subspan(half));
    } else {
      tbb::parallel_invoke([&] { l = reduce_range(leaves.first(half)); },
                           [&] { r = reduce_range(leaves.subspan(half)); });
    }
    return H::combine(Level(level), l, r);
  }
  void operator()(std::span<const H> leaves, const std::vector<Chunk>& chunks, std::vector<std::optional<H>>& roots) const {
    tbb::parallel_for(std::size_t{0}, chunks.size(), [&](std::size_t i) {
      roots[i] = reduce_range(leaves.subspan(chunks[i].start, chunks[i].len()));
    });
  }
  static constexpr const char* kMissingRoot = "every chunk was reduced by the parallel iterator";
};

// Chunk reduction level by level: each pass hashes all pairs of one level with one call of
// `hash_layer(level, nodes, out)` (out[i] = combine(level, nodes[2i], nodes[2i+1])).
template <class H, class LayerHash>
struct LayerReducer {
  LayerHash hash_layer;
  void operator()(std::span<const H> leaves, const std::vector<Chunk>& chunks, std::vector<std::optional<H>>& roots) const {
    std::vector<H> layer;
    layer.reserve(leaves.size());
    std::uint8_t top = 0;
    for (const auto& c : chunks) {
      layer.insert(layer.end(), leaves.begin() + static_cast<std::ptrdiff_t>(c.start),
                   leaves.begin() + static_cast<std::ptrdiff_t>(c.start + c.len()));
      top = std::max(top, c.level);
    }
    std::vector<H> next;
    for (unsigned r = 0; r <= top; ++r) {
      std::size_t cursor = 0, moved = 0;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        unsigned f = chunks[i].level;
        if (f < r) continue;
        std::size_t n = std::size_t{1} << (f - r);
        if (f == r) {
          roots[i] = layer[cursor];
        } else {
          std::move(layer.begin() + static_cast<std::ptrdiff_t>(cursor),
                    layer.begin() + static_cast<std::ptrdiff_t>(cursor + n),
                    layer.begin() + static_cast<std::ptrdiff_t>(moved));
          moved += n;
        }
        cursor += n;
      }
      if (moved == 0) break;
      next.resize(moved / 2);
      if (moved != 2 * next.size()) platform::panic("one output per node pair");
      if (next.size() == 1)
        next[0] = H::combine(Level(static_cast<std::uint8_t>(r)), layer[0], layer[1]);
      else
        hash_layer(static_cast<std::uint8_t>(r), std::span<const H>(layer.data(), moved), std::span<H>(next));
      layer.swap(next);
    }
  }
  static constexpr const char* kMissingRoot = "every aligned chunk was reduced to a root";
};

// Inserts one segment of n >= 32 leaves by aligned chunks.
template <class H, std::uint8_t D, class Reducer>
void insert_segment_by_chunks(incrementalmerkletree::Frontier<H, D>& f, std::span<const H> seg, const Reducer& reduce) {
  std::vector<std::optional<H>> slots(D + 1);
  std::uint64_t count = 0;
  auto carry = [&](H node, unsigned h) {
    while (slots.at(h)) {
      node = H::combine(Level(static_cast<std::uint8_t>(h)), *slots[h], node);
      slots[h].reset();
      ++h;
    }
    slots[h] = std::move(node);
  };
  if (const auto& ne = f.value()) {
    std::uint64_t pos = ne->position().value();
    std::size_t k = 0;
    for (unsigned h = 0; h < 64; ++h) {
      if (!((pos >> h) & 1)) continue;
      if (k >= ne->ommers().size()) platform::panic("a frontier has one ommer per set position bit");
      slots.at(h) = ne->ommers()[k++];
    }
    carry(ne->leaf(), 0);
    count = pos + 1;
  }
  std::vector<Chunk> chunks = aligned_chunks(count, seg.size() - 1);
  std::vector<std::optional<H>> roots(chunks.size());
  reduce(seg, chunks, roots);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!roots[i]) platform::panic(Reducer::kMissingRoot);
    carry(std::move(*roots[i]), chunks[i].level);
    count += chunks[i].len();
  }
  std::vector<H> ommers;
  for (auto& s : slots)
    if (s) ommers.push_back(std::move(*s));
  auto nf = incrementalmerkletree::Frontier<H, D>::from_parts(Position(count), seg.back(), std::move(ommers));
  if (!nf) platform::panic("aligned subtree merges produce one ommer per set position bit within capacity");
  f = std::move(nf).value();
}

// Appends `leaves` to a depth-32 frontier; the error is the depth failure of a full tree.
template <class H, class Reducer>
[[nodiscard]] platform::Result<CompletedSubtree<H>, FrontierFailure> batch_insert(
    incrementalmerkletree::Frontier<H, 32>& f, std::span<const H> leaves, const Reducer& reduce) {
  CompletedSubtree<H> recorded;
  std::size_t done = 0;
  while (done < leaves.size()) {
    const auto& ne = f.value();
    if (ne && ne->position().value() + 1 == (std::uint64_t{1} << 32))
      return platform::err(FrontierFailure::max_depth_exceeded(33));
    std::uint64_t used = ne ? (ne->position().value() + 1) % 65536 : 0;
    std::uint64_t room = 65536 - used;
    std::size_t left = leaves.size() - done;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
    auto seg = leaves.subspan(done, n);
    if (n < 32) {
      for (const H& leaf : seg)
        if (!f.append(leaf)) platform::panic("the segment fits in the current tracked subtree");
    } else {
      insert_segment_by_chunks(f, seg, reduce);
    }
    done += n;
    if (left >= room) {
      const auto& after = f.value();
      if (!after) platform::panic("the segment appended at least one leaf");
      std::uint64_t idx = ((after->position().value() + 1) >> 16) - 1;
      if (idx > 0xffff) platform::panic("a depth-32 tree has at most 2^16 tracked subtrees");
      recorded = std::pair{static_cast<NoteCommitmentSubtreeIndex>(idx), after->root(Level(16))};
    }
  }
  return recorded;
}

}  // namespace norla_chain::parallel::batch_frontier
