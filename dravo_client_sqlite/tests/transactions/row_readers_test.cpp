/*
 * Exercises the helpers that run a prepared statement and turn its row into a typed value, along
 * with a few pure conversions to SQL text, migration states and hex. The row tests mostly select
 * bound parameters or literals directly, so column values can be chosen freely without a wallet
 * schema. A reader takes the statement, binds the parameters it is given, reads the row and leaves
 * the statement ready for another run. Absent values come back as empty optionals, while wrong
 * types, out-of-range integers and bad parameters come back as distinct error kinds.
 */
#include <gtest/gtest.h>

#include "../wallet/account_fixture.hpp"
#include "platform/hex.hpp"
#include "wallet/pool_migration/tx_state.hpp"
#include "wallet/row_readers.hpp"

namespace dravo_client_sqlite::wallet {
namespace row_readers_test {

using SK = sql::SqlError::Kind;

// Holds a fresh in-memory database per test. Statements made by prep belong to conn_, so they must
// not outlive the fixture; as locals of the test body they are gone before it is destroyed.
class RowReaders : public ::testing::Test {
 protected:
  RowReaders() : conn_(sql::Connection::open_in_memory().value()) {}
  sql::Statement prep(std::string_view text) {
    auto st = conn_.prepare(text);
    EXPECT_TRUE(st.ok()) << st.error().text();
    return std::move(st).value();
  }
  sql::Connection conn_;
};

TEST_F(RowReaders, BlockBoundsNeedBothValues) {
  ASSERT_TRUE(conn_.execute_batch("CREATE TABLE blocks (height INTEGER)").ok());
  // MIN and MAX without GROUP BY yield one row of NULLs on an empty table, so the reader has to
  // treat NULL as absence and cannot rely on a missing row.
  auto st = prep("SELECT MIN(height), MAX(height) FROM blocks");
  EXPECT_EQ(read_block_height_bounds_row(st).value(), std::nullopt);
  auto one = prep("SELECT 5, NULL");
  EXPECT_EQ(read_block_height_bounds_row(one).value(), std::nullopt);
  auto both = prep("SELECT 5, 9");
  EXPECT_EQ(read_block_height_bounds_row(both).value(), std::pair(5u, 9u));
  // A reader without parameters refuses a statement that declares some.
  auto with_param = prep("SELECT :a, :b");
  EXPECT_EQ(read_block_height_bounds_row(with_param).error().kind, SK::InvalidParameterCount);
  // Heights are unsigned, so -1 must be refused and not wrapped to 4294967295.
  auto neg = prep("SELECT -1, 9");
  EXPECT_EQ(read_block_height_bounds_row(neg).error().kind, SK::IntegralValueOutOfRange);
}

TEST_F(RowReaders, MinBirthdayWithoutAccountsIsAbsent) {
  ASSERT_TRUE(conn_.execute_batch("CREATE TABLE accounts (birthday_height INTEGER)").ok());
  // An empty table gives NULL here. The same statement is run again after the insert, which works
  // only if the first read did not leave it in the middle of a row.
  auto st = prep("SELECT MIN(birthday_height) AS wallet_birthday FROM accounts");
  EXPECT_EQ(read_min_birthday_row(st).value(), std::nullopt);
  ASSERT_TRUE(conn_.execute_batch("INSERT INTO accounts VALUES (40), (30)").ok());
  EXPECT_EQ(read_min_birthday_row(st).value(), 30u);  // the statement is reset and reusable
}

// The pair returned says whether the range starts at or below the birthday, and gives the last
// height inside the range. Both come from one row holding the range start and its exclusive end.
TEST_F(RowReaders, FirstRangeOfPriority) {
  auto st = prep("SELECT :s, :e");
  struct Case {
    std::int64_t start, end;
    std::uint32_t birthday;
    bool at_or_below;
    std::uint32_t last;
  };
  // Start 100 against birthday 100 counts as at or below, while birthday 99 does not. The last
  // height is end minus one, so 200 gives 199; an end of 0 stays 0 and does not underflow.
  const Case cases[] = {{100, 200, 100, true, 199}, {100, 200, 99, false, 199}, {0, 0, 5, true, 0}};
  for (const auto& c : cases) {
    const sql::NamedParam p[] = {{":s", c.start}, {":e", c.end}};
    EXPECT_EQ(read_first_range_of_priority_row(st, p, c.birthday).value(), std::pair(c.at_or_below, c.last));
  }
  // The end is read even after a good start, and its failure returned.
  const sql::NamedParam bad[] = {{":s", std::int64_t{1}}, {":e", sql::Null{}}};
  EXPECT_EQ(read_first_range_of_priority_row(st, bad, 0).error().kind, SK::InvalidColumnType);
  // A name the statement does not declare is an error in itself, so a misspelt parameter cannot be
  // silently left as NULL.
  const sql::NamedParam unknown[] = {{":nope", std::int64_t{1}}};
  EXPECT_EQ(read_first_range_of_priority_row(st, unknown, 0).error().kind, SK::InvalidParameterName);
}

TEST_F(RowReaders, ExposedAddressReadsBothColumns) {
  auto st = prep("SELECT :a AS address, :h AS exposed_at_height");
  struct Case {
    sql::Value address, height;
    // Two levels of optional: the outer one is empty when the read must fail, the inner one is
    // empty when the read succeeds but a NULL height means the address has not been exposed.
    // Height 0 is a real height and still yields the address.
    std::optional<std::optional<std::string>> want;  // nothing: an error
  };
  const Case cases[] = {
      {std::string("t1x"), std::int64_t{0}, std::optional<std::string>("t1x")},
      {std::string("t1x"), sql::Null{}, std::optional<std::string>()},
      {std::int64_t{4}, sql::Null{}, std::nullopt},         // a bad address fails even when NULL height decides
      {std::string("t1x"), std::int64_t{-2}, std::nullopt}, // out of range height
  };
  for (const auto& c : cases) {
    const sql::NamedParam p[] = {{":a", c.address}, {":h", c.height}};
    auto r = read_exposed_address_row(st, p);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, *c.want);
    } else {
      EXPECT_FALSE(r.ok());
    }
  }
}

// The columns are the height, the index within the block and the 32-byte txid, and none may be
// taken as a default. A NULL txid is a type error.
TEST_F(RowReaders, SpendLocatorColumns) {
  auto st = prep("SELECT :h, :i, :t");
  std::array<std::uint8_t, 32> txid{};
  txid.fill(7);
  const sql::NamedParam good[] = {{":h", std::int64_t{10}}, {":i", std::int64_t{3}}, {":t", txid}};
  EXPECT_EQ(read_spend_locator_row(st, good).value(), (SpendLocator{10, 3, txid}));
  const sql::NamedParam null_txid[] = {{":h", std::int64_t{10}}, {":i", std::int64_t{3}}, {":t", sql::Null{}}};
  EXPECT_EQ(read_spend_locator_row(st, null_txid).error().kind, SK::InvalidColumnType);
  // 65536 is one past the largest 16-bit index, 65535. Truncating it would give index 0 and point
  // at a different transaction.
  const sql::NamedParam big_index[] = {{":h", std::int64_t{10}}, {":i", std::int64_t{65536}}, {":t", txid}};
  EXPECT_EQ(read_spend_locator_row(st, big_index).error().kind, SK::IntegralValueOutOfRange);
}

// The two queries express absence differently. The sqlite_master lookup yields no row for a
// missing table, so the reader reports QueryReturnedNoRows; SELECT EXISTS yields one row holding 0
// or 1, so a missing match is a plain false.
TEST_F(RowReaders, TableExistsAndExists) {
  ASSERT_TRUE(conn_.execute_batch("CREATE TABLE present (x)").ok());
  auto st = prep("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :table_name");
  const sql::NamedParam yes[] = {{":table_name", "present"}};
  EXPECT_TRUE(read_table_exists_row(st, yes).ok());
  const sql::NamedParam no[] = {{":table_name", "absent"}};
  EXPECT_EQ(read_table_exists_row(st, no).error().kind, SK::QueryReturnedNoRows);
  auto ex = prep("SELECT EXISTS(SELECT 1 FROM present WHERE x = :v)");
  const sql::NamedParam v[] = {{":v", std::int64_t{1}}};
  EXPECT_FALSE(read_exists_row(ex, v).value());
}

// Only the codes 4, 5 and 6 have a terminal state name; 0 to 3 are skipped. The names carry their
// SQL quotes already, so quoting them again would break a query built from them. Input order and
// duplicates are kept: {6, 4, 4} gives cancelled, failed, failed.
TEST(ValueConversions, NetworkAndTerminalStates) {
  EXPECT_EQ(network_type_to_sql(dravo_protocol::NetworkType::Main), "main");
  EXPECT_EQ(network_type_to_sql(dravo_protocol::NetworkType::Test), "test");
  EXPECT_EQ(network_type_to_sql(dravo_protocol::NetworkType::Regtest), "regtest");
  const std::uint8_t none[] = {0, 1, 2, 3};
  EXPECT_TRUE(terminal_migration_state_list(none).empty());
  const std::uint8_t all[] = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(terminal_migration_state_list(all), (std::vector<std::string>{"'failed'", "'superseded'", "'cancelled'"}));
  const std::uint8_t mixed[] = {6, 4, 4};
  EXPECT_EQ(terminal_migration_state_list(mixed), (std::vector<std::string>{"'cancelled'", "'failed'", "'failed'"}));
}

// Decoding matches the text exactly, so a capital letter or a trailing space gives no state.
// Broadcast requires a txid, and mined requires both a txid and a height.
TEST(MigrationTxStates, DecodeTable) {
  using Kind = MigrationTxState::Kind;
  std::array<std::uint8_t, 32> t{};
  t.fill(9);
  const std::optional<std::array<std::uint8_t, 32>> txid = t, no_txid;
  struct Case {
    const char* text;
    bool with_txid;
    std::optional<std::uint32_t> height;
    std::optional<Kind> want;
  };
  const Case cases[] = {
      {"awaiting_signature", false, std::nullopt, Kind::AwaitingSignature},
      {"signed", true, std::nullopt, Kind::Signed},
      {"proved", false, 5, Kind::Proved},
      {"broadcast", true, std::nullopt, Kind::Broadcast},
      {"broadcast", false, std::nullopt, std::nullopt},
      {"mined", true, 70, Kind::Mined},
      {"mined", true, std::nullopt, std::nullopt},
      {"mined", false, 70, std::nullopt},
      {"Mined", true, 70, std::nullopt},
      {"mined ", true, 70, std::nullopt},
      {"", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = decode_migration_tx_state(c.text, c.with_txid ? txid : no_txid, c.height);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.want);
    // Extra columns are dropped, not rejected: a signed row with a txid decodes without it, and a
    // proved row with height 5 decodes without a mined height. Callers can therefore rely on the
    // kind to tell which fields are set.
    EXPECT_EQ(got->txid.has_value(), *c.want == Kind::Broadcast || *c.want == Kind::Mined) << c.text;
    EXPECT_EQ(got->mined_height, *c.want == Kind::Mined ? c.height : std::nullopt) << c.text;
  }
}

}  // namespace row_readers_test
}  // namespace dravo_client_sqlite::wallet

namespace dravo_client_sqlite::wallet {
namespace row_readers_test {

// Every part comes from its own field: the nullifier, the note commitment and the value commitment
// differ, so a part taken from the wrong field shows.
TEST(RenderTesmaraAction, HexPartsInOrder) {
  // The verification key is derived from a seed so that the action holds a real key; its expected
  // hex is taken from the key itself further down.
  const auto keys = testing::derive_keys(testing::test_network(), testing::test_seed(0x61), 0);
  const auto& rk = keys.ufvk.tesmara->ak().verification_key();
  tesmara::Action<tesmara::Signature> a{tesmara::Nullifier::from_fp(tesmara::Fp::from_u64(7)),
                                        rk,
                                        tesmara::ExtractedNoteCommitment::from_fp(tesmara::Fp::from_u64(9)),
                                        {},
                                        tesmara::ValueCommitment(tesmara::value_commit_v()),
                                        tesmara::Signature{}};
  a.encrypted_note.epk_bytes.fill(0x11);
  a.encrypted_note.enc_ciphertext.fill(0x22);
  a.encrypted_note.out_ciphertext.fill(0x33);
  a.authorization.r_bytes.fill(0x44);
  a.authorization.s_bytes.fill(0x55);
  const RenderedAction r = render_tesmara_action(a);
  // Fields of 32 bytes become 64 hex characters. By the same doubling the ciphertexts of 580 and
  // 80 bytes become 1160 and 160 characters.
  for (const std::string* s : {&r.cv, &r.nullifier, &r.rk, &r.cmx, &r.ephemeral_key}) EXPECT_EQ(s->size(), 64u);
  EXPECT_EQ(r.ephemeral_key, std::string(64, '1'));
  EXPECT_EQ(r.enc_ciphertext, std::string(1160, '2'));
  EXPECT_EQ(r.out_ciphertext, std::string(160, '3'));
  // The signature is rendered as its r half followed directly by its s half, without a separator.
  EXPECT_EQ(r.spend_auth_sig, std::string(64, '4') + std::string(64, '5'));
  // Field elements are encoded little-endian, so 7 puts its byte first and the zeros after it. The
  // hex is not reversed for display.
  EXPECT_EQ(r.nullifier, "07" + std::string(62, '0'));
  EXPECT_EQ(r.cmx, "09" + std::string(62, '0'));
  EXPECT_EQ(r.cv, platform::hex_encode(a.cv_net.to_bytes()));
  // Guards the comparison above: if the commitment encoded to all zeros, a part left unfilled with
  // zeros could pass for it.
  EXPECT_NE(r.cv, std::string(64, '0'));
  EXPECT_EQ(r.rk, platform::hex_encode(rk.bytes().bytes));
  EXPECT_NE(r.rk, r.cv);
}

}  // namespace row_readers_test
}  // namespace dravo_client_sqlite::wallet
