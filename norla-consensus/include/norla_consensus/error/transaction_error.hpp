#pragma once
// The one error type of transaction verification, with the small signature error types it wraps. Each rule
// has its own variant (so callers can tell rule breaks apart), a fixed debug name, a fixed message and a
// misbehaviour score telling whether the peer that relayed the transaction is to be penalised.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_consensus/error/box_error.hpp"
#include "norla_script/script.hpp"

namespace norla_consensus {

using norla_chain::block::Height;
using norla_chain::parameters::NetworkUpgrade;
using SubsidyError = norla_chain::parameters::SubsidyError;
using ScriptVerifyError = norla_script::ScriptVerifyError;
using Drp317Error = norla_chain::transaction::Drp317Error;

// The Ed25519 signature error.
enum class Ed25519Error : std::uint8_t { MalformedSecretKey, MalformedPublicKey, InvalidSignature, InvalidSliceLength };
const char* ed25519_error_message(Ed25519Error e) noexcept;
const char* ed25519_error_debug(Ed25519Error e) noexcept;

// The RedDSA signature error (the same for both curves).
enum class RedDsaError : std::uint8_t { MalformedSigningKey, MalformedVerificationKey, InvalidSignature };
const char* reddsa_error_message(RedDsaError e) noexcept;
const char* reddsa_error_debug(RedDsaError e) noexcept;

// The subsidy error's message, with the height of ParentChainValuePoolsRequired in its debug form.
std::string subsidy_error_message(const SubsidyError& e);

// Debug forms of wrapped errors that their own packages print only as messages.
std::string script_verify_error_debug(const ScriptVerifyError& e);
std::string script_error_debug(const dravo_script::ScriptError& e);

inline constexpr std::uint32_t kMaxExpiryHeight = 499'999'999;
inline constexpr std::uint32_t kCoinbaseMaturity = 100;
inline constexpr std::size_t kMaxStandardScriptSigSize = 1650;
inline constexpr std::uint32_t kMaxStandardMempoolSigops = 4000;

struct TransactionError {
  // Declaration order; `static_cast<int>(kind)` is the variant's row.
  enum class Kind : std::uint8_t {
    BrelmLegacyShieldedPool,
    BrelmUnsupportedAsset,
    CoinbasePosition,
    CoinbaseAfterFirst,
    CoinbaseHasJoinSplit,
    CoinbaseHasSpend,
    CoinbaseHasOutputPreLunderset,
    CoinbaseHasEnableSpendsTesmara,
    CoinbaseHasEnableSpendsHarvenel,
    CoinbaseHasTesmaraActions,
    TesmaraHasEnableCrossAddress,
    CoinbaseOutputsNotDecryptable,
    CoinbaseInMempool,
    NonCoinbaseHasCoinbaseInput,
    NotCoinbase,
    LockedUntilAfterBlockHeight,
    LockedUntilAfterBlockTime,
    CoinbaseExpiryBlockHeight,
    CoinbaseConstruction,
    MaximumExpiryHeight,
    ExpiredTransaction,
    Subsidy,
    WrongVersion,
    UnsupportedByNetworkUpgrade,
    NoInputs,
    NoOutputs,
    BadBalance,
    Script,
    SmallOrder,
    Groth16,
    MalformedGroth16,
    Ed25519,
    RedTernak,
    RedMoravi,
    VelmontVerificationFailed,
    Vird2VerificationFailed,
    InternalDowncastError,
    BothVPubsNonZero,
    DisabledAddToMulvecPool,
    NegativeTesmaraValueBalance,
    IncorrectFee,
    DuplicateTransparentSpend,
    DuplicateMulvecNullifier,
    DuplicateVelmontNullifier,
    DuplicateTesmaraNullifier,
    DuplicateHarvenelNullifier,
    NotEnoughTesmaraFlags,
    NotEnoughHarvenelFlags,
    TransparentInputNotFound,
    ValidateContextError,
    ValidateMempoolLockTimeError,
    ImmatureTransparentCoinbaseSpend,
    UnshieldedTransparentCoinbaseSpend,
    Drp317,
    TooManyShieldedActions,
    NonStandardScriptSigSize,
    NonStandardScriptSigNotPushOnly,
    NonStandardInputs,
    NonStandardSigops,
    WrongConsensusBranchId,
    MissingConsensusBranchId,
    Io,
    TryFromSlice,
    Amount,
    Balance,
    TesmaraProofSize,
    HarvenelProofSize,
    Other,
  };
  static constexpr std::size_t kVariantCount = 68;

  Kind kind = Kind::Other;

  // Payloads; each variant reads only the fields its constructor below sets.
  Height height;                      // LockedUntilAfterBlockHeight; block height of the expiry and spend variants
  norla_chain::DateTime time{};       // LockedUntilAfterBlockTime
  std::optional<Height> expiry;       // expiry height (CoinbaseExpiryBlockHeight may have none)
  norla_chain::transaction::Hash transaction_hash;
  bool is_coinbase = false;           // MaximumExpiryHeight
  std::string text;                   // the text-carrying variants
  std::uint32_t version = 0;          // UnsupportedByNetworkUpgrade
  NetworkUpgrade upgrade = NetworkUpgrade::Genesis;
  Ed25519Error ed25519 = Ed25519Error::InvalidSignature;
  RedDsaError reddsa = RedDsaError::InvalidSignature;
  norla_chain::transparent::OutPoint outpoint;
  norla_chain::transaction::Bytes32 nullifier{};
  Height min_spend_height;            // coinbase spend variants
  Height created_height;              // ImmatureTransparentCoinbaseSpend
  const char* pool = "";              // TooManyShieldedActions
  std::size_t count = 0;              // TooManyShieldedActions count, NonStandardScriptSigSize size
  std::size_t limit = 0;              // TooManyShieldedActions
  std::size_t input_index = 0;        // NonStandardScriptSig*
  std::uint32_t sigops = 0;           // NonStandardSigops
  // Wrapped errors, immutable and shared (a clone shares them, which is a deep copy for immutable data).
  std::shared_ptr<const SubsidyError> subsidy;
  std::shared_ptr<const ScriptVerifyError> script;
  std::shared_ptr<const BoxError> context;  // the state's contextual validation error
  Drp317Error drp317;

  // A variant without payload.
  static TransactionError of(Kind k) {
    TransactionError e;
    e.kind = k;
    return e;
  }
  static TransactionError with_text(Kind k, std::string text);
  static TransactionError locked_until_height(Height h);
  static TransactionError locked_until_time(norla_chain::DateTime t);
  static TransactionError coinbase_expiry_block_height(std::optional<Height> expiry_height, Height block_height,
                                                       const norla_chain::transaction::Hash& tx);
  static TransactionError maximum_expiry_height(Height expiry_height, bool is_coinbase, Height block_height,
                                                const norla_chain::transaction::Hash& tx);
  static TransactionError expired_transaction(Height expiry_height, Height block_height,
                                              const norla_chain::transaction::Hash& tx);
  static TransactionError from_subsidy(SubsidyError e);
  static TransactionError unsupported_by_network_upgrade(std::uint32_t version, NetworkUpgrade upgrade);
  static TransactionError from_script(ScriptVerifyError e);
  static TransactionError from_ed25519(Ed25519Error e);
  static TransactionError red_ternak(RedDsaError e);
  static TransactionError red_moravi(RedDsaError e);
  static TransactionError duplicate_transparent_spend(const norla_chain::transparent::OutPoint& o);
  // Kind is one of the four Duplicate*Nullifier variants.
  static TransactionError duplicate_nullifier(Kind k, const norla_chain::transaction::Bytes32& nf);
  static TransactionError validate_context(BoxError e);
  static TransactionError immature_coinbase_spend(const norla_chain::transparent::OutPoint& o, Height spend_height,
                                                  Height min_spend_height, Height created_height);
  static TransactionError unshielded_coinbase_spend(const norla_chain::transparent::OutPoint& o,
                                                    Height min_spend_height);
  static TransactionError from_drp317(Drp317Error e);
  static TransactionError too_many_shielded_actions(const char* pool, std::size_t count, std::size_t limit);
  static TransactionError non_standard_script_sig_size(std::size_t input_index, std::size_t size);
  static TransactionError non_standard_script_sig_not_push_only(std::size_t input_index);
  static TransactionError non_standard_sigops(std::uint32_t sigops);

  // The variant name.
  const char* name() const noexcept;
  // The display text.
  std::string message() const;
  // The derived debug form: Name, Name(payload) or Name { field: value, .. }.
  std::string debug() const;
  // 100 for rule breaks that count against the relaying peer, 0 otherwise.
  std::uint32_t misbehaviour_score() const noexcept;
  // The cause in the error chain: the wrapped error's message for Subsidy, Script, Ed25519 and Drp317.
  std::optional<std::string> source_message() const;
};

const char* transaction_error_name(TransactionError::Kind k) noexcept;

}  // namespace norla_consensus

namespace norla_consensus {
// The two RedDSA curves share one error enumeration; these tell them apart inside a BoxError.
struct RedTernakError {
  RedDsaError error = RedDsaError::InvalidSignature;
  std::string message() const { return reddsa_error_message(error); }
  std::string debug() const { return reddsa_error_debug(error); }
};
struct RedMoraviError {
  RedDsaError error = RedDsaError::InvalidSignature;
  std::string message() const { return reddsa_error_message(error); }
  std::string debug() const { return reddsa_error_debug(error); }
};
// A boxed error that is the state's contextual validation error (the state boxes its error in this mark).
struct ContextErrorMark {
  BoxError inner;
  std::string message() const { return inner.message(); }
  std::string debug() const { return inner.debug(); }
};
struct Ed25519BoxedError {
  Ed25519Error error = Ed25519Error::InvalidSignature;
  std::string message() const { return ed25519_error_message(error); }
  std::string debug() const { return ed25519_error_debug(error); }
};
}  // namespace norla_consensus
