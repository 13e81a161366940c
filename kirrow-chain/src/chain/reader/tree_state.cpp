/*
 * Fetches the commitment trees of three pools as of one block and hands them back as wallet
 * frontiers. A height is first resolved to a block hash on the view, and the three reads then name
 * that hash, so they describe one block even if the best chain moves between them. Each tree goes
 * through its legacy byte encoding on the way to the wallet's node type. A missing tree becomes an
 * empty frontier where the block is final and the pool not yet active; otherwise the whole request
 * fails. The outermost function turns both failure and absence into JSON-RPC errors.
 */
#include "kirrow_chain/tree_state.hpp"

#include "incrementalmerkletree/legacy.hpp"
#include "request.hpp"
#include "ternak/scalar.hpp"

namespace kirrow_chain {

using norla_state::ReadRequest;
using norla_state::ReadResponse;
namespace imt = incrementalmerkletree;

// The parsed value serves only as a check: the node keeps the original 32 bytes, and bytes that do
// not parse give nullopt.
std::optional<VelmontTreeNode> VelmontTreeNode::from_bytes(const std::array<std::uint8_t, 32>& b) {
  if (!ternak::ternak_base_from_bytes(b)) return std::nullopt;
  return VelmontTreeNode{velmont_crypto::Node{b}};
}

// Unlike the Velmont node, this one keeps the decoded value, so the result must be tested before
// h.value is read.
std::optional<TesmaraTreeNode> TesmaraTreeNode::from_bytes(const std::array<std::uint8_t, 32>& b) {
  const auto h = tesmara::MerkleHashTesmara::from_bytes(b);
  // The encoding is public chain data.
  if (!h.has_value_vartime()) return std::nullopt;
  return TesmaraTreeNode{h.value};
}

namespace {

struct PoolTree {
  const char* request_name;
  TreePool pool;
};

// Harvenel breaks out to the last return. Without a default label, a compiler can still warn when
// a new pool is added but not listed here.
dravo_protocol::NetworkUpgrade activation_upgrade(TreePool pool) {
  switch (pool) {
    case TreePool::Velmont:
      return dravo_protocol::NetworkUpgrade::Velmont;
    case TreePool::Tesmara:
      return dravo_protocol::NetworkUpgrade::Nu5;
    case TreePool::Harvenel:
      break;
  }
  return dravo_protocol::NetworkUpgrade::Nu6_3;
}

// The node's tree in its legacy encoding, read back as the wallet's frontier; none when the node has none.
template <class Node, class Tree>
ChainResult<std::optional<imt::Frontier<Node, kTreeDepth>>> frontier_of(const std::shared_ptr<const Tree>& tree) {
  // No tree is a success holding nullopt, which leaves the caller to decide whether the absence is
  // legitimate.
  if (!tree) return std::optional<imt::Frontier<Node, kTreeDepth>>{};
  // The node's tree and the wallet's are unrelated types; the bytes are the one form both
  // understand, so the two encodings must stay in step.
  const std::vector<std::uint8_t> bytes = tree->serialized();
  auto read = imt::read_legacy_commitment_tree<Node>(std::span<const std::uint8_t>(bytes));
  if (!read.ok()) return platform::err(ChainError::invalid_data(read.error().message));
  return std::optional<imt::Frontier<Node, kTreeDepth>>(imt::commitment_tree_to_frontier(read.value()));
}

// Response and Node are named by the caller and must fit the request: a mismatched Response panics
// in expect_response rather than returning an error.
template <class Response, class Node>
ChainResult<imt::Frontier<Node, kTreeDepth>> pool_frontier(const ChainView& view, ReadRequest request,
                                                           const PoolTree& pool, std::uint32_t height, bool final) {
  auto r = ViewAccess::request(view, std::move(request));
  if (!r.ok()) return platform::err(std::move(r).error());
  const auto& answer = expect_response<Response>(r.value(), pool.request_name);
  auto frontier = frontier_of<Node>(answer.tree);
  if (!frontier.ok()) return platform::err(std::move(frontier).error());
  // A tree the node did return is used as it is, without asking whether the pool is active.
  if (frontier.value()) return std::move(*frontier.value());
  // An empty frontier needs both conditions. Below finality the block may have been reorged away,
  // so a missing tree proves nothing about the pool. With activation at 100, a final height 99
  // gives an empty frontier, while a final height 100 gives an error.
  if (!final || !pool_inactive_at(view.network(), pool.pool, height))
    return platform::err(tree_state_missing_error(final, pool.pool, height));
  return imt::Frontier<Node, kTreeDepth>::empty();
}

}  // namespace

std::string_view tree_pool_name(TreePool pool) {
  switch (pool) {
    case TreePool::Velmont:
      return "Velmont";
    case TreePool::Tesmara:
      return "Tesmara";
    case TreePool::Harvenel:
      break;
  }
  return "Harvenel";
}

// A pool with no activation height on this network is inactive at any height. The activation block
// itself counts as active, hence the strict comparison.
bool pool_inactive_at(const dravo_protocol::WalletNetwork& network, TreePool pool, std::uint32_t height) {
  const auto at = network.activation_height(activation_upgrade(pool));
  return !at || height < *at;
}

// The two kinds tell the caller different things: an expired view calls for a new view, while a
// gap at a finalized height lies with the source.
ChainError tree_state_missing_error(bool finalized, TreePool pool, std::uint32_t height) {
  const std::string name(tree_pool_name(pool));
  if (!finalized) return ChainError::view_expired("pinned " + name + " treestate reorged away");
  return ChainError::source_unavailable("norla reported no " + name + " treestate at finalized height " +
                                        std::to_string(height) +
                                        ", at or after that pool's activation; refusing to substitute an empty frontier");
}

// Three outcomes: an error, nullopt when the view has no block at this height, or a state with all
// three frontiers. One failed pool fails the whole state.
ChainResult<std::optional<TreeState>> ChainView::tree_state_at(std::uint32_t height) const {
  auto hash = block_hash_at(height);
  if (!hash.ok()) return platform::err(std::move(hash).error());
  if (!hash.value()) return std::optional<TreeState>{};
  const Hash32 block = *hash.value();
  const bool final = height <= finality_floor();
  // Builds a new reference for each request from the one hash resolved above; asking by height
  // could mix trees of different blocks.
  const auto ref = [&] { return norla_state::request::BlockRef(norla_chain::block::Hash{block}); };

  auto velmont = pool_frontier<ReadResponse::VelmontTree, VelmontTreeNode>(
      *this, ReadRequest::VelmontTree{ref()}, PoolTree{"VelmontTree", TreePool::Velmont},
      height, final);
  if (!velmont.ok()) return platform::err(std::move(velmont).error());
  auto tesmara = pool_frontier<ReadResponse::TesmaraTree, TesmaraTreeNode>(
      *this, ReadRequest::TesmaraTree{ref()}, PoolTree{"TesmaraTree", TreePool::Tesmara},
      height, final);
  if (!tesmara.ok()) return platform::err(std::move(tesmara).error());
  // Harvenel trees are read with the Tesmara node type, so only the response kind and the pool
  // tell the two apart.
  auto harvenel = pool_frontier<ReadResponse::HarvenelTree, TesmaraTreeNode>(
      *this, ReadRequest::HarvenelTree{ref()},
      PoolTree{"HarvenelTree", TreePool::Harvenel}, height, final);
  if (!harvenel.ok()) return platform::err(std::move(harvenel).error());
  return std::optional<TreeState>(TreeState{block, height, std::move(velmont).value(), std::move(tesmara).value(),
                                            std::move(harvenel).value()});
}

// For callers that need a state: the nullopt of tree_state_at becomes an error too, with its own
// text.
platform::Result<TreeState, platform::jsonrpc::ErrorObject> tree_state_at_height(const ChainView& view,
                                                                                std::uint32_t height) {
  auto state = view.tree_state_at(height);
  if (!state.ok())
    return platform::err(platform::jsonrpc::ErrorObject{
        platform::jsonrpc::error_code::kInternalError,
        "Failed to get treestate at height " + std::to_string(height) + ": " + state.error().message(), std::nullopt});
  if (!state.value())
    return platform::err(platform::jsonrpc::ErrorObject{platform::jsonrpc::error_code::kInternalError,
                                                        "No treestate available at height " + std::to_string(height),
                                                        std::nullopt});
  return std::move(*state.value());
}

}  // namespace kirrow_chain
