// Migrations after the default transparent address range that read the accounts' keys: the incoming
// viewing key caches and the merge of address rows that share a transparent receiver.
#include <gtest/gtest.h>

#include "dravo_address/unified.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "late_chain_fixture.hpp"
#include "platform/hex.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing {
namespace late_chain_keys_test {

namespace ids = wallet::init::migrations::ids;
using Rows = std::vector<std::string>;
using dravo_address::Typecode;
using dravo_address::DataTypecode;

// Writes two lower-case digits a byte, high nibble first, so 0x4a gives "4a" and an empty span
// gives an empty string. The case has to match the x'..' text that dump_rows prints, because the
// results are compared as strings.
std::string hex_of(std::span<const std::uint8_t> b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  return out;
}

// The item of a kind from the key's encoded container, as "x'..'" or NULL.
std::string container_item(const dravo_keys::UnifiedIncomingViewingKey& key, DataTypecode::Kind kind) {
  // An encoding failure comes back as the word "error", which equals no dumped cell, so the
  // comparison fails and shows it. A kind that the container lacks gives "NULL", the way dump_rows
  // prints an SQL NULL.
  auto c = dravo_keys::uivk_container_items(key, dravo_address::Revision::R0);
  if (!c) return "error";
  for (const auto& item : c->items())
    if (item.typecode().is(kind)) return "x'" + hex_of(item.data()) + "'";
  return "NULL";
}

// Goes through the encoded text and parses it back, so the expected items come from the same
// string form that add_account's keys have in the uivk column.
dravo_keys::UnifiedIncomingViewingKey uivk_of_seed(const dravo_protocol::WalletNetwork& network, std::uint8_t b) {
  return dravo_keys::parse_uivk_for_network(network, account_keys(network, b).uivk).value();
}

std::string encode(const dravo_keys::UnifiedIncomingViewingKey& key, const dravo_protocol::WalletNetwork& network) {
  return dravo_keys::encode_uivk_for_network(key, network, dravo_address::Revision::R0).value();
}

// Builds one dumped row in the order of the SELECT it is compared with: id, Tesmara, Velmont,
// P2PKH, P2SH. The last cell is a constant NULL because the migration fills no P2SH cache for
// these accounts.
std::string expected_caches(std::int64_t id, const dravo_keys::UnifiedIncomingViewingKey& key) {
  return std::to_string(id) + "|" + container_item(key, DataTypecode::Kind::Tesmara) + "|" +
         container_item(key, DataTypecode::Kind::Velmont) + "|" + container_item(key, DataTypecode::Kind::P2pkh) + "|NULL";
}

// Four accounts cover the sources of a cache: a full key, an incoming key alone, a full key beside
// a different incoming key, and an incoming key that lacks two of the items. One run of the
// migration fills them together.
TEST(IvkItemCache, CachesComeFromTheFullKeyWhenPresentElseTheIncomingKey) {
  LateChainDb db;
  const auto& net = db.network();
  db.add_account(1, 0x11);
  db.add_account(2, 0x22, /*uivk_only=*/true);
  // A stored UIVK text that disagrees with the UFVK is not what the caches are taken from.
  db.exec("INSERT INTO accounts (id, uuid, account_kind, hd_seed_fingerprint, hd_account_index, ufvk, uivk, "
          "birthday_height) VALUES (3, x'03', 0, x'33', 0, '" + account_keys(net, 0x33).ufvk + "', '" +
          account_keys(net, 0x44).uivk + "', 1);");
  // An imported UIVK with neither a Velmont nor a transparent item.
  auto partial = uivk_of_seed(net, 0x55);
  // Dropping both items leaves a key with Tesmara alone, so account 4 must come out as its id, one
  // blob and three NULLs. It also gives the test an account without a P2PKH cache for the last
  // check.
  partial.velmont.reset();
  partial.transparent = std::monostate{};
  db.exec("INSERT INTO accounts (id, uuid, account_kind, uivk, birthday_height) VALUES (4, x'04', 1, '" +
          encode(partial, net) + "', 1);");
  db.apply({ids::ivk_item_cache});

  // Account 3 is expected to carry the items of seed 0x33, the seed of its UFVK, although its uivk
  // column holds the key of seed 0x44. A migration that read the uivk column first would fail on
  // this row.
  EXPECT_EQ(db.rows("SELECT id, tesmara_ivk_item_cache, velmont_ivk_item_cache, p2pkh_ivk_item_cache, "
                    "p2sh_ivk_item_cache FROM accounts ORDER BY id"),
            (Rows{expected_caches(1, uivk_of_seed(net, 0x11)), expected_caches(2, uivk_of_seed(net, 0x22)),
                  expected_caches(3, uivk_of_seed(net, 0x33)), expected_caches(4, partial)}));
  // The comparison above would also hold if both sides were NULL. The fixed lengths rule that out
  // for account 1, and the -1 is the default of the legacy address index.
  EXPECT_EQ(db.rows("SELECT length(tesmara_ivk_item_cache), length(velmont_ivk_item_cache), "
                    "length(p2pkh_ivk_item_cache), dravod_legacy_address_index FROM accounts WHERE id = 1"),
            Rows{"64|64|65|-1"});
  // Order counts as well as names: a SELECT * or an INSERT without a column list depends on the
  // position of each column.
  EXPECT_EQ(db.columns("accounts"),
            (Rows{"id", "name", "uuid", "account_kind", "key_source", "hd_seed_fingerprint", "hd_account_index", "ufvk",
                  "uivk", "tesmara_ivk_item_cache", "velmont_ivk_item_cache", "p2pkh_ivk_item_cache",
                  "p2sh_ivk_item_cache", "birthday_height", "birthday_velmont_tree_size", "birthday_tesmara_tree_size",
                  "recover_until_height", "has_spend_key", "dravod_legacy_address_index"}));
  // SQLite lists its automatic indexes in sqlite_master too, so this exact list also shows that
  // the rebuilt table has no inline UNIQUE constraint that would have created one.
  EXPECT_EQ(db.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'accounts' ORDER BY name"),
            (Rows{"accounts_p2pkh_ivk", "accounts_p2sh_ivk", "accounts_tesmara_ivk", "accounts_ufvk", "accounts_uivk",
                  "accounts_uuid", "accounts_velmont_ivk", "hd_account"}));
  // At most one transparent cache per account.
  EXPECT_FALSE(db.conn().execute("UPDATE accounts SET p2sh_ivk_item_cache = x'01' WHERE id = 1").ok());
  // Account 4 has no P2PKH cache, so the update that was refused for account 1 goes through here.
  // The refusal therefore depends on the other cache being filled, not on the value written.
  EXPECT_TRUE(db.conn().execute("UPDATE accounts SET p2sh_ivk_item_cache = x'01' WHERE id = 4").ok());
}

// The cache columns are unique across accounts. Two accounts whose keys share one item must stop
// the migration, and the accounts table must be left in its earlier shape.
TEST(IvkItemCache, SharedIncomingKeyItemFailsTheMigrationAndKeepsTheOldTable) {
  LateChainDb db;
  const auto& net = db.network();
  auto full = uivk_of_seed(net, 0x66);
  // The copy keeps the Velmont item of the full key and loses the other two. The two encoded texts
  // differ, so both rows can be stored, and the clash appears once the Velmont item is extracted
  // into its own column.
  auto velmont_only = full;
  velmont_only.tesmara.reset();
  velmont_only.transparent = std::monostate{};
  db.exec("INSERT INTO accounts (id, uuid, account_kind, uivk, birthday_height) VALUES (1, x'01', 1, '" +
          encode(full, net) + "', 1), (2, x'02', 1, '" + encode(velmont_only, net) + "', 1);");
  auto r = db.try_apply({ids::ivk_item_cache});
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().migration_error(), nullptr);
  // DbError, not CorruptedData: both keys decode well, and it is the database's uniqueness rule
  // that refuses the second row.
  EXPECT_EQ(r.error().migration_error()->kind(), wallet::init::MigrationError::Kind::DbError);
  // This column belongs to the accounts table as it was before the migration. Finding it still
  // there shows that the rebuild was rolled back.
  EXPECT_EQ(db.rows("SELECT COUNT(*) FROM pragma_table_info('accounts') WHERE name = 'velmont_fvk_item_cache'"),
            Rows{"1"});
}

// The up step on its own, so that keys the runner's own network check would stop never reach it.
wallet::init::MigrationResult run_up(LateChainDb& db, const Uuid& id) {
  // Looks the step up by id and calls its up method in a transaction that is never committed here.
  // Nothing is resolved or applied first, so the caller must already have brought the schema to
  // the state the step expects.
  auto list = wallet::init::build_migration_list(db.network(), {});
  auto tx = db.conn().transaction();
  if (!tx) return platform::err(wallet::init::MigrationError(std::move(tx).error()));
  for (auto& m : list)
    if (m->id() == id) return m->up(*tx);
  // An id that is not in the list gives an error of the same kind as the tests expect, but its
  // text matches none of their prefixes, so a wrong id cannot pass unnoticed.
  return platform::err(wallet::init::MigrationError::corrupted_data("no such migration"));
}

TEST(IvkItemCache, UndecodableKeysAreCorruptedDataNamingTheAccount) {
  struct Case {
    const char* name;
    const char* values;
    const char* text_prefix;
  };
  // The values follow the column list of the INSERT below: id, uuid, kind, seed fingerprint,
  // account index, ufvk, uivk, birthday. In the last case account 7 has a blob where the UFVK text
  // belongs; the error must still name account 5, which is read first.
  const Case cases[] = {
      {"bad UFVK", "(5, x'05', 0, x'05', 0, 'uview1nonsense', 'uivk-unused', 1)",
       "Wallet database is corrupted: Unable to parse UFVK for account 5: "},
      {"bad UIVK without UFVK", "(6, x'06', 1, NULL, NULL, NULL, 'uivk1nonsense', 1)",
       "Wallet database is corrupted: Unable to parse UIVK for account 6: "},
      // Rows are decoded as they are read: the later row's unreadable key column is never reached.
      {"bad UFVK before an unreadable row",
       "(5, x'05', 0, x'05', 0, 'uview1nonsense', 'uivk-unused', 1), (7, x'07', 1, NULL, NULL, x'00', 'u', 1)",
       "Wallet database is corrupted: Unable to parse UFVK for account 5: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LateChainDb db;
    // The earlier migrations have to run before the bad keys are stored. With the keys already in
    // the table, the runner's own check would stop the run before the tested step.
    db.apply({ids::standalone_p2sh_addresses});
    db.exec(std::string("INSERT INTO accounts (id, uuid, account_kind, hd_seed_fingerprint, hd_account_index, ufvk, "
                        "uivk, birthday_height) VALUES ") +
            c.values + ";");
    auto r = run_up(db, ids::ivk_item_cache);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), wallet::init::MigrationError::Kind::CorruptedData);
    // rfind with start position 0 matches at the beginning or not at all, so this is a prefix
    // test. The next check asks for more text after the prefix, namely the parser's own reason.
    EXPECT_EQ(r.error().text().rfind(c.text_prefix, 0), 0u) << r.error().text();
    EXPECT_GT(r.error().text().size(), std::string_view(c.text_prefix).size());
  }
}

// Address rows for the merge tests, inserted after the P2SH relaxation. Account 1 has seed 0x11, account 2
// seed 0x22.
struct AddressRow {
  std::int64_t id;
  std::int64_t account;
  // Scope 0 is external, 1 internal and 2 ephemeral, while -1 marks a foreign row with an imported
  // key. The tests also use 7 as a code the migration must reject.
  std::int64_t scope;
  std::optional<std::int64_t> child;  // also the diversifier index
  std::string receiver;
  std::optional<std::int64_t> exposed;
};

void insert_address(LateChainDb& db, const AddressRow& a) {
  // A foreign row has no diversifier index and carries a public key; a derived row is the reverse.
  // The last byte of a derived row's index is child + 16 * id, so ids 3 and 4 with child 4 give 52
  // and 68 and stay distinct. This fits the byte while id and child are at most 15.
  const bool foreign = a.scope == -1;
  auto r = db.conn().execute(
      "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
      "cached_transparent_receiver_address, exposed_at_height, receiver_flags, imported_transparent_receiver_pubkey) "
      "VALUES (:id, :account, :scope, :div, :address, :child, :receiver, :exposed, 1, :pubkey)",
      {{":id", a.id}, {":account", a.account}, {":scope", a.scope},
       {":div", foreign ? sql::Value(sql::Null{})
                        : sql::Value(sql::Blob{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               static_cast<std::uint8_t>(a.child.value_or(0) + a.id * 16)})},
       {":address", "addr-" + std::to_string(a.id)}, {":child", a.child}, {":receiver", a.receiver},
       {":exposed", a.exposed},
       {":pubkey", foreign ? sql::Value(sql::Blob{2, static_cast<std::uint8_t>(a.id)}) : sql::Value(sql::Null{})}});
  // A refused row is reported without stopping the test, so the remaining rows are still inserted
  // and the later comparisons show the effect.
  if (!r) ADD_FAILURE() << "address " << a.id << ": " << r.error().text();
}

// One note of each pool and one transparent output received at each address row, owned by its account.
void receive_at_every_address(LateChainDb& db) {
  // Note ids and output indexes are copied from the address id, so after a merge the id of a note
  // still tells which address it was received at. The rows are selected from addresses, so this
  // must run after the last insert_address.
  db.exec(
      "INSERT INTO transactions (id_tx, txid, min_observed_height) VALUES (1, x'01', 1);"
      "INSERT INTO velmont_received_notes (id, transaction_id, output_index, account_id, diversifier, value, rcm, "
      "is_change, address_id) SELECT id, 1, id, account_id, x'00', 1, x'00', 0, id FROM addresses;"
      "INSERT INTO tesmara_received_notes (id, transaction_id, action_index, account_id, diversifier, value, rho, "
      "rseed, is_change, address_id) SELECT id, 1, id, account_id, x'00', 1, x'00', x'00', 0, id FROM addresses;"
      "INSERT INTO transparent_received_outputs (id, transaction_id, output_index, account_id, address, script, "
      "value_drib, address_id) SELECT id, 1, id, account_id, 't', x'', 1, id FROM addresses;");
}

// A row reads tag|id|account|address, with v for Velmont, t for Tesmara and o for transparent
// outputs. Sorting by tag puts o before t before v, and the expected lists follow that order.
constexpr std::string_view kWhereReceived =
    "SELECT 'v', id, account_id, address_id FROM velmont_received_notes UNION ALL "
    "SELECT 't', id, account_id, address_id FROM tesmara_received_notes UNION ALL "
    "SELECT 'o', id, account_id, address_id FROM transparent_received_outputs ORDER BY 1, 2";

// Rows with the same receiver collapse into one. Within an account a row with a child index wins,
// then the smaller id; between accounts the row whose key derives the receiver at its own scope
// and index wins. The survivor takes the earliest exposure height of the group.
TEST(TransparentReceiverIndex, DuplicatesMergeIntoTheCanonicalRow) {
  const auto net = test_network();
  const auto k1 = account_keys(net, 0x11);
  struct Case {
    const char* name;
    std::vector<AddressRow> rows;
    Rows addresses;  // id|account_id|exposed_at_height after the merge
    Rows received;
  };
  // In the fifth case's group, rows 5 and 6 share account 1's external address. Row 6 stays with
  // height 30, the smaller of 30 and 40. Output 5 moves to account 1 and address 6, while notes t
  // 5 and v 5 stay with account 2 and lose their address. In the ephemeral case row 11 has account
  // 1's key but index 3, which does not derive the address, so row 10 is kept.
  const Case cases[] = {
      {"no duplicates",
       {{1, 1, 0, 0, "t-a", 5}, {2, 1, 0, 1, "t-b", std::nullopt}},
       {"1|1|5", "2|1|NULL"},
       {"o|1|1|1", "o|2|1|2", "t|1|1|1", "t|2|1|2", "v|1|1|1", "v|2|1|2"}},
      {"one account: the row with a child index wins over a smaller id",
       {{1, 1, -1, std::nullopt, "t-a", 120}, {2, 1, 0, 3, "t-a", std::nullopt}},
       {"2|1|120"},
       {"o|1|1|2", "o|2|1|2", "t|1|1|2", "t|2|1|2", "v|1|1|2", "v|2|1|2"}},
      {"one account: the smaller id wins among child indexes",
       {{3, 1, 0, 4, "t-a", 200}, {4, 1, 1, 4, "t-a", 150}},
       {"3|1|150"},
       {"o|3|1|3", "o|4|1|3", "t|3|1|3", "t|4|1|3", "v|3|1|3", "v|4|1|3"}},
      // Account 1's key derives the receiver; account 2's outputs follow the receiver, its notes stay its own.
      {"two accounts: the key that derives the receiver decides",
       {{5, 2, 0, 0, k1.external_t_addr, 30}, {6, 1, 0, 0, k1.external_t_addr, 40}},
       {"6|1|30"},
       {"o|5|1|6", "o|6|1|6", "t|5|2|NULL", "t|6|1|6", "v|5|2|NULL", "v|6|1|6"}},
      {"two accounts: internal scope",
       {{7, 1, 1, 0, k1.internal_t_addr, std::nullopt}, {8, 2, 1, 0, k1.internal_t_addr, std::nullopt}},
       {"7|1|NULL"},
       {"o|7|1|7", "o|8|1|7", "t|7|1|7", "t|8|2|NULL", "v|7|1|7", "v|8|2|NULL"}},
      {"two accounts: ephemeral scope at its own index",
       {{9, 2, 2, 2, k1.ephemeral_t_addr, 9}, {10, 1, 2, 2, k1.ephemeral_t_addr, std::nullopt},
        {11, 1, 2, 3, k1.ephemeral_t_addr, std::nullopt}},
       {"10|1|9"},
       {"o|9|1|10", "o|10|1|10", "o|11|1|10", "t|9|2|NULL", "t|10|1|10", "t|11|1|10", "v|9|2|NULL", "v|10|1|10",
        "v|11|1|10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LateChainDb db(net);
    db.add_account(1, 0x11);
    db.add_account(2, 0x22);
    // The address rows are written with the script-era columns and relaxed constraints, so this
    // migration comes first. The merge runs separately below, once the duplicates and what was
    // received at them are in place.
    db.apply({ids::standalone_p2sh_addresses});
    for (const auto& a : c.rows) insert_address(db, a);
    receive_at_every_address(db);
    db.apply({ids::add_transparent_receiver_address_index});
    EXPECT_EQ(db.rows("SELECT id, account_id, exposed_at_height FROM addresses ORDER BY id"), c.addresses);
    // Checks account and address together, because the merge treats them differently: outputs take
    // both from the surviving row, while a note of another account keeps its account and gets a
    // NULL address.
    EXPECT_EQ(db.rows(kWhereReceived), c.received);
    // The receiver is unique from now on.
    EXPECT_FALSE(db.conn()
                     .execute("INSERT INTO addresses (account_id, key_scope, diversifier_index_be, address, "
                              "transparent_child_index, cached_transparent_receiver_address, receiver_flags) "
                              "VALUES (1, 0, x'00000000000000000000ff', 'x', 255, :r, 1)",
                              {{":r", c.rows.front().receiver}})
                     .ok());
  }
}

// When no single row can be chosen, or a row cannot be interpreted, the migration must report
// corrupted data and leave addresses, notes and outputs as they were.
TEST(TransparentReceiverIndex, UnresolvableDuplicatesFailAndChangeNothing) {
  const auto net = test_network();
  const auto k1 = account_keys(net, 0x11);
  struct Case {
    const char* name;
    std::vector<AddressRow> rows;
    std::string text;
  };
  // The first three cases end in the same message for different reasons: no key derives the
  // receiver, two keys do, or the rows are foreign and take no part in derivation. In the last
  // case both rows belong to account 1, so the error comes from scope code 7 and not from a choice
  // between accounts.
  const Case cases[] = {
      {"neither key derives it",
       {{1, 1, 0, 0, "t-nobody", std::nullopt}, {2, 2, 0, 0, "t-nobody", std::nullopt}},
       "Wallet database is corrupted: The transparent address t-nobody is associated with address records in more "
       "than one account; this cannot be resolved automatically."},
      // Account 3 holds account 1's incoming key in another encoding, so both rows derive the receiver.
      {"both keys derive it",
       {{1, 1, 0, 0, k1.external_t_addr, std::nullopt}, {2, 3, 0, 0, k1.external_t_addr, std::nullopt}},
       "Wallet database is corrupted: The transparent address " + k1.external_t_addr +
           " is associated with address records in more than one account; this cannot be resolved automatically."},
      {"a foreign row never matches",
       {{1, 1, -1, std::nullopt, "t-imported", std::nullopt}, {2, 2, -1, std::nullopt, "t-imported", std::nullopt}},
       "Wallet database is corrupted: The transparent address t-imported is associated with address records in "
       "more than one account; this cannot be resolved automatically."},
      {"an unknown key scope", {{1, 1, 7, 0, "t-seven", std::nullopt}, {2, 1, 0, 1, "t-seven", std::nullopt}},
       "Wallet database is corrupted: Invalid key scope code: 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LateChainDb db(net);
    db.add_account(1, 0x11);
    db.add_account(2, 0x22);
    // Encoding the same key at revision R2 gives a different text, so account 3 can sit beside
    // account 1 while deriving the same addresses.
    const auto same_key_r2 = dravo_keys::encode_uivk_for_network(uivk_of_seed(net, 0x11), net,
                                                                 dravo_address::Revision::R2).value();
    db.exec("INSERT INTO accounts (id, uuid, account_kind, uivk, birthday_height) VALUES (3, x'03', 1, '" +
            same_key_r2 + "', 1);");
    db.apply({ids::standalone_p2sh_addresses});
    for (const auto& a : c.rows) insert_address(db, a);
    receive_at_every_address(db);
    // Both snapshots are taken after the earlier migration and just before the failing one, so the
    // comparison covers the failing step alone and uses the same columns on both sides.
    const auto before = db.rows(kWhereReceived);
    const auto addresses_before = db.rows("SELECT * FROM addresses ORDER BY id");
    auto r = db.try_apply({ids::add_transparent_receiver_address_index});
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().migration_error(), nullptr);
    EXPECT_EQ(r.error().migration_error()->kind(), wallet::init::MigrationError::Kind::CorruptedData);
    EXPECT_EQ(r.error().migration_error()->text(), c.text);
    EXPECT_EQ(db.rows(kWhereReceived), before);
    EXPECT_EQ(db.rows("SELECT * FROM addresses ORDER BY id"), addresses_before);
    // The unique index is part of what the step creates. Its absence shows that the schema change
    // was undone along with the row changes.
    EXPECT_EQ(db.rows("SELECT COUNT(*) FROM sqlite_master WHERE name = "
                      "'idx_addresses_cached_transparent_receiver_address'"),
              Rows{"0"});
  }
}

}  // namespace late_chain_keys_test
}  // namespace dravo_client_sqlite::testing
