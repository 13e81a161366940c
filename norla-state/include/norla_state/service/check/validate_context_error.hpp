#pragma once
// The one error type of every contextual rule of the state: the block checks, the spend checks, the chain
// update of the non-finalized state and its commit and invalidation rules. Messages reach RPC callers and
// the logs, so their wording is fixed.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/block/commitment.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_chain/history_tree/history_tree.hpp"
#include "norla_chain/parallel/tree.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/value_balance/value_balance.hpp"
#include "norla_chain/work/difficulty.hpp"

namespace norla_state {

using norla_chain::block::Height;

// Where a transparent double spend or missing output was found.
inline constexpr const char* kSameBlock = "the same block";
inline constexpr const char* kNonFinalizedChain = "the non-finalized chain";
inline constexpr const char* kNonFinalizedAndFinalizedChain = "the non-finalized and finalized chain";

// Coinbase outputs may be spent this many blocks after the block that created them.
inline constexpr std::uint32_t MIN_TRANSPARENT_COINBASE_MATURITY = 100;

struct ValidateContextError {
  enum class Kind : std::uint8_t {
    BrelmBtc,
    BlockPreviouslyInvalidated,
    NotReadyToBeCommitted,
    OrphanedBlock,
    NonSequentialBlock,
    NonSequentialFinalizedChild,
    TimeTooEarly,
    TimeTooLate,
    InvalidDifficultyThreshold,
    DuplicateTransparentSpend,
    MissingTransparentOutput,
    EarlyTransparentSpend,
    UnshieldedTransparentCoinbaseSpend,
    ImmatureTransparentCoinbaseSpend,
    DuplicateMulvecNullifier,
    DuplicateVelmontNullifier,
    DuplicateTesmaraNullifier,
    DuplicateHarvenelNullifier,
    NegativeRemainingTransactionValue,
    CalculateRemainingTransactionValue,
    CalculateTransactionValueBalances,
    CalculateBlockChainValueChange,
    AddValuePool,
    InvalidSubsidy,
    NoteCommitmentTreeError,
    HistoryTreeError,
    InvalidBlockCommitment,
    UnknownMulvecAnchor,
    UnknownVelmontAnchor,
    UnknownTesmaraAnchor,
    UnknownHarvenelAnchor,
    AncestorRejected,
  };

  Kind kind = Kind::NotReadyToBeCommitted;

  // The fields below are filled as the kind needs them; the constructors name which.
  std::string text;                                  // BrelmBtc; the subsidy error's display text (InvalidSubsidy)
  norla_chain::block::Hash block_hash;               // BlockPreviouslyInvalidated, CalculateBlockChainValueChange,
                                                     // InvalidSubsidy, AncestorRejected (the ancestor)
  Height candidate_height;                           // OrphanedBlock, NonSequential*
  Height other_height;                               // finalized tip / parent height
  norla_chain::DateTime candidate_time{};            // TimeTooEarly, TimeTooLate
  norla_chain::DateTime limit_time{};                // median-time-past / block time max
  norla_chain::work::CompactDifficulty difficulty_threshold;
  norla_chain::work::CompactDifficulty expected_difficulty;
  norla_chain::transparent::OutPoint outpoint;
  const char* location = kSameBlock;
  Height spend_height, min_spend_height, created_height;
  std::array<std::uint8_t, 32> nullifier{};          // duplicate nullifiers; the anchor of Unknown*Anchor
  bool in_finalized_state = false;
  std::optional<norla_chain::AmountError> amount_error;
  std::optional<norla_chain::ValueBalanceError> value_balance_error;
  std::optional<Height> height;                      // rows with a height (optional for anchors / AddValuePool)
  std::optional<std::size_t> tx_index_in_block;
  norla_chain::transaction::Hash transaction_hash;
  std::size_t transaction_count = 0, spent_utxo_count = 0;
  norla_chain::ValueBalance<norla_chain::NonNegative> chain_value_pools;
  norla_chain::ValueBalance<norla_chain::NegativeAllowed> block_value_pool_change;
  std::optional<norla_chain::parallel::tree::NoteCommitmentTreeError> tree_error;
  std::shared_ptr<const norla_chain::history_tree::HistoryTreeError> history_error;
  std::optional<norla_chain::block::CommitmentError> commitment_error;
  std::shared_ptr<const ValidateContextError> source;  // AncestorRejected

  // ---- constructors, one per variant ----
  static ValidateContextError brelm_btc(std::string text);
  static ValidateContextError block_previously_invalidated(const norla_chain::block::Hash& hash);
  static ValidateContextError not_ready_to_be_committed();
  static ValidateContextError orphaned_block(Height candidate_height, Height finalized_tip_height);
  static ValidateContextError non_sequential_block(Height candidate_height, Height parent_height);
  static ValidateContextError non_sequential_finalized_child(Height candidate_height, Height parent_height);
  static ValidateContextError time_too_early(norla_chain::DateTime candidate_time, norla_chain::DateTime median_time_past);
  static ValidateContextError time_too_late(norla_chain::DateTime candidate_time, norla_chain::DateTime block_time_max);
  static ValidateContextError invalid_difficulty_threshold(norla_chain::work::CompactDifficulty difficulty_threshold,
                                                           norla_chain::work::CompactDifficulty expected_difficulty);
  static ValidateContextError duplicate_transparent_spend(const norla_chain::transparent::OutPoint& outpoint,
                                                          const char* location);
  static ValidateContextError missing_transparent_output(const norla_chain::transparent::OutPoint& outpoint,
                                                         const char* location);
  static ValidateContextError early_transparent_spend(const norla_chain::transparent::OutPoint& outpoint);
  static ValidateContextError unshielded_transparent_coinbase_spend(const norla_chain::transparent::OutPoint& outpoint);
  static ValidateContextError immature_transparent_coinbase_spend(const norla_chain::transparent::OutPoint& outpoint,
                                                                  Height spend_height, Height min_spend_height,
                                                                  Height created_height);
  // `kind` one of the four Duplicate*Nullifier kinds.
  static ValidateContextError duplicate_nullifier(Kind kind, const std::array<std::uint8_t, 32>& nullifier,
                                                  bool in_finalized_state);
  // `kind` NegativeRemainingTransactionValue or CalculateRemainingTransactionValue.
  static ValidateContextError remaining_transaction_value(Kind kind, norla_chain::AmountError amount_error,
                                                          Height height, std::size_t tx_index_in_block,
                                                          const norla_chain::transaction::Hash& transaction_hash);
  static ValidateContextError calculate_transaction_value_balances(norla_chain::ValueBalanceError error, Height height,
                                                                   std::size_t tx_index_in_block,
                                                                   const norla_chain::transaction::Hash& transaction_hash);
  static ValidateContextError calculate_block_chain_value_change(norla_chain::ValueBalanceError error, Height height,
                                                                 const norla_chain::block::Hash& block_hash,
                                                                 std::size_t transaction_count,
                                                                 std::size_t spent_utxo_count);
  static ValidateContextError add_value_pool(norla_chain::ValueBalanceError error,
                                             const norla_chain::ValueBalance<norla_chain::NonNegative>& chain_value_pools,
                                             const norla_chain::ValueBalance<norla_chain::NegativeAllowed>& change,
                                             std::optional<Height> height);
  // `subsidy_error_text` is the subsidy error's display text.
  static ValidateContextError invalid_subsidy(std::string subsidy_error_text, Height height,
                                              const norla_chain::block::Hash& block_hash);
  static ValidateContextError note_commitment_tree_error(norla_chain::parallel::tree::NoteCommitmentTreeError error);
  static ValidateContextError history_tree_error(std::shared_ptr<const norla_chain::history_tree::HistoryTreeError> e);
  static ValidateContextError invalid_block_commitment(norla_chain::block::CommitmentError error);
  // `kind` one of the four Unknown*Anchor kinds.
  static ValidateContextError unknown_anchor(Kind kind, const std::array<std::uint8_t, 32>& anchor,
                                             std::optional<Height> height, std::optional<std::size_t> tx_index_in_block,
                                             const norla_chain::transaction::Hash& transaction_hash);
  static ValidateContextError ancestor_rejected(const norla_chain::block::Hash& ancestor_hash,
                                                ValidateContextError source);

  // The display message.
  std::string message() const;
  // The variant name, then its fields in order.
  std::string debug() const;
  // The wrapped error's text for NoteCommitmentTreeError, HistoryTreeError, InvalidBlockCommitment and
  // AncestorRejected (whose source is also reachable through `source`); none otherwise.
  std::optional<std::string> source_message() const;
  // The variant name.
  static const char* kind_name(Kind kind);
};

// The failure of a wait for a transparent output.
struct UtxoWaitError {
  enum class Kind : std::uint8_t { Cancelled, Lagged, ReadStateFailed };
  Kind kind = Kind::Cancelled;
  std::uint64_t lagged_by = 0;
  std::string read_error;
  // "the state stopped responding before the UTXO arrived", "internal channel error while waiting for the
  // UTXO: receiver lagged by {n}", "the read state service returned an error: {error}"
  std::string message() const;
};

}  // namespace norla_state
