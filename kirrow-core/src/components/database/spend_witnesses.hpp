#pragma once
// The spend witnesses of transaction creation: per pool, the anchor (the tree root at the checkpoint of
// the anchor height) and the Merkle path of every spent note at that checkpoint, read in one tree view
// inside one committed store transaction.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kirrow_core/database/database.hpp"
#include "shardtree/shardtree.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"

namespace kirrow_core::database {

struct SpendWitnessError {
  enum class Kind : std::uint8_t { MissingAnchor, Tree };
  Kind kind = Kind::MissingAnchor;
  std::uint32_t anchor_height = 0;
  std::optional<dravo_client_sqlite::ShardTreeError> tree;  // Tree
  // MissingAnchor is the proposal's "Unable to compute anchor for block height BlockHeight(h)".
  std::string message() const;
};

template <class H>
struct SpendWitnesses {
  H anchor;
  std::vector<shardtree::AuthPath<H>> paths;  // in the order of the notes
};

using VelmontWitnesses = SpendWitnesses<dravo_client_sqlite::wallet::commitment_tree::VelmontNodeHash>;
using TesmaraWitnesses = SpendWitnesses<dravo_client_sqlite::wallet::commitment_tree::MerkleHashTesmara>;

// `positions`: the tree positions of the pool's notes the proposal spends (empty: no witness).
platform::Result<VelmontWitnesses, SpendWitnessError> write_wallet_velmont_spend_witnesses(
    DbConnection& c, std::uint32_t anchor_height, std::span<const incrementalmerkletree::Position> positions);
platform::Result<TesmaraWitnesses, SpendWitnessError> write_wallet_tesmara_spend_witnesses(
    DbConnection& c, std::uint32_t anchor_height, std::span<const incrementalmerkletree::Position> positions);
platform::Result<TesmaraWitnesses, SpendWitnessError> write_wallet_harvenel_spend_witnesses(
    DbConnection& c, std::uint32_t anchor_height, std::span<const incrementalmerkletree::Position> positions);

}  // namespace kirrow_core::database
