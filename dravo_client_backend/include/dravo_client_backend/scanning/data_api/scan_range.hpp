#pragma once
// Scan ranges and the spanning tree that merges them. A tree lives for one queue update: it takes the
// stored ranges around the update and the new ones, decides by priority who owns each height, fills gaps
// and flattens into the sorted, non-overlapping list that replaces the stored rows.
//
// Every failure here is a broken invariant of the caller and panics; no data can reach one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo_client_backend::data_api::scanning {

// Ordered from least to most urgent; comparisons use this order. Stored as ten times the position.
enum class ScanPriority : std::uint8_t {
  Ignored = 0,
  Scanned = 1,
  Historic = 2,
  OpenAdjacent = 3,
  FoundNote = 4,
  ChainTip = 5,
  Verify = 6,
};
// The variant name ("Historic").
const char* scan_priority_name(ScanPriority p);

// A half-open range of block heights [start, end).
struct BlockRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const BlockRange&, const BlockRange&) = default;
};

class ScanRange {
 public:
  // Panics with "<range> is invalid for ScanRange(<priority>)" when end < start.
  ScanRange(BlockRange range, ScanPriority priority);
  ScanRange(std::uint32_t start, std::uint32_t end, ScanPriority priority)
      : ScanRange(BlockRange{start, end}, priority) {}

  const BlockRange& block_range() const { return range_; }
  std::uint32_t start() const { return range_.start; }
  std::uint32_t end() const { return range_.end; }
  ScanPriority priority() const { return priority_; }
  bool is_empty() const { return range_.start == range_.end; }
  std::uint32_t len() const { return range_.end - range_.start; }

  // [start, p) and [p, end); none unless start < p < end.
  std::optional<std::pair<ScanRange, ScanRange>> split_at(std::uint32_t p) const;
  // The part from p on; none unless p < end.
  std::optional<ScanRange> truncate_start(std::uint32_t p) const;
  // The part below p; none unless start < p.
  std::optional<ScanRange> truncate_end(std::uint32_t p) const;

  // "Historic(419200..420000)", as the logs show it.
  std::string text() const;

  friend bool operator==(const ScanRange&, const ScanRange&) = default;

 private:
  BlockRange range_;
  ScanPriority priority_;
};

// "BlockHeight(10)..BlockHeight(20)".
std::string block_range_debug(const BlockRange& r);

// Who wins where an existing range and an inserted one overlap.
enum class Dominance : std::uint8_t { Existing, Inserted, Equal };
Dominance dominance(ScanPriority current, ScanPriority inserted, bool override_scanned);

// Joins two ranges that do not overlap, left first; one to three ranges in height order, a gap filled
// with Historic.
std::vector<ScanRange> join_nonoverlapping(const ScanRange& left, const ScanRange& right);

class SpanningTree {
 public:
  explicit SpanningTree(ScanRange leaf);
  SpanningTree(SpanningTree&&) noexcept;
  SpanningTree& operator=(SpanningTree&&) noexcept;
  ~SpanningTree();

  // Consumes the tree; the result replaces it.
  static SpanningTree insert(SpanningTree tree, const ScanRange& to_insert, bool override_scanned);
  // The ranges in height order, empty ones dropped and touching ones of equal priority merged.
  static std::vector<ScanRange> flatten(SpanningTree tree);

  BlockRange span() const;

  struct Node;  // defined in the source

 private:
  explicit SpanningTree(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;
};

}  // namespace dravo_client_backend::data_api::scanning
