/*
 * Builds and prints the errors of checkpoint verification, and orders checkpoint progress values.
 * Each factory starts from a bare error of one kind and fills just the fields that kind uses, so
 * the kind decides which fields carry meaning. message() and debug() switch on the same kind and
 * read those fields back, the first as a sentence for people, the second as the kind's name with
 * its labelled or bracketed contents. Wrapped lower-level errors sit behind shared pointers to
 * const, so copies of an error share one payload.
 */
#include "norla_consensus/error/checkpoint_error.hpp"

namespace norla_consensus {

namespace {
using CheckpointKind = VerifyCheckpointError::Kind;
// Indexed by the numeric value of the kind, so the order must match the enum's declaration: name()
// on the kind with value 1 returns "TooHigh". A new kind needs its name at the same position here,
// or the names after it shift.
constexpr const char* kNames[] = {"Finished",       "TooHigh",      "AlreadyVerified",         "NewerRequest",
                                  "CoinbaseHeight", "BadMerkleRoot", "DuplicateTransaction",   "Dropped",
                                  "CommitCheckpointVerified", "Tip", "CheckpointList",         "VerifyBlock",
                                  "SubsidyError",   "AmountError",  "QueuedLimit",             "UnexpectedSideChain",
                                  "ShuttingDown"};
}  // namespace

VerifyCheckpointError VerifyCheckpointError::too_high(Height h, Height max) {
  VerifyCheckpointError e = of(CheckpointKind::TooHigh);
  e.height = h;
  // other_height serves two kinds: here it is the highest checkpoint allowed, in
  // already_verified() it is the verified tip.
  e.other_height = max;
  return e;
}
VerifyCheckpointError VerifyCheckpointError::already_verified(Height h, Height verified) {
  VerifyCheckpointError e = of(CheckpointKind::AlreadyVerified);
  e.height = h;
  e.other_height = verified;
  return e;
}
VerifyCheckpointError VerifyCheckpointError::newer_request(Height h, const BlockHash& hash) {
  VerifyCheckpointError e = of(CheckpointKind::NewerRequest);
  e.height = h;
  e.hash = hash;
  return e;
}
VerifyCheckpointError VerifyCheckpointError::coinbase_height(const BlockHash& hash) {
  VerifyCheckpointError e = of(CheckpointKind::CoinbaseHeight);
  e.hash = hash;
  return e;
}
VerifyCheckpointError VerifyCheckpointError::bad_merkle_root(const MerkleRoot& actual, const MerkleRoot& expected) {
  VerifyCheckpointError e = of(CheckpointKind::BadMerkleRoot);
  e.actual = actual;
  e.expected = expected;
  return e;
}
VerifyCheckpointError VerifyCheckpointError::commit_checkpoint_verified(BoxError b) {
  VerifyCheckpointError e = of(CheckpointKind::CommitCheckpointVerified);
  // The boxed error is moved into a const shared object. tip() and checkpoint_list() fill the same
  // source field, so the kind alone tells these three errors apart.
  e.source = std::make_shared<const BoxError>(std::move(b));
  return e;
}
VerifyCheckpointError VerifyCheckpointError::tip(BoxError b) {
  VerifyCheckpointError e = of(CheckpointKind::Tip);
  e.source = std::make_shared<const BoxError>(std::move(b));
  return e;
}
VerifyCheckpointError VerifyCheckpointError::checkpoint_list(BoxError b) {
  VerifyCheckpointError e = of(CheckpointKind::CheckpointList);
  e.source = std::make_shared<const BoxError>(std::move(b));
  return e;
}
VerifyCheckpointError VerifyCheckpointError::from_verify_block(VerifyBlockError b) {
  VerifyCheckpointError e = of(CheckpointKind::VerifyBlock);
  // The typed error goes into its own field instead of being boxed into source, so the printers
  // must look at verify_block for this kind.
  e.verify_block = std::make_shared<const VerifyBlockError>(std::move(b));
  return e;
}
VerifyCheckpointError VerifyCheckpointError::from_subsidy(norla_consensus::SubsidyError s) {
  VerifyCheckpointError e = of(CheckpointKind::SubsidyError);
  e.subsidy = std::make_shared<const norla_consensus::SubsidyError>(std::move(s));
  return e;
}
VerifyCheckpointError VerifyCheckpointError::from_amount(norla_chain::amount::AmountError a) {
  VerifyCheckpointError e = of(CheckpointKind::AmountError);
  e.amount = std::make_shared<const norla_chain::amount::AmountError>(std::move(a));
  return e;
}
VerifyCheckpointError VerifyCheckpointError::unexpected_side_chain(const BlockHash& expected, const BlockHash& found) {
  VerifyCheckpointError e = of(CheckpointKind::UnexpectedSideChain);
  // The expected block hash is stored in hash, while the field called expected holds a Merkle root
  // for BadMerkleRoot. Both printers rely on this and print hash as the expected value.
  e.hash = expected;
  e.found = found;
  return e;
}

const char* VerifyCheckpointError::name() const noexcept { return kNames[static_cast<int>(kind)]; }

std::string VerifyCheckpointError::message() const {
  switch (kind) {
    case CheckpointKind::Finished: return "checkpoint request after the final checkpoint has been verified";
    case CheckpointKind::TooHigh:
      return "block at " + height.debug() + " is higher than the maximum checkpoint " + other_height.debug();
    case CheckpointKind::AlreadyVerified:
      return "block " + height.debug() + " is less than or equal to the verified tip " + other_height.debug();
    case CheckpointKind::NewerRequest:
      return "rejected older of duplicate verification requests for block at " + height.debug() + " " + hash.debug();
    case CheckpointKind::CoinbaseHeight: return "the block " + hash.debug() + " does not have a coinbase height";
    case CheckpointKind::BadMerkleRoot: return "merkle root " + actual.debug() + " does not match expected " + expected.debug();
    case CheckpointKind::DuplicateTransaction: return "duplicate transactions in block";
    case CheckpointKind::Dropped: return "checkpoint verifier was dropped";
    case CheckpointKind::CommitCheckpointVerified:
    case CheckpointKind::Tip:
    // With no payload attached, the result is an empty string instead of a null dereference.
    case CheckpointKind::CheckpointList: return source ? source->message() : std::string();
    case CheckpointKind::VerifyBlock: return verify_block ? verify_block->message() : std::string();
    // The prefix stays even when the payload is absent, which leaves "invalid block subsidy: "
    // with nothing after it. AmountError below behaves the same way.
    case CheckpointKind::SubsidyError: return "invalid block subsidy: " + (subsidy ? subsidy_error_message(*subsidy) : std::string());
    case CheckpointKind::AmountError: return "invalid amount: " + (amount ? amount->message() : std::string());
    case CheckpointKind::QueuedLimit: return "checkpoint retained-owner, queue memory, or per-height capacity is full";
    case CheckpointKind::UnexpectedSideChain:
      return "the block hash does not match the chained checkpoint hash, expected " + hash.debug() + " found " +
             found.debug();
    case CheckpointKind::ShuttingDown: return "norla is shutting down";
  }
  // Reached only when kind holds a value outside the named kinds. Because the switch has no
  // default, a compiler can warn when a newly added kind lacks a case.
  return {};
}

// The labels depend on the kind and not on the member names: other_height prints as max_height for
// TooHigh and as verified_height for AlreadyVerified.
std::string VerifyCheckpointError::debug() const {
  const std::string n = name();
  switch (kind) {
    case CheckpointKind::TooHigh: return n + " { height: " + height.debug() + ", max_height: " + other_height.debug() + " }";
    case CheckpointKind::AlreadyVerified:
      return n + " { height: " + height.debug() + ", verified_height: " + other_height.debug() + " }";
    case CheckpointKind::NewerRequest: return n + " { height: " + height.debug() + ", hash: " + hash.debug() + " }";
    case CheckpointKind::CoinbaseHeight: return n + " { hash: " + hash.debug() + " }";
    case CheckpointKind::BadMerkleRoot: return n + " { actual: " + actual.debug() + ", expected: " + expected.debug() + " }";
    case CheckpointKind::CommitCheckpointVerified:
    case CheckpointKind::Tip:
    case CheckpointKind::CheckpointList: return n + "(" + (source ? source->debug() : std::string()) + ")";
    case CheckpointKind::VerifyBlock: return n + "(" + (verify_block ? verify_block->debug() : std::string()) + ")";
    case CheckpointKind::SubsidyError: return n + "(" + (subsidy ? subsidy->debug_string() : std::string()) + ")";
    case CheckpointKind::AmountError: return n + "(" + (amount ? amount->debug() : std::string()) + ")";
    case CheckpointKind::UnexpectedSideChain: return n + " { expected: " + hash.debug() + ", found: " + found.debug() + " }";
    // Kinds without a payload, such as Finished or Dropped, print as their bare name. A new kind
    // that has fields also ends up here until it gets its own case.
    default: return n;
  }
}

// The height is printed just for the two middle kinds, the same two for which the ordering below
// compares it.
std::string CheckpointProgress::debug() const {
  switch (kind) {
    case Kind::BeforeGenesis: return "BeforeGenesis";
    case Kind::InitialTip: return "InitialTip(" + height.debug() + ")";
    case Kind::PreviousCheckpoint: return "PreviousCheckpoint(" + height.debug() + ")";
    case Kind::FinalCheckpoint: return "FinalCheckpoint";
  }
  return {};
}

// Compares by rank first and by height only within the middle rank. PreviousCheckpoint at 400
// sorts below FinalCheckpoint because 1 < 2, whatever height the latter holds. InitialTip and
// PreviousCheckpoint share rank 1, so both at height 400 compare as equivalent though their kinds
// differ, which is why the result is a weak ordering.
std::weak_ordering operator<=>(const CheckpointProgress& a, const CheckpointProgress& b) {
  using PK = CheckpointProgress::Kind;
  auto rank = [](const CheckpointProgress& p) {
    return p.kind == PK::BeforeGenesis ? 0 : (p.kind == PK::FinalCheckpoint ? 2 : 1);
  };
  const int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra <=> rb;
  // Two values of rank 0, or two of rank 2, are equivalent even if their height fields differ.
  if (ra != 1) return std::weak_ordering::equivalent;
  return a.height.value <=> b.height.value;
}

}  // namespace norla_consensus
