#pragma once
// The two trees a block commits to: the transaction Merkle tree over ids (SHA-256d nodes, odd levels pair
// the last hash with itself) and the authorising-data tree over auth digests (BLAKE2b-256 "DravoAuthDatHash"
// nodes, padded with zero leaves to a power of two). Levels above 1,023 entries are hashed on the pool.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/header.hpp"

namespace norla_chain::block {

// Levels with more entries than this are hashed on the data-parallel pool.
inline constexpr std::size_t MERKLE_PARALLEL_THRESHOLD = 1023;

// The authorising-data root, 32 bytes.
struct AuthDataRoot {
  Bytes32 bytes{};
  std::string to_string() const;  // reversed hex
  friend bool operator==(const AuthDataRoot&, const AuthDataRoot&) = default;
};

// SHA-256d(left || right).
Bytes32 merkle_node(const Bytes32& left, const Bytes32& right);
// BLAKE2b-256 "DravoAuthDatHash" over left || right.
Bytes32 auth_data_node(const Bytes32& left, const Bytes32& right);

// The transaction root of a non-empty list of ids in block order (one id is its own root).
MerkleRoot merkle_root_from_ids(std::vector<Bytes32> ids);
MerkleRoot merkle_root(std::span<const TransactionPtr> transactions);
// The root of a block's transactions; the block must have at least one.
inline MerkleRoot merkle_root(const Block& block) { return merkle_root(block.transactions); }
// The leaf of the authorising-data tree: the auth digest of a version 5 or 6 transaction, else 32 x 0xFF.
Bytes32 auth_data_leaf(const transaction::Transaction& tx);
AuthDataRoot auth_data_root_from_leaves(std::vector<Bytes32> leaves);
// Any number of transactions; the root of none is 32 zero bytes.
AuthDataRoot auth_data_root(std::span<const TransactionPtr> transactions);
inline AuthDataRoot auth_data_root(const Block& block) { return auth_data_root(block.transactions); }

namespace detail {
// The sequential forms, for checking the parallel levels.
MerkleRoot merkle_root_sequential(std::vector<Bytes32> ids);
AuthDataRoot auth_data_root_sequential(std::vector<Bytes32> leaves);
}  // namespace detail

}  // namespace norla_chain::block
