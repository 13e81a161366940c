#pragma once
// What the state answers: the responses of the state service (`Response`) and of the read service
// (`ReadResponse`), and the conversion of a read response back into a state response.
//
// As with the requests, each family is a std::variant in its fixed order, and the answers both families give
// are one type shared by both. Blocks, transactions, transaction-id lists and trees are held shared, never
// copied; a null shared pointer is "none".
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/history_tree/history_tree.hpp"
#include "norla_chain/parallel/tree.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/tesmara/tree.hpp"
#include "norla_chain/transaction/index_rebase.hpp"
#include "norla_chain/value_balance/chain_value.hpp"
#include "norla_chain/value_balance/value_balance.hpp"
#include "norla_chain/velmont/tree.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "norla_state/block_info.hpp"
#include "norla_state/contextually_verified_block.hpp"
#include "norla_state/known_block.hpp"
#include "norla_state/request.hpp"

namespace norla_chain::parameters {
class Network;
}

namespace norla_state::service {
class MiningCandidateGuard;
}  // namespace norla_state::service

namespace norla_state::service::read {
class MiningCandidateListener;
class NonFinalizedBlocksListener;
}  // namespace norla_state::service::read

namespace norla_state::response {

// `Hash` rather than `BlockHash`: the latter is the name of a response.
using Hash = norla_chain::block::Hash;
using request::Height;
using request::SharedBlock;
using request::SharedHeader;
using request::SubtreeIndex;
using request::TxHash;
using SharedTransaction = norla_chain::transaction::SharedTransaction;
using TransparentUtxo = norla_chain::transparent::Utxo;
using TransactionLocation = norla_chain::transaction::TransactionLocation;
using OutputLocation = norla_chain::value_balance::OutputLocation;
using KnownBlockLocation = norla_state::KnownBlock;

struct HeightAndHash {
  Height height;
  Hash hash;
  friend bool operator==(const HeightAndHash&, const HeightAndHash&) = default;
};

// A transaction of the best chain or of the finalized state.
struct MinedTx {
  SharedTransaction tx;
  Height height;
  // Best tip height - height + 1.
  std::uint32_t confirmations = 0;
  norla_chain::DateTime block_time{};
};

// A transaction found only in a side chain, with the hash of the side-chain block that holds it.
struct SideChainTx {
  SharedTransaction tx;
  Hash block_hash;
};

using AnyChainTx = std::variant<MinedTx, SideChainTx>;

struct SizedBlock {
  SharedBlock block;
  // Serialized size in bytes.
  std::size_t size = 0;
};

template <class Node>
struct NoteCommitmentSubtreeData {
  Node root;
  // Height of the block that completed the subtree.
  Height end_height;
  friend bool operator==(const NoteCommitmentSubtreeData&, const NoteCommitmentSubtreeData&) = default;
};
template <class Node>
using SubtreeMap = std::map<SubtreeIndex, NoteCommitmentSubtreeData<Node>>;

struct TransactionLocationOrder {
  bool operator()(const TransactionLocation& a, const TransactionLocation& b) const noexcept {
    return a.height != b.height ? a.height < b.height : a.index < b.index;
  }
};
using TransactionIdsByLocation = std::map<TransactionLocation, TxHash, TransactionLocationOrder>;

// The chain state a block template is built on.
struct GetBlockTemplateChainInfo {
  Hash tip_hash;
  Height tip_height;
  std::array<std::uint8_t, 32> chain_history_root{};
  norla_chain::work::CompactDifficulty expected_difficulty;
  norla_chain::DateTime32 cur_time;
  norla_chain::DateTime32 min_time;
  norla_chain::DateTime32 max_time;
  norla_chain::ValueBalance<norla_chain::NonNegative> chain_value_pools;
};

// The block the state is about to commit, as the chain's next tip: the chain information with that block as
// the tip (its hash and height; all-zero value pools, which are known only once it is committed), and the
// note commitment trees and history tree after it. `parent_hash` is the best tip it was built on: the
// candidate holds only while that is still the tip.
struct MiningCandidateInfo {
  Hash parent_hash;
  GetBlockTemplateChainInfo chain_info;
  norla_chain::parallel::tree::NoteCommitmentTreeSet note_commitment_trees;
  std::shared_ptr<const norla_chain::history_tree::HistoryTree> history_tree;
};
using SharedMiningCandidate = std::shared_ptr<const MiningCandidateInfo>;

// Answers both families give, one type each.
namespace answer {
struct Tip {
  std::optional<HeightAndHash> tip;
};
struct Depth {
  std::optional<std::uint32_t> depth;
};
struct Block {
  SharedBlock block;
};
struct BlockAndSize {
  std::optional<SizedBlock> block;
};
struct BlockHeader {
  SharedHeader header;
  Hash hash;
  Height height;
  // None at the tip.
  std::optional<Hash> next_block_hash;
};
struct Transaction {
  std::optional<MinedTx> transaction;
};
struct AnyChainTransaction {
  std::optional<AnyChainTx> transaction;
};
struct BlockLocator {
  std::vector<Hash> hashes;
};
struct BlockHashes {
  std::vector<Hash> hashes;
};
struct BlockHeaders {
  std::vector<norla_chain::block::CountedHeader> headers;
};
struct UnspentBestChainUtxo {
  std::optional<TransparentUtxo> utxo;
};
struct ValidBestChainTipNullifiersAndAnchors {};
struct BestChainNextMedianTimePast {
  norla_chain::DateTime32 time;
};
struct BlockHash {
  std::optional<Hash> hash;
};
struct ValidBlockProposal {
  ContextuallyVerifiedBlock block;
};
}  // namespace answer

class Response : public request::detail::VariantAccess<Response> {
  friend class request::detail::VariantAccess<Response>;

 public:
  // The checked candidate is published on the read service's channel, not answered here. `guard` (null
  // when the candidate is not checked) keeps the publication up while any copy of it lives.
  struct MiningCandidate {
    std::shared_ptr<const service::MiningCandidateGuard> guard;
  };
  struct Committed {
    Hash hash;
  };
  struct Invalidated {
    Hash hash;
  };
  struct Reconsidered {
    std::vector<Hash> hashes;
  };
  using Depth = answer::Depth;
  using Tip = answer::Tip;
  using BlockLocator = answer::BlockLocator;
  using Transaction = answer::Transaction;
  using AnyChainTransaction = answer::AnyChainTransaction;
  using UnspentBestChainUtxo = answer::UnspentBestChainUtxo;
  using Block = answer::Block;
  using BlockAndSize = answer::BlockAndSize;
  using BlockHeader = answer::BlockHeader;
  struct Utxo {
    TransparentUtxo utxo;
  };
  using BlockHashes = answer::BlockHashes;
  using BlockHeaders = answer::BlockHeaders;
  using ValidBestChainTipNullifiersAndAnchors = answer::ValidBestChainTipNullifiersAndAnchors;
  using BestChainNextMedianTimePast = answer::BestChainNextMedianTimePast;
  using BlockHash = answer::BlockHash;
  struct KnownBlock {
    std::optional<KnownBlockLocation> location;
  };
  using ValidBlockProposal = answer::ValidBlockProposal;

  using Variant = std::variant<MiningCandidate, Committed, Invalidated, Reconsidered, Depth, Tip, BlockLocator, Transaction,
                               AnyChainTransaction, UnspentBestChainUtxo, Block, BlockAndSize, BlockHeader, Utxo,
                               BlockHashes, BlockHeaders, ValidBestChainTipNullifiersAndAnchors,
                               BestChainNextMedianTimePast, BlockHash, KnownBlock, ValidBlockProposal>;

  template <class T>
    requires request::detail::is_alternative_v<T, Variant>
  Response(T&& v) : v_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  // The variant's name with its contents.
  std::string debug() const;

 private:
  Variant v_;
};

static_assert(std::variant_size_v<Response::Variant> == 21);

class ReadResponse : public request::detail::VariantAccess<ReadResponse> {
  friend class request::detail::VariantAccess<ReadResponse>;

 public:
  struct UsageInfo {
    // On-disk size of the database in bytes.
    std::uint64_t bytes = 0;
  };
  using Tip = answer::Tip;
  struct TipPoolValues {
    Height tip_height;
    Hash tip_hash;
    norla_chain::ValueBalance<norla_chain::NonNegative> value_balance;
  };
  struct BlockInfo {
    std::optional<::norla_state::BlockInfo> info;
  };
  using Depth = answer::Depth;
  using Block = answer::Block;
  using BlockAndSize = answer::BlockAndSize;
  struct RawBlock {
    std::optional<std::vector<std::uint8_t>> bytes;
  };
  struct SpentOutputs {
    // Each outpoint the block's transparent inputs spend, with the output, the height of the block that
    // created it and its coinbase flag; none for an unknown block. An output whose creating transaction
    // the state does not hold is left out.
    std::optional<norla_chain::value_balance::UtxoMap> outputs;
  };
  using BlockHeader = answer::BlockHeader;
  using Transaction = answer::Transaction;
  using AnyChainTransaction = answer::AnyChainTransaction;
  struct RawTransaction {
    std::optional<norla_chain::transaction::SerializedTransaction> transaction;
  };
  struct TransactionIdsForBlock {
    std::shared_ptr<const std::vector<TxHash>> hashes;
  };
  struct AnyChainTransactionIdsForBlock {
    struct Found {
      std::shared_ptr<const std::vector<TxHash>> hashes;
      bool in_best_chain = false;
    };
    std::optional<Found> ids;
  };
  struct TransactionId {
    std::optional<TxHash> hash;
  };
  using BlockLocator = answer::BlockLocator;
  using BlockHashes = answer::BlockHashes;
  using BlockHeaders = answer::BlockHeaders;
  struct ForkPoint {
    std::optional<HeightAndHash> fork_point;
  };
  using UnspentBestChainUtxo = answer::UnspentBestChainUtxo;
  struct AnyChainUtxo {
    std::optional<TransparentUtxo> utxo;
  };
  struct VelmontTree {
    std::shared_ptr<const norla_chain::velmont::tree::NoteCommitmentTree> tree;
  };
  struct TesmaraTree {
    std::shared_ptr<const norla_chain::tesmara::tree::NoteCommitmentTree> tree;
  };
  struct HarvenelTree {
    std::shared_ptr<const norla_chain::tesmara::tree::NoteCommitmentTree> tree;
  };
  struct VelmontSubtrees {
    SubtreeMap<norla_chain::velmont::tree::Node> subtrees;
  };
  struct TesmaraSubtrees {
    SubtreeMap<norla_chain::tesmara::Node> subtrees;
  };
  struct HarvenelSubtrees {
    SubtreeMap<norla_chain::tesmara::Node> subtrees;
  };
  struct AddressBalance {
    norla_chain::Amount<norla_chain::NonNegative> balance;
    // Everything the addresses ever received, in drib.
    std::uint64_t received = 0;
  };
  struct ZaviAddressBalance {
    std::uint64_t balance_units = 0;
    Height tip_height;
    Hash tip_hash;
    std::array<std::uint8_t, 32> policy_id{};
  };
  // The state record, the tip it was read at and the query's results.
  struct ZaviState {
    zavi::ZaviStateReading reading;
  };
  struct AddressesTransactionIds {
    TransactionIdsByLocation ids;
  };
  struct AddressUtxos {
    std::map<OutputLocation, norla_chain::transparent::Output> utxos;
    // One entry per transaction location of `utxos`.
    TransactionIdsByLocation tx_ids;
    std::shared_ptr<const norla_chain::parameters::Network> network;
    // The tip the answer is consistent with; none on an empty finalized state.
    std::optional<HeightAndHash> last_height_and_hash;
  };
  // One address's unspent outputs with their transactions and tip, and its newest transactions.
  struct AddressWalletSummary {
    AddressUtxos utxos;
    // At most 20, newest first.
    std::vector<TxHash> recent_transactions;
  };
  using ValidBestChainTipNullifiersAndAnchors = answer::ValidBestChainTipNullifiersAndAnchors;
  using BestChainNextMedianTimePast = answer::BestChainNextMedianTimePast;
  using BlockHash = answer::BlockHash;
  struct ChainInfo {
    GetBlockTemplateChainInfo info;
  };
  struct MiningCandidate {
    SharedMiningCandidate candidate;
  };
  // A new receiver of the mining-candidate channel, at the channel's current version.
  struct MiningCandidateChanges {
    std::shared_ptr<service::read::MiningCandidateListener> listener;
  };
  struct SolutionRate {
    // Work units per second.
    std::optional<unsigned __int128> rate;
  };
  using ValidBlockProposal = answer::ValidBlockProposal;
  struct TipBlockSize {
    std::optional<std::size_t> size;
  };
  struct ValidBestTipHeader {};
  struct ValidBestTipBlockCommitments {};
  // The listener the read service's front created; its receiving side is taken out once.
  struct NonFinalizedBlocksListener {
    std::shared_ptr<service::read::NonFinalizedBlocksListener> listener;
  };
  struct IsTransparentOutputSpent {
    bool spent = false;
  };

  using Variant = std::variant<
      UsageInfo, Tip, TipPoolValues, BlockInfo, Depth, Block, BlockAndSize, RawBlock, SpentOutputs, BlockHeader,
      Transaction, AnyChainTransaction, RawTransaction, TransactionIdsForBlock, AnyChainTransactionIdsForBlock,
      TransactionId, BlockLocator, BlockHashes, BlockHeaders, ForkPoint, UnspentBestChainUtxo, AnyChainUtxo, VelmontTree,
      TesmaraTree, HarvenelTree, VelmontSubtrees, TesmaraSubtrees, HarvenelSubtrees, AddressBalance, ZaviAddressBalance,
      ZaviState, AddressesTransactionIds, AddressUtxos, AddressWalletSummary, ValidBestChainTipNullifiersAndAnchors,
      BestChainNextMedianTimePast, BlockHash, ChainInfo, MiningCandidate, MiningCandidateChanges, SolutionRate,
      ValidBlockProposal, TipBlockSize, ValidBestTipHeader, ValidBestTipBlockCommitments, NonFinalizedBlocksListener,
      IsTransparentOutputSpent>;

  template <class T>
    requires request::detail::is_alternative_v<T, Variant>
  ReadResponse(T&& v) : v_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  // The variant's name with its contents.
  std::string debug() const;

 private:
  Variant v_;
};

static_assert(std::variant_size_v<ReadResponse::Variant> == 47);

// Why a read response has no state response.
enum class ResponseConversionError : std::uint8_t { PendingUtxos, NoCorrespondingResponse };
// "ReadService does not track pending UTXOs. Manually unwrap the response, and handle pending UTXOs.",
// "there is no corresponding Response for this ReadResponse"
const char* response_conversion_error_message(ResponseConversionError e) noexcept;

// The state response of the same name with the payload moved over unchanged.
[[nodiscard]] platform::Result<Response, ResponseConversionError> response_from_read_response(ReadResponse response);

// For answers to converted requests: a refusal is a broken invariant and panics with
// "Response conversion should not fail".
Response expect_response(ReadResponse response);

}  // namespace norla_state::response

namespace norla_state {
using response::AnyChainTx;
using response::MinedTx;
using response::ReadResponse;
using response::Response;
}  // namespace norla_state
