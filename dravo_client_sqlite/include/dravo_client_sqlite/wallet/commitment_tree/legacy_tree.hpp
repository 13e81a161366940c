#pragma once
// The Velmont note commitment tree as older wallet databases store it per block: a serialised legacy
// tree, decoded here only to count its leaves.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace dravo_client_sqlite::wallet {

// An I/O error of the blob reader: its kind and message.
struct LegacyTreeIoError {
  enum class Kind : std::uint8_t { UnexpectedEof, InvalidInput, InvalidData };
  Kind kind = Kind::InvalidData;
  std::string message;
  friend bool operator==(const LegacyTreeIoError&, const LegacyTreeIoError&) = default;
};

using LegacyNode = std::array<std::uint8_t, 32>;  // a canonical Ternak base-field element

struct LegacyCommitmentTree {
  std::optional<LegacyNode> left;
  std::optional<LegacyNode> right;
  std::vector<std::optional<LegacyNode>> parents;  // lowest level first, at most 31
  // The number of leaves the tree holds.
  std::uint64_t size() const;
};

// Reads from the front of `in`, advancing it past what was read; bytes after the parents are left.
[[nodiscard]] platform::Result<std::uint64_t, LegacyTreeIoError> read_compact_size(std::span<const std::uint8_t>& in);
[[nodiscard]] platform::Result<LegacyCommitmentTree, LegacyTreeIoError> decode_legacy_commitment_tree(
    std::span<const std::uint8_t> blob);

}  // namespace dravo_client_sqlite::wallet
