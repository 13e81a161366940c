/*
 * Checks what form a memo takes in the database and how it is read back. The first test looks at
 * memo_repr alone, while the fixture tests insert rows on a migrated database and fetch them with
 * sent_output_memo and received_note_memo. Those lookups go by transaction id, pool and output
 * index, so the rows hang off transaction 1 and the test asks for them under its txid. Absent
 * memos count as a successful answer without a value, and undecodable ones as an error.
 */
#include <gtest/gtest.h>

#include "migration_fixture.hpp"
#include "dravo_client_sqlite/wallet/notes/memos.hpp"

namespace dravo_client_sqlite::wallet {
namespace memos_test {

using dravo_protocol::MemoBytes;
using K = WalletStoreError::Kind;

// The copy has no bounds check, so the text must fit in the 512 bytes. The stored forms expected
// below rely on the bytes after it being zero.
MemoBytes memo_of(std::string_view text) {
  MemoBytes m;
  std::copy(text.begin(), text.end(), m.bytes.begin());
  return m;
}

// NULL becomes nullopt so that a missing memo and an empty blob compare as different. A value of
// another type makes std::get throw, which fails the test.
std::optional<sql::Blob> blob_of(const sql::Value& v) {
  if (std::holds_alternative<sql::Null>(v)) return std::nullopt;
  return std::get<sql::Blob>(v);
}

TEST(MemoRepr, StoredForms) {
  EXPECT_EQ(blob_of(memo_repr(std::nullopt)), std::nullopt);
  EXPECT_EQ(blob_of(memo_repr(dravo_protocol::memo_bytes_empty())), (sql::Blob{0xF6}));
  EXPECT_EQ(blob_of(memo_repr(memo_of("abc"))), (sql::Blob{'a', 'b', 'c'}));
  EXPECT_EQ(blob_of(memo_repr(MemoBytes{})), sql::Blob{});  // 512 zero bytes: an empty blob, not NULL
  // Only trailing zeros are dropped. With 'a' at 0 and 'b' at 3, the two zeros between them stay
  // and the stored blob has four bytes.
  MemoBytes inner_zero = memo_of("a");
  inner_zero.bytes[3] = 'b';
  EXPECT_EQ(blob_of(memo_repr(inner_zero)), (sql::Blob{'a', 0, 0, 'b'}));
}

class MemoLookup : public ::testing::Test {
 protected:
  MemoLookup() {
    db_.migrate_ok({});
    // Must equal the txid of transaction 1 inserted below, because the lookups find the
    // transaction by these bytes.
    txid_.fill(0x44);
    auto r = conn().execute_batch(
        "INSERT INTO accounts (id, uuid, account_kind, uivk, birthday_height, has_spend_key) "
        "VALUES (1, x'00000000000000000000000000000001', 1, 'uivk', 1, 0);"
        "INSERT INTO transactions (id_tx, txid, min_observed_height) VALUES "
        "(1, x'4444444444444444444444444444444444444444444444444444444444444444', 1);");
    // EXPECT, since the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(r.ok()) << r.error().text();
  }
  sql::Connection& conn() { return db_.conn(); }
  // Takes the pool as the number stored in the table; the cases below pair 2 with Velmont, 3 with
  // Tesmara and 4 with Harvenel.
  void sent(std::int64_t pool_code, std::int64_t index, const sql::Value& memo) {
    auto r = conn().execute("INSERT INTO sent_notes (transaction_id, output_pool, output_index, from_account_id, value, "
                            "memo) VALUES (1, :p, :i, 1, 5, :m)",
                            {{":p", pool_code}, {":i", index}, {":m", memo}});
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  // A table name cannot be a bound parameter, so the prefix is pasted into the SQL. The Velmont
  // table has output_index and rcm where the others have action_index, rho, rseed and
  // note_version, hence the two column lists.
  void received(const char* prefix, std::int64_t index, const sql::Value& memo) {
    const bool velmont = std::string_view(prefix) == "velmont";
    const std::string text =
        std::string("INSERT INTO ") + prefix + "_received_notes (transaction_id, " +
        (velmont ? "output_index, account_id, diversifier, value, rcm, is_change, memo) VALUES (1, :i, 1, x'00', 5, x'00', 0, :m)"
                 : "action_index, account_id, diversifier, value, rho, rseed, is_change, note_version, memo) "
                   "VALUES (1, :i, 1, x'00', 5, x'00', x'00', 0, 2, :m)");
    auto r = conn().execute(text, {{":i", index}, {":m", memo}});
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  testing::TempWalletDb db_;
  std::array<std::uint8_t, 32> txid_{};
};

TEST_F(MemoLookup, SentAndReceivedByPool) {
  sent(2, 0, sql::Blob{0xF6});
  sent(3, 0, sql::Null{});  // no memo in the sent record: the caller asks the received note next
  sent(4, 1, sql::Blob{'h', 'i'});
  received("tesmara", 0, sql::Blob{'t', 'm'});
  received("harvenel", 1, sql::Blob{'h', 'v'});
  received("velmont", 2, sql::Blob{'v', 'm'});

  using dravo_protocol::EmptyMemo;
  using dravo_protocol::TextMemo;
  struct Case {
    bool sent_table;
    ShieldedPool pool;
    std::uint16_t index;
    // No value stands for both a missing row and a row whose memo is NULL; the lookups do not tell
    // them apart.
    std::optional<dravo_protocol::Memo> want;
  };
  const Case cases[] = {
      {true, ShieldedPool::Velmont, 0, dravo_protocol::Memo(EmptyMemo{})},
      {true, ShieldedPool::Tesmara, 0, std::nullopt},
      {true, ShieldedPool::Harvenel, 1, dravo_protocol::Memo(TextMemo{"hi"})},
      {true, ShieldedPool::Tesmara, 1, std::nullopt},  // code 3 has no row at index 1
      {false, ShieldedPool::Tesmara, 0, dravo_protocol::Memo(TextMemo{"tm"})},
      {false, ShieldedPool::Harvenel, 1, dravo_protocol::Memo(TextMemo{"hv"})},
      {false, ShieldedPool::Harvenel, 0, std::nullopt},  // the Tesmara row is not a Harvenel note
      {false, ShieldedPool::Velmont, 2, dravo_protocol::Memo(TextMemo{"vm"})},
  };
  for (const auto& c : cases) {
    const NoteId id{txid_, c.pool, c.index};
    auto got = c.sent_table ? sent_output_memo(conn(), id) : received_note_memo(conn(), id);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(*got, c.want) << c.sent_table << " " << static_cast<int>(c.pool) << " " << c.index;
  }
}

TEST_F(MemoLookup, UndecodableMemosAreInvalidMemo) {
  // One byte more than a memo can hold, so the length check has to refuse it before any decoding.
  sent(2, 0, sql::Blob(513, 'a'));
  received("velmont", 0, sql::Blob{0xC3, 0x28});  // text memo that is not UTF-8
  auto too_long = sent_output_memo(conn(), {txid_, ShieldedPool::Velmont, 0});
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().kind(), K::InvalidMemo);
  EXPECT_EQ(too_long.error().text(), "Memo length 513 is larger than maximum of 512");
  auto bad_utf8 = received_note_memo(conn(), {txid_, ShieldedPool::Velmont, 0});
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error().kind(), K::InvalidMemo);
}

}  // namespace memos_test
}  // namespace dravo_client_sqlite::wallet
