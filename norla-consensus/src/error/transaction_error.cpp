/*
 * Defines the name, display text, debug text and misbehaviour score of transaction validation
 * errors. A constant table, indexed by the kind, supplies the name, a message template and the
 * score. Factories set the kind and the few fields it uses; message() then picks the matching
 * fields and passes them to fill(), which puts them into the template's "{}" places in order.
 * debug() ignores the templates and writes the name with labelled or bracketed fields. Changing a
 * kind therefore means keeping its row, its factory and its cases in both printers in step.
 */
#include "norla_consensus/error/transaction_error.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_consensus {

namespace {

using TxKind = TransactionError::Kind;

// The number and order of "{}" places in message must agree with the value list that
// TransactionError::message() passes for that kind, as nothing checks this at compile time. The
// scores used in the table are 0 and 100.
struct Row {
  const char* name;
  const char* message;  // "{}" places, filled by the variant's fills
  std::uint8_t score;
};

// One row per variant, in declaration order.
constexpr std::array<Row, TransactionError::kVariantCount> kRows{{
    {"BrelmLegacyShieldedPool", "Brelm accepts only transparent and Harvenel components", 0},
    {"BrelmUnsupportedAsset", "unsupported token carrier on bRelm PoW", 0},
    {"CoinbasePosition", "first transaction must be coinbase", 100},
    {"CoinbaseAfterFirst", "coinbase input found in non-coinbase transaction", 100},
    {"CoinbaseHasJoinSplit", "coinbase transaction MUST NOT have any JoinSplit descriptions", 100},
    {"CoinbaseHasSpend", "coinbase transaction MUST NOT have any Spend descriptions", 100},
    {"CoinbaseHasOutputPreLunderset", "coinbase transaction MUST NOT have any Output descriptions pre-Lunderset", 100},
    {"CoinbaseHasEnableSpendsTesmara", "coinbase transaction MUST NOT have the EnableSpendsTesmara flag set", 100},
    {"CoinbaseHasEnableSpendsHarvenel", "coinbase transaction MUST NOT have the EnableSpendsHarvenel flag set", 100},
    {"CoinbaseHasTesmaraActions",
     "coinbase transaction MUST have an empty Tesmara component (no Tesmara actions) from NU6.3 onward", 100},
    {"TesmaraHasEnableCrossAddress", "Tesmara transaction MUST NOT have the EnableCrossAddress flag set", 100},
    {"CoinbaseOutputsNotDecryptable",
     "coinbase transaction Velmont or Tesmara outputs MUST be decryptable with an all-zero outgoing viewing key", 100},
    {"CoinbaseInMempool", "coinbase inputs MUST NOT exist in mempool", 100},
    {"NonCoinbaseHasCoinbaseInput", "non-coinbase transactions MUST NOT have coinbase inputs", 100},
    {"NotCoinbase", "the tx is not coinbase, but it should be", 0},
    {"LockedUntilAfterBlockHeight", "transaction is locked until after block height {}", 100},
    {"LockedUntilAfterBlockTime", "transaction is locked until after block time {}", 100},
    {"CoinbaseExpiryBlockHeight",
     "coinbase expiry {} must be the same as the block {} after NU5 activation, failing transaction: {}", 100},
    {"CoinbaseConstruction", "could not construct coinbase tx: {}", 0},
    {"MaximumExpiryHeight",
     "expiry {} must be less than the maximum {} coinbase: {}, block: {}, failing transaction: {}", 0},
    {"ExpiredTransaction",
     "transaction must not be mined at a block {} greater than its expiry {}, failing transaction {}", 0},
    {"Subsidy", "coinbase transaction failed subsidy validation: {}", 100},
    {"WrongVersion", "transaction version number MUST be >= 4", 100},
    {"UnsupportedByNetworkUpgrade", "transaction version {} not supported by the network upgrade {}", 0},
    {"NoInputs", "must have at least one input: transparent, shielded spend, or joinsplit", 100},
    {"NoOutputs", "must have at least one output: transparent, shielded output, or joinsplit", 100},
    {"BadBalance", "if there are no Spends or Outputs, the value balance MUST be 0.", 100},
    {"Script", "could not verify a transparent script: {}", 100},
    {"SmallOrder", "spend description cv and rk MUST NOT be of small order", 100},
    {"Groth16", "spend proof MUST be valid given a primary input formed from the other fields except spendAuthSig: {}",
     100},
    {"MalformedGroth16", "Groth16 proof is malformed: {}", 100},
    {"Ed25519",
     "Mulvec joinSplitSig MUST represent a valid signature under joinSplitPubKey of dataToBeSigned: {}", 100},
    {"RedTernak",
     "Velmont bindingSig MUST represent a valid signature under the transaction binding validating key bvk of "
     "SigHash: {}",
     100},
    {"RedMoravi",
     "Tesmara bindingSig MUST represent a valid signature under the transaction binding validating key bvk of "
     "SigHash: {}",
     100},
    {"VelmontVerificationFailed", "Velmont proof or signature verification failed", 100},
    {"Vird2VerificationFailed", "Tesmara or Harvenel Vird2 proof verification failed", 100},
    {"InternalDowncastError", "could not convert an asynchronous verification error: {}", 0},
    {"BothVPubsNonZero", "either vpub_old or vpub_new must be zero", 100},
    {"DisabledAddToMulvecPool", "adding to the mulvec pool is disabled after Worsel", 100},
    {"NegativeTesmaraValueBalance", "the Tesmara value balance must be non-negative from NU6.3 onward", 100},
    {"IncorrectFee", "could not calculate the transaction fee", 100},
    {"DuplicateTransparentSpend", "transparent double-spend: {} is spent twice", 0},
    {"DuplicateMulvecNullifier", "mulvec double-spend: duplicate nullifier: {}", 0},
    {"DuplicateVelmontNullifier", "velmont double-spend: duplicate nullifier: {}", 0},
    {"DuplicateTesmaraNullifier", "tesmara double-spend: duplicate nullifier: {}", 0},
    {"DuplicateHarvenelNullifier", "harvenel double-spend: duplicate nullifier: {}", 0},
    {"NotEnoughTesmaraFlags", "must have at least one active tesmara flag", 100},
    {"NotEnoughHarvenelFlags", "must have at least one active harvenel flag", 100},
    {"TransparentInputNotFound", "could not find transparent input UTXO in the best chain or mempool", 0},
    {"ValidateContextError", "could not contextually validate transaction on best chain: {}", 0},
    {"ValidateMempoolLockTimeError", "could not validate mempool transaction lock time on best chain: {}", 0},
    {"ImmatureTransparentCoinbaseSpend",
     "immature transparent coinbase spend: attempt to spend {} at {}, but spends are invalid before {}, which is {} "
     "blocks after it was created at {}",
     100},
    {"UnshieldedTransparentCoinbaseSpend",
     "unshielded transparent coinbase spend: {} must be spent in a transaction which only has shielded outputs", 100},
    {"Drp317", "failed to verify DRP-317 transaction rules, transaction was not inserted to mempool: {}", 0},
    {"TooManyShieldedActions", "mempool transaction has {} {}, exceeding the next block's DRP 218 limit of {}", 0},
    {"NonStandardScriptSigSize",
     "mempool transaction input {} has a {} byte scriptSig, above the {} byte standardness limit", 0},
    {"NonStandardScriptSigNotPushOnly", "mempool transaction input {} has a non-push-only scriptSig", 0},
    {"NonStandardInputs", "mempool transaction has non-standard transparent inputs", 0},
    {"NonStandardSigops", "mempool transaction has {} signature operations, above the {} standardness limit", 0},
    {"WrongConsensusBranchId", "transaction uses an incorrect consensus branch id", 100},
    {"MissingConsensusBranchId", "wrong tx format: tx version is \xE2\x89\xA5 5, but `nConsensusBranchId` is missing",
     100},
    {"Io", "input/output error", 0},
    {"TryFromSlice", "failed to convert a slice", 0},
    {"Amount", "invalid amount", 0},
    {"Balance", "invalid balance", 0},
    {"TesmaraProofSize", "Tesmara proof has a non-canonical size", 100},
    {"HarvenelProofSize", "Harvenel proof has a non-canonical size", 100},
    {"Other", "unexpected error", 0},
}};

// Relies on the table following the enum's order. The array has kVariantCount slots: a surplus row
// does not compile, but a forgotten one leaves a last entry with null strings.
const Row& row(TxKind k) { return kRows[static_cast<std::size_t>(k)]; }

// Copies the template and replaces each "{}" with the next value, left to right. For "transaction
// is locked until after block height {}" and the value "500" the result ends in "height 500".
// Surplus values are dropped, and places left over once the values run out are copied as literal
// "{}". Inserted text is not scanned again, so an error string that itself contains "{}" comes
// through unchanged.
std::string fill(const char* tmpl, std::initializer_list<std::string> values) {
  std::string out;
  auto it = values.begin();
  for (const char* p = tmpl; *p != '\0'; ++p) {
    // On the last character p[1] reads the terminating null, so looking one ahead stays inside the
    // string.
    if (p[0] == '{' && p[1] == '}' && it != values.end()) {
      out += *it++;
      // Steps over the closing brace; the loop's own increment steps over the opening one.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Wraps the text in double quotes and puts a backslash before quotes and backslashes, so a"b
// becomes "a\"b". Other characters, line breaks included, pass through as they are.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Keeps an absent height distinguishable from a real one: the output is None or Some(...) around
// the height's debug text.
std::string opt_height_debug(const std::optional<Height>& h) { return h ? "Some(" + h->debug() + ")" : "None"; }

std::string nullifier_debug(const norla_chain::transaction::Bytes32& nf) {
  return "Nullifier(\"" + platform::hex_encode(nf) + "\")";
}

// Splits the time into a calendar day and the time within that day. Rounding down, not toward
// zero, matters before 1970: one second before the epoch gives day 1969-12-31 and 23:59:59, where
// truncation would give 1970-01-01 with a negative time of day. Fractions of a second are dropped.
std::string utc_text(norla_chain::DateTime t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{secs - day};
  char buf[64];
  // The fields are cast to the exact types the format expects, since snprintf cannot check its
  // arguments. An ordinary result such as "1970-01-01 00:00:00 UTC" takes 23 characters of the
  // 64-byte buffer.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return buf;
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

// This sentence form feeds message() and source_message(), while ed25519_error_debug() gives the
// bare enumerator name for debug(). Both return literals, and an empty string for a value outside
// the enumerators.
const char* ed25519_error_message(Ed25519Error e) noexcept {
  switch (e) {
    case Ed25519Error::MalformedSecretKey: return "Malformed secret key encoding.";
    case Ed25519Error::MalformedPublicKey: return "Malformed public key encoding.";
    case Ed25519Error::InvalidSignature: return "Invalid signature.";
    case Ed25519Error::InvalidSliceLength: return "Invalid length when parsing byte slice.";
  }
  return "";
}
const char* ed25519_error_debug(Ed25519Error e) noexcept {
  switch (e) {
    case Ed25519Error::MalformedSecretKey: return "MalformedSecretKey";
    case Ed25519Error::MalformedPublicKey: return "MalformedPublicKey";
    case Ed25519Error::InvalidSignature: return "InvalidSignature";
    case Ed25519Error::InvalidSliceLength: return "InvalidSliceLength";
  }
  return "";
}
// Shared by the RedTernak and RedMoravi kinds, whose templates say which signature failed; this
// text adds only the reason.
const char* reddsa_error_message(RedDsaError e) noexcept {
  switch (e) {
    case RedDsaError::MalformedSigningKey: return "Malformed signing key encoding.";
    case RedDsaError::MalformedVerificationKey: return "Malformed verification key encoding.";
    case RedDsaError::InvalidSignature: return "Invalid signature.";
  }
  return "";
}
const char* reddsa_error_debug(RedDsaError e) noexcept {
  switch (e) {
    case RedDsaError::MalformedSigningKey: return "MalformedSigningKey";
    case RedDsaError::MalformedVerificationKey: return "MalformedVerificationKey";
    case RedDsaError::InvalidSignature: return "InvalidSignature";
  }
  return "";
}

// Chooses the fields by kind, as the error carries members for several kinds at once. Free text
// from the opcode, interpreter and external errors goes through quoted(), so quotes inside it
// cannot be mistaken for the end of the field.
std::string script_error_debug(const dravo_script::ScriptError& e) {
  using SK = dravo_script::ScriptError::Kind;
  switch (e.kind) {
    // A script size that was not recorded prints as ScriptSize(None), so it is not confused with a
    // size of zero.
    case SK::ScriptSize: return "ScriptSize(" + (e.size ? "Some(" + std::to_string(*e.size) + ")" : std::string("None")) + ")";
    case SK::Opcode: return "Opcode(" + quoted(e.opcode_error.message()) + ")";
    case SK::SigPushOnly: return "SigPushOnly";
    case SK::Interpreter:
      return "Interpreter(Some(" + dravo_script::opcode_name(e.opcode) + "), " + quoted(e.interpreter.message()) + ")";
    case SK::ExternalError: return "ExternalError(" + quoted(e.external) + ")";
    case SK::UnclosedConditional: return "UnclosedConditional(" + std::to_string(e.open_conditionals) + ")";
    case SK::MissingRedeemScript: return "MissingRedeemScript";
    case SK::CleanStack: return "CleanStack";
  }
  return "";
}

// Wraps script_error_debug() for the Interpreter kind, adding the script component that failed. A
// missing inner error prints as None there, while a missing TxInvalid detail leaves the brackets
// empty.
std::string script_verify_error_debug(const ScriptVerifyError& e) {
  using VK = ScriptVerifyError::Kind;
  switch (e.kind) {
    case VK::ScriptInvalid: return "ScriptInvalid";
    case VK::TxIndex: return "TxIndex";
    case VK::TxCoinbase: return "TxCoinbase";
    case VK::Interpreter:
      return std::string("Interpreter { component: ") + dravo_script::component_name(e.component) +
             ", error: " + (e.error ? script_error_debug(*e.error) : std::string("None")) + " }";
    case VK::TxInvalid: return "TxInvalid(" + (e.tx_invalid ? std::string(e.tx_invalid->debug_name()) : "") + ")";
  }
  return "";
}

// Replaces the text of one kind with a sentence that names the height and leaves the others to the
// error's own message(). The checkpoint and transaction errors both call this instead of message()
// directly, so the wording stays the same in both.
std::string subsidy_error_message(const SubsidyError& e) {
  if (e.kind == SubsidyError::Kind::ParentChainValuePoolsRequired)
    return "the block subsidy at height " + Height(e.height).debug() +
           " depends on the chain value pools after its parent block";
  return e.message();
}

// Gives the name from the kind alone, for callers that have no error object;
// TransactionError::name() reads the same row.
const char* transaction_error_name(TransactionError::Kind k) noexcept { return row(k).name; }

// Accepts any kind without checking it, but the text shows up only for kinds whose printer cases
// read it. For Groth16 both printers include it; for Io, Amount or Other it appears in debug()
// only, and for a kind such as NoInputs in neither.
TransactionError TransactionError::with_text(Kind k, std::string t) {
  TransactionError e = of(k);
  e.text = std::move(t);
  return e;
}
TransactionError TransactionError::locked_until_height(Height h) {
  TransactionError e = of(TxKind::LockedUntilAfterBlockHeight);
  e.height = h;
  return e;
}
TransactionError TransactionError::locked_until_time(norla_chain::DateTime t) {
  TransactionError e = of(TxKind::LockedUntilAfterBlockTime);
  e.time = t;
  return e;
}
// The expiry stays optional here, unlike in the two expiry factories below, because a coinbase
// without an expiry height is itself reportable and prints as None. height holds the height of the
// block.
TransactionError TransactionError::coinbase_expiry_block_height(std::optional<Height> expiry_height,
                                                                Height block_height,
                                                                const norla_chain::transaction::Hash& tx) {
  TransactionError e = of(TxKind::CoinbaseExpiryBlockHeight);
  e.expiry = expiry_height;
  e.height = block_height;
  e.transaction_hash = tx;
  return e;
}
// Takes no limit argument: message() prints kMaxExpiryHeight as the maximum, so the caller must
// have checked against that same constant.
TransactionError TransactionError::maximum_expiry_height(Height expiry_height, bool is_coinbase, Height block_height,
                                                         const norla_chain::transaction::Hash& tx) {
  TransactionError e = of(TxKind::MaximumExpiryHeight);
  e.expiry = expiry_height;
  e.is_coinbase = is_coinbase;
  e.height = block_height;
  e.transaction_hash = tx;
  return e;
}
TransactionError TransactionError::expired_transaction(Height expiry_height, Height block_height,
                                                       const norla_chain::transaction::Hash& tx) {
  TransactionError e = of(TxKind::ExpiredTransaction);
  e.expiry = expiry_height;
  e.height = block_height;
  e.transaction_hash = tx;
  return e;
}
// The subsidy error is moved into a const shared object, so copying the transaction error copies a
// pointer and not the detail. from_script() and validate_context() hold their payloads the same
// way.
TransactionError TransactionError::from_subsidy(SubsidyError s) {
  TransactionError e = of(TxKind::Subsidy);
  e.subsidy = std::make_shared<const SubsidyError>(std::move(s));
  return e;
}
TransactionError TransactionError::unsupported_by_network_upgrade(std::uint32_t version, NetworkUpgrade upgrade) {
  TransactionError e = of(TxKind::UnsupportedByNetworkUpgrade);
  e.version = version;
  e.upgrade = upgrade;
  return e;
}
TransactionError TransactionError::from_script(ScriptVerifyError s) {
  TransactionError e = of(TxKind::Script);
  e.script = std::make_shared<const ScriptVerifyError>(std::move(s));
  return e;
}
// The reason is a plain enum stored by value, so the printers need no null check for it.
TransactionError TransactionError::from_ed25519(Ed25519Error s) {
  TransactionError e = of(TxKind::Ed25519);
  e.ed25519 = s;
  return e;
}
TransactionError TransactionError::red_ternak(RedDsaError s) {
  TransactionError e = of(TxKind::RedTernak);
  e.reddsa = s;
  return e;
}
// Writes the same reddsa field as red_ternak(). Only the kind records which of the two signatures
// failed, so calling the wrong factory yields a plausible but wrong message.
TransactionError TransactionError::red_moravi(RedDsaError s) {
  TransactionError e = of(TxKind::RedMoravi);
  e.reddsa = s;
  return e;
}
TransactionError TransactionError::duplicate_transparent_spend(const norla_chain::transparent::OutPoint& o) {
  TransactionError e = of(TxKind::DuplicateTransparentSpend);
  e.outpoint = o;
  return e;
}
TransactionError TransactionError::duplicate_nullifier(Kind k, const norla_chain::transaction::Bytes32& nf) {
  // Only these four kinds print the nullifier field. With another kind the value would be stored
  // but never shown, so the kind is checked before the error is built.
  BRELM_ASSERT(k == TxKind::DuplicateMulvecNullifier || k == TxKind::DuplicateVelmontNullifier ||
               k == TxKind::DuplicateTesmaraNullifier || k == TxKind::DuplicateHarvenelNullifier,
               "a duplicate-nullifier variant");
  TransactionError e = of(k);
  e.nullifier = nf;
  return e;
}
TransactionError TransactionError::validate_context(BoxError b) {
  TransactionError e = of(TxKind::ValidateContextError);
  e.context = std::make_shared<const BoxError>(std::move(b));
  return e;
}
// height holds the spending height. message() says min_spend_height lies kCoinbaseMaturity blocks
// after created_height but does not compute it, so the caller must pass heights for which that is
// true: for an output created at 500, min_spend_height has to be 500 + kCoinbaseMaturity.
TransactionError TransactionError::immature_coinbase_spend(const norla_chain::transparent::OutPoint& o,
                                                           Height spend_height, Height min_spend_height,
                                                           Height created_height) {
  TransactionError e = of(TxKind::ImmatureTransparentCoinbaseSpend);
  e.outpoint = o;
  e.height = spend_height;
  e.min_spend_height = min_spend_height;
  e.created_height = created_height;
  return e;
}
TransactionError TransactionError::unshielded_coinbase_spend(const norla_chain::transparent::OutPoint& o,
                                                             Height min_spend_height) {
  TransactionError e = of(TxKind::UnshieldedTransparentCoinbaseSpend);
  e.outpoint = o;
  // This height appears in debug() only; the display message for this kind names just the
  // outpoint.
  e.min_spend_height = min_spend_height;
  return e;
}
TransactionError TransactionError::from_drp317(Drp317Error d) {
  TransactionError e = of(TxKind::Drp317);
  e.drp317 = d;
  return e;
}
// The limit travels with the error, unlike the script size and signature operation limits, which
// message() takes from constants.
TransactionError TransactionError::too_many_shielded_actions(const char* pool, std::size_t count, std::size_t limit) {
  TransactionError e = of(TxKind::TooManyShieldedActions);
  e.pool = pool;
  e.count = count;
  e.limit = limit;
  return e;
}
TransactionError TransactionError::non_standard_script_sig_size(std::size_t input_index, std::size_t size) {
  TransactionError e = of(TxKind::NonStandardScriptSigSize);
  e.input_index = input_index;
  // The script size reuses the count field, which too_many_shielded_actions() fills with a number
  // of actions. debug() prints it under the label size. For input 2 with 2000 bytes the message
  // starts "mempool transaction input 2 has a 2000 byte scriptSig".
  e.count = size;
  return e;
}
TransactionError TransactionError::non_standard_script_sig_not_push_only(std::size_t input_index) {
  TransactionError e = of(TxKind::NonStandardScriptSigNotPushOnly);
  e.input_index = input_index;
  return e;
}
TransactionError TransactionError::non_standard_sigops(std::uint32_t sigops) {
  TransactionError e = of(TxKind::NonStandardSigops);
  e.sigops = sigops;
  return e;
}

const char* TransactionError::name() const noexcept { return row(kind).name; }

// Each case must list its values in the order of the "{}" places in that kind's row, since fill()
// matches purely by position. A template with places but no case here would fall to the default
// and show raw "{}" to the reader. Missing shared payloads become empty strings, so the fixed part
// of the sentence still appears.
std::string TransactionError::message() const {
  const char* t = row(kind).message;
  switch (kind) {
    // Prints the bare number, where the other cases use the height's debug form.
    case TxKind::LockedUntilAfterBlockHeight: return fill(t, {std::to_string(height.value)});
    case TxKind::LockedUntilAfterBlockTime: return fill(t, {utc_text(time)});
    case TxKind::CoinbaseExpiryBlockHeight:
      return fill(t, {opt_height_debug(expiry), height.debug(), transaction_hash.debug()});
    case TxKind::CoinbaseConstruction:
    case TxKind::Groth16:
    case TxKind::MalformedGroth16:
    case TxKind::InternalDowncastError:
    // These five kinds carry their whole detail as text supplied through with_text(), which goes
    // in as it is, without quotes.
    case TxKind::ValidateMempoolLockTimeError: return fill(t, {text});
    case TxKind::MaximumExpiryHeight:
      // The factory always sets expiry; the default height is used only if the error was built
      // another way. The second value is the constant limit and not a field of this error.
      return fill(t, {expiry.value_or(Height()).debug(), Height(kMaxExpiryHeight).debug(), bool_text(is_coinbase),
                      height.debug(), transaction_hash.debug()});
    case TxKind::ExpiredTransaction:
      // The block height comes before the expiry here, the reverse of MaximumExpiryHeight, because
      // this template names the block first.
      return fill(t, {height.debug(), expiry.value_or(Height()).debug(), transaction_hash.debug()});
    case TxKind::Subsidy: return fill(t, {subsidy ? subsidy_error_message(*subsidy) : std::string()});
    case TxKind::UnsupportedByNetworkUpgrade:
      return fill(t, {std::to_string(version), std::string(norla_chain::parameters::to_string(upgrade))});
    case TxKind::Script: return fill(t, {script ? script->message() : std::string()});
    case TxKind::Ed25519: return fill(t, {ed25519_error_message(ed25519)});
    case TxKind::RedTernak:
    case TxKind::RedMoravi: return fill(t, {reddsa_error_message(reddsa)});
    case TxKind::DuplicateTransparentSpend: return fill(t, {outpoint.debug()});
    case TxKind::DuplicateMulvecNullifier:
    case TxKind::DuplicateVelmontNullifier:
    case TxKind::DuplicateTesmaraNullifier:
    case TxKind::DuplicateHarvenelNullifier: return fill(t, {nullifier_debug(nullifier)});
    case TxKind::ValidateContextError: return fill(t, {context ? context->message() : std::string()});
    case TxKind::ImmatureTransparentCoinbaseSpend:
      return fill(t, {outpoint.debug(), height.debug(), min_spend_height.debug(), std::to_string(kCoinbaseMaturity),
                      created_height.debug()});
    case TxKind::UnshieldedTransparentCoinbaseSpend: return fill(t, {outpoint.debug()});
    case TxKind::Drp317: return fill(t, {drp317.message()});
    case TxKind::TooManyShieldedActions: return fill(t, {std::to_string(count), pool, std::to_string(limit)});
    case TxKind::NonStandardScriptSigSize:
      // count holds the script size for this kind, and the limit comes from a constant because the
      // factory does not set the limit field.
      return fill(t, {std::to_string(input_index), std::to_string(count), std::to_string(kMaxStandardScriptSigSize)});
    case TxKind::NonStandardScriptSigNotPushOnly: return fill(t, {std::to_string(input_index)});
    case TxKind::NonStandardSigops: return fill(t, {std::to_string(sigops), std::to_string(kMaxStandardMempoolSigops)});
    // Reached by kinds whose template has no places, so it is returned as it stands. Io,
    // TryFromSlice, Amount, Balance and Other also end here, which leaves their text out of the
    // message.
    default: return t;
  }
}

// Starts from the kind's name and adds only the fields that kind uses, bracketed for a single
// value or labelled in braces for several. It shows some details that message() leaves out, but
// omits limits that come from constants.
std::string TransactionError::debug() const {
  const std::string n = name();
  switch (kind) {
    case TxKind::LockedUntilAfterBlockHeight: return n + "(" + height.debug() + ")";
    case TxKind::LockedUntilAfterBlockTime: return n + "(" + norla_chain::datetime_debug(time) + ")";
    case TxKind::CoinbaseExpiryBlockHeight:
      return n + " { expiry_height: " + opt_height_debug(expiry) + ", block_height: " + height.debug() +
             ", transaction_hash: " + transaction_hash.debug() + " }";
    case TxKind::CoinbaseConstruction:
    case TxKind::Groth16:
    case TxKind::MalformedGroth16:
    case TxKind::InternalDowncastError:
    case TxKind::ValidateMempoolLockTimeError:
    case TxKind::Io:
    case TxKind::TryFromSlice:
    case TxKind::Amount:
    case TxKind::Balance:
    // The text is quoted and escaped here, so even an empty one is visible as ("") after the name.
    case TxKind::Other: return n + "(" + quoted(text) + ")";
    case TxKind::MaximumExpiryHeight:
      return n + " { expiry_height: " + expiry.value_or(Height()).debug() + ", is_coinbase: " + bool_text(is_coinbase) +
             ", block_height: " + height.debug() + ", transaction_hash: " + transaction_hash.debug() + " }";
    case TxKind::ExpiredTransaction:
      return n + " { expiry_height: " + expiry.value_or(Height()).debug() + ", block_height: " + height.debug() +
             ", transaction_hash: " + transaction_hash.debug() + " }";
    case TxKind::Subsidy: return n + "(" + (subsidy ? subsidy->debug_string() : std::string()) + ")";
    case TxKind::UnsupportedByNetworkUpgrade:
      return n + "(" + std::to_string(version) + ", " + std::string(norla_chain::parameters::to_string(upgrade)) + ")";
    case TxKind::Script: return n + "(" + (script ? script_verify_error_debug(*script) : std::string()) + ")";
    case TxKind::Ed25519: return n + "(" + ed25519_error_debug(ed25519) + ")";
    case TxKind::RedTernak:
    case TxKind::RedMoravi: return n + "(" + reddsa_error_debug(reddsa) + ")";
    case TxKind::DuplicateTransparentSpend: return n + "(" + outpoint.debug() + ")";
    case TxKind::DuplicateMulvecNullifier:
    case TxKind::DuplicateVelmontNullifier:
    case TxKind::DuplicateTesmaraNullifier:
    case TxKind::DuplicateHarvenelNullifier: return n + "(" + nullifier_debug(nullifier) + ")";
    case TxKind::ValidateContextError: return n + "(" + (context ? context->debug() : std::string()) + ")";
    case TxKind::ImmatureTransparentCoinbaseSpend:
      return n + " { outpoint: " + outpoint.debug() + ", spend_height: " + height.debug() +
             ", min_spend_height: " + min_spend_height.debug() + ", created_height: " + created_height.debug() + " }";
    case TxKind::UnshieldedTransparentCoinbaseSpend:
      return n + " { outpoint: " + outpoint.debug() + ", min_spend_height: " + min_spend_height.debug() + " }";
    case TxKind::Drp317: return n + "(" + drp317.debug() + ")";
    case TxKind::TooManyShieldedActions:
      return n + " { pool: " + quoted(pool) + ", count: " + std::to_string(count) + ", limit: " +
             std::to_string(limit) + " }";
    case TxKind::NonStandardScriptSigSize:
      // Labelled size although the member is count, matching the parameter of the factory that
      // filled it.
      return n + " { input_index: " + std::to_string(input_index) + ", size: " + std::to_string(count) + " }";
    case TxKind::NonStandardScriptSigNotPushOnly: return n + " { input_index: " + std::to_string(input_index) + " }";
    case TxKind::NonStandardSigops: return n + " { sigops: " + std::to_string(sigops) + " }";
    // Kinds without any detail to show, such as NoInputs or BadBalance, print as the bare name.
    default: return n;
  }
}

// The score depends on the kind alone, never on the fields: CoinbasePosition gives 100 and
// NotCoinbase gives 0 whatever else the error holds.
std::uint32_t TransactionError::misbehaviour_score() const noexcept { return row(kind).score; }

// Gives the underlying error's text without the surrounding sentence, for the four kinds listed
// here. Other kinds return nullopt, even those whose message() includes detail, such as RedTernak
// or ValidateContextError.
std::optional<std::string> TransactionError::source_message() const {
  switch (kind) {
    // An absent payload gives nullopt and not an empty string, so a caller can tell no source from
    // a source with no text.
    case TxKind::Subsidy: return subsidy ? std::optional(subsidy_error_message(*subsidy)) : std::nullopt;
    case TxKind::Script: return script ? std::optional(script->message()) : std::nullopt;
    case TxKind::Ed25519: return std::string(ed25519_error_message(ed25519));
    case TxKind::Drp317: return std::string(drp317.message());
    default: return std::nullopt;
  }
}


// Meant for branches that correct logic cannot enter; what should name the broken assumption,
// since it is the only detail added to the panic text.
void unreachable(const std::string& what) { platform::panic("internal error: entered unreachable code: " + what); }

}  // namespace norla_consensus
