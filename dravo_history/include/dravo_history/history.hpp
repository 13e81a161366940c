#pragma once
// Chain history tree entries: node data of the three versions with their serialization, the combine
// rule, the node hash, the stored entry encoding and an in-memory Merkle mountain range view.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dravo_primitives/io.hpp"
#include "platform/result.hpp"

namespace dravo_history {

using Bytes32 = std::array<std::uint8_t, 32>;
using dravo_primitives::IoError;
using dravo_primitives::IoResult;
using dravo_primitives::IoStatus;
using dravo_primitives::Reader;

enum class Version : std::uint8_t { PreTesmara, TesmaraOnward, HarvenelOnward };

inline constexpr std::size_t kMaxNodeDataSize = 317;
inline constexpr std::size_t kMaxEntrySize = 326;

struct NodeData {
  Version version = Version::PreTesmara;
  std::uint32_t consensus_branch_id = 0;  // not serialized
  Bytes32 subtree_commitment{};
  std::uint32_t start_time = 0, end_time = 0;
  std::uint32_t start_target = 0, end_target = 0;
  Bytes32 start_velmont_root{}, end_velmont_root{};
  Bytes32 subtree_total_work{};  // 256-bit little-endian
  std::uint64_t start_height = 0, end_height = 0;
  std::uint64_t velmont_tx_count = 0;
  Bytes32 start_tesmara_root{}, end_tesmara_root{};  // TesmaraOnward and later
  std::uint64_t tesmara_tx_count = 0;
  Bytes32 start_harvenel_root{}, end_harvenel_root{};  // HarvenelOnward
  std::uint64_t harvenel_tx_count = 0;
  friend bool operator==(const NodeData&, const NodeData&) = default;
};

std::vector<std::uint8_t> node_data_bytes(const NodeData& n);
[[nodiscard]] IoResult<NodeData> read_node_data(std::uint32_t consensus_branch_id, Version version, Reader& r);
// BLAKE2b-256 under "DravoHistory" and the branch id, over the serialized node data.
Bytes32 node_hash(const NodeData& n);
// The parent of two adjacent ranges (same version and branch, else a panic).
NodeData combine(const NodeData& left, const NodeData& right);
// end - start + 1; a panic when that is not a representable count.
std::uint64_t leaf_count(const NodeData& n);

struct EntryLink {
  enum class Kind : std::uint8_t { Stored, Generated };
  Kind kind = Kind::Stored;
  std::uint32_t index = 0;
  static EntryLink stored(std::uint32_t i) { return {Kind::Stored, i}; }
  static EntryLink generated(std::uint32_t i) { return {Kind::Generated, i}; }
  friend bool operator==(const EntryLink&, const EntryLink&) = default;
};

struct MmrEntry {
  std::optional<std::pair<EntryLink, EntryLink>> children;  // none: a leaf
  NodeData data;
  bool is_leaf() const { return !children.has_value(); }
};

// The stored form: kind (0 node, 1 leaf), the two child indexes of a node, the node data. A node with a
// generated child is refused; a buffer that is too short gives "failed to write whole buffer".
[[nodiscard]] IoResult<std::size_t> write_entry(const MmrEntry& e, std::span<std::uint8_t> out);
[[nodiscard]] IoResult<MmrEntry> read_entry(std::uint32_t consensus_branch_id, Version version, Reader& r);

struct MmrError {
  enum class Kind : std::uint8_t { ExpectedInMemory, ExpectedNode };
  Kind kind = Kind::ExpectedInMemory;
  EntryLink link;
  friend bool operator==(const MmrError&, const MmrError&) = default;
};

class MmrTree {
 public:
  // The peaks left to right (a non-empty list, else a panic) and further stored entries.
  MmrTree(std::uint32_t stored_count, std::vector<std::pair<std::uint32_t, MmrEntry>> peaks,
          std::vector<std::pair<std::uint32_t, MmrEntry>> extra = {});

  // The new stored entries' links: the leaf first, then each parent created.
  [[nodiscard]] platform::Result<std::vector<EntryLink>, MmrError> append_leaf(const NodeData& leaf);
  [[nodiscard]] platform::Result<const MmrEntry*, MmrError> resolve_link(EntryLink link) const;
  [[nodiscard]] platform::Result<std::vector<EntryLink>, MmrError> peaks() const;
  EntryLink root() const { return root_; }
  Bytes32 root_hash() const;
  std::uint32_t stored_count() const { return stored_count_; }
  const std::map<std::uint32_t, MmrEntry>& stored() const { return stored_; }
  const std::vector<MmrEntry>& generated() const { return generated_; }

 private:
  EntryLink generate(EntryLink left, EntryLink right);
  platform::Status<MmrError> collect_peaks(EntryLink link, std::vector<EntryLink>& out) const;
  std::map<std::uint32_t, MmrEntry> stored_;
  std::vector<MmrEntry> generated_;
  std::uint32_t stored_count_ = 0;
  EntryLink root_;
};

}  // namespace dravo_history
