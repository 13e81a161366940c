#pragma once
// Why the mempool refuses a transaction, and for how long it stays refused. Every type is a plain value
// compared by variant and payload; `message()` is the display text, `debug()` the variant names with their
// payloads in parentheses.
#include <cstdint>
#include <optional>
#include <string>

#include <string_view>

namespace norla_rpc::node::mempool {

enum class ShieldedPool : std::uint8_t { Velmont, Tesmara, Harvenel };
// "velmont", "tesmara", "harvenel"
std::string_view shielded_pool_name(ShieldedPool pool);


// A relay-policy rule the transaction broke.
struct NonStandardTransactionError {
  enum class Kind : std::uint8_t {
    IsDust,
    ScriptSigTooLarge,
    ScriptSigNotPushOnly,
    ScriptPubKeyNonStandard,
    BareMultiSig,
    MultiOpReturn,
    DataCarrierTooLarge,
    BrelmBtcInactive,
    TooManySigops,
    NonStandardInputs,
    RejectedShieldedPool,
  };
  Kind kind = Kind::IsDust;
  ShieldedPool pool = ShieldedPool::Velmont;  // RejectedShieldedPool only

  static NonStandardTransactionError of(Kind k) { return {k, ShieldedPool::Velmont}; }
  static NonStandardTransactionError rejected_pool(ShieldedPool p) { return {Kind::RejectedShieldedPool, p}; }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const NonStandardTransactionError& a, const NonStandardTransactionError& b) {
    return a.kind == b.kind && (a.kind != Kind::RejectedShieldedPool || a.pool == b.pool);
  }
};

// A consensus verification failure as the transaction verifier reported it. The node converts the
// verifier's own error into this record, so the mempool does not depend on the verifier's library.
struct VerificationError {
  std::string name;     // the variant name, e.g. "NoInputs" (used by the misbehaviour rule)
  std::string message;  // its display text
  std::string debug;    // its debug form; the name when empty
  friend bool operator==(const VerificationError&, const VerificationError&) = default;
};

struct StorageExactTipError {
  enum class Kind : std::uint8_t { FailedVerification, FailedStandard };
  Kind kind = Kind::FailedVerification;
  VerificationError verification;        // FailedVerification
  NonStandardTransactionError standard;  // FailedStandard

  static StorageExactTipError failed_verification(VerificationError e) {
    return {Kind::FailedVerification, std::move(e), {}};
  }
  static StorageExactTipError failed_standard(NonStandardTransactionError e) { return {Kind::FailedStandard, {}, e}; }
  // Stays remembered until the node restarts instead of until the next block.
  bool is_rejected_shielded_pool() const {
    return kind == Kind::FailedStandard && standard.kind == NonStandardTransactionError::Kind::RejectedShieldedPool;
  }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const StorageExactTipError& a, const StorageExactTipError& b) {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::FailedVerification ? a.verification == b.verification : a.standard == b.standard;
  }
};

enum class StorageEffectsTipError : std::uint8_t { SpendConflict, MissingOutput };
const char* storage_effects_tip_message(StorageEffectsTipError e);
const char* storage_effects_tip_debug(StorageEffectsTipError e);

// Also the key of the storage's time-limited rejection lists.
enum class StorageEffectsChainError : std::uint8_t { Expired, DuplicateSpend, Mined, RandomlyEvicted };
const char* storage_effects_chain_message(StorageEffectsChainError e);
const char* storage_effects_chain_debug(StorageEffectsChainError e);

struct MempoolError {
  enum class Kind : std::uint8_t {
    StorageExactTip,
    StorageEffectsTip,
    StorageEffectsChain,
    InMempool,
    AlreadyQueued,
    FullQueue,
    Disabled,
    NonStandardTransaction,
  };
  Kind kind = Kind::InMempool;
  StorageExactTipError exact_tip;                        // StorageExactTip
  StorageEffectsTipError effects_tip{};                  // StorageEffectsTip
  StorageEffectsChainError effects_chain{};              // StorageEffectsChain
  NonStandardTransactionError non_standard;              // NonStandardTransaction

  static MempoolError of(Kind k) { return MempoolError{k, {}, {}, {}, {}}; }
  static MempoolError storage_exact_tip(StorageExactTipError e) {
    MempoolError r = of(Kind::StorageExactTip);
    r.exact_tip = std::move(e);
    return r;
  }
  static MempoolError storage_effects_tip(StorageEffectsTipError e) {
    MempoolError r = of(Kind::StorageEffectsTip);
    r.effects_tip = e;
    return r;
  }
  static MempoolError storage_effects_chain(StorageEffectsChainError e) {
    MempoolError r = of(Kind::StorageEffectsChain);
    r.effects_chain = e;
    return r;
  }
  static MempoolError non_standard_transaction(NonStandardTransactionError e) {
    MempoolError r = of(Kind::NonStandardTransaction);
    r.non_standard = e;
    return r;
  }

  std::string message() const;
  std::string debug() const;
  // The wrapped rejection's message, for error chains; none for the variants without a payload.
  std::optional<std::string> source_message() const;
  friend bool operator==(const MempoolError& a, const MempoolError& b);
};

}  // namespace norla_rpc::node::mempool
