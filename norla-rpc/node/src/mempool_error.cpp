/*
 * Turns mempool rejections into text and compares them. The error types nest: a MempoolError's
 * kind selects which payload is meaningful, and an exact-tip payload selects in turn between a
 * verification failure and a standardness failure. Each level builds its string by calling the
 * level below it. The message functions give sentences for users, the debug functions give
 * enumerator names with nested values in brackets, and source_message gives the inner cause
 * without the outer wording.
 */
#include "norla_rpc/node/mempool_error.hpp"

namespace norla_rpc::node::mempool {

// Lower-case names for user-facing text, while pool_debug gives the capitalised form. A value
// outside the enumerators falls out of the switch and is reported as velmont.
std::string_view shielded_pool_name(ShieldedPool pool) {
  switch (pool) {
    case ShieldedPool::Velmont: return "velmont";
    case ShieldedPool::Tesmara: return "tesmara";
    case ShieldedPool::Harvenel: return "harvenel";
  }
  return "velmont";
}


namespace {

const char* pool_debug(ShieldedPool p) {
  switch (p) {
    case ShieldedPool::Velmont: return "Velmont";
    case ShieldedPool::Tesmara: return "Tesmara";
    case ShieldedPool::Harvenel: return "Harvenel";
  }
  return "Velmont";
}

}  // namespace

// Only RejectedShieldedPool reads `pool`; the other kinds have fixed text. A value outside the
// enumerators gives an empty string.
std::string NonStandardTransactionError::message() const {
  using K = Kind;
  switch (kind) {
    case K::IsDust: return "transaction is dust";
    case K::ScriptSigTooLarge: return "transaction scriptSig is too large";
    case K::ScriptSigNotPushOnly: return "transaction scriptSig is not push-only";
    case K::ScriptPubKeyNonStandard: return "transaction scriptPubKey is non-standard";
    case K::BareMultiSig: return "transaction has a bare multisig output";
    case K::MultiOpReturn: return "transaction has multiple OP_RETURN outputs";
    case K::DataCarrierTooLarge: return "transaction has an OP_RETURN output that exceeds the size limit";
    case K::BrelmBtcInactive: return "BTC is not active at the next block height";
    case K::TooManySigops: return "transaction has too many signature operations";
    case K::NonStandardInputs: return "transaction has non-standard inputs";
    case K::RejectedShieldedPool:
      // The conversion is needed because operator+ does not join a C string and a
      // std::string_view. For Tesmara the text begins "transaction uses the tesmara pool".
      return "transaction uses the " + std::string(shielded_pool_name(pool)) +
             " pool, which mempool.reject_shielded_pools refuses";
  }
  return {};
}

// Gives the bare enumerator name, with the pool in brackets for the one kind that carries it: a
// refused Harvenel pool reads RejectedShieldedPool(Harvenel).
std::string NonStandardTransactionError::debug() const {
  using K = Kind;
  switch (kind) {
    case K::IsDust: return "IsDust";
    case K::ScriptSigTooLarge: return "ScriptSigTooLarge";
    case K::ScriptSigNotPushOnly: return "ScriptSigNotPushOnly";
    case K::ScriptPubKeyNonStandard: return "ScriptPubKeyNonStandard";
    case K::BareMultiSig: return "BareMultiSig";
    case K::MultiOpReturn: return "MultiOpReturn";
    case K::DataCarrierTooLarge: return "DataCarrierTooLarge";
    case K::BrelmBtcInactive: return "BrelmBtcInactive";
    case K::TooManySigops: return "TooManySigops";
    case K::NonStandardInputs: return "NonStandardInputs";
    case K::RejectedShieldedPool: return std::string("RejectedShieldedPool(") + pool_debug(pool) + ")";
  }
  return {};
}

// FailedVerification reads `verification`; any other kind is taken as a standardness failure and
// reads `standard`. debug() makes the same choice, so a new kind needs a branch in both.
std::string StorageExactTipError::message() const {
  if (kind == Kind::FailedVerification)
    return "transaction did not pass consensus validation: " + verification.message;
  return "transaction did not pass standard validation: " + standard.message();
}

std::string StorageExactTipError::debug() const {
  // The verification's debug text may be empty; its name then takes the place, so that the
  // brackets still identify the failure.
  if (kind == Kind::FailedVerification)
    return "FailedVerification(" + (verification.debug.empty() ? verification.name : verification.debug) + ")";
  return "FailedStandard(" + standard.debug() + ")";
}

const char* storage_effects_tip_message(StorageEffectsTipError e) {
  switch (e) {
    case StorageEffectsTipError::SpendConflict:
      return "transaction rejected because another transaction in the mempool has already spent some of its inputs";
    case StorageEffectsTipError::MissingOutput:
      return "transaction rejected because it spends missing outputs from another transaction in the mempool";
  }
  return "";
}

// A two-way choice: any value but SpendConflict comes out as MissingOutput, whereas the message
// function gives an empty string for a value outside the enumerators.
const char* storage_effects_tip_debug(StorageEffectsTipError e) {
  return e == StorageEffectsTipError::SpendConflict ? "SpendConflict" : "MissingOutput";
}

// Gives the cause alone. MempoolError::message puts the duration of the rejection in front of it,
// and source_message returns it as it is.
const char* storage_effects_chain_message(StorageEffectsChainError e) {
  switch (e) {
    case StorageEffectsChainError::Expired: return "best chain tip has reached transaction expiry height";
    case StorageEffectsChainError::DuplicateSpend:
      return "transaction inputs were spent, or nullifiers were revealed, in the best chain";
    case StorageEffectsChainError::Mined: return "transaction was committed to the best chain";
    case StorageEffectsChainError::RandomlyEvicted:
      return "transaction evicted from the mempool due to DRP-401 denial of service limits";
  }
  return "";
}

const char* storage_effects_chain_debug(StorageEffectsChainError e) {
  switch (e) {
    case StorageEffectsChainError::Expired: return "Expired";
    case StorageEffectsChainError::DuplicateSpend: return "DuplicateSpend";
    case StorageEffectsChainError::Mined: return "Mined";
    case StorageEffectsChainError::RandomlyEvicted: return "RandomlyEvicted";
  }
  return "";
}

// The three storage kinds join how long the rejection lasts to the nested cause. A mined
// transaction, for example, ends in "until a chain reset: transaction was committed to the best
// chain".
std::string MempoolError::message() const {
  switch (kind) {
    case Kind::StorageExactTip:
      // A refused shielded pool follows a setting and not the chain tip, so its text names a
      // restart instead of the next block.
      return std::string("the transaction will be rejected from the mempool until ") +
             (exact_tip.is_rejected_shielded_pool() ? "this node restarts" : "the next chain tip block") + ": " +
             exact_tip.message();
    case Kind::StorageEffectsTip:
      return std::string("any transaction with the same effects will be rejected from the mempool until the next "
                         "chain tip block: ") +
             storage_effects_tip_message(effects_tip);
    case Kind::StorageEffectsChain:
      return std::string("any transaction with the same effects will be rejected from the mempool until a chain "
                         "reset: ") +
             storage_effects_chain_message(effects_chain);
    case Kind::InMempool: return "transaction already exists in mempool";
    case Kind::AlreadyQueued: return "transaction dropped because it is already queued for download";
    case Kind::FullQueue: return "transaction dropped because the queue is full";
    case Kind::Disabled: return "mempool is disabled since synchronization is behind the chain tip";
    // The specific reason is left out here; source_message() and debug() supply it.
    case Kind::NonStandardTransaction: return "transaction is non-standard";
  }
  return {};
}

// Nests the payload's debug text in brackets, so a dust output refused at the exact tip reads
// StorageExactTip(FailedStandard(IsDust)).
std::string MempoolError::debug() const {
  switch (kind) {
    case Kind::StorageExactTip: return "StorageExactTip(" + exact_tip.debug() + ")";
    case Kind::StorageEffectsTip: return std::string("StorageEffectsTip(") + storage_effects_tip_debug(effects_tip) + ")";
    case Kind::StorageEffectsChain:
      return std::string("StorageEffectsChain(") + storage_effects_chain_debug(effects_chain) + ")";
    case Kind::InMempool: return "InMempool";
    case Kind::AlreadyQueued: return "AlreadyQueued";
    case Kind::FullQueue: return "FullQueue";
    case Kind::Disabled: return "Disabled";
    case Kind::NonStandardTransaction: return "NonStandardTransaction(" + non_standard.debug() + ")";
  }
  return {};
}

// Returns the nested cause, or none for kinds without a payload. For the storage kinds message()
// already ends with this same text, so printing both repeats it.
std::optional<std::string> MempoolError::source_message() const {
  switch (kind) {
    case Kind::StorageExactTip: return exact_tip.message();
    case Kind::StorageEffectsTip: return std::string(storage_effects_tip_message(effects_tip));
    case Kind::StorageEffectsChain: return std::string(storage_effects_chain_message(effects_chain));
    case Kind::NonStandardTransaction: return non_standard.message();
    default: return std::nullopt;
  }
}

// Compares only the payload that the kind selects, so leftover values in the other payload fields
// do not make two errors differ.
bool operator==(const MempoolError& a, const MempoolError& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case MempoolError::Kind::StorageExactTip: return a.exact_tip == b.exact_tip;
    case MempoolError::Kind::StorageEffectsTip: return a.effects_tip == b.effects_tip;
    case MempoolError::Kind::StorageEffectsChain: return a.effects_chain == b.effects_chain;
    case MempoolError::Kind::NonStandardTransaction: return a.non_standard == b.non_standard;
    // These kinds carry no payload, so equal kinds are enough. A new kind with a payload needs its
    // own case, or its values would be ignored.
    default: return true;
  }
}

}  // namespace norla_rpc::node::mempool
