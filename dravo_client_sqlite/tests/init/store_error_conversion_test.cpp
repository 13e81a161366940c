/*
 * Checks how wallet store errors become migration errors along three routes: a general conversion,
 * a stricter one for the seed check, and a narrow one for the UTXO account migration. Most tests
 * walk a table that pairs a store error with the kind and full text its conversion must give, and
 * pass both to one shared comparison. The same store error can end differently by route, so a row
 * in one table says nothing about another. The seed check route also has errors it answers with a
 * panic, and these are matched by message. The two constants at the top are immutable and shared
 * between tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/panic.hpp"
#include "wallet/init/store_error_conversion.hpp"

namespace dravo_client_sqlite::wallet::init {
namespace store_error_conversion_test {

using MK = MigrationError::Kind;
using E = WalletStoreError;

// Each layer of nesting shows up in the text: the query error sits inside a storage error, which
// prints as "Storage(Query(disk I/O error))" after the "Commitment tree error: " prefix.
const ShardTreeError kTreeError = ShardTreeError::storage(ShardStoreError::query("disk I/O error"));
// The value 2 has to come through the conversion, since the expected text ends in
// "KeyNotAvailable(2)".
const dravo_keys::AddressGenerationError kGenError{.kind = dravo_keys::AddressGenerationError::Kind::KeyNotAvailable,
                                                   .value = 2};

struct Expected {
  MK kind;
  std::string text;
};

// Compares the whole text and not a fragment, so a changed prefix fails as surely as a lost
// payload. Both checks are EXPECT, so a wrong kind still lets the text be reported.
void expect_migration_error(const MigrationError& m, const Expected& want) {
  EXPECT_EQ(m.kind(), want.kind);
  EXPECT_EQ(m.text(), want.text);
}

// Errors with a matching migration kind must move their payload into it. The remaining ones must
// become Other with the complete store error kept inside, so that a caller can still examine it.
TEST(StoreErrorConversion, GeneralConversionKeepsPayloadsOrBoxesTheStoreError) {
  const auto sq = sql::SqlError::sqlite(5, 5, "database is locked");
  struct Case {
    WalletStoreError e;
    Expected want;
  };
  // A database error gets no prefix: its expected text is exactly that of the SqlError. The other
  // matched kinds each add a prefix of their own, such as "Balance error: ".
  const Case cases[] = {
      {E::corrupted_data("bad row"), {MK::CorruptedData, "Wallet database is corrupted: bad row"}},
      {E::db(sq), {MK::DbError, sq.text()}},
      {address_generation_error(kGenError), {MK::AddressGeneration, "Address generation error: KeyNotAvailable(2)"}},
      {E::balance(ValueBalanceError::Overflow), {MK::BalanceError, "Balance error: Overflow"}},
      {commitment_tree_error(kTreeError),
       {MK::CommitmentTree, "Commitment tree error: Storage(Query(disk I/O error))"}},
      // Everything else keeps the whole store error and shows its text.
      {E::requested_rewind_invalid(std::nullopt, 4),
       {MK::Other,
        "Unexpected violation of database business rules: A rewind for your wallet may only target height "
        "<unavailable> or greater; the requested height was 4."}},
      {E::bad_account_data("no seed"), {MK::Other, "Unexpected violation of database business rules: Failed to add account: no seed"}},
      {E::account_unknown(),
       {MK::Other,
        "Unexpected violation of database business rules: The account with the given ID does not belong to this "
        "wallet."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e.debug_string());
    const MigrationError m = migration_error_from_store_error(c.e);
    expect_migration_error(m, c.want);
    // ASSERT stops the test on a null pointer before the next line dereferences it. Equality with
    // the input then proves that the error was kept whole and not merely rendered to text.
    if (c.want.kind == MK::Other) {
      ASSERT_NE(m.store_error(), nullptr);
      EXPECT_EQ(*m.store_error(), c.e);
    }
    // The one DbError row was built from sq, so the payload must compare equal to it, not just
    // print the same.
    if (c.want.kind == MK::DbError) {
      EXPECT_EQ(*m.db_error(), sq);
    }
  }
}

// Two more sources feed the same kinds: a bare shard tree error gives the same text as one wrapped
// in a store error, and an address parse error is first turned into a store error and then boxed.
TEST(StoreErrorConversion, ShardTreeAndKeyEncodingErrors) {
  expect_migration_error(migration_error_from_shard_tree_error(kTreeError),
                         {MK::CommitmentTree, "Commitment tree error: Storage(Query(disk I/O error))"});

  const auto parse = dravo_address::UnifiedParseError::of(dravo_address::UnifiedParseError::Kind::OnlyTransparent);
  const MigrationError m = migration_error_from_key_encoding_error(parse);
  ASSERT_EQ(m.kind(), MK::Other);
  ASSERT_NE(m.store_error(), nullptr);
  // The parse error has to sit in a UnifiedEncoding store error inside the Other kind. Checking
  // the kind alone would also pass for some different boxed error.
  EXPECT_EQ(m.store_error()->kind(), WalletStoreError::Kind::UnifiedEncoding);
  EXPECT_EQ(m.text(), "Unexpected violation of database business rules: " + parse.message());
}

// In this route errors that point at bad stored data collapse into CorruptedData. For example
// bad_account_data, which the general conversion boxes as Other with "Failed to add account: ",
// here becomes CorruptedData with the bare message.
TEST(StoreErrorConversion, SeedCheckConversionTable) {
  const auto sq = sql::SqlError::sqlite(11, 11, "database disk image is malformed");
  WalletStoreError::DiversifierIndexBytes index{};
  // The first byte is the least significant one: with 44 there and zeros elsewhere the index must
  // print as 44 in the diversifier reuse message.
  index[0] = 44;
  struct Case {
    WalletStoreError e;
    Expected want;
  };
  const Case cases[] = {
      {E::corrupted_data("x"), {MK::CorruptedData, "Wallet database is corrupted: x"}},
      {E::bad_account_data("Seed must be between 32 and 252 bytes in length."),
       {MK::CorruptedData, "Wallet database is corrupted: Seed must be between 32 and 252 bytes in length."}},
      {E::protobuf("truncated"), {MK::CorruptedData, "Wallet database is corrupted: Failed to parse protobuf-encoded record: truncated"}},
      {decoding_invalid_encoding(), {MK::CorruptedData, "Wallet database is corrupted: Invalid encoding"}},
      {E::transparent_derivation("invalid child number"),
       {MK::CorruptedData, "Wallet database is corrupted: invalid child number"}},
      {E::transparent_address("bad prefix"), {MK::CorruptedData, "Wallet database is corrupted: bad prefix"}},
      {E::io("failed to fill whole buffer"), {MK::CorruptedData, "Wallet database is corrupted: failed to fill whole buffer"}},
      {E::invalid_memo("too long"), {MK::CorruptedData, "Wallet database is corrupted: too long"}},
      {E::invalid_note(), {MK::CorruptedData, "Wallet database is corrupted: invalid note"}},
      {E::unsupported_pool_type(3),
       {MK::CorruptedData, "Wallet database is corrupted: Wallet DB contains unsupported pool type Tesmara"}},
      {E::diversifier_index_reuse(index, "u1..."),
       {MK::CorruptedData,
        "Wallet database is corrupted: invalid attempt to overwrite address at diversifier index 44"}},
      {E::db(sq), {MK::DbError, sq.text()}},
      {address_generation_error(kGenError), {MK::AddressGeneration, "Address generation error: KeyNotAvailable(2)"}},
      {commitment_tree_error(kTreeError), {MK::CommitmentTree, "Commitment tree error: Storage(Query(disk I/O error))"}},
      {E::balance(ValueBalanceError::Underflow), {MK::BalanceError, "Balance error: Underflow"}},
      {E::scheduling("clock"), {MK::Other, "Unexpected violation of database business rules: The wallet was unable to schedule an event: clock"}},
      {unified_encoding_error(dravo_address::UnifiedParseError::of(dravo_address::UnifiedParseError::Kind::NoDataItems)),
       {MK::Other, "Unexpected violation of database business rules: " +
                       dravo_address::UnifiedParseError::of(dravo_address::UnifiedParseError::Kind::NoDataItems).message()}},
  };
  for (const auto& c : cases) {
    // Adds the store error's debug text to a failure, as the line number alone is the same for
    // each row of the table.
    SCOPED_TRACE(c.e.debug_string());
    expect_migration_error(seed_check_error_to_migration_error(c.e), c.want);
  }
}

// The conversion treats these errors as impossible during a seed check and panics with a reason.
// Several errors share one reason, such as the three that stand for mutations, so the message
// identifies the group and not the single error.
TEST(StoreErrorConversion, SeedCheckPanicsOnErrorsOnlyWritersRaise) {
  struct Case {
    WalletStoreError e;
    const char* message;
  };
  const Case cases[] = {
      {E::table_not_empty(), "wallet already initialized"},
      {E::account_unknown(), "all accounts are known in migration context"},
      {E::unknown_drp32_derivation(), "we don't call methods that require operating on imported accounts"},
      {E::historical_frontier_invalid("x"), "we do not generate historical witnesses in migrations"},
      {E::historical_witness_unavailable(1, 2), "we do not generate historical witnesses in migrations"},
      {E::chain_height_unknown(), "we don't call methods that require a known chain height"},
      {E::note_filter_invalid("ExceedsMinValue(1)"), "we don't do note selection in migrations"},
      {E::reached_gap_limit(0, 1), "we don't do ephemeral address tracking"},
      {E::address_reuse("t1", {WalletStoreError::TxId{}}), "we don't create transactions in migrations"},
      {E::ineligible_notes(), "there are no ineligible notes in migrations"},
      {E::notification_mismatch(1, 2), "we don't service transaction data requests in migrations"},
      {E::fee_rule("x"), "we don't use fee rules in migrations"},
      {E::block_conflict(3), "we only call WalletRead methods; mutations can't occur"},
      {E::account_collision({}), "we only call WalletRead methods; mutations can't occur"},
      {E::backend(BackendOperation::PutBlocks, "x"), "we only call WalletRead methods; mutations can't occur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e.debug_string());
    // A panic is turned into its message by the second callback. If the conversion returns
    // normally, the first callback yields "no panic", which equals none of the expected messages,
    // so a missing panic fails the comparison.
    std::string got = platform::catch_panic(
        [&] {
          (void)seed_check_error_to_migration_error(c.e);
          return std::string("no panic");
        },
        [](const platform::Panic& p) { return p.message(); });
    EXPECT_EQ(got, c.message);
  }
}

// This route keeps corrupted data and database errors as they are. An invalid note shows the
// fallback: it becomes CorruptedData with "Unexpected error in migration: " before the store
// error's own text, where the seed check gives a plain "invalid note".
TEST(StoreErrorConversion, NarrowConversionOfTheUtxoAccountMigration) {
  const auto sq = sql::SqlError::sqlite(1, 1, "no such table: utxos");
  expect_migration_error(store_error_to_migration_error(E::corrupted_data("x")),
                         {MK::CorruptedData, "Wallet database is corrupted: x"});
  expect_migration_error(store_error_to_migration_error(E::db(sq)), {MK::DbError, sq.text()});
  expect_migration_error(store_error_to_migration_error(E::invalid_note()),
                         {MK::CorruptedData, "Wallet database is corrupted: Unexpected error in migration: Invalid note"});
}

}  // namespace store_error_conversion_test
}  // namespace dravo_client_sqlite::wallet::init
