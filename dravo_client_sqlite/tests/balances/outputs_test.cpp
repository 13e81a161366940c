// Storing received transparent outputs over real wallet files: row merges in both orders, spends known
// before the output, observed-unspent heights, exposure and gap upkeep, unknown addresses, and spend
// locators that name no located transaction.
#include <gtest/gtest.h>

#include "../wallet/account_fixture.hpp"
#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"
#include "wallet/transparent/gap_limits.hpp"
#include "wallet/transparent/outputs.hpp"

namespace dravo_client_sqlite::testing {
namespace outputs_test {

using wallet::ReceivedTransparentOutput;

// A wallet whose account 1 owns one transparent address under key scope -1, the address that
// output() pays unless told otherwise. Tests build an output, store it through put() and read the
// tables back as text rows.
struct OutputFixture : StoreFixture {
  std::int64_t a1 = account(1);
  std::int64_t foreign = address(a1, 1, -1, std::vector<std::uint8_t>(33, 0x02));
  // Recipient and script are derived from the same address so that they agree. A missing mined
  // height stands for an output seen in the mempool.
  ReceivedTransparentOutput output(std::uint8_t tx_n, std::uint32_t index, std::optional<std::uint32_t> mined,
                                   std::uint8_t addr_n = 1) {
    ReceivedTransparentOutput o;
    o.outpoint = {txid(tx_n), index};
    o.value = 12'345;
    o.recipient = taddr(addr_n);
    o.script = dravo_transparent::transparent_address_script_bytes(o.recipient).bytes;
    o.mined_height = mined;
    return o;
  }
  // The observed height is where the caller saw the output, apart from the height at which it was
  // mined; known_unspent says the caller also knows it to be unspent.
  StoreResult<wallet::StoredReceivedOutput> put(const ReceivedTransparentOutput& o, std::uint32_t observed,
                                                bool known_unspent = false) {
    return wallet::put_received_transparent_output(conn(), network(), {}, o, observed, known_unspent);
  }
  std::vector<std::string> rows(const std::string& q) { return dump_rows(conn(), q); }
};

TEST(PutReceivedTransparentOutput, MergesInEitherOrder) {
  // Mempool first, then mined: the mined height arrives, the unmined mark goes, the first-observed
  // height drops to the mined height.
  {
    OutputFixture f;
    auto first = f.put(f.output(1, 0, std::nullopt), 120);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->account, f.uuid(1));
    EXPECT_EQ(first->key_scope, -1);
    // Set by hand so that there is a mark for the second store to clear.
    f.exec("UPDATE transactions SET confirmed_unmined_at_height = 119");
    // The block row has to exist for the transaction's block column to be filled. The case below
    // has none, and its column stays NULL beside a mined height of 100.
    f.block(100);
    // Seen at 130, later than the first sighting at 120, yet the first-observed height falls to
    // 100, because the output cannot have been mined later than it was first seen.
    auto second = f.put(f.output(1, 0, 100), 130);
    ASSERT_TRUE(second) << second.error().text();
    // The second store updates the row of the first and adds no other.
    EXPECT_EQ(second->output_id, first->output_id);
    EXPECT_EQ(f.rows("SELECT block, mined_height, min_observed_height, confirmed_unmined_at_height FROM transactions"),
              (std::vector<std::string>{"100|100|100|NULL"}));
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM transparent_received_outputs"), (std::vector<std::string>{"1"}));
  }
  // Mined first, then seen again from the mempool path: the mined height stays.
  {
    OutputFixture f;
    ASSERT_TRUE(f.put(f.output(1, 0, 100), 100));
    // The later sighting at 150 must neither raise the first-observed height of 100 nor clear the
    // mined height.
    ASSERT_TRUE(f.put(f.output(1, 0, std::nullopt), 150));
    EXPECT_EQ(f.rows("SELECT block, mined_height, min_observed_height FROM transactions"),
              (std::vector<std::string>{"NULL|100|100"}));
  }
}

TEST(PutReceivedTransparentOutput, ObservedUnspentHeights) {
  struct Case {
    const char* name;
    std::function<void(OutputFixture&)> before;
    bool known_unspent;
    std::string expected;
  };
  // Knowing an output to be unspent is useful only with a height to attach to it. An empty scan
  // queue offers none, so the column stays NULL. The range 1 to 201 excludes its end, which makes
  // the tip 200.
  const Case cases[] = {
      {"nothing known", [](OutputFixture&) {}, false, "NULL"},
      {"known unspent with an empty scan queue", [](OutputFixture&) {}, true, "NULL"},
      {"known unspent: the scan-queue tip", [](OutputFixture& f) { f.scan_range(1, 201, 10); }, true, "200"},
  };
  for (const auto& c : cases) {
    OutputFixture f;
    c.before(f);
    // Stored twice: a second store never erases a known height.
    ASSERT_TRUE(f.put(f.output(1, 0, 100), 100, c.known_unspent)) << c.name;
    // Passes false on purpose: with nothing new to say, this store must leave the 200 of the first
    // one in place.
    ASSERT_TRUE(f.put(f.output(1, 0, 100), 100, false)) << c.name;
    EXPECT_EQ(f.rows("SELECT max_observed_unspent_height FROM transparent_received_outputs"),
              (std::vector<std::string>{c.expected}))
        << c.name;
  }
  // A spender mined at 0 found in the spend map: the output is marked spent, seen unspent up to 0 on the
  // next store.
  OutputFixture f;
  // Height 0 is the edge case, since it must be kept as a real height and not read as a missing
  // one.
  const auto s = f.tx(7, {.mined = 0, .observed = 0});
  auto o = f.output(1, 3, 100);
  ASSERT_TRUE(f.conn().execute("INSERT INTO transparent_spend_map VALUES (:s, :txid, 3)",
                               {{":s", s}, {":txid", o.outpoint.txid}}));
  // Two stores are needed. The first picks the unspent height before it records the spend, so only
  // the second finds the spend and takes its height.
  ASSERT_TRUE(f.put(o, 100));
  ASSERT_TRUE(f.put(o, 100));
  EXPECT_EQ(f.rows("SELECT max_observed_unspent_height FROM transparent_received_outputs"),
            (std::vector<std::string>{"0"}));
}

TEST(PutReceivedTransparentOutput, SpenderSeenFirst) {
  // Two spenders in the spend map: the mined one wins over the unmined one.
  OutputFixture f;
  auto o = f.output(1, 0, 100);
  const auto unmined = f.tx(8, {.expiry = 0, .observed = 90});
  const auto mined = f.tx(9, {.mined = 110});
  // The unmined spender goes in first, so taking whichever row was inserted first would give the
  // wrong answer.
  for (auto s : {unmined, mined})
    ASSERT_TRUE(f.conn().execute("INSERT INTO transparent_spend_map VALUES (:s, :txid, 0)",
                                 {{":s", s}, {":txid", o.outpoint.txid}}));
  // A pending search for the spender of this same output, keyed by its transaction and index 0.
  // Once the spender is known the search has no purpose, and the store must remove it.
  f.exec("INSERT INTO transparent_spend_search_queue (address, transaction_id, output_index) VALUES ('x', " +
         std::to_string(f.tx(1, {.mined = 100})) + ", 0)");
  auto r = f.put(o, 100);
  ASSERT_TRUE(r) << r.error().text();
  // A single row is expected: the losing candidate is not recorded beside the mined one.
  EXPECT_EQ(f.rows("SELECT transaction_id FROM transparent_received_output_spends"),
            (std::vector<std::string>{std::to_string(mined)}));
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM transparent_spend_search_queue"), (std::vector<std::string>{"0"}));
}

TEST(PutReceivedTransparentOutput, SpendLocators) {
  // A locator of a located transaction records that transaction as mined and as the spender; one whose
  // position has no locator row is no spender, and the output is stored all the same.
  for (bool located : {true, false}) {
    OutputFixture f;
    auto o = f.output(1, 0, 100);
    f.exec("PRAGMA foreign_keys = OFF");
    if (located) {
      // Places transaction 9 at height 150, index 4, the position that the spend locator names.
      f.block(150);
      ASSERT_TRUE(f.conn().execute("INSERT INTO tx_locator_map VALUES (150, 4, :txid)", {{":txid", f.txid(9)}}));
    }
    ASSERT_TRUE(f.conn().execute("INSERT INTO transparent_spend_locator_map VALUES (:txid, 0, 150, 4)",
                                 {{":txid", o.outpoint.txid}}));
    // Enforcement is back on before the store, so the code under test runs with foreign keys
    // checked.
    f.exec("PRAGMA foreign_keys = ON");
    auto r = f.put(o, 100);
    ASSERT_TRUE(r) << (located ? "located: " : "dangling: ") << r.error().text();
    // Looked up again after the store, with an absent spender kept apart from a failed query: the
    // dangling locator must give the former.
    auto spender = wallet::find_known_spender(f.conn(), o.outpoint);
    ASSERT_TRUE(spender);
    if (located) {
      ASSERT_TRUE(spender->has_value());
      // The test never creates a row for transaction 9 itself. The row found here was made from
      // the locator and carries its height and index.
      EXPECT_EQ(f.rows("SELECT mined_height, tx_index FROM transactions WHERE id_tx = " + std::to_string(**spender)),
                (std::vector<std::string>{"150|4"}));
      EXPECT_EQ(f.rows("SELECT COUNT(*) FROM transparent_received_output_spends"), (std::vector<std::string>{"1"}));
      EXPECT_EQ(f.rows("SELECT max_observed_unspent_height FROM transparent_received_outputs"),
                (std::vector<std::string>{"NULL"}));  // the spend was recorded after the height was chosen
    } else {
      EXPECT_FALSE(spender->has_value());
      EXPECT_EQ(f.rows("SELECT COUNT(*) FROM transparent_received_output_spends"), (std::vector<std::string>{"0"}));
      EXPECT_EQ(f.rows("SELECT COUNT(*) FROM transparent_received_outputs"), (std::vector<std::string>{"1"}));
    }
  }
}

TEST(PutReceivedTransparentOutput, UnknownAddressWritesNothing) {
  OutputFixture f;
  // Address 77 has no row in the wallet, so the output belongs to no account.
  auto r = f.put(f.output(1, 0, 100, 77), 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::AddressNotRecognized);
  // The refusal must leave nothing behind, not even the transaction row that an accepted output
  // would have had.
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM transactions"), (std::vector<std::string>{"0"}));
}

TEST(PutReceivedTransparentOutput, ExposureAndGapUpkeep) {
  // A foreign address gets its earliest exposure height and no new addresses.
  {
    OutputFixture f;
    const auto before = f.rows("SELECT COUNT(*) FROM addresses");
    // The heights arrive as 120, 90, 130. The second lowers the recorded exposure and the third
    // must not raise it, which leaves 90.
    ASSERT_TRUE(f.put(f.output(1, 0, 120), 120));
    ASSERT_TRUE(f.put(f.output(2, 0, 90), 90));
    ASSERT_TRUE(f.put(f.output(3, 0, 130), 130));
    EXPECT_EQ(f.rows("SELECT exposed_at_height FROM addresses"), (std::vector<std::string>{"90"}));
    EXPECT_EQ(f.rows("SELECT COUNT(*) FROM addresses"), before);
  }
  // A derived external address: once paid in a mined transaction, the gap window moves past it.
  OutputFixture f;
  // Gap addresses are derived, so this part needs an account built from real keys instead of the
  // fixture's.
  const auto keys = derive_keys(f.network(), test_seed(3), 0);
  const auto account = insert_account(f.conn(), derived_row(keys, 0, 9));
  // Fills the external scope with its opening window, indexes 0 to 9, which accounts for the ten
  // rows checked next.
  ASSERT_TRUE(wallet::generate_gap_addresses(f.conn(), f.network(), {}, account, 0,
                                             wallet::transparent_bearing_request(), false));
  const std::string count_sql = "SELECT COUNT(*) FROM addresses WHERE key_scope = 0 AND account_id = " +
                                std::to_string(account);
  ASSERT_EQ(f.rows(count_sql), (std::vector<std::string>{"10"}));
  auto first = f.conn().query_value<std::string>(
      "SELECT cached_transparent_receiver_address FROM addresses WHERE key_scope = 0 AND account_id = :a AND "
      "transparent_child_index = 0",
      {{":a", account}});
  ASSERT_TRUE(first);
  auto recipient = dravo_transparent::decode_transparent_address(f.network(), *first);
  ASSERT_TRUE(recipient);
  ReceivedTransparentOutput o = f.output(4, 0, 100);
  // Recipient and script must be replaced together, since output() made both for the fixture's own
  // address.
  o.recipient = *recipient;
  o.script = dravo_transparent::transparent_address_script_bytes(o.recipient).bytes;
  f.block(100);
  auto r = f.put(o, 100);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->key_scope, 0);
  // Index 0 is now used, so a window of ten runs from 1 to 10 and one more address is needed,
  // eleven in all.
  EXPECT_EQ(f.rows(count_sql), (std::vector<std::string>{"11"}));
  EXPECT_EQ(f.rows("SELECT exposed_at_height FROM addresses WHERE account_id = " + std::to_string(account) +
                   " AND key_scope = 0 AND transparent_child_index = 0"),
            (std::vector<std::string>{"100"}));
  // The reverse lookup, from an address to the transactions that paid it, must find the one just
  // stored.
  auto txids = wallet::txids_received_at_address(f.conn(), f.network(), *recipient);
  ASSERT_TRUE(txids);
  EXPECT_EQ(*txids, (std::vector<std::array<std::uint8_t, 32>>{f.txid(4)}));
}

TEST(StoreTransactionTransparentOutputs, ReceivedPaidAndSkipped) {
  OutputFixture f;
  const auto a2 = f.account(2);
  // Gives the second account an address, so a payment from account 1 can land inside the same
  // wallet.
  f.address(a2, 2, -1, std::vector<std::uint8_t>(33, 0x03));
  const auto tx = f.tx(1, {.mined = 100});
  // Each entry carries the output, the account that receives it, an index to report as used and
  // the account that funded it. Which of these are present decides whether the output is stored as
  // received, as sent, as both or not at all.
  std::vector<wallet::TransparentOutputAnalysis> outs;
  outs.push_back({f.output(1, 0, 100, 1), f.uuid(1), std::nullopt, std::nullopt});  // received
  outs.push_back({f.output(1, 1, 100, 2), f.uuid(2), 5, f.uuid(1)});                 // the wallet paid itself
  outs.push_back({f.output(1, 2, 100, 3), std::nullopt, std::nullopt, f.uuid(1)});   // paid out
  outs.push_back({f.output(1, 3, 100, 4), std::nullopt, std::nullopt, std::nullopt});  // not the wallet's
  wallet::UsedTransparentReceivers used;
  auto r = wallet::store_transaction_transparent_outputs(f.conn(), f.network(), {}, tx, outs, 100, used);
  ASSERT_TRUE(r) << r.error().text();
  // Only the second output carries an index, so it alone is reported. The first is received too
  // but has none to give.
  EXPECT_EQ(used, (wallet::UsedTransparentReceivers{{f.uuid(2), 5}}));
  EXPECT_EQ(f.rows("SELECT output_index, account_id FROM transparent_received_outputs ORDER BY output_index"),
            (std::vector<std::string>{"0|" + std::to_string(f.a1), "1|" + std::to_string(a2)}));
  // Both received outputs are queued so that a later spend of them can be looked for; outputs the
  // wallet did not receive are not.
  EXPECT_EQ(f.rows("SELECT output_index FROM transparent_spend_search_queue ORDER BY output_index"),
            (std::vector<std::string>{"0", "1"}));
  const std::string external = dravo_transparent::encode_transparent_address(f.taddr(3), f.network());
  const std::string internal = dravo_transparent::encode_transparent_address(f.taddr(2), f.network());
  // Only outputs with a funding account give sent rows. Output 1 names the receiving account
  // beside its address, while output 2 has an address alone. IFNULL turns missing values into text
  // for the comparison.
  EXPECT_EQ(f.rows("SELECT output_pool, output_index, from_account_id, IFNULL(to_account_id, 'NULL'), "
                   "IFNULL(to_address, 'NULL'), value FROM sent_notes ORDER BY output_index"),
            (std::vector<std::string>{"0|1|" + std::to_string(f.a1) + "|" + std::to_string(a2) + "|" + internal + "|12345",
                                      "0|2|" + std::to_string(f.a1) + "|NULL|" + external + "|12345"}));
  // The stored form of a wallet address is what a payment to its receiver names.
  auto found = wallet::find_wallet_address_for_receiver(f.conn(), f.network(), f.uuid(1),
                                                       wallet::transparent_receiver_item(f.taddr(2)));
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(dravo_address::encode_parsed_address(**found),
            dravo_transparent::encode_transparent_address(f.taddr(2), f.network()));
  // The cached receiver still matches, so the row is found and its text then fails to decode. That
  // must come out as an error and not as an unknown address.
  f.exec("UPDATE addresses SET address = 'not an address' WHERE cached_transparent_receiver_address = '" +
         dravo_transparent::encode_transparent_address(f.taddr(2), f.network()) + "'");
  auto bad = wallet::find_wallet_address_for_receiver(f.conn(), f.network(), f.uuid(1),
                                                     wallet::transparent_receiver_item(f.taddr(2)));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), WalletStoreError::Kind::DecodingError);
}

// A shielded receiver is looked for among the account's own external addresses only, each stored text
// decoded in turn; the first address holding the receiver wins.
TEST(FindWalletAddressForReceiver, ShieldedReceiversAmongTheAccountsExternalAddresses) {
  OutputFixture f;
  const std::int64_t a2 = f.account(2);
  using dravo_address::ReceiverItem;
  // A receiver of 43 equal bytes, so each number gives a distinct one and the table can name
  // receivers by number.
  auto raw = [](std::uint8_t b) { return std::vector<std::uint8_t>(43, b); };
  // Builds the address text with the library's own encoder, so what is stored decodes back to the
  // receivers it was given.
  auto unified = [&](std::vector<ReceiverItem> items) {
    auto c = dravo_address::container_from_items(dravo_address::Revision::R0, std::move(items));
    EXPECT_TRUE(c.ok());
    return dravo_address::encode_parsed_address(
        dravo_address::ParsedAddress::from_unified(f.network().network_type(), std::move(c).value()));
  };
  // Starts at 64, and its two decimal digits are pasted in as the last hex byte after ten zero
  // bytes. That gives 11 bytes, different for each row, as long as the counter keeps to two
  // digits.
  int next_index = 0x40;
  auto row = [&](std::int64_t account, std::int64_t scope, const std::string& text) {
    f.exec("INSERT INTO addresses (account_id, key_scope, diversifier_index_be, address, receiver_flags) VALUES (" +
           std::to_string(account) + ", " + std::to_string(scope) + ", x'" + std::string(20, '0') +
           std::to_string(next_index++) + "', '" + text + "', 8)");
  };
  const std::string first = unified({ReceiverItem::tesmara(raw(1))});
  // Holds two kinds of receiver, so that a search for either one has to return the whole address.
  const std::string both = unified({ReceiverItem::velmont(raw(2)), ReceiverItem::tesmara(raw(3))});
  row(f.a1, 1, unified({ReceiverItem::tesmara(raw(4))}));  // internal: not searched
  row(f.a1, 0, first);
  row(f.a1, 0, both);
  row(a2, 0, unified({ReceiverItem::tesmara(raw(5))}));  // another account's
  struct Case {
    const char* name;
    ReceiverItem receiver;
    std::optional<std::string> expected;
  };
  // The third case reuses the bytes of the stored Tesmara receiver as a Velmont one and must find
  // nothing, since the kind is part of the match. The last two ask for receivers that are stored,
  // but outside the account's external addresses.
  const Case cases[] = {
      {"the Tesmara receiver of the first address", ReceiverItem::tesmara(raw(1)), first},
      {"one receiver of a two-receiver address", ReceiverItem::velmont(raw(2)), both},
      {"the same bytes as another kind", ReceiverItem::velmont(raw(3)), std::nullopt},
      {"an internal address's receiver", ReceiverItem::tesmara(raw(4)), std::nullopt},
      {"another account's receiver", ReceiverItem::tesmara(raw(5)), std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = wallet::find_wallet_address_for_receiver(f.conn(), f.network(), f.uuid(1), c.receiver);
    ASSERT_TRUE(found) << c.name << ": " << found.error().text();
    // Must stop on a mismatch, because the comparison below dereferences the result.
    ASSERT_EQ(found->has_value(), c.expected.has_value()) << c.name;
    if (c.expected) {
      EXPECT_EQ(dravo_address::encode_parsed_address(**found), *c.expected) << c.name;
    }
  }
  // A stored text that does not decode ends the search.
  f.exec("UPDATE addresses SET address = 'not an address' WHERE address = '" + first + "'");
  // The receiver asked for is in the second address, which is intact. The search decodes the
  // broken first address before reaching it and stops there with an error.
  auto bad = wallet::find_wallet_address_for_receiver(f.conn(), f.network(), f.uuid(1), ReceiverItem::velmont(raw(2)));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), WalletStoreError::Kind::DecodingError);
}

}  // namespace outputs_test
}  // namespace dravo_client_sqlite::testing
