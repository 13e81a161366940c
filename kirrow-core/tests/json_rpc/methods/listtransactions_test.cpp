// z_listtransactions over a real regtest wallet file: ordering with its tie-breaker, the account filter
// forms, height bounds and paging, memo rendering (a sender's invalid text memo included) and dates.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../../database/wallet_ops_fixture.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/table/wallet_methods.hpp"
#include "result_text.hpp"

namespace kirrow_core::json_rpc {
namespace listtransactions_test {

using testing::text_of;

using platform::json::JsonValue;

// The (txid first hex digit, account number) of each entry, for order checks.
std::string order_of(const OperationResult& r, const std::string& uuid1) {
  // A failed call yields its error text, so a case table can hold expected errors and expected
  // orders in one column.
  if (!r.ok()) return text_of(r);
  std::string out;
  for (const auto& e : r.value().array) {
    // One digit is enough because each txid in fill() repeats a single digit. Each entry adds
    // three characters, such as "a1 ", and the tests cut their expected strings by that width.
    out += e.find("txid")->string.substr(0, 1);
    // An account other than uuid1 counts as 2, so this only suits wallets with two accounts.
    out += e.find("account_uuid")->string == uuid1 ? "1 " : "2 ";
  }
  return out;
}

TEST(Rfc3339, Forms) {
  // Besides the epoch and an ordinary time, the cases cover the leap day of 2000 (a century year
  // divisible by 400), one second before the epoch, where the division into days must round down,
  // and the last second of a four-digit year.
  const std::pair<std::int64_t, const char*> cases[] = {{0, "1970-01-01T00:00:00Z"},
                                                         {1714566896, "2024-05-01T12:34:56Z"},
                                                         {951782400, "2000-02-29T00:00:00Z"},
                                                         {-1, "1969-12-31T23:59:59Z"},
                                                         {253402300799, "9999-12-31T23:59:59Z"}};
  for (const auto& [t, s] : cases) EXPECT_EQ(rfc3339_utc(t), s) << t;
}

// Both UUIDs stay empty until fill() has run, so a test that compares against them must call it
// first.
struct ListTransactions : database::testing::WalletOpsFixture {
  std::string uuid1, uuid2;

  // Transaction a mined at 90 pays both accounts; b is unmined with expiry 200; c unmined without expiry.
  void fill() {
    // The SQL below names the accounts as ids 1 and 2, so they must be created first and in this
    // order.
    const auto a1 = create(1);
    const auto a2 = create(2);
    uuid1 = account_uuid_text(a1.account.uuid);
    uuid2 = account_uuid_text(a2.account.uuid);
    // The tip of 100 lies below the expiry height 200 of b, so b is still pending and not expired.
    ASSERT_TRUE(database::write_wallet_chain_tip(c, 100).ok());
    // Makes an SQL blob literal of n zero bytes, which takes 2n hex digits.
    const auto zeros = [](int n) { return "x'" + std::string(2 * n, '0') + "'"; };
    // "hi" in two bytes plus 510 zero bytes gives the full 512-byte memo; the text form drops the
    // padding.
    const std::string hi = "x'6869" + std::string(1020, '0') + "'";
    // c3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte.
    const std::string bad_text = "x'c328" + std::string(1020, '0') + "'";  // not UTF-8
    // A lead byte f6 followed by 511 zero bytes marks a memo that carries nothing, which the
    // listing shows as null.
    const std::string empty = "x'f6" + std::string(1022, '0') + "'";
    // nf becomes the last hex digit of a 32-byte blob, so it must be a single digit: two would
    // make 65 digits, which is no valid blob literal. Each call passes a different one to keep the
    // nullifiers distinct. The value is fixed at 1000, which is the balance delta that the record
    // test expects.
    auto note = [&](int tx, int index, int account, const std::string& memo, int nf) {
      return "INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, diversifier, value, rcm, "
             "nf, is_change, commitment_tree_position, recipient_key_scope, witness_stabilized, memo) VALUES (" +
             std::to_string(tx) + ", " + std::to_string(index) + ", " + std::to_string(account) + ", " + zeros(11) +
             ", 1000, " + zeros(32) + ", x'" + std::string(63, '0') + std::to_string(nf) + "', 0, NULL, 0, 0, " + memo +
             ");";
    };
    // The notes refer to their transactions by row id 1, 2 and 3, so the order of the three
    // inserts decides which note belongs to a, b and c. Transaction a gets one note for each
    // account, b one for account 1 and c one for account 2.
    exec("INSERT INTO blocks (height, hash, time, velmont_tree, velmont_commitment_tree_size) VALUES (90, x'" +
         std::string(64, '5') + "', 1714566896, x'00', 0);"
         "INSERT INTO transactions (txid, block, mined_height, min_observed_height, expiry_height) VALUES (x'" +
         std::string(64, 'a') + "', 90, 90, 90, 0);"
         "INSERT INTO transactions (txid, min_observed_height, expiry_height) VALUES (x'" + std::string(64, 'b') +
         "', 95, 200);"
         "INSERT INTO transactions (txid, min_observed_height, expiry_height) VALUES (x'" + std::string(64, 'c') +
         "', 95, 0);" +
         note(1, 0, 1, hi, 1) + note(1, 1, 2, bad_text, 2) + note(2, 0, 1, empty, 3) + note(3, 0, 2, "NULL", 4));
  }
};

TEST_F(ListTransactions, OrderBoundsAndPaging) {
  fill();
  // The two entries of a tie on their transaction and are ordered by account UUID. Which UUID
  // sorts first is not fixed here, so the expected order is worked out from the values at hand.
  const std::string all = uuid1 < uuid2 ? "a1 a2 b1 c2 " : "a2 a1 b1 c2 ";
  // The arguments are positional: account, start height, end height, offset, limit. The start is
  // inclusive and the end exclusive: with a mined at 90, start 90 keeps it, while start 90 with
  // end 90 gives nothing. An end height also drops unmined entries. Offset 1 with limit 2 skips
  // three characters and keeps six. Limit 0 means no entries, not no limit, and a well-formed but
  // unknown UUID gives an empty list, not an error.
  struct Case {
    const char* name;
    ListTransactionsArgs args;
    std::string expected;
  } cases[] = {
      {"all", {}, all},
      {"start only keeps unmined", {std::nullopt, 90u}, all},
      {"start above", {std::nullopt, 91u}, "b1 c2 "},
      {"end drops unmined", {std::nullopt, std::nullopt, 91u}, all.substr(0, 6)},
      {"start equal to end", {std::nullopt, 90u, 90u}, ""},
      {"page", {std::nullopt, std::nullopt, std::nullopt, 1u, 2u}, all.substr(3, 6)},
      {"offset beyond", {std::nullopt, std::nullopt, std::nullopt, 9u}, ""},
      {"limit 0", {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0u}, ""},
      {"account", {uuid2}, uuid1 < uuid2 ? "a2 c2 " : "a2 c2 "},
      {"unknown account", {std::string(32, '7')}, ""},
      {"bad uuid", {std::string("0123")}, "error -8 not a valid UUID: 0123"},
  };
  for (const auto& k : cases) EXPECT_EQ(order_of(z_listtransactions(c, k.args), uuid1), k.expected) << k.name;

  // The same account in the other accepted forms.
  std::string upper = uuid1;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string plain;
  for (char ch : uuid1)
    if (ch != '-') plain += ch;
  // Covers braces with upper case, the URN prefix and bare digits. order_of compares with the
  // hyphenated lower-case uuid1, so a match also shows that the listing writes that form whichever
  // one was asked for.
  for (const std::string& form : {"{" + upper + "}", "urn:uuid:" + uuid1, plain})
    EXPECT_EQ(order_of(z_listtransactions(c, {form}), uuid1), "a1 b1 ") << form;
}

TEST_F(ListTransactions, RecordsAndMemos) {
  fill();
  auto r = z_listtransactions(c, {uuid1});
  ASSERT_TRUE(r.ok()) << text_of(r);
  const auto& list = r.value().array;
  // An assertion rather than an expectation, since the lines below index both entries.
  ASSERT_EQ(list.size(), 2u);
  // The fixed members are compared only up to the outputs, whose order this test does not rely on.
  const std::string text = text_of(JsonValue(list[0]));
  // Every member is written; the block's time gives the date.
  EXPECT_EQ(text.substr(0, text.find(",\"outputs\"")),
            "{\"account_uuid\":\"" + uuid1 + "\",\"mined_height\":90,\"txid\":\"" + std::string(64, 'a') +
                "\",\"expiry_height\":0,\"account_balance_delta\":1000,\"fee_paid\":null,\"sent_note_count\":0,"
                "\"received_note_count\":1,\"block_time\":1714566896,\"block_datetime\":\"2024-05-01T12:34:56Z\","
                "\"expired_unmined\":false,\"failed\":false");
  // Both accounts' outputs are listed; the text memo as text, the invalid one as 512 bytes of hex.
  const auto& outputs = list[0].find("outputs")->array;
  // Two outputs stand beside a received_note_count of 1: the count covers the listed account, the
  // outputs cover the whole transaction.
  ASSERT_EQ(outputs.size(), 2u);
  std::vector<std::string> memos;
  for (const auto& o : outputs) memos.push_back(text_of(JsonValue(*o.find("memo"))));
  // Sorting makes the comparison independent of output order; the c3 memo then comes before "hi".
  std::sort(memos.begin(), memos.end());
  EXPECT_EQ(memos, (std::vector<std::string>{"\"c328" + std::string(1020, '0') + "\"", "\"hi\""}));
  // An unmined transaction: nulls; the empty memo: null.
  const std::string unmined = text_of(JsonValue(list[1]));
  EXPECT_NE(unmined.find("\"mined_height\":null"), std::string::npos) << unmined;
  EXPECT_NE(unmined.find("\"block_time\":null,\"block_datetime\":null"), std::string::npos) << unmined;
  EXPECT_NE(unmined.find("\"memo\":null"), std::string::npos) << unmined;
  EXPECT_NE(unmined.find("\"expired_unmined\":false,\"failed\":false"), std::string::npos) << unmined;

  // The node refused b: listed as failed; a mined transaction is never marked.
  std::array<std::uint8_t, 32> a{}, b{};
  // Repeating one byte matches the txids stored by fill() and reads the same in either byte order.
  a.fill(0xaa);
  b.fill(0xbb);
  // The result tells whether a transaction was marked. For the mined one below, the call succeeds
  // with false and is not an error.
  auto marked = database::write_wallet_broadcast_rejection(c, b, "transaction is non-standard");
  ASSERT_TRUE(marked.ok()) << marked.error().text();
  EXPECT_TRUE(marked.value());
  auto mined = database::write_wallet_broadcast_rejection(c, a, "transaction is non-standard");
  ASSERT_TRUE(mined.ok()) << mined.error().text();
  EXPECT_FALSE(mined.value());
  auto again = z_listtransactions(c, {uuid1});
  ASSERT_TRUE(again.ok()) << text_of(again);
  const auto& relisted = again.value().array;
  // The positions still hold after the rejection: a, being mined, comes first and b second.
  ASSERT_EQ(relisted.size(), 2u);
  EXPECT_EQ(relisted[0].find("failed")->boolean, false);
  EXPECT_EQ(relisted[1].find("failed")->boolean, true);
}

// The outputs are read for the page as a whole: every paged, filtered or bounded record carries the
// outputs of its transaction as the unpaged listing shows them, whichever rows come before it.
TEST_F(ListTransactions, EveryPageCarriesItsTransactionsOutputs) {
  fill();
  const auto full = z_listtransactions(c, {});
  ASSERT_TRUE(full.ok()) << text_of(full);
  // The account is part of the key because transaction a has one record for each of the two
  // accounts.
  std::map<std::string, std::string> expected;  // "txid account" -> record text
  for (const auto& e : full.value().array)
    expected[e.find("txid")->string + " " + e.find("account_uuid")->string] = text_of(JsonValue(e));
  // Four keys for four records show that no key was used twice.
  ASSERT_EQ(expected.size(), 4u);
  // The first record must carry two outputs, or a page that lost one of them could go unnoticed.
  ASSERT_EQ(full.value().array[0].find("outputs")->array.size(), 2u);
  // The pages split the two records of a: offset 0 with limit 1 holds the first alone and offset 1
  // with limit 1 the second alone. The others start at the last record, filter by account, or drop
  // either the mined or the unmined entries.
  const ListTransactionsArgs cases[] = {{std::nullopt, std::nullopt, std::nullopt, 0u, 1u},
                                        {std::nullopt, std::nullopt, std::nullopt, 1u, 1u},
                                        {std::nullopt, std::nullopt, std::nullopt, 1u, 2u},
                                        {std::nullopt, std::nullopt, std::nullopt, 3u},
                                        {uuid2},
                                        {uuid1, std::nullopt, std::nullopt, 1u},
                                        {std::nullopt, 91u},
                                        {std::nullopt, std::nullopt, 91u}};
  for (const auto& args : cases) {
    const auto r = z_listtransactions(c, args);
    ASSERT_TRUE(r.ok()) << text_of(r);
    // An empty page would skip the loop below and pass without checking anything.
    ASSERT_FALSE(r.value().array.empty()) << args.offset.value_or(0);
    // A record that the full listing lacks looks up an empty string in the map, so it fails the
    // comparison.
    for (const auto& e : r.value().array)
      EXPECT_EQ(text_of(JsonValue(e)), expected[e.find("txid")->string + " " + e.find("account_uuid")->string]);
  }
}

TEST_F(ListTransactions, AWalletWithoutAStoredBlockListsItsUnminedTransactions) {
  // A payment recorded before the first block was stored: no block tells whether its expiry has passed.
  const auto a = create(1);
  // The output borrows an address row that creating the account has stored. Without such a row the
  // SELECT would insert nothing, and the size check below would fail.
  exec("INSERT INTO transactions (txid, min_observed_height, expiry_height) VALUES (x'" + std::string(64, 'b') +
       "', 95, 200);"
       "INSERT INTO transparent_received_outputs (transaction_id, output_index, account_id, address, script, value_drib, "
       "address_id) SELECT 1, 0, 1, cached_transparent_receiver_address, x'00', 50, id FROM addresses "
       "WHERE cached_transparent_receiver_address IS NOT NULL LIMIT 1;");
  // Checks the premise of the test: creating an account must not have stored a block.
  ASSERT_EQ(rows("SELECT count(*) FROM blocks"), (std::vector<std::string>{"0"}));
  const auto r = z_listtransactions(c, {});
  ASSERT_TRUE(r.ok()) << text_of(r);
  const auto& list = r.value().array;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].find("account_uuid")->string, account_uuid_text(a.account.uuid));
  // With no block to compare against expiry height 200, the flag is a plain false and not null.
  EXPECT_EQ(list[0].find("expired_unmined")->boolean, false);
  EXPECT_EQ(list[0].find("mined_height")->kind, JsonValue::Kind::Null);
}

TEST_F(ListTransactions, RegisteredWithoutTheSyncGuard) {
  MethodSet set;
  // No account is created in this test, so the listing has nothing to return.
  ASSERT_TRUE(add_listing_methods(set, std::make_shared<BaseRpcState>(BaseRpcState{db, {}})).ok());
  // The set is moved into a shared constant object, so methods must be added before this point.
  auto handler = make_call_handler(std::make_shared<const MethodSet>(std::move(set)));
  // The parameters are passed as raw JSON text, or left out altogether; each call uses request id
  // 3, which the expected replies repeat.
  const auto call = [&](std::optional<std::string> params) {
    return *handler(platform::jsonrpc::Call{platform::jsonrpc::RequestId::of(3), "z_listtransactions", std::move(params)},
                    1 << 20);
  };
  EXPECT_EQ(call(std::nullopt), "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":[]}");
  // The same failure that text_of prints as "error -8 ..." arrives here as an error object with a
  // separate code and message.
  EXPECT_EQ(call("{\"account_uuid\":\"x\"}"),
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-8,\"message\":\"not a valid UUID: x\"}}");
}

}  // namespace listtransactions_test
}  // namespace kirrow_core::json_rpc
