#pragma once
// The one error type of the wallet's SQLite store. Its variants, their order and their display texts
// are fixed: users and logs see the texts.
#include <cstdint>
#include <string>

namespace dravo_client_sqlite {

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

  Kind kind() const { return kind_; }
  // The display text.
  std::string text() const;
  // The variant name with its fields.
  std::string debug_string() const;

 private:
  Kind kind_ = Kind::CorruptedData;
};

}  // namespace dravo_client_sqlite
