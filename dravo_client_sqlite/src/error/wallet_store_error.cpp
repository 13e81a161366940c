/*
 * Builds the wallet store's error value and renders it in two forms. A factory records the kind
 * and fills just the fields that kind needs; text() and debug_string() later switch on the kind
 * and read the same fields back. The numeric slots a_ and b_ and the strings text_ and debug_ are
 * shared between kinds and change meaning with them, so a factory and its two rendering cases must
 * be changed together. The helpers at the top turn codes, heights and ids into the words both
 * renderings use.
 */
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "platform/hex.hpp"

#include <utility>

#include "platform/debug_text.hpp"
#include "platform/panic.hpp"
#include "platform/uuid.hpp"

namespace dravo_client_sqlite {

const char* shielded_pool_name(ShieldedPool pool) { return dravo_client_backend::shielded_protocol_name(pool); }

namespace {

// Panics on a code above 2 instead of returning a placeholder. reached_gap_limit() calls it for
// this check alone, so a bad scope stops at construction and not when the message is first
// rendered.
const char* key_scope_words(std::uint64_t code) {
  switch (code) {
    case 0: return "external transparent";
    case 1: return "transparent change";
    case 2: return "ephemeral transparent";
    default: break;
  }
  platform::panic("Unsupported transparent key scope.");
}

// Has no panic of its own: whatever is neither 0 nor 1 prints as EPHEMERAL. That is exact for
// errors made by reached_gap_limit(), which lets only 0, 1 and 2 through.
const char* key_scope_debug(std::uint64_t code) {
  switch (code) {
    case 0: return "EXTERNAL";
    case 1: return "INTERNAL";
    default: return "EPHEMERAL";
  }
}

std::string pool_type_text(std::uint64_t code) { return pool_type_name(code); }

// Wraps the shielded codes 2 to 4 in `Shielded(...)` and leaves the rest as pool_type_name() gives
// them: 0 becomes `Transparent` and 1 becomes `Unknown(1)`.
std::string pool_type_debug(std::uint64_t code) {
  if (code >= 2 && code <= 4) return "Shielded(" + pool_type_text(code) + ")";
  return pool_type_text(code);
}

// Two-way choice: a value other than Overflow reads as a subtraction error here and as `Underflow`
// in balance_debug(), so a third enumerator would need both changed.
const char* balance_text(ValueBalanceError e) {
  return e == ValueBalanceError::Overflow ? "Amount addition resulted in a value outside the valid range."
                                          : "Amount subtraction resulted in a value outside the valid range.";
}

const char* balance_debug(ValueBalanceError e) { return e == ValueBalanceError::Overflow ? "Overflow" : "Underflow"; }

const char* backend_name(BackendOperation op) { return op == BackendOperation::PutBlocks ? "PutBlocks" : "Rewind"; }

// The caller supplies the wording for a missing height, because the readable text and the debug
// form express absence differently.
std::string optional_height(const std::optional<std::uint32_t>& h, const char* none) {
  return h ? std::to_string(*h) : std::string(none);
}

std::string txid_list_debug(const std::vector<WalletStoreError::TxId>& txids) {
  std::string out = "[";
  for (std::size_t i = 0; i < txids.size(); ++i) {
    if (i) out += ", ";
    out += "TxId(" + txid_display(txids[i]) + ")";
  }
  return out + "]";
}

}  // namespace

// Shielded codes sit two above the ShieldedPool values, hence the subtraction: code 2 casts to
// value 0 and code 4 to value 2. The range test must come before the cast, since code 1 would wrap
// around when 2 is taken from it. Unknown codes are printed and not rejected, so an error about a
// bad pool code can still be rendered.
std::string pool_type_name(std::uint64_t code) {
  if (code == 0) return "Transparent";
  if (code >= 2 && code <= 4) return shielded_pool_name(static_cast<ShieldedPool>(code - 2));
  return "Unknown(" + std::to_string(code) + ")";
}

// Reads the index as a little-endian number and writes it in decimal. The loop starts at the last
// byte, the most significant one: with bytes 1, 2 and then zeros, v goes 0, 2, 2 * 256 + 1 = 513.
// The 128-bit accumulator holds at most 16 bytes; beyond that the shift would drop the high ones.
std::string diversifier_index_decimal(const WalletStoreError::DiversifierIndexBytes& index) {
  unsigned __int128 v = 0;
  for (std::size_t i = index.size(); i-- > 0;) v = (v << 8) | index[i];
  // Zero needs its own return, because the digit loop below would not run and would leave an empty
  // string.
  if (v == 0) return "0";
  std::string out;
  while (v) {
    // Digits come out lowest first, so each is put at the front: 513 grows as `3`, `13`, `513`.
    // The standard to_string has no overload for 128-bit integers.
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

std::string txid_display(const WalletStoreError::TxId& txid) {
  return platform::hex_encode_reversed(txid);
}

std::string uuid_hyphenated(const WalletStoreError::AccountUuid& uuid) { return platform::uuid_hyphenated(uuid); }

// ---- factories ----

WalletStoreError::WalletStoreError(sql::SqlError e) : kind_(Kind::DbError), db_(std::move(e)) {}

WalletStoreError WalletStoreError::corrupted_data(std::string text) {
  WalletStoreError e(Kind::CorruptedData);
  e.text_ = std::move(text);
  return e;
}

// Sets pool_, which both renderings dereference without a check for this kind and for the two
// commitment tree kinds that carry a pool. A factory for such a kind that left it unset would make
// rendering undefined behaviour.
WalletStoreError WalletStoreError::diverged_checkpoints(ShieldedPool pool, Height height) {
  WalletStoreError e(Kind::DivergedCheckpoints);
  e.pool_ = pool;
  e.a_ = height;
  return e;
}


// Stamps out the factories that carry an inner error as two strings. `text` feeds the readable
// message; `debug` is printed verbatim by debug_string(), so it must arrive already formatted, or
// empty to have the text quoted in its place. The macro is undefined after its last use to keep
// the name out of the rest of the code.
#define DCS_INNER_FACTORY(name, kind)                                               \
  WalletStoreError WalletStoreError::name(std::string text, std::string debug) {    \
    WalletStoreError e(Kind::kind);                                                 \
    e.text_ = std::move(text);                                                      \
    e.debug_ = std::move(debug);                                                    \
    return e;                                                                       \
  }

DCS_INNER_FACTORY(protobuf, Protobuf)
DCS_INNER_FACTORY(decoding, DecodingError)
DCS_INNER_FACTORY(transparent_derivation, TransparentDerivation)
DCS_INNER_FACTORY(transparent_address, TransparentAddress)
DCS_INNER_FACTORY(io, Io)
DCS_INNER_FACTORY(invalid_memo, InvalidMemo)
DCS_INNER_FACTORY(address_generation, AddressGeneration)
DCS_INNER_FACTORY(unified_encoding, UnifiedEncoding)
DCS_INNER_FACTORY(commitment_tree, CommitmentTree)
DCS_INNER_FACTORY(historical_frontier_invalid, HistoricalFrontierInvalid)
DCS_INNER_FACTORY(scheduling, Scheduling)
DCS_INNER_FACTORY(fee_rule, FeeRuleError)
#undef DCS_INNER_FACTORY

WalletStoreError WalletStoreError::invalid_note() { return WalletStoreError(Kind::InvalidNote); }
WalletStoreError WalletStoreError::table_not_empty() { return WalletStoreError(Kind::TableNotEmpty); }
WalletStoreError WalletStoreError::db(sql::SqlError e) { return WalletStoreError(std::move(e)); }

WalletStoreError WalletStoreError::block_conflict(Height height) {
  WalletStoreError e(Kind::BlockConflict);
  e.a_ = height;
  return e;
}

WalletStoreError WalletStoreError::non_sequential_blocks() { return WalletStoreError(Kind::NonSequentialBlocks); }

// An absent safe height is kept as absent and not replaced by a number: text() shows it as
// `<unavailable>` and debug_string() as `None`.
WalletStoreError WalletStoreError::requested_rewind_invalid(std::optional<Height> safe_rewind_height,
                                                            Height requested_height) {
  WalletStoreError e(Kind::RequestedRewindInvalid);
  e.safe_height_ = safe_rewind_height;
  e.a_ = requested_height;
  return e;
}

WalletStoreError WalletStoreError::account_unknown() { return WalletStoreError(Kind::AccountUnknown); }

WalletStoreError WalletStoreError::account_collision(const AccountUuid& uuid) {
  WalletStoreError e(Kind::AccountCollision);
  e.uuid_ = uuid;
  return e;
}

WalletStoreError WalletStoreError::unknown_drp32_derivation() { return WalletStoreError(Kind::UnknownDrp32Derivation); }

// The inner error is kept only in debug form, so the readable text names the account index and
// nothing about the cause.
WalletStoreError WalletStoreError::key_derivation(std::uint32_t account_index, std::string inner_debug) {
  WalletStoreError e(Kind::KeyDerivationError);
  e.a_ = account_index;
  e.debug_ = std::move(inner_debug);
  return e;
}

WalletStoreError WalletStoreError::bad_account_data(std::string text) {
  WalletStoreError e(Kind::BadAccountData);
  e.text_ = std::move(text);
  return e;
}

WalletStoreError WalletStoreError::drp32_account_index_out_of_range() {
  return WalletStoreError(Kind::Drp32AccountIndexOutOfRange);
}

// text_ holds the address here and not a message. text() leaves it out, and it appears only,
// quoted, in debug_string().
WalletStoreError WalletStoreError::address_not_recognized(std::string address) {
  WalletStoreError e(Kind::AddressNotRecognized);
  e.text_ = std::move(address);
  return e;
}

// Uses the most fields of any factory: the pool, both ends of the block range in a_ and b_, and
// the two strings of the inner error. The range is rendered as given, so 100 and 110 print as
// `100..110`.
WalletStoreError WalletStoreError::put_blocks_commitment_tree(ShieldedPool pool, Height start, Height end,
                                                              std::string text, std::string debug) {
  WalletStoreError e(Kind::PutBlocksCommitmentTree);
  e.pool_ = pool;
  e.a_ = start;
  e.b_ = end;
  e.text_ = std::move(text);
  e.debug_ = std::move(debug);
  return e;
}

WalletStoreError WalletStoreError::truncate_commitment_tree(ShieldedPool pool, Height height, std::string text,
                                                            std::string debug) {
  WalletStoreError e(Kind::TruncateCommitmentTree);
  e.pool_ = pool;
  e.a_ = height;
  e.text_ = std::move(text);
  e.debug_ = std::move(debug);
  return e;
}

// The position goes in a_ and the height in b_, whereas the kinds that carry only a height keep it
// in a_. Both renderings depend on this order.
WalletStoreError WalletStoreError::historical_witness_unavailable(std::uint64_t position, Height height) {
  WalletStoreError e(Kind::HistoricalWitnessUnavailable);
  e.a_ = position;
  e.b_ = height;
  return e;
}

WalletStoreError WalletStoreError::cache_miss(Height height) {
  WalletStoreError e(Kind::CacheMiss);
  e.a_ = height;
  return e;
}

WalletStoreError WalletStoreError::chain_height_unknown() { return WalletStoreError(Kind::ChainHeightUnknown); }

WalletStoreError WalletStoreError::unsupported_pool_type(std::uint32_t pool_code) {
  WalletStoreError e(Kind::UnsupportedPoolType);
  e.a_ = pool_code;
  return e;
}

WalletStoreError WalletStoreError::balance(ValueBalanceError b) {
  WalletStoreError e(Kind::BalanceError);
  e.balance_ = b;
  return e;
}

// The filter arrives as finished debug text, which is why debug_string() prints it without
// quoting, unlike the text_ of the kinds around it.
WalletStoreError WalletStoreError::note_filter_invalid(std::string filter_debug) {
  WalletStoreError e(Kind::NoteFilterInvalid);
  e.text_ = std::move(filter_debug);
  return e;
}

// The scope is checked before anything is stored, because text() later passes a_ to
// key_scope_words(), which panics on a code other than 0, 1 or 2.
WalletStoreError WalletStoreError::reached_gap_limit(std::uint32_t key_scope, std::uint32_t address_index) {
  (void)key_scope_words(key_scope);  // the store never holds another scope here
  WalletStoreError e(Kind::ReachedGapLimit);
  e.a_ = key_scope;
  e.b_ = address_index;
  return e;
}

// The index is used by both renderings, but the address reaches only debug_string(); the readable
// text says which index was reused and not for which address.
WalletStoreError WalletStoreError::diversifier_index_reuse(const DiversifierIndexBytes& index, std::string address) {
  WalletStoreError e(Kind::DiversifierIndexReuse);
  e.index_ = index;
  e.text_ = std::move(address);
  return e;
}

// An empty list would give a message that names no earlier transaction, so it counts as a
// programming error. The assertion has to stay ahead of the move, after which the content of
// `txids` can no longer be relied on.
WalletStoreError WalletStoreError::address_reuse(std::string address, std::vector<TxId> txids) {
  BRELM_ASSERT(!txids.empty(), "address reuse without a transaction");
  WalletStoreError e(Kind::AddressReuse);
  e.text_ = std::move(address);
  e.txids_ = std::move(txids);
  return e;
}

WalletStoreError WalletStoreError::ineligible_notes() { return WalletStoreError(Kind::IneligibleNotes); }

WalletStoreError WalletStoreError::notification_mismatch(Height expected, Height actual) {
  WalletStoreError e(Kind::NotificationMismatch);
  e.a_ = expected;
  e.b_ = actual;
  return e;
}

// Keeps the operation beside the inner text so that a backend error with no kind of its own still
// shows where it arose. The text is raw in the readable message and quoted in the debug form.
WalletStoreError WalletStoreError::backend(BackendOperation op, std::string inner_text) {
  WalletStoreError e(Kind::BackendError);
  e.backend_ = op;
  e.text_ = std::move(inner_text);
  return e;
}

// ---- texts ----

std::string WalletStoreError::quoted_inner() const {
  // Chooses the inner part of a debug rendering. A debug string from the source goes out unquoted,
  // as in `DecodingError(InvalidEncoding)`; without one, the message is quoted in its place. An
  // empty debug_ therefore means that no debug form was given, and cannot stand for one that is
  // truly empty.
  return debug_.empty() ? platform::debug_quoted(text_) : debug_;
}

// Builds the readable message on each call from the stored fields. There is no default case, so a
// compiler can point out a kind that lacks one; a value that matches nothing falls through to the
// empty string at the end.
std::string WalletStoreError::text() const {
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  switch (kind_) {
    case Kind::CorruptedData: return "Data DB is corrupted: " + text_;
    case Kind::DivergedCheckpoints:
      return std::string("Data DB is corrupted: the ") + shielded_pool_name(*pool_) +
             " note commitment tree retains checkpoints both above and below height " + n(a_) +
             ", but none at that height to truncate to";
    case Kind::Protobuf: return "Failed to parse protobuf-encoded record: " + text_;
    case Kind::InvalidNote: return "Invalid note";
    case Kind::TableNotEmpty: return "Table is not empty";
    // These kinds add no words of their own, so the inner message must make sense alone; several
    // others put a sentence in front of it.
    case Kind::DecodingError:
    case Kind::TransparentDerivation:
    case Kind::TransparentAddress:
    case Kind::Io:
    case Kind::InvalidMemo:
    case Kind::AddressGeneration:
    case Kind::UnifiedEncoding: return text_;
    // The database error is stored whole in db_, not copied into text_, so its message has to be
    // fetched from there.
    case Kind::DbError: return db_.text();
    case Kind::BlockConflict: return "A block hash conflict occurred at height " + n(a_) + "; rewind required.";
    case Kind::NonSequentialBlocks: return "`put_blocks` requires that the provided block range be sequential";
    case Kind::RequestedRewindInvalid:
      return "A rewind for your wallet may only target height " + optional_height(safe_height_, "<unavailable>") +
             " or greater; the requested height was " + n(a_) + ".";
    case Kind::AccountUnknown: return "The account with the given ID does not belong to this wallet.";
    case Kind::AccountCollision:
      return "An account corresponding to the data provided already exists in the wallet with UUID " +
             uuid_hyphenated(uuid_) + ".";
    case Kind::UnknownDrp32Derivation: return "DRP-32 derivation information is not known for this account.";
    case Kind::KeyDerivationError: return "Key derivation failed for DRP 32 account index " + n(a_);
    case Kind::BadAccountData: return "Failed to add account: " + text_;
    case Kind::Drp32AccountIndexOutOfRange: return "DRP 32 account identifiers must be less than 0x7FFFFFFF.";
    case Kind::AddressNotRecognized:
      return "The address associated with a received txo is not identifiable as belonging to the wallet.";
    // The commitment tree sentences put a full stop after the inner text, so an inner message that
    // ends with its own would show two.
    case Kind::CommitmentTree:
      return "An error occurred accessing or updating note commitment tree data: " + text_ + ".";
    case Kind::PutBlocksCommitmentTree:
      return std::string("An error occurred updating the ") + shielded_pool_name(*pool_) +
             " note commitment tree while adding blocks in the range " + n(a_) + ".." + n(b_) + ": " + text_ + ".";
    case Kind::TruncateCommitmentTree:
      return std::string("An error occurred updating the ") + shielded_pool_name(*pool_) +
             " note commitment tree while truncating the wallet to height " + n(a_) + ": " + text_ + ".";
    case Kind::HistoricalFrontierInvalid:
      return "The frontier supplied to historical witness generation is inconsistent with the wallet's shard data: " +
             text_;
    case Kind::HistoricalWitnessUnavailable:
      return "No witness is available for position " + n(a_) + " at height " + n(b_) +
             " (the wallet may need to sync through this height).";
    case Kind::CacheMiss: return "Requested height " + n(a_) + " does not exist in the block cache.";
    case Kind::ChainHeightUnknown: return "Chain height unknown; please call `update_chain_tip`";
    // Goes through the name lookup, so a code without a pool still gives a usable message: 1 ends
    // in `Unknown(1)`.
    case Kind::UnsupportedPoolType: return "Pool type is not currently supported: " + pool_type_text(a_);
    case Kind::BalanceError: return std::string("Balance error: ") + balance_text(balance_);
    case Kind::NoteFilterInvalid: return "Could not evaluate filter query: " + text_;
    // Here a_ is the key scope and b_ the address index. With scope 1 and index 7 the message
    // speaks of a `transparent change` address and of index 7.
    case Kind::ReachedGapLimit:
      return std::string("The proposal cannot be constructed until a transaction with outputs to a previously "
                         "reserved ") +
             key_scope_words(a_) + " address has been mined. The address at index " + n(b_) +
             " could not be safely reserved.";
    case Kind::DiversifierIndexReuse:
      return "An address has already been exposed for diversifier index " + diversifier_index_decimal(index_);
    case Kind::AddressReuse:
      return "The address " + text_ + " previously used in txid(s) " + txid_list_debug(txids_) + " would be reused.";
    case Kind::IneligibleNotes: return "Query found notes that are considered ineligible in its context";
    case Kind::Scheduling: return "The wallet was unable to schedule an event: " + text_;
    case Kind::NotificationMismatch:
      return "The client performed an address check over a block range that did not match the requested range; "
             "expected as_of_height: " +
             n(a_) + ", actual as_of_height: " + n(b_);
    case Kind::FeeRuleError: return "Fee rule error: " + text_;
    case Kind::BackendError:
      return std::string("The wallet backend returned an unrecognised ") + backend_name(backend_) + " error (" + text_ +
             "); the wallet store must be updated to handle this error.";
  }
  return {};
}

// Renders the kind name with its fields, in parentheses or as named fields in braces. Strings that
// are plain text are quoted through `q`; inner errors that may bring their own debug form go
// through quoted_inner(). Some fields absent from text(), such as the unrecognized address, are
// visible only here.
std::string WalletStoreError::debug_string() const {
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  const auto q = [](const std::string& s) { return platform::debug_quoted(s); };
  switch (kind_) {
    case Kind::CorruptedData: return "CorruptedData(" + q(text_) + ")";
    case Kind::DivergedCheckpoints:
      return std::string("DivergedCheckpoints { pool: ") + shielded_pool_name(*pool_) + ", height: " + n(a_) + " }";
    case Kind::Protobuf: return "Protobuf(" + quoted_inner() + ")";
    case Kind::InvalidNote: return "InvalidNote";
    case Kind::TableNotEmpty: return "TableNotEmpty";
    case Kind::DecodingError: return "DecodingError(" + quoted_inner() + ")";
    case Kind::TransparentDerivation: return "TransparentDerivation(" + quoted_inner() + ")";
    case Kind::TransparentAddress: return "TransparentAddress(" + quoted_inner() + ")";
    // Quotes the database message directly: quoted_inner() looks only at text_ and debug_, which
    // the constructor taking a SqlError does not fill.
    case Kind::DbError: return "DbError(" + q(db_.text()) + ")";
    case Kind::Io: return "Io(" + quoted_inner() + ")";
    case Kind::InvalidMemo: return "InvalidMemo(" + quoted_inner() + ")";
    case Kind::BlockConflict: return "BlockConflict(" + n(a_) + ")";
    case Kind::NonSequentialBlocks: return "NonSequentialBlocks";
    case Kind::RequestedRewindInvalid:
      return "RequestedRewindInvalid { safe_rewind_height: " +
             (safe_height_ ? "Some(" + n(*safe_height_) + ")" : std::string("None")) +
             ", requested_height: " + n(a_) + " }";
    case Kind::AddressGeneration: return "AddressGeneration(" + quoted_inner() + ")";
    case Kind::UnifiedEncoding: return "UnifiedEncoding(" + quoted_inner() + ")";
    case Kind::AccountUnknown: return "AccountUnknown";
    case Kind::AccountCollision: return "AccountCollision(AccountUuid(" + uuid_hyphenated(uuid_) + "))";
    case Kind::UnknownDrp32Derivation: return "UnknownDrp32Derivation";
    // The inner part is dropped together with its comma when empty: account index 7 gives
    // `KeyDerivationError(7)`, or `KeyDerivationError(7, ...)` with the inner debug text in place
    // of the dots.
    case Kind::KeyDerivationError:
      return "KeyDerivationError(" + n(a_) + (debug_.empty() ? std::string() : ", " + debug_) + ")";
    case Kind::BadAccountData: return "BadAccountData(" + q(text_) + ")";
    case Kind::Drp32AccountIndexOutOfRange: return "Drp32AccountIndexOutOfRange";
    case Kind::AddressNotRecognized: return "AddressNotRecognized(" + q(text_) + ")";
    case Kind::CommitmentTree: return "CommitmentTree(" + quoted_inner() + ")";
    case Kind::PutBlocksCommitmentTree:
      return std::string("PutBlocksCommitmentTree { pool: ") + shielded_pool_name(*pool_) + ", block_range: " + n(a_) +
             ".." + n(b_) + ", error: " + quoted_inner() + " }";
    case Kind::TruncateCommitmentTree:
      return std::string("TruncateCommitmentTree { pool: ") + shielded_pool_name(*pool_) + ", height: " + n(a_) +
             ", error: " + quoted_inner() + " }";
    case Kind::HistoricalFrontierInvalid: return "HistoricalFrontierInvalid(" + quoted_inner() + ")";
    case Kind::HistoricalWitnessUnavailable: return "HistoricalWitnessUnavailable(" + n(a_) + ", " + n(b_) + ")";
    case Kind::CacheMiss: return "CacheMiss(" + n(a_) + ")";
    case Kind::ChainHeightUnknown: return "ChainHeightUnknown";
    // Shielded codes gain their wrapper here, unlike in text(), so code 2 prints the pool name
    // inside `Shielded(...)`.
    case Kind::UnsupportedPoolType: return "UnsupportedPoolType(" + pool_type_debug(a_) + ")";
    case Kind::BalanceError: return std::string("BalanceError(") + balance_debug(balance_) + ")";
    case Kind::NoteFilterInvalid: return "NoteFilterInvalid(" + text_ + ")";
    case Kind::ReachedGapLimit:
      return std::string("ReachedGapLimit(") + key_scope_debug(a_) + ", " + n(b_) + ")";
    // The index appears as one decimal number, for example `DiversifierIndex(513)`, while address
    // generation errors list the bytes of theirs. Anything that compares the two forms has to
    // convert first.
    case Kind::DiversifierIndexReuse:
      return "DiversifierIndexReuse(DiversifierIndex(" + diversifier_index_decimal(index_) + "), " + q(text_) + ")";
    case Kind::AddressReuse: return "AddressReuse(" + q(text_) + ", " + txid_list_debug(txids_) + ")";
    case Kind::IneligibleNotes: return "IneligibleNotes";
    case Kind::Scheduling: return "Scheduling(" + quoted_inner() + ")";
    case Kind::NotificationMismatch:
      return "NotificationMismatch { expected: " + n(a_) + ", actual: " + n(b_) + " }";
    case Kind::FeeRuleError: return "FeeRuleError(" + quoted_inner() + ")";
    // Nests the operation around the quoted inner text, giving the shape
    // `BackendError(Rewind("..."))`. The two closing parentheses after the quoted text end the
    // operation and then the kind.
    case Kind::BackendError: return std::string("BackendError(") + backend_name(backend_) + "(" + q(text_) + "))";
  }
  return {};
}

}  // namespace dravo_client_sqlite
