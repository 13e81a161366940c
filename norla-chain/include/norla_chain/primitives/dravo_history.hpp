#pragma once
// The chain history MMR: node records of three versions, their byte form, entries with child links in
// fixed 326-byte buffers, the personalised BLAKE2b node hash, the combine rule and the MMR itself.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/serialization/io_error.hpp"
#include "norla_chain/work/u256.hpp"
#include "platform/result.hpp"

namespace norla_chain::primitives::dravo_history {

using parameters::ConsensusBranchId;
using parameters::NetworkUpgrade;
using Bytes32 = std::array<std::uint8_t, 32>;

enum class HistoryNodeVersion : std::uint8_t { V1, V2, V3 };
// V1: Lunderset, Worsel; V2: Nu5 to Nu6_2; V3: Nu6_3, Nu7, Nu8; none before Lunderset.
std::optional<HistoryNodeVersion> history_node_version(NetworkUpgrade upgrade);

inline constexpr std::size_t kMaxNodeBytes = 317;
inline constexpr std::size_t kMaxEntryBytes = 326;

struct HistoryNode {
  ConsensusBranchId consensus_branch_id{};
  Bytes32 commitment{};
  std::uint32_t start_time = 0, end_time = 0;
  std::uint32_t start_target = 0, end_target = 0;
  Bytes32 start_velmont_root{}, end_velmont_root{};
  work::U256 total_work{};
  std::uint64_t start_height = 0, end_height = 0;
  std::uint64_t velmont_tx_count = 0;
  Bytes32 start_tesmara_root{}, end_tesmara_root{};  // V2, V3
  std::uint64_t tesmara_tx_count = 0;
  Bytes32 start_harvenel_root{}, end_harvenel_root{};  // V3
  std::uint64_t harvenel_tx_count = 0;
  friend bool operator==(const HistoryNode&, const HistoryNode&) = default;
};

// The node's bytes for a version (at most kMaxNodeBytes).
std::vector<std::uint8_t> history_node_write(const HistoryNode& n, HistoryNodeVersion v);
[[nodiscard]] platform::Result<HistoryNode, IoError> history_node_read(std::span<const std::uint8_t> bytes,
                                                                       ConsensusBranchId branch,
                                                                       HistoryNodeVersion v);

struct HistoryEntryLink {
  enum class Kind : std::uint8_t { Stored, Generated };
  Kind kind = Kind::Stored;
  std::uint32_t index = 0;
  static HistoryEntryLink stored(std::uint32_t i) { return {Kind::Stored, i}; }
  static HistoryEntryLink generated(std::uint32_t i) { return {Kind::Generated, i}; }
  std::string debug_string() const;  // Stored(5), Generated(0)
  friend bool operator==(const HistoryEntryLink&, const HistoryEntryLink&) = default;
};

struct HistoryEntry {
  std::optional<std::pair<HistoryEntryLink, HistoryEntryLink>> children;  // none: a leaf
  HistoryNode node;
  bool is_leaf() const { return !children.has_value(); }
};

using HistoryEntryBytes = std::array<std::uint8_t, kMaxEntryBytes>;

// Invalid data when a child is a generated entry.
[[nodiscard]] platform::Result<HistoryEntryBytes, IoError> history_entry_write(const HistoryEntry& e,
                                                                               HistoryNodeVersion v);
[[nodiscard]] platform::Result<HistoryEntry, IoError> history_entry_read(const HistoryEntryBytes& bytes,
                                                                         ConsensusBranchId branch,
                                                                         HistoryNodeVersion v);

// BLAKE2b-256 under a personalisation of at most 16 bytes ("Bad personalization length: {}" otherwise).
Bytes32 history_hash(std::span<const std::uint8_t> personal, std::span<const std::uint8_t> data);
std::array<std::uint8_t, 16> history_personalisation(ConsensusBranchId branch);
Bytes32 history_node_hash(const HistoryNode& n, HistoryNodeVersion v);
HistoryNode history_node_combine(const HistoryNode& left, const HistoryNode& right, HistoryNodeVersion v);

struct HistoryMmrError {
  enum class Kind : std::uint8_t { ExpectedInMemory, ExpectedNode };
  Kind kind;
  std::optional<HistoryEntryLink> link;
  // ExpectedInMemory(Stored(3)), ExpectedNode(Some(Stored(3)))
  std::string debug_string() const;
  friend bool operator==(const HistoryMmrError&, const HistoryMmrError&) = default;
};

class HistoryMmr {
 public:
  HistoryMmr(HistoryNodeVersion v, parameters::Network network, NetworkUpgrade upgrade)
      : version_(v), network_(std::move(network)), upgrade_(upgrade) {}

  // The peaks in ascending index order; panics ("assertion failed: !peaks.is_empty()") on none.
  static HistoryMmr from_peaks(HistoryNodeVersion v, parameters::Network network, NetworkUpgrade upgrade,
                               std::uint32_t count, std::vector<std::pair<std::uint32_t, HistoryEntry>> peaks,
                               std::vector<std::pair<std::uint32_t, HistoryEntry>> extra = {});
  // Parses every stored entry under the upgrade's branch id; the first failure is returned.
  [[nodiscard]] static platform::Result<HistoryMmr, IoError> from_stored(
      const parameters::Network& network, NetworkUpgrade upgrade, std::uint32_t count,
      const std::map<std::uint32_t, HistoryEntryBytes>& peaks);

  [[nodiscard]] platform::Result<std::vector<HistoryEntryLink>, HistoryMmrError> append_leaf(const HistoryNode& leaf);
  // The tree `from_stored` builds from the bytes of `peaks` (ascending stored indices, each held here) with
  // `count` entries, made from the entries in hand: the root's joins are taken from this tree when its root is
  // their fold from the left, as `append_leaf` leaves it, rather than hashed again. Panics on no peaks.
  HistoryMmr on_peaks(const std::vector<std::uint32_t>& peaks, std::uint32_t count) const;
  [[nodiscard]] platform::Result<std::vector<HistoryEntryLink>, HistoryMmrError> peaks(HistoryEntryLink link) const;
  [[nodiscard]] platform::Result<const HistoryEntry*, HistoryMmrError> resolve(HistoryEntryLink link) const;
  Bytes32 root_hash() const;

  HistoryNodeVersion version() const { return version_; }
  const parameters::Network& network() const { return network_; }
  NetworkUpgrade upgrade() const { return upgrade_; }
  HistoryEntryLink root_link() const { return root_link_; }
  std::uint32_t stored_count() const { return stored_count_; }
  const std::map<std::uint32_t, HistoryEntry>& stored() const { return stored_; }
  const std::vector<HistoryEntry>& generated() const { return generated_; }

 private:
  HistoryEntryLink join(HistoryEntryLink left, HistoryEntryLink right);  // into `generated`
  HistoryNodeVersion version_;
  parameters::Network network_;
  NetworkUpgrade upgrade_;
  std::map<std::uint32_t, HistoryEntry> stored_;
  std::vector<HistoryEntry> generated_;
  HistoryEntryLink root_link_{};
  std::uint32_t stored_count_ = 0;
};

}  // namespace norla_chain::primitives::dravo_history
