/*
 * Checks that WalletStoreError describes itself correctly: for every kind, the discriminant, the
 * readable text and the debug form must match written expectations. Four builder functions each
 * return a table of sample errors with those expectations, and one test joins the tables, compares
 * each row and then uses the set of kinds it saw to prove that none was left out. The remaining
 * tests cover what the tables cannot: the implicit conversion from an SQL error, decimal printing
 * of diversifier indexes too wide for a 64-bit integer, and the panic on a key scope outside the
 * known ones.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dravo_client_sqlite/error/store_error_sources.hpp"
#include "dravo_client_sqlite/error/wallet_store_error.hpp"
#include "platform/panic.hpp"

namespace dravo_client_sqlite {
namespace wallet_store_error_test {

using K = WalletStoreError::Kind;
using E = WalletStoreError;

// Builds an id whose two end bytes are set and whose middle is zero, so that the printed byte
// order shows. The address reuse row passes 0x01 and 0xff and expects ff, sixty zeros, then 01:
// the id prints from its last byte to its first.
WalletStoreError::TxId txid_with(std::uint8_t first, std::uint8_t last) {
  // The empty braces zero the thirty bytes in between; without them the expected run of zeros
  // would not be reliable.
  WalletStoreError::TxId t{};
  t[0] = first;
  t[31] = last;
  return t;
}

// One row of the tables: a built error and what it must report. Rows are filled by position, so a
// change in the order of these members has to be repeated in every row. A kind may have several
// rows when its wording depends on its data.
struct VariantCase {
  WalletStoreError e;
  K kind;
  std::string text;
  // Kept apart from the text because the two can carry different data. AddressNotRecognized, for
  // instance, shows its address only here, and the text of DiversifierIndexReuse names the index
  // but not the address.
  std::string debug;
};

// The data the store reads, its database, and the blocks and rewinds it is asked for.
std::vector<VariantCase> stored_data_variant_cases() {
  // Held in a variable because the DbError row needs it twice, as the wrapped error and as the
  // source of the expected strings. The row therefore pins that the text passes through unchanged,
  // without repeating the SQL layer's wording.
  sql::SqlError sq = sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows);
  // RequestedRewindInvalid has two rows because its safe height is optional: 100 prints as the
  // number and as Some(100), while nullopt prints as <unavailable> and None. BlockConflict and the
  // rewind rows also fix where the heights land in the sentence, so swapped arguments would show
  // up.
  return {
      {E::corrupted_data("row 3 is bad"), K::CorruptedData, "Data DB is corrupted: row 3 is bad",
       "CorruptedData(\"row 3 is bad\")"},
      {E::diverged_checkpoints(ShieldedPool::Tesmara, 1200), K::DivergedCheckpoints,
       "Data DB is corrupted: the Tesmara note commitment tree retains checkpoints both above and below height 1200, "
       "but none at that height to truncate to",
       "DivergedCheckpoints { pool: Tesmara, height: 1200 }"},
      {E::protobuf("unexpected end of buffer"), K::Protobuf,
       "Failed to parse protobuf-encoded record: unexpected end of buffer", "Protobuf(\"unexpected end of buffer\")"},
      {E::invalid_note(), K::InvalidNote, "Invalid note", "InvalidNote"},
      {E::table_not_empty(), K::TableNotEmpty, "Table is not empty", "TableNotEmpty"},
      {decoding_invalid_encoding(), K::DecodingError, "Invalid encoding", "DecodingError(InvalidEncoding)"},
      {E::transparent_derivation("invalid child number"), K::TransparentDerivation, "invalid child number",
       "TransparentDerivation(\"invalid child number\")"},
      {E::transparent_address("bad checksum"), K::TransparentAddress, "bad checksum",
       "TransparentAddress(\"bad checksum\")"},
      {E::db(sq), K::DbError, sq.text(), "DbError(\"" + sq.text() + "\")"},
      {E::io("failed to fill whole buffer"), K::Io, "failed to fill whole buffer",
       "Io(\"failed to fill whole buffer\")"},
      {E::invalid_memo("Memo is too long"), K::InvalidMemo, "Memo is too long", "InvalidMemo(\"Memo is too long\")"},
      {E::block_conflict(77), K::BlockConflict, "A block hash conflict occurred at height 77; rewind required.",
       "BlockConflict(77)"},
      {E::non_sequential_blocks(), K::NonSequentialBlocks,
       "`put_blocks` requires that the provided block range be sequential", "NonSequentialBlocks"},
      {E::requested_rewind_invalid(100, 90), K::RequestedRewindInvalid,
       "A rewind for your wallet may only target height 100 or greater; the requested height was 90.",
       "RequestedRewindInvalid { safe_rewind_height: Some(100), requested_height: 90 }"},
      {E::requested_rewind_invalid(std::nullopt, 5), K::RequestedRewindInvalid,
       "A rewind for your wallet may only target height <unavailable> or greater; the requested height was 5.",
       "RequestedRewindInvalid { safe_rewind_height: None, requested_height: 5 }"},
  };
}

// Keys, accounts and the addresses derived for them.
std::vector<VariantCase> account_and_address_variant_cases() {
  // All sixteen bytes are spelled out so that the hyphenated form can be read off directly: bytes
  // print in storage order, with hyphens after the fourth, sixth, eighth and tenth, giving
  // 12345678-9abc-def0-0123-456789abcdef.
  const WalletStoreError::AccountUuid uuid = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                              0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  // The UnifiedEncoding row asks the parse error for its own message and debug form, so it checks
  // only the wrapping and stays valid if that wording changes. The other rows spell their strings
  // out in full.
  return {
      {address_generation_error({.kind = dravo_keys::AddressGenerationError::Kind::KeyNotAvailable, .value = 3}),
       K::AddressGeneration, "The Unified Viewing Key does not contain a key for typecode 3.",
       "AddressGeneration(KeyNotAvailable(3))"},
      {unified_encoding_error(dravo_address::UnifiedParseError::of(dravo_address::UnifiedParseError::Kind::OnlyTransparent)),
       K::UnifiedEncoding,
       dravo_address::UnifiedParseError::of(dravo_address::UnifiedParseError::Kind::OnlyTransparent).message(),
       "UnifiedEncoding(" +
           dravo_address::UnifiedParseError::of(dravo_address::UnifiedParseError::Kind::OnlyTransparent).debug() + ")"},
      {E::account_unknown(), K::AccountUnknown, "The account with the given ID does not belong to this wallet.",
       "AccountUnknown"},
      {E::account_collision(uuid), K::AccountCollision,
       "An account corresponding to the data provided already exists in the wallet with UUID "
       "12345678-9abc-def0-0123-456789abcdef.",
       "AccountCollision(AccountUuid(12345678-9abc-def0-0123-456789abcdef))"},
      {E::unknown_drp32_derivation(), K::UnknownDrp32Derivation,
       "DRP-32 derivation information is not known for this account.", "UnknownDrp32Derivation"},
      {E::key_derivation(4), K::KeyDerivationError, "Key derivation failed for DRP 32 account index 4",
       "KeyDerivationError(4)"},
      {E::bad_account_data("Seed must be between 32 and 252 bytes in length."), K::BadAccountData,
       "Failed to add account: Seed must be between 32 and 252 bytes in length.",
       "BadAccountData(\"Seed must be between 32 and 252 bytes in length.\")"},
      {E::drp32_account_index_out_of_range(), K::Drp32AccountIndexOutOfRange,
       "DRP 32 account identifiers must be less than 0x7FFFFFFF.", "Drp32AccountIndexOutOfRange"},
      {E::address_not_recognized("tmSecretAddr"), K::AddressNotRecognized,
       "The address associated with a received txo is not identifiable as belonging to the wallet.",
       "AddressNotRecognized(\"tmSecretAddr\")"},
  };
}

// Note commitment trees, witnesses and the block cache.
std::vector<VariantCase> commitment_tree_variant_cases() {
  // Tree errors nest three deep, and the text joins each layer's sentence with a colon while the
  // debug form nests parentheses. Storing "locked" as a query error gives Storage(Query(locked)),
  // unquoted, inside the outer variant. The put and truncate rows add the pool and the block range
  // or height, which the plain CommitmentTree row lacks.
  return {
      {commitment_tree_error(ShardTreeError::storage(ShardStoreError::query("disk I/O error"))),
       K::CommitmentTree,
       "An error occurred accessing or updating note commitment tree data: An error occurred persisting or "
       "retrieving tree data: Commitment tree query or update error: disk I/O error.",
       "CommitmentTree(Storage(Query(disk I/O error)))"},
      {put_blocks_commitment_tree_error(ShieldedPool::Velmont, 10, 20,
                                        ShardTreeError::storage(ShardStoreError::query("locked"))),
       K::PutBlocksCommitmentTree,
       "An error occurred updating the Velmont note commitment tree while adding blocks in the range 10..20: An "
       "error occurred persisting or retrieving tree data: Commitment tree query or update error: locked.",
       "PutBlocksCommitmentTree { pool: Velmont, block_range: 10..20, error: Storage(Query(locked)) }"},
      {truncate_commitment_tree_error(ShieldedPool::Harvenel, 33,
                                      ShardTreeError::storage(ShardStoreError::query("locked"))),
       K::TruncateCommitmentTree,
       "An error occurred updating the Harvenel note commitment tree while truncating the wallet to height 33: An "
       "error occurred persisting or retrieving tree data: Commitment tree query or update error: locked.",
       "TruncateCommitmentTree { pool: Harvenel, height: 33, error: Storage(Query(locked)) }"},
      {E::historical_frontier_invalid("position mismatch"), K::HistoricalFrontierInvalid,
       "The frontier supplied to historical witness generation is inconsistent with the wallet's shard data: "
       "position mismatch",
       "HistoricalFrontierInvalid(\"position mismatch\")"},
      {E::historical_witness_unavailable(65536, 400), K::HistoricalWitnessUnavailable,
       "No witness is available for position 65536 at height 400 (the wallet may need to sync through this height).",
       "HistoricalWitnessUnavailable(65536, 400)"},
      {E::cache_miss(12), K::CacheMiss, "Requested height 12 does not exist in the block cache.", "CacheMiss(12)"},
      {E::chain_height_unknown(), K::ChainHeightUnknown, "Chain height unknown; please call `update_chain_tip`",
       "ChainHeightUnknown"},
  };
}

// Building and scheduling what the wallet spends, and the backend's own errors.
std::vector<VariantCase> spending_variant_cases() {
  // Zeroed first, so the two bytes set below are the only ones that count towards the value.
  WalletStoreError::DiversifierIndexBytes big_index{};
  big_index[0] = 0x01;
  // The lowest byte comes first, so this one weighs 256 and the index is 1 + 1 * 256 = 257. Using
  // two bytes tells this order apart from the reverse, which a zero index could not do.
  big_index[1] = 0x01;  // 257
  // Kinds whose wording branches on a code get several rows. Pool code 0 prints as a bare
  // Transparent, but 4 prints as Shielded(Harvenel) in the debug form and plain Harvenel in the
  // text. Key scopes 0, 1 and 2 select the external, change and ephemeral wording; 3 is covered by
  // the panic test at the end. The note filter string appears in the debug form without quotes,
  // unlike the scheduling and fee messages.
  return {
      {E::unsupported_pool_type(0), K::UnsupportedPoolType, "Pool type is not currently supported: Transparent",
       "UnsupportedPoolType(Transparent)"},
      {E::unsupported_pool_type(4), K::UnsupportedPoolType, "Pool type is not currently supported: Harvenel",
       "UnsupportedPoolType(Shielded(Harvenel))"},
      {E::balance(ValueBalanceError::Underflow), K::BalanceError,
       "Balance error: Amount subtraction resulted in a value outside the valid range.", "BalanceError(Underflow)"},
      {E::note_filter_invalid("Combine(ExceedsMinValue(5), ExceedsBalancePercentage(10))"), K::NoteFilterInvalid,
       "Could not evaluate filter query: Combine(ExceedsMinValue(5), ExceedsBalancePercentage(10))",
       "NoteFilterInvalid(Combine(ExceedsMinValue(5), ExceedsBalancePercentage(10)))"},
      {E::reached_gap_limit(1, 20), K::ReachedGapLimit,
       "The proposal cannot be constructed until a transaction with outputs to a previously reserved transparent "
       "change address has been mined. The address at index 20 could not be safely reserved.",
       "ReachedGapLimit(INTERNAL, 20)"},
      {E::reached_gap_limit(0, 3), K::ReachedGapLimit,
       "The proposal cannot be constructed until a transaction with outputs to a previously reserved external "
       "transparent address has been mined. The address at index 3 could not be safely reserved.",
       "ReachedGapLimit(EXTERNAL, 3)"},
      {E::reached_gap_limit(2, 0), K::ReachedGapLimit,
       "The proposal cannot be constructed until a transaction with outputs to a previously reserved ephemeral "
       "transparent address has been mined. The address at index 0 could not be safely reserved.",
       "ReachedGapLimit(EPHEMERAL, 0)"},
      {E::diversifier_index_reuse(big_index, "u1addr"), K::DiversifierIndexReuse,
       "An address has already been exposed for diversifier index 257",
       "DiversifierIndexReuse(DiversifierIndex(257), \"u1addr\")"},
      {E::address_reuse("tmAddr", {txid_with(0x01, 0xff), txid_with(0, 0)}), K::AddressReuse,
       "The address tmAddr previously used in txid(s) [TxId(ff" + std::string(60, '0') + "01), TxId(" +
           std::string(64, '0') + ")] would be reused.",
       "AddressReuse(\"tmAddr\", [TxId(ff" + std::string(60, '0') + "01), TxId(" + std::string(64, '0') + ")])"},
      {E::ineligible_notes(), K::IneligibleNotes, "Query found notes that are considered ineligible in its context",
       "IneligibleNotes"},
      {E::scheduling("time out of range"), K::Scheduling, "The wallet was unable to schedule an event: time out of range",
       "Scheduling(\"time out of range\")"},
      {E::notification_mismatch(50, 49), K::NotificationMismatch,
       "The client performed an address check over a block range that did not match the requested range; expected "
       "as_of_height: 50, actual as_of_height: 49",
       "NotificationMismatch { expected: 50, actual: 49 }"},
      {E::fee_rule("fee too low"), K::FeeRuleError, "Fee rule error: fee too low", "FeeRuleError(\"fee too low\")"},
      {E::backend(BackendOperation::Rewind, "chain moved"), K::BackendError,
       "The wallet backend returned an unrecognised Rewind error (chain moved); the wallet store must be updated to "
       "handle this error.",
       "BackendError(Rewind(\"chain moved\"))"},
  };
}

// The tables hold 45 rows for 41 distinct kinds, the extra rows being second or third wordings of
// the same kind. A new variant needs a row in one of the tables, or the count check after the loop
// fails.
TEST(WalletStoreError, EveryVariantHasItsTextAndDebugForm) {
  std::vector<VariantCase> cases;
  for (const auto& part : {stored_data_variant_cases(), account_and_address_variant_cases(),
                           commitment_tree_variant_cases(), spending_variant_cases()})
    cases.insert(cases.end(), part.begin(), part.end());
  // A set, so that the kinds with several rows count once in the comparison with kKindCount.
  std::set<K> seen;
  for (const auto& c : cases) {
    // The checks below do not stop the loop, so one run can report several bad rows; the trace
    // names the row each failure belongs to.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.e.kind(), c.kind);
    EXPECT_EQ(c.e.text(), c.text);
    EXPECT_EQ(c.e.debug_string(), c.debug);
    // Records the kind the error reports, not the one the row expects, so a factory that builds
    // the wrong kind cannot hide a gap in the coverage.
    seen.insert(c.e.kind());
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(WalletStoreError::kKindCount)) << "a variant has no case";
  // The discriminants keep the table's order.
  EXPECT_EQ(static_cast<int>(K::CorruptedData), 0);
  // Pins positions in the middle and at the end as well as the start. Inserting or moving a kind
  // before one of these shifts its number and fails here, even when every string still matches.
  EXPECT_EQ(static_cast<int>(K::DbError), 8);
  EXPECT_EQ(static_cast<int>(K::AddressNotRecognized), 22);
  EXPECT_EQ(static_cast<int>(K::BackendError), 40);
}

TEST(WalletStoreError, SqlErrorsConvertIntoDbError) {
  auto sq = sql::SqlError::sqlite(19, 2067, "UNIQUE constraint failed: accounts.uuid");
  // Copy initialization compiles only while the conversion is not explicit, so this line guards
  // the implicit form itself.
  WalletStoreError e = sq;  // implicit, as a store call returns it
  ASSERT_EQ(e.kind(), K::DbError);
  // An assertion that ends the test, because the next check dereferences the pointer and would
  // crash on null.
  ASSERT_NE(e.db_error(), nullptr);
  EXPECT_EQ(*e.db_error(), sq);
  EXPECT_EQ(e.text(), sq.text());
  // An error of another kind gives null instead of an SQL error, so callers have to test the
  // pointer before using it.
  EXPECT_EQ(WalletStoreError::corrupted_data("x").db_error(), nullptr);
}

// The index is eleven bytes, or 88 bits, so its decimal form cannot be produced through a single
// 64-bit integer. The cases run from zero through one low byte to the top byte alone and the
// maximum.
TEST(WalletStoreError, DecimalDiversifierIndexesCoverTheWholeWidth) {
  struct Case {
    WalletStoreError::DiversifierIndexBytes index;
    const char* decimal;
  };
  WalletStoreError::DiversifierIndexBytes max{};
  max.fill(0xff);
  WalletStoreError::DiversifierIndexBytes high{};
  // Byte 10 is the highest, with weight 2^(8 * 10) = 2^80; a conversion that dropped the upper
  // bytes would print 0 here.
  high[10] = 0x01;
  const Case cases[] = {
      {{}, "0"},
      {{7}, "7"},
      {high, "1208925819614629174706176"},   // 2^80
      {max, "309485009821345068724781055"},  // 2^88 - 1
  };
  for (const auto& c : cases) EXPECT_EQ(diversifier_index_decimal(c.index), c.decimal);
}

TEST(WalletStoreError, OutOfRangeKeyScopeIsABrokenInvariant) {
  // The body and the handler both return a bool, and the one that finishes last supplies the
  // result. This lets the test inspect the panic's message as well as the fact that it happened.
  bool panicked = platform::catch_panic(
      [] {
        (void)WalletStoreError::reached_gap_limit(3, 0);
        // Reached only if scope 3 is accepted, which makes the final expectation fail.
        return false;
      },
      [](const platform::Panic& p) {
        EXPECT_EQ(p.message(), "Unsupported transparent key scope.");
        return true;
      });
  // Without this check a call that did not panic would pass unnoticed, since the message
  // comparison sits in the handler and would not run.
  EXPECT_TRUE(panicked);
}

}  // namespace wallet_store_error_test
}  // namespace dravo_client_sqlite
