#pragma once
// The Velmont note commitment tree as the shard-tree migrations read and write it: the node hash, the
// tree blob encoding of shards and cap, and loading the stored tree into memory and writing it back.
// Frozen with those migrations; the live store has its own copy.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "incrementalmerkletree/legacy.hpp"
#include "shardtree/shardtree.hpp"
#include "shardtree/store/memory.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::support {

// A Velmont tree node: a Ternak base element held as its canonical 32-byte little-endian encoding.
struct VelmontHash {
  std::array<std::uint8_t, 32> repr{};
  static constexpr std::string_view kEncodingError = "Non-canonical encoding of Ternak base field value.";
  static VelmontHash empty_leaf();
  static VelmontHash combine(incrementalmerkletree::Level level, const VelmontHash& left, const VelmontHash& right);
  static VelmontHash empty_root(incrementalmerkletree::Level level);
  static std::optional<VelmontHash> from_bytes(const std::array<std::uint8_t, 32>& b);
  std::array<std::uint8_t, 32> to_bytes() const { return repr; }
  std::string debug_string() const;
  friend bool operator==(const VelmontHash&, const VelmontHash&) = default;
};

using VelmontSubtree = shardtree::PrunableSubtree<VelmontHash>;
using VelmontLocatedSubtree = shardtree::LocatedPrunableSubtree<VelmontHash>;
using VelmontMemoryStore = shardtree::InMemoryShardStorage<VelmontHash, std::uint32_t>;
using VelmontShardTree = shardtree::ShardTree<VelmontHash, VelmontMemoryStore, 32, 16>;
inline constexpr std::uint8_t kShardHeight = 16;
inline constexpr std::size_t kMaxCheckpoints = 100;

// Version byte 1, then the root node in pre-order: Nil 0; Leaf 1, hash, flags; Parent 2, annotation
// (0, or 1 and a hash), left, right.
std::vector<std::uint8_t> write_tree_blob(const VelmontSubtree& tree);
incrementalmerkletree::IoResult<VelmontSubtree> read_tree_blob(std::span<const std::uint8_t> blob);

// A failure of the stored tree: an SQLite error, or stored bytes that do not decode.
struct ShardStoreFailure {
  std::optional<sql::SqlError> sql;
  incrementalmerkletree::IoError serialization{};
  std::string debug_string() const;
};
template <class T>
using StoreResult = platform::Result<T, ShardStoreFailure>;

// The shard of `index` (level 16), none when no row holds it.
StoreResult<std::optional<VelmontLocatedSubtree>> get_velmont_shard(sql::Connection& c, std::uint64_t index);
// Every shard, the cap and every checkpoint with its removed marks.
StoreResult<VelmontMemoryStore> load_velmont_store(sql::Connection& c);
// Writes the shards, the cap, the checkpoints and their removed marks back into the Velmont tables.
StoreResult<platform::Unit> flush_velmont_store(sql::Connection& c, const VelmontMemoryStore& store);

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
