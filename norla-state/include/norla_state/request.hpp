#pragma once
// What callers ask of the state: the requests of the state service (`Request`), which also commit and change
// blocks, and the read-only requests of the read service (`ReadRequest`), with their metric labels and the
// conversion of a state request into a read request.
//
// Each request family is a std::variant whose alternatives are in the order of its label table, so a
// request's `index()` is its row. The queries both families answer are one type shared by both, which is
// what lets a state request move into a read request without touching its payload.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/parallel/tree_core.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_state/checkpoint_verified_block.hpp"
#include "norla_state/contextually_verified_block.hpp"
#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/zavi/state_read.hpp"
#include "platform/result.hpp"

namespace norla_state::request {

using BlockHash = norla_chain::block::Hash;
using Height = norla_chain::block::Height;
using TxHash = norla_chain::transaction::Hash;
using OutPoint = norla_chain::transparent::OutPoint;
using TransparentAddress = norla_chain::transparent::TransparentAddress;
using UnminedTx = norla_chain::transaction::UnminedTx;
using SharedBlock = std::shared_ptr<const norla_chain::block::Block>;
using SharedHeader = std::shared_ptr<const norla_chain::block::Header>;
using SubtreeIndex = norla_chain::parallel::tree::NoteCommitmentSubtreeIndex;

// A block named by its hash or by its height on the chain being asked.
using BlockRef = std::variant<BlockHash, Height>;

// Nullifiers of the four shielded pools, kept apart so a lookup cannot ask the wrong pool's index.
struct MulvecNullifier {
  norla_chain::transaction::Bytes32 bytes{};
  friend bool operator==(const MulvecNullifier&, const MulvecNullifier&) = default;
};
struct VelmontNullifier {
  norla_chain::transaction::Bytes32 bytes{};
  friend bool operator==(const VelmontNullifier&, const VelmontNullifier&) = default;
};
struct TesmaraNullifier {
  norla_chain::transaction::Bytes32 bytes{};
  friend bool operator==(const TesmaraNullifier&, const TesmaraNullifier&) = default;
};
struct HarvenelNullifier {
  norla_chain::transaction::Bytes32 bytes{};
  friend bool operator==(const HarvenelNullifier&, const HarvenelNullifier&) = default;
};

// What a spending transaction spends: a transparent output or a shielded note (by its nullifier).
using SpendRef = std::variant<OutPoint, MulvecNullifier, VelmontNullifier, TesmaraNullifier, HarvenelNullifier>;

struct TransparentAddressOrder {
  bool operator()(const TransparentAddress& a, const TransparentAddress& b) const noexcept {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.network_kind != b.network_kind) return a.network_kind < b.network_kind;
    return a.hash < b.hash;
  }
};
using AddressSet = std::set<TransparentAddress, TransparentAddressOrder>;

// Heights start ..= end; empty when end is below start.
struct HeightRange {
  Height start;
  Height end;
  bool empty() const noexcept { return end < start; }
  friend bool operator==(const HeightRange&, const HeightRange&) = default;
};

// Queries both request families carry, one type each.
namespace query {
struct Depth {
  BlockHash hash;
};
struct Tip {};
struct BlockLocator {};
struct Transaction {
  TxHash hash;
};
struct AnyChainTransaction {
  TxHash hash;
};
struct UnspentBestChainUtxo {
  OutPoint outpoint;
};
struct Block {
  BlockRef block;
};
struct AnyChainBlock {
  BlockRef block;
};
struct BlockAndSize {
  BlockRef block;
};
struct BlockHeader {
  BlockRef block;
};
struct FindBlockHashes {
  // A block locator: hashes from the caller's tip back towards genesis.
  std::vector<BlockHash> known_blocks;
  std::optional<BlockHash> stop;
};
struct FindBlockHeaders {
  std::vector<BlockHash> known_blocks;
  std::optional<BlockHash> stop;
};
struct CheckBestChainTipNullifiersAndAnchors {
  UnminedTx transaction;
};
struct BestChainNextMedianTimePast {};
struct BestChainBlockHash {
  Height height;
};
struct CheckBlockProposalValidity {
  SemanticallyVerifiedBlock block;
};
}  // namespace query

namespace detail {
template <class T, class V>
struct is_alternative : std::false_type {};
template <class T, class... A>
struct is_alternative<T, std::variant<A...>> : std::bool_constant<(std::is_same_v<T, A> || ...)> {};
template <class T, class V>
inline constexpr bool is_alternative_v = is_alternative<std::remove_cvref_t<T>, V>::value;

// The accessors the request and response families share over their variant member `v_` (row = index).
template <class Derived>
class VariantAccess {
 public:
  std::size_t index() const noexcept { return self().v_.index(); }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(self().v_);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&self().v_);
  }
  const auto& variant() const& noexcept { return self().v_; }
  auto&& variant() && noexcept { return std::move(static_cast<Derived&>(*this).v_); }

 private:
  const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
};
}  // namespace detail

inline constexpr std::array<std::string_view, 24> REQUEST_LABELS{
    "commit_semantically_verified_block",
    "commit_checkpoint_verified_block",
    "depth",
    "tip",
    "block_locator",
    "transaction",
    "any_chain_transaction",
    "unspent_best_chain_utxo",
    "block",
    "any_chain_block",
    "block_and_size",
    "block_header",
    "await_utxo",
    "find_block_hashes",
    "find_block_headers",
    "best_chain_tip_nullifiers_anchors",
    "best_chain_next_median_time_past",
    "best_chain_block_hash",
    "known_block",
    "invalidate_block",
    "reconsider_block",
    "check_block_proposal_validity",
    "commit_contextually_verified_block",
    "mining_candidate",
};

class Request : public detail::VariantAccess<Request> {
  friend class detail::VariantAccess<Request>;

 public:
  struct CommitSemanticallyVerifiedBlock {
    SemanticallyVerifiedBlock block;
  };
  struct CommitCheckpointVerifiedBlock {
    CheckpointVerifiedBlock block;
  };
  using Depth = query::Depth;
  using Tip = query::Tip;
  using BlockLocator = query::BlockLocator;
  using Transaction = query::Transaction;
  using AnyChainTransaction = query::AnyChainTransaction;
  using UnspentBestChainUtxo = query::UnspentBestChainUtxo;
  using Block = query::Block;
  using AnyChainBlock = query::AnyChainBlock;
  using BlockAndSize = query::BlockAndSize;
  using BlockHeader = query::BlockHeader;
  // Waits until the output exists, also in blocks still queued for commit.
  struct AwaitUtxo {
    OutPoint outpoint;
  };
  using FindBlockHashes = query::FindBlockHashes;
  using FindBlockHeaders = query::FindBlockHeaders;
  using CheckBestChainTipNullifiersAndAnchors = query::CheckBestChainTipNullifiersAndAnchors;
  using BestChainNextMedianTimePast = query::BestChainNextMedianTimePast;
  using BestChainBlockHash = query::BestChainBlockHash;
  // Where the block is known, queued blocks included.
  struct KnownBlock {
    BlockHash hash;
  };
  struct InvalidateBlock {
    BlockHash hash;
  };
  struct ReconsiderBlock {
    BlockHash hash;
  };
  using CheckBlockProposalValidity = query::CheckBlockProposalValidity;
  struct CommitContextuallyVerifiedBlock {
    ContextuallyVerifiedBlock block;
  };
  // Registers `block` as the block the state is about to commit; the block write task computes the chain
  // information with that block as the tip and publishes it to the read service's candidate channel.
  struct MiningCandidate {
    SharedBlock block;
  };

  using Variant =
      std::variant<CommitSemanticallyVerifiedBlock, CommitCheckpointVerifiedBlock, Depth, Tip, BlockLocator, Transaction,
                   AnyChainTransaction, UnspentBestChainUtxo, Block, AnyChainBlock, BlockAndSize, BlockHeader, AwaitUtxo,
                   FindBlockHashes, FindBlockHeaders, CheckBestChainTipNullifiersAndAnchors, BestChainNextMedianTimePast,
                   BestChainBlockHash, KnownBlock, InvalidateBlock, ReconsiderBlock, CheckBlockProposalValidity,
                   CommitContextuallyVerifiedBlock, MiningCandidate>;

  template <class T>
    requires detail::is_alternative_v<T, Variant>
  Request(T&& v) : v_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  // The metric label, e.g. "best_chain_tip_nullifiers_anchors".
  std::string_view label() const noexcept { return REQUEST_LABELS[v_.index()]; }

 private:
  Variant v_;
};

static_assert(std::variant_size_v<Request::Variant> == REQUEST_LABELS.size());

inline constexpr std::array<std::string_view, 51> READ_REQUEST_LABELS{
    "usage_info",
    "tip",
    "tip_pool_values",
    "block_info",
    "depth",
    "block",
    "any_chain_block",
    "block_and_size",
    "raw_block",
    "block_header",
    "spent_outputs",
    "transaction",
    "any_chain_transaction",
    "any_chain_raw_transaction",
    "transaction_ids_for_block",
    "any_chain_transaction_ids_for_block",
    "unspent_best_chain_utxo",
    "any_chain_utxo",
    "block_locator",
    "find_block_hashes",
    "find_block_headers",
    "find_fork_point",
    "velmont_tree",
    "tesmara_tree",
    "any_chain_velmont_tree",
    "any_chain_tesmara_tree",
    "harvenel_tree",
    "any_chain_harvenel_tree",
    "velmont_subtrees",
    "tesmara_subtrees",
    "harvenel_subtrees",
    "address_balance",
    "zavi_address_balance",
    "address_wallet_summary",
    "zavi_state",
    "transaction_ids_by_addresses",
    "spending_transaction_id",
    "utxos_by_addresses",
    "best_chain_tip_nullifiers_anchors",
    "best_chain_next_median_time_past",
    "best_chain_block_hash",
    "chain_info",
    "mining_candidate",
    "mining_candidate_changes",
    "solution_rate",
    "check_block_proposal_validity",
    "tip_block_size",
    "check_best_tip_header",
    "check_best_tip_block_commitments",
    "non_finalized_blocks_listener",
    "is_transparent_output_spent",
};

class ReadRequest : public detail::VariantAccess<ReadRequest> {
  friend class detail::VariantAccess<ReadRequest>;

 public:
  struct UsageInfo {};
  using Tip = query::Tip;
  struct TipPoolValues {};
  struct BlockInfo {
    BlockRef block;
  };
  using Depth = query::Depth;
  using Block = query::Block;
  using AnyChainBlock = query::AnyChainBlock;
  using BlockAndSize = query::BlockAndSize;
  struct RawBlock {
    BlockRef block;
  };
  using BlockHeader = query::BlockHeader;
  struct SpentOutputs {
    BlockRef block;
  };
  using Transaction = query::Transaction;
  using AnyChainTransaction = query::AnyChainTransaction;
  struct AnyChainRawTransaction {
    TxHash hash;
  };
  struct TransactionIdsForBlock {
    BlockRef block;
  };
  struct AnyChainTransactionIdsForBlock {
    BlockRef block;
  };
  using UnspentBestChainUtxo = query::UnspentBestChainUtxo;
  // An output created in any chain (spent there or not), else an unspent finalized output.
  struct AnyChainUtxo {
    OutPoint outpoint;
  };
  using BlockLocator = query::BlockLocator;
  using FindBlockHashes = query::FindBlockHashes;
  using FindBlockHeaders = query::FindBlockHeaders;
  struct FindForkPoint {
    std::vector<BlockHash> known_blocks;
  };
  struct VelmontTree {
    BlockRef block;
  };
  struct TesmaraTree {
    BlockRef block;
  };
  struct AnyChainVelmontTree {
    BlockRef block;
  };
  struct AnyChainTesmaraTree {
    BlockRef block;
  };
  struct HarvenelTree {
    BlockRef block;
  };
  struct AnyChainHarvenelTree {
    BlockRef block;
  };
  struct VelmontSubtrees {
    SubtreeIndex start_index = 0;
    std::optional<SubtreeIndex> limit;
  };
  struct TesmaraSubtrees {
    SubtreeIndex start_index = 0;
    std::optional<SubtreeIndex> limit;
  };
  struct HarvenelSubtrees {
    SubtreeIndex start_index = 0;
    std::optional<SubtreeIndex> limit;
  };
  struct AddressBalance {
    AddressSet addresses;
  };
  // The owners whose zAVI units are summed at the best tip.
  struct ZaviAddressBalance {
    std::vector<zavi::ZaviOwner> owners;
  };
  struct AddressWalletSummary {
    TransparentAddress address;
    std::size_t max_entries = 0;
  };
  // One zAVI state query at the best tip (or refused when pinned to another tip).
  struct ZaviState {
    zavi::ZaviStateQuery query;
  };
  struct TransactionIdsByAddresses {
    AddressSet addresses;
    HeightRange height_range;
    // At most this many entries, those with the lowest locations.
    std::optional<std::size_t> max_entries;
  };
  struct SpendingTransactionId {
    SpendRef spend;
  };
  struct UtxosByAddresses {
    AddressSet addresses;
    HeightRange height_range;
    std::optional<std::size_t> max_entries;
  };
  using CheckBestChainTipNullifiersAndAnchors = query::CheckBestChainTipNullifiersAndAnchors;
  using BestChainNextMedianTimePast = query::BestChainNextMedianTimePast;
  using BestChainBlockHash = query::BestChainBlockHash;
  struct ChainInfo {};
  struct MiningCandidate {};
  struct MiningCandidateChanges {};
  struct SolutionRate {
    std::optional<std::size_t> num_blocks;
    std::optional<Height> height;
  };
  using CheckBlockProposalValidity = query::CheckBlockProposalValidity;
  struct TipBlockSize {};
  struct CheckBestTipHeader {
    Height height;
    SharedHeader header;
  };
  // Whether the block's header and chain history commitment extend the committed best tip.
  struct CheckBestTipBlockCommitments {
    SharedBlock block;
  };
  // The read service's front answers it itself; it carries the blocks the listener already has.
  struct NonFinalizedBlocksListener {
    std::unordered_set<BlockHash> known_blocks;
  };
  struct IsTransparentOutputSpent {
    OutPoint outpoint;
  };

  using Variant = std::variant<
      UsageInfo, Tip, TipPoolValues, BlockInfo, Depth, Block, AnyChainBlock, BlockAndSize, RawBlock, BlockHeader,
      SpentOutputs, Transaction, AnyChainTransaction, AnyChainRawTransaction, TransactionIdsForBlock,
      AnyChainTransactionIdsForBlock, UnspentBestChainUtxo, AnyChainUtxo, BlockLocator, FindBlockHashes,
      FindBlockHeaders, FindForkPoint, VelmontTree, TesmaraTree, AnyChainVelmontTree, AnyChainTesmaraTree, HarvenelTree,
      AnyChainHarvenelTree, VelmontSubtrees, TesmaraSubtrees, HarvenelSubtrees, AddressBalance, ZaviAddressBalance,
      AddressWalletSummary, ZaviState, TransactionIdsByAddresses, SpendingTransactionId, UtxosByAddresses,
      CheckBestChainTipNullifiersAndAnchors, BestChainNextMedianTimePast, BestChainBlockHash, ChainInfo, MiningCandidate,
      MiningCandidateChanges, SolutionRate, CheckBlockProposalValidity, TipBlockSize, CheckBestTipHeader,
      CheckBestTipBlockCommitments, NonFinalizedBlocksListener, IsTransparentOutputSpent>;

  template <class T>
    requires detail::is_alternative_v<T, Variant>
  ReadRequest(T&& v) : v_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  std::string_view label() const noexcept { return READ_REQUEST_LABELS[v_.index()]; }

 private:
  Variant v_;
};

static_assert(std::variant_size_v<ReadRequest::Variant> == READ_REQUEST_LABELS.size());

// Why a state request has no read request.
enum class RequestConversionError : std::uint8_t { PendingUtxos, QueuedBlocks, WritesBlocks };
// "ReadService does not track pending UTXOs. Manually convert the request to ReadRequest::AnyChainUtxo, and
// handle pending UTXOs", "ReadService does not track queued blocks", "ReadService does not write blocks"
const char* request_conversion_error_message(RequestConversionError e) noexcept;

// The read request of the same name with the payload moved over unchanged. A refused request is consumed
// (its payload released) and nothing else happens.
[[nodiscard]] platform::Result<ReadRequest, RequestConversionError> read_request_from_request(Request request);

// For callers that only pass convertible requests: a refusal is a broken invariant and panics with
// "ReadRequest conversion should not fail".
ReadRequest expect_read_request(Request request);

// Counts the request in "state.requests" with "service" = "state" and "type" = its label.
void count_request(const Request& request);
// Counts the read request in "state.requests" with "service" = "read_state" and "type" = its label.
void count_read_request(const ReadRequest& request);

// A semantically verified block from a verified block: the given hash or else the header's, the coinbase
// height, the transaction hashes in block order and every transparent output the block creates. A block
// without a coinbase height panics with "semantically verified block should have a coinbase height".
SemanticallyVerifiedBlock semantically_verified_block_new(SharedBlock block,
                                                          std::optional<BlockHash> hash = std::nullopt);

}  // namespace norla_state::request

namespace norla_state {
using request::BlockRef;
using request::ReadRequest;
using request::Request;
using request::SpendRef;
}  // namespace norla_state
