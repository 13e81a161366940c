// Address rows: the upsert's merge of exposure heights and its refusals, receiver flags and stored
// indexes, and the storing of derived ranges with the adoption of imported rows.
#include <gtest/gtest.h>

#include "../accounts/store_fixture.hpp"
#include "dravo_address/unified.hpp"
#include "dravo_client_sqlite/wallet/transparent/address_rows.hpp"

namespace dravo_client_sqlite::testing {
namespace address_rows_test {

using R = dravo_keys::ReceiverRequirement;
using wallet::DiversifierIndex;
using wallet::UnifiedAddress;

// Gives each test one store with two derived accounts from different seeds. The accounts are
// inserted directly and start without address rows, so the tests can compare the whole addresses
// table with exact lists. Tests write through upsert() or the range functions, then read the rows
// back as text with columns joined by a bar.
class AddressRows : public ::testing::Test {
 protected:
  AddressRows() {
    account = insert_account(f.conn(), derived_row(keys, 0, 1));
    other_account = insert_account(f.conn(), derived_row(other, 0, 2));
  }
  // The address of the key at exactly that index (the index must give a Velmont receiver when asked).
  static UnifiedAddress at(const TestKeys& k, std::uint64_t index, wallet::AddressRequest request) {
    // The in-memory index is little-endian, so index 40 puts 40 into bytes[0]. The stored form is
    // the reverse, most significant byte first.
    DiversifierIndex d;
    for (int i = 0; i < 8; ++i) d.bytes[i] = static_cast<std::uint8_t>(index >> (8 * i));
    // The result also carries the index that belongs to the address. It is dropped here, which is
    // why the caller must pick an index that is valid for the request.
    auto found = wallet::find_address(k.uivk, d, request);
    // Throws because a function that returns a value cannot use a fatal gtest assertion.
    if (!found) throw std::runtime_error(found.error().message());
    return found->first;
  }
  // Writes under `account` whichever key the address came from, so a test can offer that account
  // an address of the other key.
  StoreResult<std::int64_t> upsert(const DiversifierIndex& d, const UnifiedAddress& a, std::optional<std::uint32_t> h,
                                   bool force) {
    return wallet::upsert_address(f.conn(), f.network(), account, d, a, h, force);
  }

  // One note per shielded pool at the address row, credited to that account.
  void add_notes_at(std::int64_t address_id, std::int64_t tx, std::int64_t account_id, int index) {
    // The tables name their output position and their note secrets differently, and one of them
    // also needs a note version. The parameter names are the same in all three statements, so a
    // single binding list serves them.
    for (const char* insert :
         {"INSERT INTO velmont_received_notes (transaction_id, output_index, account_id, diversifier, value, rcm, "
          "is_change, address_id) VALUES (:tx, :i, :acct, x'00', 1, x'00', 0, :addr)",
          "INSERT INTO tesmara_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, "
          "rseed, is_change, address_id) VALUES (:tx, :i, :acct, x'00', 1, x'00', x'00', 0, :addr)",
          "INSERT INTO harvenel_received_notes (transaction_id, action_index, account_id, diversifier, value, rho, "
          "rseed, is_change, note_version, address_id) VALUES (:tx, :i, :acct, x'00', 1, x'00', x'00', 0, 2, :addr)"}) {
      // The account is bound separately from the address row, so a note can be credited to an
      // account that does not own the row. The second test step that calls this relies on that.
      auto r = f.conn().execute(insert, {{":tx", tx}, {":i", index}, {":acct", account_id}, {":addr", address_id}});
      ASSERT_TRUE(r.ok()) << r.error().text();
    }
  }

  // The store comes first because the key initializers below call f.network(), and members are
  // initialized in the order of their declaration.
  AccountStoreFixture f;
  TestKeys keys = derive_keys(f.network(), test_seed(60), 0);
  TestKeys other = derive_keys(f.network(), test_seed(61), 0);
  // Row ids, filled in by the constructor body once the store and both keys exist.
  std::int64_t account = 0;
  std::int64_t other_account = 0;
};

// Upserts the same address twice and checks the merged height. A known height wins over an absent
// one in either order, and of 120 and then 100 the smaller remains. The height stays NULL only
// when neither call gave one.
TEST_F(AddressRows, ExposureHeightOnlyMovesEarlier) {
  const auto tesmara_only = dravo_keys::new_receiver_requirements(R::Require, R::Omit, R::Omit);
  const UnifiedAddress a = at(keys, 5, tesmara_only);
  const DiversifierIndex d = drp32::diversifier_index_from_u32(5);
  struct Case {
    std::optional<std::uint32_t> first, second;
    const char* stored;
  };
  for (const Case& c : {Case{120, 100, "100"}, Case{100, std::nullopt, "100"}, Case{std::nullopt, 90, "90"},
                        Case{std::nullopt, std::nullopt, "NULL"}}) {
    // Clears the table so that the first upsert of each case inserts and the second one meets an
    // existing row.
    ASSERT_TRUE(f.conn().execute("DELETE FROM addresses").ok());
    auto id1 = upsert(d, a, c.first, false);
    auto id2 = upsert(d, a, c.second, false);
    ASSERT_TRUE(id1.ok() && id2.ok());
    // The second call must update the row in place. Other tables point at address rows by id, so a
    // new id would cut those links.
    EXPECT_EQ(*id1, *id2);
    // The list has one element, so this also shows that no second row was added.
    EXPECT_EQ(f.rows("SELECT exposed_at_height FROM addresses"), std::vector<std::string>{c.stored});
  }
}

// Takes one row through its states: unexposed and kept, unexposed and replaced by force, exposed
// and locked to its address. The two addresses come from different keys, so they differ although
// both stand at index 0.
TEST_F(AddressRows, ForcedUpsertReplacesOnlyUnexposedRows) {
  const auto bearing = dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Require);
  const auto shielded = dravo_keys::new_receiver_requirements(R::Require, R::Omit, R::Omit);
  const DiversifierIndex d = drp32::diversifier_index_from_u32(0);
  const UnifiedAddress mine = at(keys, 0, bearing);
  const UnifiedAddress theirs = at(other, 0, shielded);
  const std::string theirs_text = dravo_keys::encode_address_string(theirs, f.network());

  // No exposure height, so the row stays replaceable for the steps below.
  ASSERT_TRUE(upsert(d, mine, std::nullopt, false).ok());
  const auto stored = f.rows("SELECT address, receiver_flags, transparent_child_index, cached_transparent_receiver_address "
                             "FROM addresses");
  // Not forced: the unexposed row keeps its address.
  ASSERT_TRUE(upsert(d, theirs, std::nullopt, false).ok());
  EXPECT_EQ(f.rows("SELECT address, receiver_flags, transparent_child_index, cached_transparent_receiver_address "
                   "FROM addresses"),
            stored);
  // Forced: address and flags replaced, the transparent columns kept.
  ASSERT_TRUE(upsert(d, theirs, 50, true).ok());
  // Reads as: address is the new one, flags 8 for Tesmara alone, child index still 0, cached
  // transparent address still present, exposed at 50. The new address has no transparent receiver,
  // so the cached one can only come from the first upsert.
  auto row = f.rows("SELECT address = '" + theirs_text + "', receiver_flags, transparent_child_index, "
                    "cached_transparent_receiver_address IS NOT NULL, exposed_at_height FROM addresses");
  EXPECT_EQ(row, std::vector<std::string>{"1|8|0|1|50"});
  // Exposed now: the same address again only lowers the height; another one is refused.
  ASSERT_TRUE(upsert(d, theirs, 40, true).ok());
  // Every column is saved, so the comparison after the refusal would catch even a partial write.
  const auto before = f.rows("SELECT * FROM addresses");
  // Height 30 is below the stored 40, but the address differs, so neither force nor the lower
  // height helps. The height must stay at 40, or a refused call would still have changed the row.
  auto reuse = upsert(d, mine, 30, true);
  ASSERT_FALSE(reuse.ok());
  EXPECT_EQ(reuse.error().kind(), WalletStoreError::Kind::DiversifierIndexReuse);
  EXPECT_EQ(reuse.error().text(), "An address has already been exposed for diversifier index 0");
  EXPECT_EQ(f.rows("SELECT * FROM addresses"), before);
  EXPECT_EQ(f.rows("SELECT exposed_at_height FROM addresses"), std::vector<std::string>{"40"});
}

// Checks the number forms around an address row: the flag bits, the 11-byte stored index, and the
// child index at both ends of its range. The upserts at the end share one table, so their order
// matters to the queries.
TEST_F(AddressRows, IndexesFlagsAndTransparentReceivers) {
  const auto bearing = dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Require);
  const auto tesmara_only = dravo_keys::new_receiver_requirements(R::Require, R::Omit, R::Omit);

  // Flags of in-memory addresses.
  UnifiedAddress full = at(keys, 0, bearing);
  // The bits add up: 1 for P2PKH, 4 for Velmont and 8 for Tesmara, so 13 with all three and 9
  // without Velmont. Velmont is only allowed by the request, and a key may have no valid Velmont
  // diversifier at index 0, hence the choice between two values.
  EXPECT_EQ(wallet::unified_receiver_flags(full), full.velmont ? 13 : 9);
  UnifiedAddress t_only = full;
  // Despite its name, this address keeps only the Tesmara receiver, and it is used again further
  // down.
  t_only.velmont.reset();
  t_only.transparent.reset();
  EXPECT_EQ(wallet::unified_receiver_flags(t_only), 8);
  UnifiedAddress v_p2sh;
  // Put together by hand to pair Velmont with a script hash: 4 + 2 = 6. The script-hash bit is
  // separate from the P2PKH bit.
  v_p2sh.velmont = at(keys, 40, dravo_keys::new_receiver_requirements(R::Omit, R::Require, R::Omit)).velmont;
  v_p2sh.transparent = dravo_transparent::TransparentAddress::script_hash({});
  EXPECT_EQ(wallet::unified_receiver_flags(v_p2sh), 6);

  // Stored big-endian indexes and child indexes.
  EXPECT_EQ(wallet::diversifier_index_be(drp32::diversifier_index_from_u32(1)),
            (sql::Blob{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // A value of the wrong length is refused as corrupted and not padded to 11 bytes.
  auto back = wallet::diversifier_index_from_be(sql::Blob{1, 2, 3});
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error().text(), "Data DB is corrupted: Diversifier index is not an 11-byte value");
  sql::Blob hardened(11, 0);
  // In the big-endian form the low 32 bits are bytes 7 to 10. Setting 0x80 in byte 7 gives
  // 0x80000000, or 2^31, the first hardened index.
  hardened[7] = 0x80;
  auto hardened_child = wallet::transparent_child_index_from_be(hardened);
  ASSERT_FALSE(hardened_child.ok());
  EXPECT_EQ(hardened_child.error().text(), "Data DB is corrupted: Unexpected hardened index for transparent address.");

  // A shielded address beyond 32 bits stores no child index; with a transparent receiver it is refused.
  DiversifierIndex big;
  big.bytes[5] = 1;  // 2^40
  auto found = wallet::find_address(keys.uivk, big, tesmara_only);
  ASSERT_TRUE(found.ok());
  // The index comes from the search result and not from `big`, so address and index belong
  // together even if the search moved on.
  ASSERT_TRUE(upsert(found->second, found->first, 3, false).ok());
  EXPECT_EQ(f.rows("SELECT transparent_child_index, cached_transparent_receiver_address, receiver_flags FROM addresses"),
            std::vector<std::string>{"NULL|NULL|8"});
  UnifiedAddress with_t = found->first;
  with_t.transparent = full.transparent;
  // The receiver has no child index to be stored under, since 2^40 is outside the transparent
  // range. The kind checked below tells this refusal apart from DiversifierIndexReuse, which an
  // exposed row with another address can also cause.
  auto refused = upsert(found->second, with_t, 3, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), WalletStoreError::Kind::AddressNotRecognized);

  // The highest non-hardened index converts.
  const DiversifierIndex top = drp32::diversifier_index_from_u32(0x7FFFFFFF);
  // The transparent receiver is the one of index 0, joined to an index it was not derived from.
  // The upsert gets no key and accepts the pair, so callers must pass an index and an address that
  // match.
  UnifiedAddress top_address = t_only;
  top_address.transparent = full.transparent;
  ASSERT_TRUE(upsert(top, top_address, std::nullopt, false).ok());
  // The filter leaves out the shielded row stored above, whose child index is NULL. 2147483647 is
  // 2^31 - 1, one below the hardened range.
  EXPECT_EQ(f.rows("SELECT transparent_child_index FROM addresses WHERE transparent_child_index IS NOT NULL"),
            std::vector<std::string>{"2147483647"});
}

// In the comments below, B is `account` and A is `other_account`. Generating a range that meets an
// imported row must convert that row instead of adding a second one for the same receiver. The
// first half has the row under the other account, the second half under the same account.
TEST_F(AddressRows, StoringARangeAdoptsTheImportedRowOfTheSameReceiver) {
  // Account B's external child 7, imported earlier as a standalone receiver of account A.
  auto range = wallet::derive_address_range(keys.ufvk, 0, wallet::transparent_bearing_request(), 7, 8, false);
  ASSERT_TRUE(range.ok());
  const std::string receiver = dravo_transparent::encode_transparent_address((*range)[0].receiver, f.network());
  // The shape of an imported row: scope -1, no diversifier or child index, the transparent address
  // in both address columns, and flag 1 for P2PKH. The exposure height of 77 is there to show that
  // conversion keeps it.
  auto foreign = f.conn().query_value<std::int64_t>(
      "INSERT INTO addresses (account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
      "cached_transparent_receiver_address, receiver_flags, imported_transparent_receiver_pubkey, exposed_at_height) "
      "VALUES (:a, -1, NULL, :t, NULL, :t, 1, x'02aa', 77) RETURNING id",
      {{":a", other_account}, {":t", receiver}});
  ASSERT_TRUE(foreign.ok()) << foreign.error().text();
  // Returns the transaction id, which the shielded notes added below share.
  const std::int64_t tx = f.receive_at(*foreign, 70);
  // Notes of every shielded pool credited to the imported row move with it too.
  add_notes_at(*foreign, tx, other_account, 0);
  // Covers children 5 to 9, so the imported child 7 lies in the middle and the rows on both sides
  // are new inserts.
  ASSERT_TRUE(wallet::generate_address_range(f.conn(), f.network(), account, keys.ufvk, 0,
                                             wallet::transparent_bearing_request(), 5, 10, false)
                  .ok());
  // Each table holds a single note at this point. Its address id must be unchanged and its account
  // must now be B.
  for (const char* table : {"velmont_received_notes", "tesmara_received_notes", "harvenel_received_notes"})
    EXPECT_EQ(f.rows(std::string("SELECT address_id = ") + std::to_string(*foreign) + ", account_id = " +
                     std::to_string(account) + " FROM " + table + " ORDER BY id"),
              (std::vector<std::string>{"1|1"}))
        << table;
  // The row of child 7 keeps its id and its height of 77, but has moved to B with scope 0, a child
  // index and no imported public key. The other four rows have new ids and no height, since
  // generating an address does not expose it.
  EXPECT_EQ(f.rows("SELECT id = " + std::to_string(*foreign) + ", account_id = " + std::to_string(account) +
                   ", key_scope, transparent_child_index, imported_transparent_receiver_pubkey, exposed_at_height "
                   "FROM addresses ORDER BY transparent_child_index"),
            (std::vector<std::string>{"0|1|0|5|NULL|NULL", "0|1|0|6|NULL|NULL", "1|1|0|7|NULL|77",
                                      "0|1|0|8|NULL|NULL", "0|1|0|9|NULL|NULL"}));
  // The output received at the imported row moved with it.
  EXPECT_EQ(f.rows("SELECT account_id = " + std::to_string(account) + " FROM transparent_received_outputs"),
            std::vector<std::string>{"1"});
  // Storing the same range again changes nothing.
  const auto before = f.rows("SELECT * FROM addresses ORDER BY id");
  // By now child 7 is an ordinary derived row. Comparing all columns in id order would catch a new
  // id, a lost height or a duplicate.
  ASSERT_TRUE(wallet::generate_address_range(f.conn(), f.network(), account, keys.ufvk, 0,
                                             wallet::transparent_bearing_request(), 5, 10, false)
                  .ok());
  EXPECT_EQ(f.rows("SELECT * FROM addresses ORDER BY id"), before);

  // Child 12 of B, imported already under B: converted, its dependants left as they are (here
  // deliberately credited to A, so a rewrite would show).
  auto own = wallet::derive_address_range(keys.ufvk, 0, wallet::transparent_bearing_request(), 12, 13, false);
  ASSERT_TRUE(own.ok());
  // Inserted under B itself this time, so the conversion has no change of account to carry over to
  // the notes.
  auto own_row = f.conn().query_value<std::int64_t>(
      "INSERT INTO addresses (account_id, key_scope, address, cached_transparent_receiver_address, receiver_flags) "
      "VALUES (:a, -1, :t, :t, 1) RETURNING id",
      {{":a", account}, {":t", dravo_transparent::encode_transparent_address((*own)[0].receiver, f.network())}});
  ASSERT_TRUE(own_row.ok()) << own_row.error().text();
  // Output index 1 makes these different outputs of the same transaction from the notes added at
  // index 0.
  add_notes_at(*own_row, tx, other_account, 1);

  ASSERT_TRUE(wallet::generate_address_range(f.conn(), f.network(), account, keys.ufvk, 0,
                                             wallet::transparent_bearing_request(), 12, 13, false)
                  .ok());
  // The lookup is by the old id, so this also proves that the imported row was converted in place
  // and not deleted.
  EXPECT_EQ(f.rows("SELECT key_scope, transparent_child_index FROM addresses WHERE id = " + std::to_string(*own_row)),
            std::vector<std::string>{"0|12"});
  // The filter on the address id skips the notes moved in the first half and leaves the one from
  // index 1 in each table. It still belongs to A.
  for (const char* table : {"velmont_received_notes", "tesmara_received_notes", "harvenel_received_notes"})
    EXPECT_EQ(f.rows(std::string("SELECT account_id = ") + std::to_string(other_account) + " FROM " + table +
                     " WHERE address_id = " + std::to_string(*own_row)),
              std::vector<std::string>{"1"})
        << table;
}

// Covers the scopes that yield bare transparent addresses, and calls made without a viewing key.
// In the second group the outcome depends on both the scope and require_key.
TEST_F(AddressRows, RangesOfTheInternalScopeAndOfKeylessAccounts) {
  // The request is the same as for external ranges, yet scope 1 stores a plain transparent
  // address: the address equals its cached receiver and the flags hold only the P2PKH bit. The 22
  // hex digits are the 11-byte big-endian form of index 2.
  ASSERT_TRUE(wallet::generate_address_range(f.conn(), f.network(), account, keys.ufvk, 1,
                                             wallet::transparent_bearing_request(), 2, 3, false)
                  .ok());
  EXPECT_EQ(f.rows("SELECT address = cached_transparent_receiver_address, receiver_flags, hex(diversifier_index_be), "
                   "transparent_child_index FROM addresses"),
            std::vector<std::string>{"1|1|0000000000000000000002|2"});
  // An empty range writes nothing whatever the scope.
  EXPECT_TRUE(wallet::generate_address_range(f.conn(), f.network(), account, keys.ufvk, 9,
                                             wallet::transparent_bearing_request(), 4, 4, false)
                  .ok());

  struct Case {
    std::uint32_t scope;
    bool require_key;
    const char* error;  // none: succeeds with no rows
  };
  // Without a key, the external scope succeeds even when a key is required. Scopes 1 and 2 fail in
  // that case with typecode 0, the P2PKH receiver, and scope 1 succeeds once the key is optional.
  for (const Case& c : {Case{0, true, nullptr}, Case{0, false, nullptr}, Case{1, false, nullptr},
                        Case{1, true, "The Unified Viewing Key does not contain a key for typecode 0."},
                        Case{2, true, "The Unified Viewing Key does not contain a key for typecode 0."}}) {
    SCOPED_TRACE(c.scope);
    // The account was stored with a key, but the call passes none and writes no rows. The function
    // works from its argument and does not look the key up itself.
    auto r = wallet::generate_address_range(f.conn(), f.network(), other_account, std::nullopt, c.scope,
                                            wallet::transparent_bearing_request(), 0, 5, c.require_key);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      EXPECT_TRUE(r.ok());
    }
  }
  // Counted after all cases, so the successful calls are shown to have written nothing either.
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM addresses WHERE account_id = " + std::to_string(other_account)),
            std::vector<std::string>{"0"});
  // This variant takes no key and must find the account in the store, so an id with no row is an
  // error even for the external scope.
  auto unknown = wallet::generate_address_for_account(f.conn(), f.network(), 9999, 0,
                                                      wallet::transparent_bearing_request(), 0, 1, false);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), WalletStoreError::Kind::AccountUnknown);
}

}  // namespace address_rows_test
}  // namespace dravo_client_sqlite::testing

namespace dravo_client_sqlite::testing {
namespace address_rows_test {

// Round-trips an address through its text, then checks that the two kinds of failure stay distinct
// and that equality takes in the parts beyond the receivers.
TEST(StoredUnifiedAddresses, DecodeForTheWalletNetworkAndCompareEveryItem) {
  const auto net = test_network();
  const TestKeys keys = derive_keys(net, test_seed(62), 0);
  auto found = wallet::find_address(keys.uivk, wallet::DiversifierIndex{}, wallet::all_available_request());
  ASSERT_TRUE(found.ok());
  const wallet::UnifiedAddress& ua = found->first;
  const std::string text = dravo_keys::encode_address_string(ua, net);

  auto back = wallet::decode_stored_unified_address(net, text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(*back == ua);

  // The text itself is valid, so only the expected network can cause the failure, and the kind
  // must not be Parse.
  auto wrong = wallet::decode_stored_unified_address(dravo_protocol::WalletNetwork::main(), text);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, wallet::KeyDecodingError::Kind::NetworkMismatch);
  // rfind from position 0 with result 0 means "starts with". Only the prefix is checked here; the
  // full sentence with both network names is pinned in the next test.
  EXPECT_EQ(wrong.error().message().rfind("Unified encoding is for network ", 0), 0u) << wrong.error().message();

  auto garbage = wallet::decode_stored_unified_address(net, "not an address");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().kind, wallet::KeyDecodingError::Kind::Parse);

  wallet::UnifiedAddress expiring = ua;
  // The receivers are equal and only the expiry height differs, so equality cannot be decided by
  // the receivers alone.
  expiring.expiry_height = 1000;
  EXPECT_FALSE(expiring == ua);
  wallet::UnifiedAddress two_unknown = ua, swapped = ua;
  // The same two items in the opposite order. Equality respects order, so a reordered address does
  // not count as the same one.
  two_unknown.unknown_receivers = {{0x70, {1}}, {0x71, {2}}};
  swapped.unknown_receivers = {{0x71, {2}}, {0x70, {1}}};
  EXPECT_FALSE(two_unknown == swapped);
  // The argument is the receiver typecode: 3 for Tesmara and 2 for Velmont.
  EXPECT_EQ(wallet::invalid_receiver_text(3), "Invalid Tesmara receiver in Unified Address");
  EXPECT_EQ(wallet::invalid_receiver_text(2), "Invalid Velmont receiver in Unified Address");
}

// Containers built item by item: a receiver item whose 43 bytes are no payment address names its
// typecode, and the network mismatch names the decoded network first.
TEST(StoredUnifiedAddresses, ContainersWithInvalidReceiversOrAnotherNetwork) {
  using dravo_address::ReceiverItem;
  const auto net = test_network();
  // Any 20 bytes form a valid hash, so the shielded item is the only one in the container that can
  // be rejected.
  const std::array<std::uint8_t, 20> hash{0x11, 0x22, 0x33};
  // The 43 bytes are an 11-byte diversifier followed by 32 bytes of point encoding, so the fill
  // starts at offset 11.
  std::array<std::uint8_t, 43> no_point{};
  std::fill(no_point.begin() + 11, no_point.end(), 0xFF);  // a non-canonical point after any diversifier
  // Builds a well-formed text around raw item bytes. Neither the container nor the encoder objects
  // to a bad point, so the error first appears when the wallet decodes the text.
  const auto text_of = [](std::vector<ReceiverItem> items, dravo_protocol::NetworkType n) {
    auto c = dravo_address::container_from_items(dravo_address::Revision::R0, std::move(items));
    if (!c) throw std::runtime_error(c.error().message());
    auto t = dravo_address::encode_unified_address_string(*c, n);
    if (!t) throw std::runtime_error(t.error().message());
    return *t;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"invalid Velmont receiver",
       text_of({ReceiverItem::velmont(no_point), ReceiverItem::p2pkh(hash)}, net.network_type()),
       "Unified encoding contains invalid data for typecode 2"},
      {"invalid Tesmara receiver",
       text_of({ReceiverItem::tesmara(no_point), ReceiverItem::p2pkh(hash)}, net.network_type()),
       "Unified encoding contains invalid data for typecode 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wallet::decode_stored_unified_address(net, c.text);
    ASSERT_FALSE(r.ok());
    // InvalidItem and not Parse: the container was read correctly and one receiver inside it was
    // rejected. The message names that receiver's typecode.
    EXPECT_EQ(r.error().kind, wallet::KeyDecodingError::Kind::InvalidItem);
    EXPECT_EQ(r.error().message(), c.message);
  }

  // A test-network text read by a main-network wallet.
  const auto test_net = dravo_protocol::WalletNetwork::test();
  const TestKeys keys = derive_keys(test_net, test_seed(63), 0);
  auto found = wallet::find_address(keys.uivk, wallet::DiversifierIndex{}, wallet::all_available_request());
  ASSERT_TRUE(found.ok());
  const std::string text = dravo_keys::encode_address_string(found->first, test_net);
  // Decoding on the right network first shows that the text is good, so the refusal after it can
  // only come from the change of network.
  auto same = wallet::decode_stored_unified_address(test_net, text);
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_TRUE(*same == found->first);
  auto main = wallet::decode_stored_unified_address(dravo_protocol::WalletNetwork::main(), text);
  ASSERT_FALSE(main.ok());
  EXPECT_EQ(main.error().kind, wallet::KeyDecodingError::Kind::NetworkMismatch);
  EXPECT_EQ(main.error().message(), "Unified encoding is for network Test but Main was expected");
}

}  // namespace address_rows_test
}  // namespace dravo_client_sqlite::testing
