#pragma once
// The Velmont shard blobs as the key-scope migration reads them back: the tree blob encoding of shards
// and cap, and one shard by index. Frozen with that migration; the shard-tree migration itself writes
// through the wallet's shard store.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "incrementalmerkletree/legacy.hpp"
#include "shardtree/prunable.hpp"
#include "velmont_crypto/pedersen.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::support {

// A Velmont tree node: the pool library's, with its canonical 32-byte encoding.
using VelmontHash = velmont_crypto::Node;

using VelmontSubtree = shardtree::PrunableSubtree<VelmontHash>;
using VelmontLocatedSubtree = shardtree::LocatedPrunableSubtree<VelmontHash>;
inline constexpr std::uint8_t kShardHeight = 16;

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

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
