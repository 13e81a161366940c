// Messages of the contextual validation errors.
#include "norla_state/service/check/validate_context_error.hpp"

#include "norla_chain/transaction/mempool_views.hpp"
#include "platform/hex.hpp"

namespace norla_state {

namespace {

using K = ValidateContextError::Kind;

// Builds contextual validation errors and turns them into text. Each factory starts from an error
// with default fields, sets the kind and fills only the fields that kind uses, so kind must be
// read before any other field. Several fields change meaning with the kind. message() gives the
// readable sentence, debug() wraps it in the kind's name, and source_message() exposes the
// underlying cause for the few kinds that keep one. UtxoWaitError follows the same pattern of a
// kind with fields that matter only to some kinds.
std::string hash_hex(const std::array<std::uint8_t, 32>& b) { return platform::hex_encode(b); }

// A block time in its display form: "2024-05-01 12:00:00 UTC".
std::string time_display(norla_chain::DateTime t) {
  std::string s = norla_chain::datetime_debug(t);
  // Each replacement is made only if its marker is present, so text without a T or a closing Z
  // keeps that part unchanged.
  if (auto p = s.find('T'); p != std::string::npos) s[p] = ' ';
  if (!s.empty() && s.back() == 'Z') {
    s.pop_back();
    s += " UTC";
  }
  return s;
}

// Shows whether the value was present, printing Some(...) or None; anchor_tail relies on this
// form, while tail prints bare values.
std::string opt_height(const std::optional<Height>& h) { return h ? "Some(" + h->debug() + ")" : "None"; }
std::string opt_index(const std::optional<std::size_t>& i) { return i ? "Some(" + std::to_string(*i) + ")" : "None"; }

// Meant for the four duplicate nullifier kinds only. The default covers Mulvec but also takes in
// unrelated kinds, so callers must choose the kind first, as message() does.
norla_chain::transaction::NullifierPool pool_of(K k) {
  using P = norla_chain::transaction::NullifierPool;
  switch (k) {
    case K::DuplicateVelmontNullifier: return P::Velmont;
    case K::DuplicateTesmaraNullifier: return P::Tesmara;
    case K::DuplicateHarvenelNullifier: return P::Harvenel;
    default: return P::Mulvec;
  }
}

// Fields that a factory leaves alone keep their defaults, and message() tests the optional ones
// before printing them.
ValidateContextError of(K k) {
  ValidateContextError e;
  e.kind = k;
  return e;
}

}  // namespace

// The text field is also used by invalid_subsidy, so what it holds depends on the kind.
ValidateContextError ValidateContextError::brelm_btc(std::string text) {
  auto e = of(K::BrelmBtc);
  e.text = std::move(text);
  return e;
}
// block_hash is the refused block here, but the rejected ancestor in ancestor_rejected.
ValidateContextError ValidateContextError::block_previously_invalidated(const norla_chain::block::Hash& hash) {
  auto e = of(K::BlockPreviouslyInvalidated);
  e.block_hash = hash;
  return e;
}
// Carries no details, which is why debug() prints this kind as a bare name.
ValidateContextError ValidateContextError::not_ready_to_be_committed() { return of(K::NotReadyToBeCommitted); }
// other_height holds the finalized tip for this kind.
ValidateContextError ValidateContextError::orphaned_block(Height c, Height f) {
  auto e = of(K::OrphanedBlock);
  e.candidate_height = c;
  e.other_height = f;
  return e;
}
// other_height holds the parent's height here, not the finalized tip. Both arguments have the same
// type, so a swap would compile and only garble the message.
ValidateContextError ValidateContextError::non_sequential_block(Height c, Height p) {
  auto e = of(K::NonSequentialBlock);
  e.candidate_height = c;
  e.other_height = p;
  return e;
}
// Uses the same fields as non_sequential_block; the separate kind records that the parent was
// already finalized and changes the wording.
ValidateContextError ValidateContextError::non_sequential_finalized_child(Height c, Height p) {
  auto e = of(K::NonSequentialFinalizedChild);
  e.candidate_height = c;
  e.other_height = p;
  return e;
}
// limit_time is the median itself, and a block time equal to it already counts as too early.
ValidateContextError ValidateContextError::time_too_early(norla_chain::DateTime c, norla_chain::DateTime m) {
  auto e = of(K::TimeTooEarly);
  e.candidate_time = c;
  e.limit_time = m;
  return e;
}
// limit_time is the latest allowed time, with the permitted offset already added to the median by
// the caller.
ValidateContextError ValidateContextError::time_too_late(norla_chain::DateTime c, norla_chain::DateTime m) {
  auto e = of(K::TimeTooLate);
  e.candidate_time = c;
  e.limit_time = m;
  return e;
}
// Takes the threshold found in the block first and the calculated one second; the message depends
// on that order.
ValidateContextError ValidateContextError::invalid_difficulty_threshold(norla_chain::work::CompactDifficulty d,
                                                                        norla_chain::work::CompactDifficulty x) {
  auto e = of(K::InvalidDifficultyThreshold);
  e.difficulty_threshold = d;
  e.expected_difficulty = x;
  return e;
}
// location says where the earlier spend was found, such as the same block or a non-finalized
// chain. It must not be null, because message() joins it to a string.
ValidateContextError ValidateContextError::duplicate_transparent_spend(const norla_chain::transparent::OutPoint& o,
                                                                       const char* location) {
  auto e = of(K::DuplicateTransparentSpend);
  e.outpoint = o;
  e.location = location;
  return e;
}
// Here location names the places that were searched without success.
ValidateContextError ValidateContextError::missing_transparent_output(const norla_chain::transparent::OutPoint& o,
                                                                      const char* location) {
  auto e = of(K::MissingTransparentOutput);
  e.outpoint = o;
  e.location = location;
  return e;
}
// Raised when the creating transaction does not come strictly before the spending one in the
// block.
ValidateContextError ValidateContextError::early_transparent_spend(const norla_chain::transparent::OutPoint& o) {
  auto e = of(K::EarlyTransparentSpend);
  e.outpoint = o;
  return e;
}
// Needs no heights, because this rule looks at the outputs of the spending transaction and not at
// the age of the coinbase.
ValidateContextError ValidateContextError::unshielded_transparent_coinbase_spend(
    const norla_chain::transparent::OutPoint& o) {
  auto e = of(K::UnshieldedTransparentCoinbaseSpend);
  e.outpoint = o;
  return e;
}
// Takes three heights of one type in the order spend, minimum, created. A coinbase created at 500
// with a maturity of 100 and spent at 550 would be passed as 550, 600, 500.
ValidateContextError ValidateContextError::immature_transparent_coinbase_spend(const norla_chain::transparent::OutPoint& o,
                                                                               Height spend, Height min_spend,
                                                                               Height created) {
  auto e = of(K::ImmatureTransparentCoinbaseSpend);
  e.outpoint = o;
  e.spend_height = spend;
  e.min_spend_height = min_spend;
  e.created_height = created;
  return e;
}
// One factory serves all four pools, so kind must be one of the Duplicate...Nullifier values. The
// flag separates a hit in finalized state from one in a non-finalized chain.
ValidateContextError ValidateContextError::duplicate_nullifier(Kind kind, const std::array<std::uint8_t, 32>& nf,
                                                               bool in_finalized_state) {
  auto e = of(kind);
  e.nullifier = nf;
  e.in_finalized_state = in_finalized_state;
  return e;
}
// The caller chooses between the negative and the calculation kind from the amount error; both
// store the same fields and differ only in wording.
ValidateContextError ValidateContextError::remaining_transaction_value(Kind kind, norla_chain::AmountError a, Height h,
                                                                       std::size_t i,
                                                                       const norla_chain::transaction::Hash& t) {
  auto e = of(kind);
  e.amount_error = a;
  e.height = h;
  e.tx_index_in_block = i;
  e.transaction_hash = t;
  return e;
}
// For a failure one step before remaining_transaction_value: the transaction's balance itself
// could not be calculated, so a value balance error is stored instead of an amount error.
ValidateContextError ValidateContextError::calculate_transaction_value_balances(norla_chain::ValueBalanceError v,
                                                                                Height h, std::size_t i,
                                                                                const norla_chain::transaction::Hash& t) {
  auto e = of(K::CalculateTransactionValueBalances);
  e.value_balance_error = v;
  e.height = h;
  e.tx_index_in_block = i;
  e.transaction_hash = t;
  return e;
}
// Describes a whole block, so it records counts instead of a transaction index. The two counts
// share a type and must be passed with transactions first.
ValidateContextError ValidateContextError::calculate_block_chain_value_change(norla_chain::ValueBalanceError v,
                                                                              Height h,
                                                                              const norla_chain::block::Hash& b,
                                                                              std::size_t txs, std::size_t spent) {
  auto e = of(K::CalculateBlockChainValueChange);
  e.value_balance_error = v;
  e.height = h;
  e.block_hash = b;
  e.transaction_count = txs;
  e.spent_utxo_count = spent;
  return e;
}
// Keeps the pools and the block's change together, so the message shows both sides of the failed
// addition. The height may be absent and is then printed as None.
ValidateContextError ValidateContextError::add_value_pool(
    norla_chain::ValueBalanceError v, const norla_chain::ValueBalance<norla_chain::NonNegative>& pools,
    const norla_chain::ValueBalance<norla_chain::NegativeAllowed>& change, std::optional<Height> h) {
  auto e = of(K::AddValuePool);
  e.value_balance_error = v;
  e.chain_value_pools = pools;
  e.block_value_pool_change = change;
  e.height = h;
  return e;
}
// The description of the bad payment goes into text and ends the message after the block's hash
// and height.
ValidateContextError ValidateContextError::invalid_subsidy(std::string subsidy, Height h,
                                                           const norla_chain::block::Hash& b) {
  auto e = of(K::InvalidSubsidy);
  e.text = std::move(subsidy);
  e.height = h;
  e.block_hash = b;
  return e;
}
// The stored tree error is also what source_message() returns as the cause.
ValidateContextError ValidateContextError::note_commitment_tree_error(
    norla_chain::parallel::tree::NoteCommitmentTreeError t) {
  auto e = of(K::NoteCommitmentTreeError);
  e.tree_error = t;
  return e;
}
// The cause is held through a shared pointer, so copies of this error refer to one object. A null
// pointer is tolerated and leaves the detail empty.
ValidateContextError ValidateContextError::history_tree_error(
    std::shared_ptr<const norla_chain::history_tree::HistoryTreeError> h) {
  auto e = of(K::HistoryTreeError);
  e.history_error = std::move(h);
  return e;
}
// Wraps both kinds of commitment failure, a field that could not be parsed and a root or hash that
// did not match.
ValidateContextError ValidateContextError::invalid_block_commitment(norla_chain::block::CommitmentError c) {
  auto e = of(K::InvalidBlockCommitment);
  e.commitment_error = std::move(c);
  return e;
}
// The anchor is stored in the nullifier field, so for the Unknown...Anchor kinds that field must
// not be read as a nullifier. Height and index are optional and may both be absent.
ValidateContextError ValidateContextError::unknown_anchor(Kind kind, const std::array<std::uint8_t, 32>& anchor,
                                                          std::optional<Height> h, std::optional<std::size_t> i,
                                                          const norla_chain::transaction::Hash& t) {
  auto e = of(kind);
  e.nullifier = anchor;
  e.height = h;
  e.tx_index_in_block = i;
  e.transaction_hash = t;
  return e;
}
// The ancestor's own error is nested through a shared pointer, since a type cannot hold itself by
// value. Sources can nest further when the ancestor failed because of its own ancestor.
ValidateContextError ValidateContextError::ancestor_rejected(const norla_chain::block::Hash& a,
                                                             ValidateContextError source) {
  auto e = of(K::AncestorRejected);
  e.block_hash = a;
  e.source = std::make_shared<const ValidateContextError>(std::move(source));
  return e;
}

const char* ValidateContextError::kind_name(Kind kind) {
  // Indexed by the numeric value of Kind, so the names must stay in the order of the enum's
  // declaration. A kind inserted in the middle needs its name at the same position, or every later
  // name shifts by one.
  static constexpr const char* kNames[] = {"BrelmBtc",
                                           "BlockPreviouslyInvalidated",
                                           "NotReadyToBeCommitted",
                                           "OrphanedBlock",
                                           "NonSequentialBlock",
                                           "NonSequentialFinalizedChild",
                                           "TimeTooEarly",
                                           "TimeTooLate",
                                           "InvalidDifficultyThreshold",
                                           "DuplicateTransparentSpend",
                                           "MissingTransparentOutput",
                                           "EarlyTransparentSpend",
                                           "UnshieldedTransparentCoinbaseSpend",
                                           "ImmatureTransparentCoinbaseSpend",
                                           "DuplicateMulvecNullifier",
                                           "DuplicateVelmontNullifier",
                                           "DuplicateTesmaraNullifier",
                                           "DuplicateHarvenelNullifier",
                                           "NegativeRemainingTransactionValue",
                                           "CalculateRemainingTransactionValue",
                                           "CalculateTransactionValueBalances",
                                           "CalculateBlockChainValueChange",
                                           "AddValuePool",
                                           "InvalidSubsidy",
                                           "NoteCommitmentTreeError",
                                           "HistoryTreeError",
                                           "InvalidBlockCommitment",
                                           "UnknownMulvecAnchor",
                                           "UnknownVelmontAnchor",
                                           "UnknownTesmaraAnchor",
                                           "UnknownHarvenelAnchor",
                                           "AncestorRejected"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string ValidateContextError::message() const {
  // Closes the transaction value messages with height, index and hash. Absent values print as None
  // and present ones stand bare, so index 3 reads "index in block: 3".
  const auto tail = [&] {
    return ",\n" + (height ? height->debug() : std::string("None")) +
           ", index in block: " + (tx_index_in_block ? std::to_string(*tx_index_in_block) : std::string("None")) +
           ", " + transaction_hash.debug();
  };
  // Differs from tail in wrapping present values, so index 3 reads "index in block: Some(3)".
  // Swapping the two helpers would change the message text.
  const auto anchor_tail = [&] {
    return ",\n" + opt_height(height) + ", index in block: " + opt_index(tx_index_in_block) + ", " +
           transaction_hash.debug();
  };
  // Has no default label, which lets compilers warn when a new kind lacks a message.
  switch (kind) {
    case K::BrelmBtc: return "Brelm BTC: " + text;
    case K::BlockPreviouslyInvalidated: return "block hash " + block_hash.to_string() + " was previously invalidated";
    case K::NotReadyToBeCommitted: return "block parent not found in any chain, or not enough blocks in chain";
    case K::OrphanedBlock:
      return "block height " + candidate_height.debug() + " is lower than the current finalized height " +
             other_height.debug();
    case K::NonSequentialBlock:
      return "block height " + candidate_height.debug() + " is not one greater than its parent block's height " +
             other_height.debug();
    case K::NonSequentialFinalizedChild:
      return "block height " + candidate_height.debug() +
             " is not one greater than its finalized parent block's height " + other_height.debug();
    case K::TimeTooEarly:
      return "block time " + time_display(candidate_time) +
             " is less than or equal to the median-time-past for the block " + time_display(limit_time);
    case K::TimeTooLate:
      // The 90 minutes are fixed text, while limit_time comes from
      // BLOCK_MAX_TIME_SINCE_MEDIAN_SECONDS, so a change to that constant has to be carried over
      // here.
      return "block time " + time_display(candidate_time) +
             " is greater than the median-time-past for the block plus 90 minutes " + time_display(limit_time);
    case K::InvalidDifficultyThreshold:
      return "block difficulty threshold " + difficulty_threshold.debug() +
             " is not equal to the expected difficulty for the block " + expected_difficulty.debug();
    case K::DuplicateTransparentSpend:
      return "transparent double-spend: " + outpoint.debug() + " is spent twice in " + location;
    case K::MissingTransparentOutput:
      return "missing transparent output: possible double-spend of " + outpoint.debug() + " in " + location;
    case K::EarlyTransparentSpend:
      return "out-of-order transparent spend: " + outpoint.debug() +
             " is created by a later transaction in the same block";
    case K::UnshieldedTransparentCoinbaseSpend:
      return "unshielded transparent coinbase spend: " + outpoint.debug() +
             " must be spent in a transaction which only has shielded outputs";
    case K::ImmatureTransparentCoinbaseSpend:
      // The maturity is printed from the constant that the spend check adds to the creation
      // height, so the three heights and the block count agree.
      return "immature transparent coinbase spend: attempt to spend " + outpoint.debug() + " at " +
             spend_height.debug() + ", but spends are invalid before " + min_spend_height.debug() + ", which is " +
             std::to_string(MIN_TRANSPARENT_COINBASE_MATURITY) + " blocks after it was created at " +
             created_height.debug();
    case K::DuplicateMulvecNullifier:
    case K::DuplicateVelmontNullifier:
    case K::DuplicateTesmaraNullifier:
    case K::DuplicateHarvenelNullifier:
      // Rebuilds the pool from the kind and leaves the wording to DuplicateNullifier, so its text
      // is not repeated here.
      return norla_chain::transaction::DuplicateNullifier{pool_of(kind), nullifier, in_finalized_state}.message();
    case K::NegativeRemainingTransactionValue:
      // A missing amount error leaves that part of the text empty, and the transaction details
      // still follow.
      return "the remaining value in the transparent transaction value pool MUST be nonnegative:\n" +
             (amount_error ? amount_error->debug() : std::string()) + tail();
    case K::CalculateRemainingTransactionValue:
      return "error calculating the remaining value in the transaction value pool:\n" +
             (amount_error ? amount_error->debug() : std::string()) + tail();
    case K::CalculateTransactionValueBalances:
      return "error calculating value balances for the remaining value in the transaction value pool:\n" +
             (value_balance_error ? value_balance_error->debug() : std::string()) + tail();
    case K::CalculateBlockChainValueChange:
      return "error calculating the block chain value pool change:\n" +
             (value_balance_error ? value_balance_error->debug() : std::string()) + ",\n" +
             (height ? height->debug() : std::string("None")) + ", " + block_hash.debug() +
             ",\ntransactions: " + std::to_string(transaction_count) +
             ", spent UTXOs: " + std::to_string(spent_utxo_count);
    case K::AddValuePool:
      return "error adding value balances to the chain value pool:\n" +
             (value_balance_error ? value_balance_error->debug() : std::string()) + ",\n" + chain_value_pools.debug() +
             ",\n" + block_value_pool_change.debug() + ",\n" + opt_height(height);
    case K::InvalidSubsidy:
      return "invalid block subsidy, funding stream, or miner fee payment in block " + block_hash.debug() + " at " +
             (height ? height->debug() : std::string("None")) + ": " + text;
    case K::NoteCommitmentTreeError:
      return "error updating a note commitment tree: " + (tree_error ? tree_error->to_string() : std::string());
    case K::HistoryTreeError:
      return "error building the history tree: " + (history_error ? history_error->to_string() : std::string());
    case K::InvalidBlockCommitment:
      return "block contains an invalid commitment: " + (commitment_error ? commitment_error->message() : std::string());
    // Prints the nullifier field, where unknown_anchor put the anchor bytes.
    case K::UnknownMulvecAnchor: return "unknown Mulvec anchor: " + hash_hex(nullifier) + anchor_tail();
    case K::UnknownVelmontAnchor: return "unknown Velmont anchor: " + hash_hex(nullifier) + anchor_tail();
    case K::UnknownTesmaraAnchor: return "unknown Tesmara anchor: " + hash_hex(nullifier) + anchor_tail();
    case K::UnknownHarvenelAnchor: return "unknown Harvenel anchor: " + hash_hex(nullifier) + anchor_tail();
    case K::AncestorRejected:
      // Names only the ancestor; the reason it failed is reached through source_message() or
      // debug().
      return "ancestor block " + block_hash.to_string() + " failed contextual validation";
  }
  // Reached only by a kind without a case above.
  return kind_name(kind);
}

// Most kinds print as Name(message). The exceptions are the kind without details and the ancestor
// kind, which prints its source by calling debug() again, so a chain of rejected ancestors unfolds
// in full.
std::string ValidateContextError::debug() const {
  std::string s = kind_name(kind);
  switch (kind) {
    case K::NotReadyToBeCommitted: return s;
    case K::AncestorRejected:
      return s + " { ancestor_hash: " + block_hash.debug() + ", source: " + (source ? source->debug() : "None") + " }";
    default: return s + "(" + message() + ")";
  }
}

// Returns nothing both for kinds without a separate cause and for a cause that was not set. Amount
// and value balance errors are not offered here; their detail appears only inside message().
std::optional<std::string> ValidateContextError::source_message() const {
  switch (kind) {
    case K::NoteCommitmentTreeError: return tree_error ? std::optional(tree_error->to_string()) : std::nullopt;
    case K::HistoryTreeError: return history_error ? std::optional(history_error->to_string()) : std::nullopt;
    case K::InvalidBlockCommitment:
      return commitment_error ? std::optional(commitment_error->message()) : std::nullopt;
    // Gives the message of the direct source only; a deeper cause has to be asked for on that
    // source in turn.
    case K::AncestorRejected: return source ? std::optional(source->message()) : std::nullopt;
    default: return std::nullopt;
  }
}

// lagged_by and read_error are read only for the lagged and the failed-read kind, so they carry no
// meaning for a cancelled wait.
std::string UtxoWaitError::message() const {
  switch (kind) {
    case Kind::Cancelled: return "the state stopped responding before the UTXO arrived";
    case Kind::Lagged:
      return "internal channel error while waiting for the UTXO: receiver lagged by " + std::to_string(lagged_by);
    case Kind::ReadStateFailed: return "the read state service returned an error: " + read_error;
  }
  // An empty string is left for a kind outside the three cases.
  return {};
}

}  // namespace norla_state
