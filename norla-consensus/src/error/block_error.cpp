/*
 * Builds the errors of block verification and turns them into text. BlockError describes what is
 * wrong with a block, VerifyBlockError wraps it or a failure from another stage, and RouterError
 * wraps the result of either the checkpoint or the full path. Factories set a kind and fill in the
 * fields that belong to it; message and debug then switch on that kind and read only those fields.
 * Nested errors sit behind shared pointers to const, so copies of an error share them, and a
 * missing one prints as empty text instead of being dereferenced.
 */
#include "norla_consensus/error/block_error.hpp"

#include "norla_consensus/error/checkpoint_error.hpp"

namespace norla_consensus {

namespace {
using BlockKind = BlockError::Kind;
using VK = VerifyBlockError::Kind;

// Indexed by the numeric value of BlockError::Kind, so the order must follow the enum exactly.
// Adding or moving a kind means changing this table too, or name() gives the wrong text or reads
// past the end.
constexpr const char* kBlockNames[] = {"Transaction",
                                       "NoTransactions",
                                       "BadMerkleRoot",
                                       "DuplicateTransaction",
                                       "AlreadyInChain",
                                       "MissingHeight",
                                       "MaxHeight",
                                       "InvalidDifficulty",
                                       "TargetDifficultyLimit",
                                       "DifficultyFilter",
                                       "WrongTransactionConsensusBranchId",
                                       "TooManyShieldedActions",
                                       "TooManyTransparentSignatureOperations",
                                       "SummingMinerFees",
                                       "Other"};
// Follows the order of VerifyBlockError::Kind under the same rule as the table above.
constexpr const char* kVerifyNames[] = {"Depth",       "Block",       "Equihash", "Time",        "Commit",
                                        "ValidateProposal", "Transaction", "Subsidy",  "StateService"};

// An error without a network prints as Mainnet, so that word in a log can also mean that the field
// was never set.
std::string network_debug(const std::shared_ptr<const norla_chain::parameters::Network>& n) {
  return n ? n->debug_string() : std::string("Mainnet");
}
std::string diff_debug(const std::optional<ExpandedDifficulty>& d) { return d ? d->debug() : std::string(); }
// Adds the quotes only; quotes or backslashes within the text are not escaped.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }
}  // namespace

const char* known_block_location_name(KnownBlockLocation l) noexcept { return norla_state::known_block_debug(l); }

// The transaction error is moved to shared storage, from which VerifyBlockError::transaction_error
// can later hand it out without copying.
BlockError BlockError::from_transaction(TransactionError t) {
  BlockError e = of(BlockKind::Transaction);
  e.transaction = std::make_shared<const TransactionError>(std::move(t));
  return e;
}
// Both parameters have the same type, so swapped arguments would compile and exchange the two
// roots in the debug text.
BlockError BlockError::bad_merkle_root(const MerkleRoot& actual, const MerkleRoot& expected) {
  BlockError e = of(BlockKind::BadMerkleRoot);
  e.actual = actual;
  e.expected = expected;
  return e;
}
BlockError BlockError::already_in_chain(const BlockHash& h, KnownBlockLocation l) {
  BlockError e = of(BlockKind::AlreadyInChain);
  e.hash = h;
  e.location = l;
  return e;
}
BlockError BlockError::missing_height(const BlockHash& h) {
  BlockError e = of(BlockKind::MissingHeight);
  e.hash = h;
  return e;
}
// The two heights are easy to swap: h is the height the block claims, max the greatest one
// accepted, and the message reads them in that order.
BlockError BlockError::max_height_exceeded(Height h, const BlockHash& hash, Height max) {
  BlockError e = of(BlockKind::MaxHeight);
  e.height = h;
  e.hash = hash;
  e.max_height = max;
  return e;
}
BlockError BlockError::invalid_difficulty(Height h, const BlockHash& hash) {
  BlockError e = of(BlockKind::InvalidDifficulty);
  e.height = h;
  e.hash = hash;
  return e;
}
// Copies the network into shared storage, so the error stays valid after the caller's object is
// gone. The threshold comes from the block and the limit from the network; the message says the
// first is easier than the second.
BlockError BlockError::target_difficulty_limit(Height h, const BlockHash& hash, const ExpandedDifficulty& threshold,
                                               const norla_chain::parameters::Network& n,
                                               const ExpandedDifficulty& limit) {
  BlockError e = of(BlockKind::TargetDifficultyLimit);
  e.height = h;
  e.hash = hash;
  e.threshold = threshold;
  e.network = std::make_shared<const norla_chain::parameters::Network>(n);
  e.limit_difficulty = limit;
  return e;
}
// Carries the threshold but no limit, because here the block's own hash is compared with the
// block's own threshold.
BlockError BlockError::difficulty_filter(Height h, const BlockHash& hash, const ExpandedDifficulty& threshold,
                                         const norla_chain::parameters::Network& n) {
  BlockError e = of(BlockKind::DifficultyFilter);
  e.height = h;
  e.hash = hash;
  e.threshold = threshold;
  e.network = std::make_shared<const norla_chain::parameters::Network>(n);
  return e;
}
// The pool text is placed straight after the count, so it should read as a plural noun and must
// not be null. With count 5, limit 4 and pool \"actions\" the message ends in \"has 5 actions, but
// the limit is 4\".
BlockError BlockError::too_many_shielded_actions(Height h, const BlockHash& hash, const char* pool,
                                                 std::uint64_t count, std::uint64_t limit) {
  BlockError e = of(BlockKind::TooManyShieldedActions);
  e.height = h;
  e.hash = hash;
  e.pool = pool;
  e.count = count;
  e.limit = limit;
  return e;
}
// Takes no limit, unlike the shielded variant: the message prints the constant kMaxBlockSigops
// instead.
BlockError BlockError::too_many_sigops(Height h, const BlockHash& hash, std::uint32_t sigops) {
  BlockError e = of(BlockKind::TooManyTransparentSignatureOperations);
  e.height = h;
  e.hash = hash;
  e.sigops = sigops;
  return e;
}
// Keeps the amount error as the cause; message and debug both show its debug form.
BlockError BlockError::summing_miner_fees(Height h, const BlockHash& hash, norla_chain::amount::AmountError a) {
  BlockError e = of(BlockKind::SummingMinerFees);
  e.height = h;
  e.hash = hash;
  e.amount = std::make_shared<const norla_chain::amount::AmountError>(std::move(a));
  return e;
}
BlockError BlockError::other(std::string text) {
  BlockError e = of(BlockKind::Other);
  e.text = std::move(text);
  return e;
}

// Relies on kind being a valid enumerator, as the cast value indexes the table without a range
// check.
const char* BlockError::name() const noexcept { return kBlockNames[static_cast<int>(kind)]; }

// Gives the sentence meant for people, while debug gives the structured form. The text of a
// wrapped transaction error is left out here, so a reader who needs the cause has to use debug or
// the transaction field.
std::string BlockError::message() const {
  switch (kind) {
    case BlockKind::Transaction: return "block contains invalid transactions";
    case BlockKind::NoTransactions: return "block has no transactions";
    case BlockKind::BadMerkleRoot: return "block has mismatched merkle root";
    case BlockKind::DuplicateTransaction: return "block contains duplicate transactions";
    case BlockKind::AlreadyInChain:
      return "block " + hash.debug() + " is already in present in the state " + known_block_location_name(location);
    case BlockKind::MissingHeight: return "invalid block " + hash.debug() + ": missing block height";
    case BlockKind::MaxHeight:
      return "invalid block height " + height.debug() + " in " + hash.debug() + ": greater than the maximum height " +
             max_height.debug();
    case BlockKind::InvalidDifficulty: return "invalid difficulty threshold in block header " + height.debug() + " " + hash.debug();
    case BlockKind::TargetDifficultyLimit:
      return "block " + height.debug() + " has a difficulty threshold " + diff_debug(threshold) +
             " that is easier than the " + network_debug(network) + " difficulty limit " +
             diff_debug(limit_difficulty) + ", hash: " + hash.debug();
    case BlockKind::DifficultyFilter:
      return "block " + height.debug() + " on " + network_debug(network) + " has a hash " + hash.debug() +
             " that is easier than its difficulty threshold " + diff_debug(threshold);
    case BlockKind::WrongTransactionConsensusBranchId:
      return "transaction has wrong consensus branch id for block network upgrade";
    case BlockKind::TooManyShieldedActions:
      return "block " + height.debug() + " " + hash.debug() + " has " + std::to_string(count) + " " + pool +
             ", but the limit is " + std::to_string(limit);
    case BlockKind::TooManyTransparentSignatureOperations:
      return "block " + height.debug() + " " + hash.debug() + " has " + std::to_string(sigops) +
             " legacy transparent signature operations, but the limit is " + std::to_string(kMaxBlockSigops);
    case BlockKind::SummingMinerFees:
      return "summing miner fees for block " + height.debug() + " " + hash.debug() +
             " failed: " + (amount ? amount->debug() : std::string());
    case BlockKind::Other: return "unexpected error occurred: " + text;
  }
  // Reached only if kind holds a value outside the cases above; the switch has no default, which
  // lets a compiler warn when a new kind is left out.
  return {};
}

// Starts with the kind's name and adds its fields, in parentheses for positional values and in
// braces for named ones. A MissingHeight error becomes the name followed by the block hash in
// parentheses, while BadMerkleRoot lists actual and expected by name.
std::string BlockError::debug() const {
  const std::string n = name();
  switch (kind) {
    case BlockKind::Transaction: return n + "(" + (transaction ? transaction->debug() : std::string()) + ")";
    case BlockKind::BadMerkleRoot: return n + " { actual: " + actual.debug() + ", expected: " + expected.debug() + " }";
    case BlockKind::AlreadyInChain: return n + "(" + hash.debug() + ", " + known_block_location_name(location) + ")";
    case BlockKind::MissingHeight: return n + "(" + hash.debug() + ")";
    case BlockKind::MaxHeight: return n + "(" + height.debug() + ", " + hash.debug() + ", " + max_height.debug() + ")";
    case BlockKind::InvalidDifficulty: return n + "(" + height.debug() + ", " + hash.debug() + ")";
    case BlockKind::TargetDifficultyLimit:
      return n + "(" + height.debug() + ", " + hash.debug() + ", " + diff_debug(threshold) + ", " +
             network_debug(network) + ", " + diff_debug(limit_difficulty) + ")";
    case BlockKind::DifficultyFilter:
      return n + "(" + height.debug() + ", " + hash.debug() + ", " + diff_debug(threshold) + ", " +
             network_debug(network) + ")";
    case BlockKind::TooManyShieldedActions:
      return n + " { height: " + height.debug() + ", hash: " + hash.debug() + ", pool: " + quoted(pool) +
             ", count: " + std::to_string(count) + ", limit: " + std::to_string(limit) + " }";
    case BlockKind::TooManyTransparentSignatureOperations:
      return n + " { height: " + height.debug() + ", hash: " + hash.debug() + ", sigops: " + std::to_string(sigops) +
             " }";
    case BlockKind::SummingMinerFees:
      return n + " { height: " + height.debug() + ", hash: " + hash.debug() +
             ", source: " + (amount ? amount->debug() : std::string()) + " }";
    case BlockKind::Other: return n + "(" + quoted(text) + ")";
    // Kinds without fields, such as NoTransactions and DuplicateTransaction, print as the bare
    // name. A new kind that carries data also lands here until it gets a case of its own.
    default: return n;
  }
}

// Stores the cause in source, the field shared by the kinds whose failure comes as a BoxError, and
// the hash because the message names the block.
VerifyBlockError VerifyBlockError::depth(BoxError source, const BlockHash& hash) {
  VerifyBlockError e;
  e.kind = VK::Depth;
  e.source = std::make_shared<const BoxError>(std::move(source));
  e.hash = hash;
  return e;
}
// Wraps a finished BlockError unchanged; message later returns the inner text without a prefix, so
// the wrapper shows only in debug.
VerifyBlockError VerifyBlockError::from_block(BlockError b) {
  VerifyBlockError e;
  e.kind = VK::Block;
  e.block = std::make_shared<const BlockError>(std::move(b));
  return e;
}
VerifyBlockError VerifyBlockError::from_equihash(norla_chain::work::EquihashError q) {
  VerifyBlockError e;
  e.kind = VK::Equihash;
  e.equihash = std::make_shared<const norla_chain::work::EquihashError>(std::move(q));
  return e;
}
VerifyBlockError VerifyBlockError::from_time(norla_chain::block::BlockTimeError t) {
  VerifyBlockError e;
  e.kind = VK::Time;
  e.time = std::make_shared<const norla_chain::block::BlockTimeError>(std::move(t));
  return e;
}
// Shares its shape with validate_proposal: both keep just the boxed cause, and the kind alone
// decides which sentence message puts before it.
VerifyBlockError VerifyBlockError::commit(BoxError c) {
  VerifyBlockError e;
  e.kind = VK::Commit;
  e.source = std::make_shared<const BoxError>(std::move(c));
  return e;
}
VerifyBlockError VerifyBlockError::validate_proposal(BoxError c) {
  VerifyBlockError e;
  e.kind = VK::ValidateProposal;
  e.source = std::make_shared<const BoxError>(std::move(c));
  return e;
}
// For a transaction error that belongs directly to this level. One already held in a BlockError
// goes through from_block instead, and transaction_error finds it in both places.
VerifyBlockError VerifyBlockError::from_transaction(TransactionError t) {
  VerifyBlockError e;
  e.kind = VK::Transaction;
  e.transaction = std::make_shared<const TransactionError>(std::move(t));
  return e;
}
VerifyBlockError VerifyBlockError::from_subsidy(SubsidyError s) {
  VerifyBlockError e;
  e.kind = VK::Subsidy;
  e.subsidy = std::make_shared<const SubsidyError>(std::move(s));
  return e;
}
// Fills the same fields as depth, but message treats them differently: here the cause is appended
// to the text, there it is left out.
VerifyBlockError VerifyBlockError::state_service(BoxError source, const BlockHash& hash) {
  VerifyBlockError e;
  e.kind = VK::StateService;
  e.source = std::make_shared<const BoxError>(std::move(source));
  e.hash = hash;
  return e;
}

// Uses the table for this type; the BlockError table has other entries at the same positions.
const char* VerifyBlockError::name() const noexcept { return kVerifyNames[static_cast<int>(kind)]; }

// Delegates to the nested error for Block, Equihash and Time, and puts a prefix before the cause
// for Transaction, Subsidy, Commit, ValidateProposal and StateService.
std::string VerifyBlockError::message() const {
  // Computed before the switch because several kinds use it; for kinds that set no source it is
  // just empty text.
  const std::string src = source ? source->message() : std::string();
  switch (kind) {
    case VK::Depth:
      return "unable to verify depth for block " + hash.to_string() + " from chain state during block verification";
    case VK::Block: return block ? block->message() : std::string();
    case VK::Equihash: return equihash ? equihash->message() : std::string();
    case VK::Time: return time ? time->message() : std::string();
    case VK::Commit: return "unable to commit block after semantic verification: " + src;
    case VK::ValidateProposal:
      return "unable to validate block proposal: failed semantic verification (proof of work is not checked for "
             "proposals): " +
             src;
    case VK::Transaction: return "invalid transaction: " + (transaction ? transaction->message() : std::string());
    case VK::Subsidy: return "invalid block subsidy: " + (subsidy ? subsidy_error_message(*subsidy) : std::string());
    case VK::StateService: return "state service error for block " + hash.to_string() + ": " + src;
  }
  return {};
}

// Follows the same scheme as BlockError::debug, with the nested errors printed in their own debug
// form. The exception is Equihash, whose message is shown in quotes.
std::string VerifyBlockError::debug() const {
  const std::string n = name();
  const std::string src = source ? source->debug() : std::string();
  switch (kind) {
    case VK::Depth: return n + " { source: " + src + ", hash: " + hash.debug() + " }";
    case VK::Block: return n + " { source: " + (block ? block->debug() : std::string()) + " }";
    case VK::Equihash: return n + " { source: " + quoted(equihash ? equihash->message() : std::string()) + " }";
    case VK::Time: return n + "(" + (time ? time->debug() : std::string()) + ")";
    // Commit and ValidateProposal share one layout, so only the leading name tells them apart.
    case VK::Commit:
    case VK::ValidateProposal: return n + "(" + src + ")";
    case VK::Transaction: return n + "(" + (transaction ? transaction->debug() : std::string()) + ")";
    case VK::Subsidy: return n + "(" + (subsidy ? subsidy->debug_string() : std::string()) + ")";
    case VK::StateService: return n + " { source: " + src + ", hash: " + hash.debug() + " }";
  }
  return n;
}

// Looks for a transaction error at two depths: held directly, or inside a BlockError of kind
// Transaction. from_block(BlockError::from_transaction(t)) therefore leads to the same kind of
// result as from_transaction(t). Other kinds give null, so callers must test for it. The pointer
// is not owned by the caller and stays valid only while some copy of the error still holds the
// shared object.
const TransactionError* VerifyBlockError::transaction_error() const noexcept {
  if (kind == VK::Transaction) return transaction.get();
  if (kind == VK::Block && block && block->kind == BlockKind::Transaction) return block->transaction.get();
  return nullptr;
}

// Sets only the checkpoint pointer and leaves block unset; the kind tells message and debug which
// of the two to read.
RouterError RouterError::from_checkpoint(VerifyCheckpointError e) {
  RouterError r;
  r.kind = Kind::Checkpoint;
  r.checkpoint = std::make_shared<const VerifyCheckpointError>(std::move(e));
  return r;
}
// Accepts a complete VerifyBlockError, so a bad transaction can end up three levels deep: router,
// block verification, block.
RouterError RouterError::from_block(VerifyBlockError e) {
  RouterError r;
  r.kind = Kind::Block;
  r.block = std::make_shared<const VerifyBlockError>(std::move(e));
  return r;
}
// Prefixes the inner message with the path that failed. Anything other than Checkpoint is read as
// the block path, so a third kind would need its own branch here and in debug.
std::string RouterError::message() const {
  if (kind == Kind::Checkpoint)
    return "block could not be checkpointed due to: " + (checkpoint ? checkpoint->message() : std::string());
  return "block could not be full-verified due to: " + (block ? block->message() : std::string());
}
// Writes the variant names out by hand, since this type has no name table; a renamed or added kind
// has to be changed in these strings too.
std::string RouterError::debug() const {
  if (kind == Kind::Checkpoint)
    return "Checkpoint { source: " + (checkpoint ? checkpoint->debug() : std::string()) + " }";
  return "Block { source: " + (block ? block->debug() : std::string()) + " }";
}

}  // namespace norla_consensus
