/*
 * Describes checkpoint verification through two value types. VerifyCheckpointError pairs a kind
 * tag with payload fields and can wrap a VerifyBlockError, and RouterError can in turn wrap it.
 * CheckpointProgress records a stage and, for two of its stages, a height; its equality and its
 * ordering follow different rules, so choose between them with care.
 */
#pragma once
// The checkpoint verifier's error and its record of how far the chain has been verified.
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/block/hash.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_consensus/error/block_error.hpp"
#include "norla_consensus/error/box_error.hpp"

namespace norla_consensus {

// A default-constructed value reads as Finished, a real failure kind, so it is no marker for "no
// error".
struct VerifyCheckpointError {
  enum class Kind : std::uint8_t {
    Finished,
    TooHigh,
    AlreadyVerified,
    NewerRequest,
    CoinbaseHeight,
    BadMerkleRoot,
    DuplicateTransaction,
    Dropped,
    CommitCheckpointVerified,
    Tip,
    CheckpointList,
    VerifyBlock,
    SubsidyError,
    AmountError,
    QueuedLimit,
    UnexpectedSideChain,
    ShuttingDown,
  };
  Kind kind = Kind::Finished;

  Height height;             // TooHigh, AlreadyVerified, NewerRequest
  Height other_height;       // TooHigh: max_height; AlreadyVerified: verified_height
  BlockHash hash;            // NewerRequest, CoinbaseHeight; UnexpectedSideChain: expected
  BlockHash found;           // UnexpectedSideChain
  MerkleRoot actual, expected;
  std::shared_ptr<const BoxError> source;  // CommitCheckpointVerified, Tip, CheckpointList
  std::shared_ptr<const VerifyBlockError> verify_block;
  std::shared_ptr<const norla_consensus::SubsidyError> subsidy;
  std::shared_ptr<const norla_chain::amount::AmountError> amount;

  // Fits kinds that need no further data, such as Dropped or ShuttingDown; the heights, hashes and
  // pointers keep their defaults.
  static VerifyCheckpointError of(Kind k) {
    VerifyCheckpointError e;
    e.kind = k;
    return e;
  }
  static VerifyCheckpointError too_high(Height h, Height max);
  static VerifyCheckpointError already_verified(Height h, Height verified);
  static VerifyCheckpointError newer_request(Height h, const BlockHash& hash);
  static VerifyCheckpointError coinbase_height(const BlockHash& hash);
  static VerifyCheckpointError bad_merkle_root(const MerkleRoot& actual, const MerkleRoot& expected);
  static VerifyCheckpointError commit_checkpoint_verified(BoxError e);
  static VerifyCheckpointError tip(BoxError e);
  static VerifyCheckpointError checkpoint_list(BoxError e);
  static VerifyCheckpointError from_verify_block(VerifyBlockError e);
  static VerifyCheckpointError from_subsidy(norla_consensus::SubsidyError e);
  static VerifyCheckpointError from_amount(norla_chain::amount::AmountError e);
  static VerifyCheckpointError unexpected_side_chain(const BlockHash& expected, const BlockHash& found);

  const char* name() const noexcept;
  std::string message() const;
  std::string debug() const;
};

// The factories fill this aggregate by position, so kind must stay before height, and adding a
// constructor would change what their braces mean.
struct CheckpointProgress {
  enum class Kind : std::uint8_t { BeforeGenesis, InitialTip, PreviousCheckpoint, FinalCheckpoint };
  Kind kind = Kind::BeforeGenesis;
  Height height;  // InitialTip, PreviousCheckpoint

  static CheckpointProgress before_genesis() { return {}; }
  static CheckpointProgress initial_tip(Height h) { return {Kind::InitialTip, h}; }
  static CheckpointProgress previous_checkpoint(Height h) { return {Kind::PreviousCheckpoint, h}; }
  static CheckpointProgress final_checkpoint() { return {Kind::FinalCheckpoint, Height()}; }

  // The verified height of InitialTip and PreviousCheckpoint.
  std::optional<Height> verified_height() const {
    // The other two stages yield nullopt, which keeps their unused height from being taken for a
    // verified one.
    if (kind == Kind::InitialTip || kind == Kind::PreviousCheckpoint) return height;
    return std::nullopt;
  }
  std::string debug() const;

  // Structural equality.
  friend bool operator==(const CheckpointProgress& a, const CheckpointProgress& b) {
    // Comparing through verified_height ignores the height of BeforeGenesis and FinalCheckpoint.
    // InitialTip(5) and PreviousCheckpoint(5) hold equal heights but differ in kind, so this
    // returns false, while <= between them holds in both directions under the order below. Do not
    // replace == with a pair of <= tests.
    return a.kind == b.kind && (a.verified_height() == b.verified_height());
  }
  // Progress order: InitialTip(h) and PreviousCheckpoint(h) are ordered by height alone, so the two compare
  // equivalent at one height although they are not equal.
  friend std::weak_ordering operator<=>(const CheckpointProgress& a, const CheckpointProgress& b);
};

}  // namespace norla_consensus
