#pragma once
// The one error type of the wallet's SQLite store. Its variants, their order and their display texts
// are fixed: users and logs see the texts.
//
// Inner errors of other libraries are kept as their display text and their debug form, so this header
// stays light; src/error/store_error_sources.hpp builds the variants from the library error types.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dravo_client_backend/shielded_protocol.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"

namespace dravo_client_sqlite {

// Shielded pools by index, as the store walks them.
using ShieldedPool = dravo_client_backend::ShieldedProtocol;
// "Velmont", "Tesmara", "Harvenel".
const char* shielded_pool_name(ShieldedPool pool);

// Amount arithmetic that left the valid range.
enum class ValueBalanceError : std::uint8_t { Overflow, Underflow };

// The two backend operations whose errors the store may be handed back without mapping them.
enum class BackendOperation : std::uint8_t { PutBlocks, Rewind };

class WalletStoreError {
 public:
  enum class Kind : std::uint8_t {
    CorruptedData,
    DivergedCheckpoints,
    Protobuf,
    InvalidNote,
    TableNotEmpty,
    DecodingError,
    TransparentDerivation,
    TransparentAddress,
    DbError,
    Io,
    InvalidMemo,
    BlockConflict,
    NonSequentialBlocks,
    RequestedRewindInvalid,
    AddressGeneration,
    UnifiedEncoding,
    AccountUnknown,
    AccountCollision,
    UnknownDrp32Derivation,
    KeyDerivationError,
    BadAccountData,
    Drp32AccountIndexOutOfRange,
    AddressNotRecognized,
    CommitmentTree,
    PutBlocksCommitmentTree,
    TruncateCommitmentTree,
    HistoricalFrontierInvalid,
    HistoricalWitnessUnavailable,
    CacheMiss,
    ChainHeightUnknown,
    UnsupportedPoolType,
    BalanceError,
    NoteFilterInvalid,
    ReachedGapLimit,
    DiversifierIndexReuse,
    AddressReuse,
    IneligibleNotes,
    Scheduling,
    NotificationMismatch,
    FeeRuleError,
    BackendError,
  };
  static constexpr int kKindCount = 41;

  using Height = std::uint32_t;
  using TxId = std::array<std::uint8_t, 32>;
  using AccountUuid = std::array<std::uint8_t, 16>;
  // An 11-byte little-endian diversifier index.
  using DiversifierIndexBytes = std::array<std::uint8_t, 11>;

  // Inner errors: `text` is the inner error's display text, `debug` its debug form (the text quoted
  // when empty).
  static WalletStoreError corrupted_data(std::string text);
  static WalletStoreError diverged_checkpoints(ShieldedPool pool, Height height);
  static WalletStoreError protobuf(std::string text, std::string debug = {});
  static WalletStoreError invalid_note();
  static WalletStoreError table_not_empty();
  static WalletStoreError decoding(std::string text, std::string debug = {});
  static WalletStoreError transparent_derivation(std::string text, std::string debug = {});
  static WalletStoreError transparent_address(std::string text, std::string debug = {});
  static WalletStoreError db(sql::SqlError e);
  static WalletStoreError io(std::string text, std::string debug = {});
  static WalletStoreError invalid_memo(std::string text, std::string debug = {});
  static WalletStoreError block_conflict(Height height);
  static WalletStoreError non_sequential_blocks();
  static WalletStoreError requested_rewind_invalid(std::optional<Height> safe_rewind_height, Height requested_height);
  static WalletStoreError address_generation(std::string text, std::string debug);
  static WalletStoreError unified_encoding(std::string text, std::string debug);
  static WalletStoreError account_unknown();
  static WalletStoreError account_collision(const AccountUuid& uuid);
  static WalletStoreError unknown_drp32_derivation();
  // The account index, with the key library's error in the debug form.
  static WalletStoreError key_derivation(std::uint32_t account_index, std::string inner_debug = {});
  static WalletStoreError bad_account_data(std::string text);
  static WalletStoreError drp32_account_index_out_of_range();
  // The address is kept for the caller but never shown in the display text.
  static WalletStoreError address_not_recognized(std::string address);
  static WalletStoreError commitment_tree(std::string text, std::string debug);
  static WalletStoreError put_blocks_commitment_tree(ShieldedPool pool, Height start, Height end, std::string text,
                                                     std::string debug);
  static WalletStoreError truncate_commitment_tree(ShieldedPool pool, Height height, std::string text,
                                                   std::string debug);
  static WalletStoreError historical_frontier_invalid(std::string text, std::string debug = {});
  static WalletStoreError historical_witness_unavailable(std::uint64_t position, Height height);
  static WalletStoreError cache_miss(Height height);
  static WalletStoreError chain_height_unknown();
  // The stored pool code: 0 transparent, 2 + the shielded pool's index.
  static WalletStoreError unsupported_pool_type(std::uint32_t pool_code);
  static WalletStoreError balance(ValueBalanceError e);
  // The note filter's debug form.
  static WalletStoreError note_filter_invalid(std::string filter_debug);
  // Key scope codes 0 external, 1 internal, 2 ephemeral; any other is a broken invariant (panics).
  static WalletStoreError reached_gap_limit(std::uint32_t key_scope, std::uint32_t address_index);
  static WalletStoreError diversifier_index_reuse(const DiversifierIndexBytes& index, std::string address);
  // The transaction ids must be non-empty (a broken invariant otherwise).
  static WalletStoreError address_reuse(std::string address, std::vector<TxId> txids);
  static WalletStoreError ineligible_notes();
  static WalletStoreError scheduling(std::string text, std::string debug = {});
  static WalletStoreError notification_mismatch(Height expected, Height actual);
  static WalletStoreError fee_rule(std::string text, std::string debug = {});
  static WalletStoreError backend(BackendOperation op, std::string inner_text);

  // SQLite failures convert implicitly, so an SqlResult's error returns straight out of a store call.
  WalletStoreError(sql::SqlError e);  // NOLINT(google-explicit-constructor)

  Kind kind() const { return kind_; }
  // The display text.
  std::string text() const;
  // The variant name with its fields.
  std::string debug_string() const;

  // Payload access, for conversions and tests.
  // The carried text: CorruptedData / BadAccountData text, an inner error's display text, the address.
  const std::string& detail() const { return text_; }
  // The inner error's debug form (empty for variants without an inner error).
  const std::string& inner_debug() const { return debug_; }
  const sql::SqlError* db_error() const { return kind_ == Kind::DbError ? &db_ : nullptr; }
  ValueBalanceError balance_error() const { return balance_; }
  std::optional<ShieldedPool> pool() const { return pool_; }
  // Heights, index, position, pool code: by variant, in the order of the table of variants.
  std::uint64_t value_a() const { return a_; }
  std::uint64_t value_b() const { return b_; }
  const DiversifierIndexBytes& diversifier_index() const { return index_; }
  const AccountUuid& account_uuid() const { return uuid_; }
  const std::vector<TxId>& txids() const { return txids_; }

  friend bool operator==(const WalletStoreError&, const WalletStoreError&) = default;

 private:
  explicit WalletStoreError(Kind k) : kind_(k) {}
  std::string quoted_inner() const;

  Kind kind_ = Kind::CorruptedData;
  std::string text_;
  std::string debug_;
  sql::SqlError db_;
  ValueBalanceError balance_ = ValueBalanceError::Overflow;
  BackendOperation backend_ = BackendOperation::PutBlocks;
  std::optional<ShieldedPool> pool_;
  std::uint64_t a_ = 0;
  std::uint64_t b_ = 0;
  std::optional<Height> safe_height_;
  DiversifierIndexBytes index_{};
  AccountUuid uuid_{};
  std::vector<TxId> txids_;
};

template <class T>
using StoreResult = platform::Result<T, WalletStoreError>;

// The display form of a stored pool code: "Transparent", "Velmont", "Tesmara", "Harvenel".
std::string pool_type_name(std::uint64_t pool_code);
// The decimal form of an 11-byte little-endian diversifier index.
std::string diversifier_index_decimal(const WalletStoreError::DiversifierIndexBytes& index);
// The display form of a transaction id: its bytes reversed, in lower-case hexadecimal.
std::string txid_display(const WalletStoreError::TxId& txid);
// The 8-4-4-4-12 lower-case form of a 16-byte UUID.
std::string uuid_hyphenated(const WalletStoreError::AccountUuid& uuid);

}  // namespace dravo_client_sqlite
