/*
 * Stores sent outputs through put_sent_output and reads the resulting sent_notes rows back as
 * text. The fixture supplies two accounts and one transaction row that the outputs hang on. The
 * tests cover how a recipient variant maps to pool, address and account columns, how a second
 * write of the same output merges with the first, and that an unknown account leaves no row.
 * Storing an output also updates the change flag of notes already received in the same
 * transaction, so those notes must be in place first.
 */
#include <gtest/gtest.h>

#include "../notes/note_fixture.hpp"
#include "tx_fixture.hpp"
#include "dravo_client_sqlite/wallet/transactions/sent_outputs.hpp"

namespace dravo_client_sqlite::wallet {
namespace sent_outputs_test {

using K = WalletStoreError::Kind;
using testing::dump_rows;

// Both accounts share a seed and differ in their index, and a_ is the usual sender. The database
// is migrated before anything is inserted, since the accounts and the transaction need the tables.
class SentOutputs : public ::testing::Test {
 protected:
  SentOutputs() {
    db_.migrate_ok({});
    a_ = testing::store_account(conn(), network_, 0x21, 0, 1);
    b_ = testing::store_account(conn(), network_, 0x21, 1, 2);
    auto r = conn().execute_batch("INSERT INTO transactions (id_tx, txid, min_observed_height) VALUES (7, x'07', 1);");
    EXPECT_TRUE(r.ok());
  }
  sql::Connection& conn() { return db_.conn(); }
  // Outputs go to transaction id 7, the row inserted by the constructor. A null sender means a_.
  StoreResult<platform::Unit> put(std::uint64_t index, const OutputRecipient& to, std::uint64_t value,
                                  const std::optional<dravo_protocol::MemoBytes>& memo, const AccountUuid* from = nullptr) {
    return put_sent_output(conn(), network_, from ? *from : a_.uuid, 7, index, to, value, memo);
  }
  std::vector<std::string> rows() {
    // SQLite's hex() turns NULL into an empty string, so the CASE is needed to tell a missing memo
    // from an empty one. Sorting makes the result independent of the order of the writes.
    return dump_rows(conn(), "SELECT output_pool, output_index, from_account_id, to_address, to_account_id, value, "
                             "CASE WHEN memo IS NULL THEN 'NULL' ELSE hex(memo) END FROM sent_notes ORDER BY output_pool, output_index");
  }
  testing::TempWalletDb db_;
  const dravo_protocol::WalletNetwork network_ = testing::test_network();
  testing::StoredAccount a_, b_;
};

// The text fills the front of the memo and the zero bytes after it are trimmed on storage, so
// "abc" is expected back as 616263. The text must fit in the memo, as no length is checked here.
dravo_protocol::MemoBytes memo_of(std::string_view text) {
  dravo_protocol::MemoBytes m;
  std::copy(text.begin(), text.end(), m.bytes.begin());
  return m;
}

TEST_F(SentOutputs, EveryRecipientVariant) {
  std::array<std::uint8_t, 20> h{};
  h.fill(0x5A);
  const auto taddr = dravo_transparent::TransparentAddress::public_key_hash(h);
  const std::string taddr_text = dravo_transparent::encode_transparent_address(taddr, network_);
  const auto ext_t = dravo_address::ParsedAddress::p2pkh(network_.network_type(), h);
  const auto tex = dravo_address::ParsedAddress::tex(network_.network_type(), h);
  const auto vnote = testing::velmont_note(b_.keys, false, 5000, 3);
  const auto tnote = testing::tesmara_note(b_.keys, true, 6000, 4);

  ASSERT_TRUE(put(0, ExternalRecipient{ext_t, OutputPool::Transparent}, 100, std::nullopt).ok());
  // An external recipient names its pool itself. This transparent-type address is filed under pool
  // 2 with a memo because the output pool given is Velmont.
  ASSERT_TRUE(put(1, ExternalRecipient{tex, OutputPool::Velmont}, 101, memo_of("abc")).ok());
  ASSERT_TRUE(put(2, EphemeralTransparentRecipient{b_.uuid, {{}, 2}, taddr}, 102, std::nullopt).ok());
  ASSERT_TRUE(put(3, InternalTransparentRecipient{taddr, b_.uuid}, 103, std::nullopt).ok());
  // Index 0 is already used by a transparent output, but rows are told apart by pool as well, so
  // this one is added and does not overwrite it.
  ASSERT_TRUE(put(0, InternalNoteRecipient{b_.uuid, tex, vnote}, 104, dravo_protocol::memo_bytes_empty()).ok());
  ASSERT_TRUE(put(0, InternalNoteRecipient{b_.uuid, std::nullopt, TesmaraProtocolNote{tnote, ShieldedPool::Tesmara}},
                  105, std::nullopt).ok());
  // The same note is stored with another pool tag, and that tag alone moves the row from pool 3 to
  // pool 4.
  ASSERT_TRUE(put(1, InternalNoteRecipient{b_.uuid, std::nullopt, TesmaraProtocolNote{tnote, ShieldedPool::Harvenel}},
                  106, dravo_protocol::MemoBytes{}).ok());
  const std::string a = std::to_string(a_.id), b = std::to_string(b_.id);
  const std::string tex_text = dravo_address::encode_parsed_address(tex);
  // Rows are listed by pool and then index, not in the order written. External recipients have no
  // receiving account, the wallet's own recipients do, and a note sent without an address has a
  // NULL address.
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "0|0|" + a + "|" + dravo_address::encode_parsed_address(ext_t) + "|NULL|100|NULL",
                        "0|2|" + a + "|" + taddr_text + "|" + b + "|102|NULL",
                        "0|3|" + a + "|" + taddr_text + "|" + b + "|103|NULL",
                        "2|0|" + a + "|" + tex_text + "|" + b + "|104|F6",
                        "2|1|" + a + "|" + tex_text + "|NULL|101|616263",
                        "3|0|" + a + "|NULL|" + b + "|105|NULL",
                        "4|1|" + a + "|NULL|" + b + "|106|",  // 512 zero bytes: an empty blob
                    }));
}

TEST_F(SentOutputs, RewriteMergesColumns) {
  const auto vnote = testing::velmont_note(b_.keys, false, 5000, 3);
  ASSERT_TRUE(put(0, InternalNoteRecipient{b_.uuid, std::nullopt, vnote}, 10, memo_of("one")).ok());
  std::array<std::uint8_t, 20> h{};
  const auto ext = dravo_address::ParsedAddress::p2pkh(network_.network_type(), h);
  // Same output again from the other account, with an address now, no memo, another value.
  ASSERT_TRUE(put(0, InternalNoteRecipient{a_.uuid, ext, vnote}, 20, std::nullopt, &b_.uuid).ok());
  const std::string a = std::to_string(a_.id), b = std::to_string(b_.id);
  // Sender and value are replaced and the missing address is filled in. The receiving account
  // stays b_ although the second write named a_, and the absent memo leaves the first one, 6F6E65,
  // in place.
  EXPECT_EQ(rows(), (std::vector<std::string>{"2|0|" + b + "|" + dravo_address::encode_parsed_address(ext) + "|" + b +
                                              "|20|6F6E65"}));
  // A memo that is present does replace the stored one, while the receiving account again keeps
  // its first value.
  ASSERT_TRUE(put(0, InternalNoteRecipient{a_.uuid, std::nullopt, vnote}, 20, memo_of("two")).ok());
  EXPECT_EQ(dump_rows(conn(), "SELECT hex(memo), to_account_id FROM sent_notes"),
            (std::vector<std::string>{"74776F|" + b}));
}

// An unknown account is refused on either side, first as the recipient and then as the sender, and
// neither attempt may leave a partial row.
TEST_F(SentOutputs, UnknownAccountsWriteNothing) {
  const auto vnote = testing::velmont_note(b_.keys, false, 5000, 3);
  const AccountUuid stranger = testing::test_uuid(9);
  const auto r1 = put(0, InternalNoteRecipient{stranger, std::nullopt, vnote}, 10, std::nullopt);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().kind(), K::AccountUnknown);
  const auto r2 = put(0, InternalNoteRecipient{b_.uuid, std::nullopt, vnote}, 10, std::nullopt, &stranger);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().kind(), K::AccountUnknown);
  EXPECT_TRUE(rows().empty());
}

TEST_F(SentOutputs, ChangeFlagFollowsFundingAccountAndInternalScope) {
  // Notes of the transaction stored before its sent outputs: internal/external scope, funding or not.
  const auto setup = conn().execute_batch(
      "INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, diversifier, value, rcm, "
      "is_change, recipient_key_scope) VALUES "
      "(7, 0, " + std::to_string(a_.id) + ", x'00', 1, x'00', 0, 1), "
      "(7, 1, " + std::to_string(a_.id) + ", x'00', 1, x'00', 0, 0), "
      "(7, 2, " + std::to_string(b_.id) + ", x'00', 1, x'00', 0, 1);"
      "INSERT INTO tesmara_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, rseed, "
      "is_change, note_version, recipient_key_scope) VALUES (7, 0, " + std::to_string(a_.id) +
      ", x'00', 1, x'00', x'00', 0, 2, 1);");
  ASSERT_TRUE(setup.ok()) << setup.error().text();
  std::array<std::uint8_t, 20> h{};
  // This output matches none of the notes by pool or index. Storing it still updates the notes of
  // the whole transaction, with a_ as the funding account.
  ASSERT_TRUE(put(5, ExternalRecipient{dravo_address::ParsedAddress::p2pkh(network_.network_type(), h),
                                       OutputPool::Transparent}, 10, std::nullopt).ok());
  // Note 0 belongs to a_ with internal scope and becomes change. Note 1 fails on scope and note 2
  // on account, so both stay 0.
  EXPECT_EQ(dump_rows(conn(), "SELECT output_index, is_change FROM velmont_received_notes ORDER BY output_index"),
            (std::vector<std::string>{"0|1", "1|0", "2|0"}));
  EXPECT_EQ(dump_rows(conn(), "SELECT is_change FROM tesmara_received_notes"), (std::vector<std::string>{"1"}));
}

}  // namespace sent_outputs_test
}  // namespace dravo_client_sqlite::wallet
