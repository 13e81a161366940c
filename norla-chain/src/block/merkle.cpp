/*
 * Computes two roots over a block's transactions: one over transaction ids with double SHA-256,
 * one over authorizing-data leaves with personalised BLAKE2b. Both start from 32-byte leaves in
 * block order and let fold halve the list level by level until one value is left. They differ on
 * uneven lists: the id tree pairs a last odd node with itself, while the other is first filled
 * with zero leaves to a power of two. Large levels may be hashed in parallel with TBB, which
 * leaves the result unchanged.
 */
#include "norla_chain/block/merkle.hpp"

#include <tbb/parallel_for.h>

#include <cstring>

#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transaction/txid.hpp"
#include "platform/blake2.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"
#include "platform/sha256.hpp"

namespace norla_chain::block {

std::string AuthDataRoot::to_string() const { return platform::hex_encode_reversed(bytes); }

Bytes32 merkle_node(const Bytes32& left, const Bytes32& right) {
  std::uint8_t buf[64];
  std::memcpy(buf, left.data(), 32);
  std::memcpy(buf + 32, right.data(), 32);
  return platform::sha256d(buf);
}

namespace {
// The personalised BLAKE2b state, built once and copied per node.
const platform::Blake2b& auth_base() {
  // C++ makes this initialisation thread-safe, which matters because nodes are hashed from TBB
  // workers.
  static const platform::Blake2b base = platform::Blake2b::with_personal(32, "DravoAuthDatHash");
  return base;
}

template <class Node>
void fold_range(const std::vector<Bytes32>& in, std::vector<Bytes32>& out, std::size_t from, std::size_t to, Node node) {
  for (std::size_t i = from; i < to; ++i) {
    const std::size_t l = 2 * i;
    out[i] = node(in[l], l + 1 < in.size() ? in[l + 1] : in[l]);
  }
}

// One level: entry i is node(in[2i], in[2i+1]), the last of an odd level paired with itself.
template <class Node>
std::vector<Bytes32> next_level(const std::vector<Bytes32>& in, Node node, bool parallel) {
  std::vector<Bytes32> out((in.size() + 1) / 2);
  if (!parallel || in.size() <= MERKLE_PARALLEL_THRESHOLD) {
    fold_range(in, out, 0, out.size(), node);
    return out;
  }
  // Pieces of 256 input hashes, each giving 128 output hashes.
  const std::size_t pieces = std::min((out.size() + 127) / 128, (in.size() + 255) / 256);
  // 600 inputs give 300 outputs and 3 pieces, covering 0-127, 128-255 and 256-299. The ranges do
  // not overlap and in is only read, so no lock is needed.
  tbb::parallel_for(std::size_t{0}, pieces, [&](std::size_t p) {
    const std::size_t from = p * 128;
    fold_range(in, out, from, std::min(out.size(), from + 128), node);
  });
  return out;
}

template <class Node>
Bytes32 fold(std::vector<Bytes32> level, Node node, bool parallel) {
  while (level.size() > 1) level = next_level(level, node, parallel);
  // A single leaf is returned unhashed, so a one-transaction block has that transaction's id as
  // its root. The list must not be empty here: tx_root asserts this and auth_root pads first.
  return level.front();
}

std::vector<Bytes32> ids_of(std::span<const TransactionPtr> txs) {
  std::vector<Bytes32> ids;
  ids.reserve(txs.size());
  for (const auto& tx : txs) ids.push_back(tx->hash().bytes);
  return ids;
}

void pad_to_power_of_two(std::vector<Bytes32>& leaves) {
  if (leaves.empty()) leaves.emplace_back();
  std::size_t n = 1;
  while (n < leaves.size()) n <<= 1;
  // 5 leaves become 8 with three zero ones at the end; an empty list has become one zero leaf, so
  // its root is all zeros.
  leaves.resize(n, Bytes32{});
  if ((leaves.size() & (leaves.size() - 1)) != 0) platform::panic("assertion failed: hashes.len().is_power_of_two()");
}

AuthDataRoot auth_root(std::vector<Bytes32> leaves, bool parallel) {
  pad_to_power_of_two(leaves);
  return AuthDataRoot{fold(std::move(leaves), auth_data_node, parallel)};
}

MerkleRoot tx_root(std::vector<Bytes32> ids, bool parallel) {
  BRELM_ASSERT(!ids.empty(), "a Merkle root needs at least one transaction id");
  return MerkleRoot{fold(std::move(ids), merkle_node, parallel)};
}
}  // namespace

Bytes32 auth_data_node(const Bytes32& left, const Bytes32& right) {
  platform::Blake2b h = auth_base();
  h.update(left.data(), 32);
  h.update(right.data(), 32);
  Bytes32 out;
  h.finalize(out.data());
  return out;
}

MerkleRoot merkle_root_from_ids(std::vector<Bytes32> ids) { return tx_root(std::move(ids), true); }
MerkleRoot merkle_root(std::span<const TransactionPtr> transactions) { return tx_root(ids_of(transactions), true); }

Bytes32 auth_data_leaf(const transaction::Transaction& tx) {
  if (tx.version().has_v5_layout()) return tx.auth_digest();
  Bytes32 ff;
  // Transactions without the v5 layout still occupy a place, marked by 32 bytes of 0xff, which
  // keeps leaf positions in step with the transactions.
  ff.fill(0xff);
  return ff;
}

AuthDataRoot auth_data_root_from_leaves(std::vector<Bytes32> leaves) { return auth_root(std::move(leaves), true); }

AuthDataRoot auth_data_root(std::span<const TransactionPtr> transactions) {
  std::vector<Bytes32> leaves;
  leaves.reserve(transactions.size());
  for (const auto& tx : transactions) leaves.push_back(auth_data_leaf(*tx));
  return auth_root(std::move(leaves), true);
}

namespace detail {
MerkleRoot merkle_root_sequential(std::vector<Bytes32> ids) { return tx_root(std::move(ids), false); }
AuthDataRoot auth_data_root_sequential(std::vector<Bytes32> leaves) { return auth_root(std::move(leaves), false); }
}  // namespace detail

}  // namespace norla_chain::block
