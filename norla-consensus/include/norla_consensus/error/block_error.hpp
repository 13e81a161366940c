/*
 * Models each block failure as a plain value: a kind tag beside a flat set of payload fields, with
 * static factories to build it and name, message and debug to print it. The errors nest as they
 * travel outward: a TransactionError can sit in a BlockError, a BlockError in a VerifyBlockError,
 * and that in a RouterError. Each inner error is held through a shared_ptr to const, so copying an
 * outer error shares the inner one. Read kind first, since it decides which payload fields mean
 * anything.
 */
#pragma once
// Why a block was rejected: `BlockError` for the block rules the verifiers check themselves,
// `VerifyBlockError` for everything the semantic block verifier can fail with, and `RouterError`, which says
// which of the two block verifiers failed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "norla_chain/work/equihash.hpp"
#include "norla_consensus/error/box_error.hpp"
#include "norla_consensus/error/transaction_error.hpp"
#include "norla_state/known_block.hpp"

namespace norla_consensus {

using BlockHash = norla_chain::block::Hash;
using norla_chain::block::MerkleRoot;
using norla_chain::work::ExpandedDifficulty;
using KnownBlockLocation = norla_state::KnownBlock;

inline constexpr std::uint32_t kMaxBlockSigops = 20'000;

// The location's variant name, which is both its message and its debug form here.
const char* known_block_location_name(KnownBlockLocation l) noexcept;

// A default-constructed value is Other with an empty text. Fields that do not belong to the
// current kind keep their defaults, so a null pointer or a zero count there says nothing about the
// block.
struct BlockError {
  enum class Kind : std::uint8_t {
    Transaction,
    NoTransactions,
    BadMerkleRoot,
    DuplicateTransaction,
    AlreadyInChain,
    MissingHeight,
    MaxHeight,
    InvalidDifficulty,
    TargetDifficultyLimit,
    DifficultyFilter,
    WrongTransactionConsensusBranchId,
    TooManyShieldedActions,
    TooManyTransparentSignatureOperations,
    SummingMinerFees,
    Other,
  };
  Kind kind = Kind::Other;

  std::shared_ptr<const TransactionError> transaction;  // Transaction
  MerkleRoot actual, expected;                          // BadMerkleRoot
  // Taken by the factories that can name the block; from_transaction, bad_merkle_root and other
  // have no hash parameter, so a reader cannot count on one for those kinds.
  BlockHash hash;
  Height height;
  Height max_height;                                    // MaxHeight
  // Finalized is only the initial value; it reports a real location just when kind is
  // AlreadyInChain.
  KnownBlockLocation location = KnownBlockLocation::Finalized;
  std::optional<ExpandedDifficulty> threshold;          // TargetDifficultyLimit, DifficultyFilter
  std::optional<ExpandedDifficulty> limit_difficulty;   // TargetDifficultyLimit
  std::shared_ptr<const norla_chain::parameters::Network> network;
  // A borrowed pointer, not a copy: the text has to outlive every copy of the error, which a
  // string literal does and the c_str() of a temporary does not.
  const char* pool = "";                                // TooManyShieldedActions
  std::uint64_t count = 0, limit = 0;                   // TooManyShieldedActions
  std::uint32_t sigops = 0;                             // TooManyTransparentSignatureOperations
  std::shared_ptr<const norla_chain::amount::AmountError> amount;  // SummingMinerFees
  std::string text;                                     // Other

  // Sets the tag alone, so it suits kinds without payload, such as NoTransactions. With
  // Transaction, for example, the transaction pointer would stay null.
  static BlockError of(Kind k) {
    BlockError e;
    e.kind = k;
    return e;
  }
  static BlockError from_transaction(TransactionError e);
  static BlockError bad_merkle_root(const MerkleRoot& actual, const MerkleRoot& expected);
  static BlockError already_in_chain(const BlockHash& h, KnownBlockLocation l);
  // Takes just the hash, because the height is the very thing that could not be found.
  static BlockError missing_height(const BlockHash& h);
  static BlockError max_height_exceeded(Height h, const BlockHash& hash, Height max);
  static BlockError invalid_difficulty(Height h, const BlockHash& hash);
  static BlockError target_difficulty_limit(Height h, const BlockHash& hash, const ExpandedDifficulty& threshold,
                                            const norla_chain::parameters::Network& n, const ExpandedDifficulty& limit);
  static BlockError difficulty_filter(Height h, const BlockHash& hash, const ExpandedDifficulty& threshold,
                                      const norla_chain::parameters::Network& n);
  static BlockError too_many_shielded_actions(Height h, const BlockHash& hash, const char* pool, std::uint64_t count,
                                              std::uint64_t limit);
  static BlockError too_many_sigops(Height h, const BlockHash& hash, std::uint32_t sigops);
  static BlockError summing_miner_fees(Height h, const BlockHash& hash, norla_chain::amount::AmountError e);
  static BlockError other(std::string text);

  const char* name() const noexcept;
  std::string message() const;
  std::string debug() const;
};

// Kind selects which one of the shared pointers to read. A default-constructed value has kind
// Block but a null block pointer, so build values through the factories.
struct VerifyBlockError {
  enum class Kind : std::uint8_t { Depth, Block, Equihash, Time, Commit, ValidateProposal, Transaction, Subsidy,
                                   StateService };
  Kind kind = Kind::Block;

  // One type-erased slot serves four kinds, so kind is needed to tell where the boxed error came
  // from.
  std::shared_ptr<const BoxError> source;  // Depth, Commit (the state's commit error), ValidateProposal, StateService
  BlockHash hash;                          // Depth, StateService
  std::shared_ptr<const BlockError> block;
  std::shared_ptr<const norla_chain::work::EquihashError> equihash;
  std::shared_ptr<const norla_chain::block::BlockTimeError> time;
  std::shared_ptr<const TransactionError> transaction;
  std::shared_ptr<const SubsidyError> subsidy;

  static VerifyBlockError depth(BoxError source, const BlockHash& hash);
  static VerifyBlockError from_block(BlockError e);
  static VerifyBlockError from_equihash(norla_chain::work::EquihashError e);
  static VerifyBlockError from_time(norla_chain::block::BlockTimeError e);
  static VerifyBlockError commit(BoxError state_commit_error);
  static VerifyBlockError validate_proposal(BoxError e);
  static VerifyBlockError from_transaction(TransactionError e);
  static VerifyBlockError from_subsidy(SubsidyError e);
  static VerifyBlockError state_service(BoxError source, const BlockHash& hash);

  const char* name() const noexcept;
  std::string message() const;
  std::string debug() const;
  // The transaction error inside `Transaction` or `Block(Transaction(..))`, if any.
  const TransactionError* transaction_error() const noexcept;
};

// Declared without a definition because checkpoint_error.hpp includes this header, and including
// it back would form a cycle. A shared_ptr member and a function declaration accept an incomplete
// type; code that defines or calls from_checkpoint needs the full one.
struct VerifyCheckpointError;

struct RouterError {
  enum class Kind : std::uint8_t { Checkpoint, Block };
  Kind kind = Kind::Block;
  std::shared_ptr<const VerifyCheckpointError> checkpoint;
  std::shared_ptr<const VerifyBlockError> block;

  static RouterError from_checkpoint(VerifyCheckpointError e);
  static RouterError from_block(VerifyBlockError e);

  std::string message() const;
  std::string debug() const;
};

}  // namespace norla_consensus
