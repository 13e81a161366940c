#include "wallet/commitment_tree/shard_encoding.hpp"

#include "ternak/scalar.hpp"

namespace dravo_client_sqlite::wallet::commitment_tree {

std::optional<VelmontNodeHash> ShardHashCodec<VelmontNodeHash>::from_bytes(const std::array<std::uint8_t, 32>& b) {
  if (!ternak::ternak_base_from_bytes(b)) return std::nullopt;
  return VelmontNodeHash{b};
}

std::optional<MerkleHashTesmara> ShardHashCodec<MerkleHashTesmara>::from_bytes(const std::array<std::uint8_t, 32>& b) {
  // Node hashes are public tree data: the branch on the canonical check reveals nothing secret.
  return MerkleHashTesmara::from_bytes(b).to_optional();
}

}  // namespace dravo_client_sqlite::wallet::commitment_tree
