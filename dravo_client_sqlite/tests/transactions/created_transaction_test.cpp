/*
 * Checks which rows store_created_transaction writes for a transaction the wallet has made, and
 * which recipients it refuses. The fixture migrates a fresh database, stores one account and adds
 * one locked transparent output; created() wraps a transaction and its outputs in a record that
 * spends that output, and store() hands the record to the code under test. The tests then read
 * tables back as text through dump_rows, or check the error of a refused call. The literal ids and
 * bytes in the fixture's SQL and in created() must stay in step, because the spend is matched
 * through them.
 */
#include <gtest/gtest.h>

#include "../notes/note_fixture.hpp"
#include "tx_fixture.hpp"
#include "dravo_client_sqlite/wallet/addresses/transparent.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"
#include "dravo_client_sqlite/wallet/transactions/created.hpp"

namespace dravo_client_sqlite::wallet {
namespace created_transaction_test {

using K = WalletStoreError::Kind;
using testing::dump_rows;

// Each test gets its own fixture object and so its own database file; nothing stored by one test
// is seen by another. The data members are declared last but are initialised before the
// constructor body uses them.
class CreatedTransactions : public ::testing::Test {
 protected:
  CreatedTransactions() {
    db_.migrate_ok({});
    // The SQL below refers to account_id 1, which relies on this being the first account stored in
    // a fresh database. The rows then go in parents first: block, transaction and address before
    // the output that points at them.
    acct_ = testing::store_account(conn(), network_, 0x41, 0, 1);
    // A wallet transparent output (of transaction 1, mined at 90) locked for spending.
    const auto r = conn().execute_batch(
        "INSERT INTO blocks (height, hash, time, velmont_tree) VALUES (90, x'90', 0, x'00');"
        "INSERT INTO transactions (id_tx, txid, min_observed_height, mined_height, block) VALUES "
        "(1, x'0101010101010101010101010101010101010101010101010101010101010101', 90, 90, 90);"
        "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, receiver_flags) VALUES "
        "(1, 1, 0, x'ffffffffffffffffffffff', 'a1', 1);"
        "INSERT INTO transparent_received_outputs (id, transaction_id, output_index, account_id, address, script, "
        "value_drib, address_id, lock_expiry_height, lock_owner) VALUES (1, 1, 0, 1, 'a1', x'00', 50000, 1, 200, x'aa');");
    EXPECT_TRUE(r.ok()) << r.error().text();
  }
  sql::Connection& conn() { return db_.conn(); }
  // The record keeps a pointer to tx, so the caller's transaction must outlive it; the tests hold
  // theirs in a local variable rather than passing a temporary.
  CreatedTransaction created(const dravo_primitives::Transaction& tx, std::vector<CreatedOutput> outputs) {
    CreatedTransaction c;
    // Seconds and nanoseconds: 1714564800 with 250000000 is stored as 2024-05-01
    // 12:00:00.25+00:00, which the first test compares literally.
    c.created = {1714564800, 250000000, 0};
    c.tx = &tx;
    c.outputs = std::move(outputs);
    std::array<std::uint8_t, 32> funding{};
    funding.fill(0x01);
    // Thirty-two bytes of 0x01 and index 0 name the fixture's output of transaction 1. The
    // outpoint is the same whatever transaction is passed in, so each record claims to spend that
    // output.
    c.spent_outpoints = {{funding, 0}};
    c.account = acct_.uuid;
    c.fee = 10000;
    c.target_height = 100;
    return c;
  }
  // On success the value is the id_tx of the stored row, which the tests put into their queries.
  StoreResult<std::int64_t> store(const CreatedTransaction& c) {
    return store_created_transaction(conn(), network_, {}, c);
  }
  // A pay-to-public-key-hash address on the wallet's own network, so that it passes the network
  // check. The tests use fill byte 0x77, for which no address row is inserted, to stand for a
  // stranger.
  dravo_address::ParsedAddress external_taddr(std::uint8_t fill) const {
    std::array<std::uint8_t, 20> h{};
    h.fill(fill);
    return dravo_address::ParsedAddress::p2pkh(network_.network_type(), h);
  }
  testing::TempWalletDb db_;
  const dravo_protocol::WalletNetwork network_ = testing::test_network();
  testing::StoredAccount acct_;
};

// With one transparent output to a stranger, none of the outputs is a note in a shielded pool, and
// a retrieval request must be queued. The two tests below that include shielded outputs expect an
// empty queue instead.
TEST_F(CreatedTransactions, TransparentOnlyIsQueuedForStatus) {
  const auto tx = testing::transparent_tx(0x01, 0, 40000, 140);
  const auto id = store(created(tx, {{ExternalRecipient{external_taddr(0x77), OutputPool::Transparent}, 0, 40000, {}}}));
  ASSERT_TRUE(id.ok()) << id.error().text();
  // The target height of 100 also serves as the first observed height, while the mined height
  // stays null because the transaction has not been seen in a block.
  EXPECT_EQ(dump_rows(conn(), "SELECT created, fee, target_height, min_observed_height, mined_height FROM transactions "
                              "WHERE id_tx = " + std::to_string(*id)),
            (std::vector<std::string>{"2024-05-01 12:00:00.25+00:00|10000|100|100|NULL"}));
  // The input is spent by it and its lock released; an output to a stranger leaves only its sent row.
  EXPECT_EQ(dump_rows(conn(), "SELECT transaction_id FROM transparent_received_output_spends"),
            (std::vector<std::string>{std::to_string(*id)}));
  // The fixture set the lock to height 200 with owner x'aa', so two nulls show that storing the
  // spend cleared both columns.
  EXPECT_EQ(dump_rows(conn(), "SELECT lock_expiry_height IS NULL, lock_owner IS NULL FROM transparent_received_outputs"),
            (std::vector<std::string>{"1|1"}));
  // Pool 0 is transparent, followed by output index 0 and the full 40000.
  EXPECT_EQ(dump_rows(conn(), "SELECT output_pool, output_index, value FROM sent_notes"),
            (std::vector<std::string>{"0|0|40000"}));
  EXPECT_EQ(dump_rows(conn(), "SELECT query_type FROM tx_retrieval_queue"), (std::vector<std::string>{"0"}));
  // Stored again: the spends are known, the request stays single.
  ASSERT_TRUE(store(created(tx, {{ExternalRecipient{external_taddr(0x77), OutputPool::Transparent}, 0, 40000, {}}})).ok());
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM tx_retrieval_queue"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM transparent_received_output_spends"), (std::vector<std::string>{"1"}));
}

// Adds a note back to the wallet beside the payment to a stranger. That note is what separates
// this case from the one above, and it is enough for no status request to be queued.
TEST_F(CreatedTransactions, ChangeNoteMakesItDetectable) {
  const auto tx = testing::transparent_tx(0x01, 0, 30000, 140);
  const auto change = testing::velmont_note(acct_.keys, true, 9000, 5);
  // Both outputs use index 0, which does not clash because one is transparent and the other is in
  // a shielded pool. The amounts need not balance either: 30000 and 9000 plus the 10000 fee make
  // 49000, against an input of 50000, and the call is still expected to succeed.
  const auto id = store(created(
      tx, {{ExternalRecipient{external_taddr(0x77), OutputPool::Transparent}, 0, 30000, {}},
           {InternalNoteRecipient{acct_.uuid, std::nullopt, change}, 0, 9000, std::nullopt}}));
  ASSERT_TRUE(id.ok()) << id.error().text();
  // The note carries the empty memo; its sent row has none. Internal scope, funded by the same account: change.
  EXPECT_EQ(dump_rows(conn(), "SELECT hex(memo), is_change, recipient_key_scope, address_id IS NULL, nf IS NULL "
                              "FROM velmont_received_notes"),
            (std::vector<std::string>{"F6|1|1|1|1"}));
  // The filter on pool 2 skips the sent row of the stranger's output and leaves the change note's
  // row, whose receiving account must be the wallet's own.
  EXPECT_EQ(dump_rows(conn(), "SELECT output_pool, memo IS NULL, to_account_id FROM sent_notes WHERE output_pool = 2"),
            (std::vector<std::string>{"2|1|" + std::to_string(acct_.id)}));
  // Compare the single request in the test above, where the outputs were transparent only.
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM tx_retrieval_queue"), (std::vector<std::string>{"0"}));
}

// The recipient is passed as external, and nothing in the record says that the address is the
// wallet's. The store has to recognise it from the address rows and record a received output as
// well as the sent one.
TEST_F(CreatedTransactions, OutputToAWalletAddressIsReceived) {
  // The account's default address row, as account creation stores it.
  const auto ua = ufvk_default_address(acct_.keys.ufvk, all_available_request());
  ASSERT_TRUE(ua.ok());
  ASSERT_TRUE(upsert_address(conn(), network_, acct_.id, ua->second, ua->first, std::nullopt, false).ok());
  // value() unwraps the lookup's result, and the assertion then checks that an address was found
  // inside it.
  const auto taddr = account_default_transparent_address(conn(), network_, acct_.uuid).value();
  ASSERT_TRUE(taddr);
  const auto& h = taddr->first.hash;
  const auto tx = testing::transparent_tx(0x01, 0, 30000, 140);
  const auto id = store(created(
      tx, {{ExternalRecipient{dravo_address::ParsedAddress::p2pkh(network_.network_type(), h), OutputPool::Transparent},
            0, 30000, {}}}));
  ASSERT_TRUE(id.ok()) << id.error().text();
  // The fixture's own output lives in the same table, so the query has to be limited to the new
  // transaction.
  EXPECT_EQ(dump_rows(conn(), "SELECT transaction_id, output_index, value_drib FROM transparent_received_outputs "
                              "WHERE transaction_id = " + std::to_string(*id)),
            (std::vector<std::string>{std::to_string(*id) + "|0|30000"}));
}

// Mixes three kinds of output in one transaction to check that each lands in the right tables: a
// payment in the Tesmara pool, an internal transparent output, and an internal note marked for the
// Harvenel pool.
TEST_F(CreatedTransactions, InternalTransparentAndActionPoolNotes) {
  const auto ua = ufvk_default_address(acct_.keys.ufvk, all_available_request());
  ASSERT_TRUE(ua.ok());
  ASSERT_TRUE(upsert_address(conn(), network_, acct_.id, ua->second, ua->first, std::nullopt, false).ok());
  const auto taddr = account_default_transparent_address(conn(), network_, acct_.uuid).value();
  ASSERT_TRUE(taddr);
  const auto tx = testing::transparent_tx(0x01, 0, 30000, 140);
  const auto note = testing::tesmara_note(acct_.keys, true, 7000, 9);
  // The address carries the wallet's own transparent hash, but the output using it is in the
  // Tesmara pool. It must therefore leave no transparent received row, as the check for the single
  // row "1|2000" shows.
  const auto shielded = dravo_address::ParsedAddress::tex(network_.network_type(), taddr->first.hash);
  // The last note is of the Tesmara protocol type but is tagged with the Harvenel pool. The tag
  // decides where it goes: one row in harvenel_received_notes and none in tesmara_received_notes.
  const auto id = store(created(
      tx, {{ExternalRecipient{shielded, OutputPool::Tesmara}, 0, 1000, {}},
           {InternalTransparentRecipient{taddr->first, acct_.uuid}, 1, 2000, {}},
           {InternalNoteRecipient{acct_.uuid, std::nullopt, TesmaraProtocolNote{note, ShieldedPool::Harvenel}}, 1, 7000,
            {}}}));
  ASSERT_TRUE(id.ok()) << id.error().text();
  const std::string t = std::to_string(*id);
  EXPECT_EQ(dump_rows(conn(), "SELECT output_index, value_drib FROM transparent_received_outputs WHERE transaction_id = " + t),
            (std::vector<std::string>{"1|2000"}));
  EXPECT_EQ(dump_rows(conn(), "SELECT action_index, hex(memo), is_change FROM harvenel_received_notes"),
            (std::vector<std::string>{"1|F6|1"}));
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM tesmara_received_notes"), (std::vector<std::string>{"0"}));
  // Ordered by pool and then index: the transparent output at index 1, the Tesmara payment at
  // index 0 and the Harvenel note at index 1. All three have a sent row, whether or not the wallet
  // also received them.
  EXPECT_EQ(dump_rows(conn(), "SELECT output_pool, output_index FROM sent_notes ORDER BY 1, 2"),
            (std::vector<std::string>{"0|1", "3|0", "4|1"}));
  EXPECT_EQ(dump_rows(conn(), "SELECT COUNT(*) FROM tx_retrieval_queue"), (std::vector<std::string>{"0"}));
}

// The wallet runs on regtest and the recipient is encoded for mainnet. The mismatch is reported as
// corrupted data, with the offending address in the message.
TEST_F(CreatedTransactions, RecipientOfAnotherNetworkIsRefused) {
  const auto tx = testing::transparent_tx(0x01, 0, 30000, 140);
  std::array<std::uint8_t, 20> h{};
  const auto mainnet = dravo_address::ParsedAddress::p2pkh(dravo_protocol::NetworkType::Main, h);
  const auto r = store(created(tx, {{ExternalRecipient{mainnet, OutputPool::Transparent}, 0, 30000, {}}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), K::CorruptedData);
  // The expected text is built with the address encoder itself, so the test pins the wording
  // without a hard-coded address.
  EXPECT_EQ(r.error().text(), "Data DB is corrupted: recipient address " + dravo_address::encode_parsed_address(mainnet) +
                                  " is not an address of the wallet's network");
}

// An ephemeral address may receive funds once. The test covers the first payment and then three
// kinds of reuse: the same transaction stored again, a second transaction, and two outputs within
// one transaction.
TEST_F(CreatedTransactions, EphemeralAddressReceivesOnce) {
  std::array<std::uint8_t, 20> h{};
  h.fill(0x5E);
  const auto eph = dravo_transparent::TransparentAddress::public_key_hash(h);
  const std::string text = dravo_transparent::encode_transparent_address(eph, network_);
  // The address must already be a row of the account before it is paid. The same text is bound to
  // both the address column and the cached receiver column, and key scope 2 is what the joined
  // query below expects to find.
  ASSERT_TRUE(conn().execute("INSERT INTO addresses (account_id, key_scope, diversifier_index_be, address, "
                             "transparent_child_index, cached_transparent_receiver_address, receiver_flags) "
                             "VALUES (1, 2, x'0000000000000000000000', :a, 0, :a, 1)",
                             {{":a", text}}).ok());
  const auto tx = testing::transparent_tx(0x01, 0, 30000, 140);
  const CreatedOutput to_eph{EphemeralTransparentRecipient{acct_.uuid, {tx.txid().bytes, 0}, eph}, 0, 30000, {}};
  const auto id = store(created(tx, {to_eph}));
  ASSERT_TRUE(id.ok()) << id.error().text();
  // Joining through address_id shows that the received output is linked to the ephemeral row
  // inserted above, and not merely stored with the right value.
  EXPECT_EQ(dump_rows(conn(), "SELECT o.value_drib, a.key_scope FROM transparent_received_outputs o JOIN addresses a "
                              "ON a.id = o.address_id WHERE o.transaction_id = " + std::to_string(*id)),
            (std::vector<std::string>{"30000|2"}));
  EXPECT_EQ(dump_rows(conn(), "SELECT to_address, to_account_id FROM sent_notes"),
            (std::vector<std::string>{text + "|" + std::to_string(acct_.id)}));
  // The address has now received funds: storing again, or a second transaction paying it, is reuse.
  const auto again = store(created(tx, {to_eph}));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), K::AddressReuse);
  const auto other = testing::transparent_tx(0x01, 0, 20000, 141);
  const auto twice = store(created(other, {{EphemeralTransparentRecipient{acct_.uuid, {other.txid().bytes, 0}, eph}, 0,
                                            20000, {}}}));
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().kind(), K::AddressReuse);

  // Two outputs of one transaction to one fresh ephemeral address are reuse as well.
  h.fill(0x5F);
  const auto fresh = dravo_transparent::TransparentAddress::public_key_hash(h);
  const std::string fresh_text = dravo_transparent::encode_transparent_address(fresh, network_);
  // The child index 127 agrees with the big-endian index bytes, which end in 7f.
  const auto fresh_row = conn().execute("INSERT INTO addresses (account_id, key_scope, diversifier_index_be, address, "
                                        "transparent_child_index, cached_transparent_receiver_address, receiver_flags) "
                                        "VALUES (1, 2, x'000000000000000000007f', :a, 127, :a, 1)",
                                        {{":a", fresh_text}});
  ASSERT_TRUE(fresh_row.ok()) << fresh_row.error().text();
  const auto pair = testing::transparent_tx(0x02, 0, 20000, 142);
  // Neither output would be reuse alone, since the address has no earlier payment. The refusal has
  // to come from the second output meeting the first within the same call.
  const auto doubled = store(created(
      pair, {{EphemeralTransparentRecipient{acct_.uuid, {pair.txid().bytes, 0}, fresh}, 0, 10000, {}},
             {EphemeralTransparentRecipient{acct_.uuid, {pair.txid().bytes, 1}, fresh}, 1, 10000, {}}}));
  ASSERT_FALSE(doubled.ok());
  EXPECT_EQ(doubled.error().kind(), K::AddressReuse);
}

// The recipient names the wallet's account, but no address row exists for this hash. The account
// given in the record is not enough; the address itself must be known to the wallet.
TEST_F(CreatedTransactions, EphemeralAddressOfNoAccount) {
  const auto tx = testing::transparent_tx(0x01, 0, 30000, 140);
  std::array<std::uint8_t, 20> h{};
  h.fill(0x66);
  const auto addr = dravo_transparent::TransparentAddress::public_key_hash(h);
  const auto r = store(created(tx, {{EphemeralTransparentRecipient{acct_.uuid, {tx.txid().bytes, 0}, addr}, 0, 30000, {}}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Data DB is corrupted: ephemeral address " +
                                  dravo_transparent::encode_transparent_address(addr, network_) +
                                  " does not belong to any wallet account");
}

}  // namespace created_transaction_test
}  // namespace dravo_client_sqlite::wallet
