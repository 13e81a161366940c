// The addresses table with standalone transparent receivers, and unified addresses that get back the
// transparent receiver their row caches.
#include <gtest/gtest.h>

#include "dravo_transparent/address.hpp"
#include "late_chain_support.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::testing {
namespace address_repair_test {

namespace ids = wallet::init::migrations::ids;
using namespace late_chain;

// Shared by the INSERT and the snapshot query. The VALUES list below follows this order position
// by position, so a column added here needs a value there too.
constexpr const char* kAddressColumns =
    "id, account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
    "cached_transparent_receiver_address, exposed_at_height, receiver_flags, transparent_receiver_next_check_time, "
    "imported_transparent_receiver_pubkey, imported_transparent_receiver_script";

std::string insert_address_sql() {
  return std::string("INSERT INTO addresses (") + kAddressColumns +
         ") VALUES (:id, 1, :scope, :div, :address, :child, :cached, NULL, 1, NULL, :pubkey, :script)";
}

// An empty optional is stored as NULL, which is how the tests describe the row forms that the
// constraints tell apart. Scope -1 stands for an imported receiver, without a derivation index.
struct AddressRow {
  std::int64_t id;
  std::int64_t scope;
  std::optional<sql::Blob> div;
  std::optional<std::int64_t> child;
  std::optional<std::string> cached;
  std::optional<sql::Blob> pubkey = std::nullopt;
  std::optional<sql::Blob> script = std::nullopt;
};

// Returns the result instead of asserting on it, because several tests expect the insert to be
// refused. The address text is made from the id, so it differs from row to row.
sql::SqlResult<std::size_t> insert_address(sql::Connection& c, const AddressRow& r) {
  return c.execute(insert_address_sql(), {{":id", r.id},
                                          {":scope", r.scope},
                                          {":div", r.div},
                                          {":address", "addr-" + std::to_string(r.id)},
                                          {":child", r.child},
                                          {":cached", r.cached},
                                          {":pubkey", r.pubkey},
                                          {":script", r.script}});
}

// Big endian in 11 bytes with the value in the last one, so div_be(7) is ten zero bytes and then
// 7. A single byte limits it to 255.
sql::Blob div_be(std::uint8_t i) {
  sql::Blob b(11, 0);
  b[10] = i;
  return b;
}

// The step loosens one rule, to admit an imported receiver with neither key nor script. Existing
// rows must come through unchanged and the other row forms must still be refused.
TEST(AddressRepair, StandaloneTransparentAddressesWithoutKeyMaterial) {
  TempWalletDb db;
  db.migrate_ok({ids::add_transparent_receiver_address_index});
  auto& c = db.conn();
  insert_account(c, 1);
  // Rows the old constraint already allows: a derived transparent row, a shielded-only row and an
  // imported receiver with its public key.
  ASSERT_TRUE(insert_address(c, {1, 0, div_be(0), 0, "t-1"}).ok());
  ASSERT_TRUE(insert_address(c, {2, 0, div_be(1), std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(insert_address(c, {3, -1, std::nullopt, std::nullopt, "t-3", sql::Blob(33, 2)}).ok());
  // Not yet: an imported receiver with neither key nor script.
  EXPECT_FALSE(insert_address(c, {4, -1, std::nullopt, std::nullopt, "t-4"}).ok());
  const std::string all = std::string("SELECT ") + kAddressColumns + " FROM addresses ORDER BY id";
  // Taken before the step and compared right after it, so that a column lost or swapped while the
  // table is rebuilt shows up.
  const auto before = dump_rows(c, all);

  db.migrate_ok({ids::standalone_transparent_addresses});
  EXPECT_EQ(dump_rows(c, all), before);
  // Rebuilding a table in SQLite drops its indexes with the old one, so each has to be created
  // again.
  for (const char* index : {"idx_addresses_accounts", "idx_addresses_indices", "idx_addresses_pubkeys",
                            "idx_addresses_t_indices", "idx_addresses_cached_transparent_receiver_address"})
    EXPECT_TRUE(object_exists(c, "index", index)) << index;
  // The index must be unique and not merely present; the last case below, where "t-1" is cached a
  // second time, depends on it.
  EXPECT_EQ(dump_rows(c,
                      "SELECT \"unique\" FROM pragma_index_list('addresses') "
                      "WHERE name = 'idx_addresses_cached_transparent_receiver_address'"),
            (std::vector<std::string>{"1"}));

  struct Case {
    const char* name;
    AddressRow row;
    bool accepted;
  };
  // Rows run in order against one table, and accepted ones stay. Id 4 is free since its first
  // insert was refused. Each refused row has an unused id, so a duplicate id cannot be what stops
  // it.
  const std::vector<Case> cases = {
      {"imported with neither key nor script", {4, -1, std::nullopt, std::nullopt, "t-4"}, true},
      {"imported with a script", {5, -1, std::nullopt, std::nullopt, "t-5", std::nullopt, sql::Blob{0xa9}}, true},
      {"imported with both", {6, -1, std::nullopt, std::nullopt, "t-6", sql::Blob(33, 6), sql::Blob{0xa9, 6}}, false},
      {"derived with an imported key", {7, 0, div_be(7), 7, "t-7", sql::Blob(33, 7)}, false},
      {"derived without its cached receiver", {8, 0, div_be(8), 8, std::nullopt}, false},
      {"imported with a child index", {9, -1, std::nullopt, 9, "t-9"}, false},
      {"a receiver cached twice", {10, 0, div_be(10), 10, "t-1"}, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(insert_address(c, k.row).ok(), k.accepted) << k.name;
  }
}

// Forms of one derived address, each already encoded as text for the network, so tests can store
// one form and expect another.
struct Derived {
  std::string full;      // the unified address with its transparent receiver
  std::string stripped;  // the same without it
  std::string velmont;   // its Velmont receiver alone
  std::string transparent;
};

// Asks for all three receivers at one transparent child index. Some indexes have no such address,
// and then the result is empty instead of a failure.
std::optional<Derived> derived_at(std::uint32_t index, const dravo_protocol::WalletNetwork& net) {
  const auto& keys = keys_for(1);
  const auto request = dravo_keys::new_receiver_requirements(dravo_keys::ReceiverRequirement::Require,
                                                             dravo_keys::ReceiverRequirement::Require,
                                                             dravo_keys::ReceiverRequirement::Require);
  auto ua = dravo_keys::unified_address_at_transparent_index(keys.uivk, request,
                                                             dravo_keys::NonHardenedChildIndex::from_u32(index));
  if (!ua) return std::nullopt;  // no Velmont address at this index
  // A copy, so that dropping the transparent receiver here leaves the full address intact for the
  // encoding below.
  auto stripped = ua->first;
  stripped.transparent.reset();
  return Derived{dravo_keys::encode_address_string(ua->first, net), dravo_keys::encode_address_string(stripped, net),
                 dravo_keys::encode_address_for_network(dravo_keys::WalletAddress(*ua->first.velmont), net),
                 dravo_transparent::encode_transparent_address(ua->second, net)};
}

// The first n addresses of account 1's external transparent indexes that have a unified address.
std::vector<Derived> derived(std::size_t n, const dravo_protocol::WalletNetwork& net = test_network()) {
  std::vector<Derived> out;
  // Goes on past indexes without an address until n are found. Entry k may therefore come from an
  // index higher than k.
  for (std::uint32_t i = 0; out.size() < n; ++i)
    if (auto d = derived_at(i, net)) out.push_back(std::move(*d));
  return out;
}

// The id doubles as diversifier and child index, which keeps rows distinct but need not be the
// index the address was derived at. What ties a row to its receiver is the cached text.
void insert_unified(sql::Connection& c, std::int64_t id, std::int64_t scope, const std::string& address,
                    const std::string& cached, std::optional<std::int64_t> exposed, std::int64_t flags) {
  exec(c,
       "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
       "cached_transparent_receiver_address, exposed_at_height, receiver_flags) "
       "VALUES (:id, 1, :scope, :div, :address, :child, :cached, :exposed, :flags)",
       {{":id", id},
        {":scope", scope},
        {":div", div_be(static_cast<std::uint8_t>(id))},
        {":address", address},
        {":child", id},
        {":cached", cached},
        {":exposed", exposed},
        {":flags", flags}});
}

// A row is repaired when it is unexposed, holds a unified address without a transparent receiver
// and has one cached. The other rows each miss one condition and must keep their text and flags.
TEST(AddressRepair, UnexposedUnifiedAddressesGetTheirTransparentReceiverBack) {
  TempWalletDb db;
  db.migrate_ok({ids::standalone_transparent_addresses});
  auto& c = db.conn();
  insert_account(c, 1);
  const std::vector<Derived> d = derived(6);
  // Flags 12 are 8 + 4. The repair adds 1 for the regained transparent receiver, giving 13, the
  // value the complete address in row 2 starts with.
  insert_unified(c, 0, 0, d[0].stripped, d[0].transparent, std::nullopt, 12);  // repaired
  insert_unified(c, 1, 0, d[1].stripped, d[1].transparent, 5, 12);             // exposed: kept
  // The cached receiver deliberately belongs to another address, d[5]. If the step rewrote
  // addresses that already have a receiver, this row would change and the comparison would fail.
  insert_unified(c, 2, 0, d[2].full, d[5].transparent, std::nullopt, 13);      // has one: kept
  insert_unified(c, 3, 0, d[3].velmont, d[3].transparent, std::nullopt, 4);    // not unified: kept
  insert_unified(c, 4, 1, d[4].stripped, d[4].transparent, std::nullopt, 12);  // internal scope: repaired
  // An imported standalone receiver (foreign scope) is never read: its cached text does not decode.
  exec(c,
       "INSERT INTO addresses (id, account_id, key_scope, diversifier_index_be, address, "
       "cached_transparent_receiver_address, receiver_flags) VALUES (5, 1, -1, NULL, :address, :cached, 12)",
       {{":address", d[5].stripped}, {":cached", d[5].transparent + "x"}});
  const char* rows =
      "SELECT id, address, receiver_flags, cached_transparent_receiver_address, transparent_child_index, "
      "hex(diversifier_index_be), key_scope FROM addresses ORDER BY id";
  // The snapshot from before the step becomes the expectation: two rows are edited to their
  // repaired form, and the rest stay as proof that nothing else moved.
  auto want = dump_rows(c, rows);
  db.migrate_ok({ids::restore_ua_transparent_receivers});
  // Swaps the stripped address for the full one and the flags from 12 to 13. The bars around the
  // number keep it from matching digits inside another column.
  auto replace = [&](std::size_t i, const Derived& x) {
    want[i].replace(want[i].find(x.stripped), x.stripped.size(), x.full);
    want[i].replace(want[i].find("|12|"), 4, "|13|");
  };
  replace(0, d[0]);
  replace(4, d[4]);
  EXPECT_EQ(dump_rows(c, rows), want);
}

// Each row meets the conditions for a repair but has one part that cannot be used. The step must
// stop with corrupted data and name the offending text, not skip the row.
TEST(AddressRepair, AddressesThatCannotBeRepairedStopTheMigration) {
  const Derived d = derived(1).front();
  // Derived from the same key but encoded for the main network, so the network is all that is
  // wrong with this address.
  const Derived main = derived(1, dravo_protocol::WalletNetwork::main()).front();
  // A well-formed Bech32m string under an HRP that is no address's: a viewing key.
  const std::string broken = keys_for(1).ufvk_text;
  auto broken_decode = dravo_address::decode_unified_container(broken);
  ASSERT_FALSE(broken_decode.ok());
  // Text that is not unified at all is left alone by the step, as the Velmont row in the test
  // above shows. This makes sure the chosen string fails in another way and so reaches the error.
  ASSERT_NE(broken_decode.error().kind, dravo_address::UnifiedParseError::Kind::NotUnified);
  // Decoded here to obtain the decoder's own message, which the migration has to append to its
  // text.
  auto bad_t = dravo_transparent::decode_transparent_address(test_network(), "t-nonsense");
  ASSERT_FALSE(bad_t.ok());
  struct Case {
    const char* name;
    std::string address;
    std::string cached;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another network", main.stripped, d.transparent,
       "Unified address " + main.stripped + " is not for the wallet's network"},
      {"a unified string that is no address", broken, d.transparent,
       "Invalid unified address " + broken + ": " + broken_decode.error().message()},
      {"a cached receiver that does not decode", d.stripped, "t-nonsense",
       "Invalid transparent address t-nonsense: " + bad_t.error().message()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempWalletDb db;
    db.migrate_ok({ids::standalone_transparent_addresses});
    insert_account(db.conn(), 1);
    // Unexposed and with flags 12, the row qualifies for repair; an exposed one would be kept as
    // it is and its bad text would go unnoticed.
    insert_unified(db.conn(), 0, 0, k.address, k.cached, std::nullopt, 12);
    auto r = db.migrate({ids::restore_ua_transparent_receivers});
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().migration_error(), nullptr);
    EXPECT_EQ(r.error().migration_error()->kind(), wallet::init::MigrationError::Kind::CorruptedData);
    EXPECT_EQ(r.error().migration_error()->detail(), k.message);
    // The stored address must still be the original, so the failed step leaves no half-made
    // change.
    EXPECT_EQ(dump_rows(db.conn(), "SELECT address FROM addresses"), (std::vector<std::string>{k.address}));
  }
}

// With no address rows the step has nothing to rewrite. The equal schema dumps also show that it
// works on data alone and alters no table or index.
TEST(AddressRepair, EmptyTablesNeedNothing) {
  TempWalletDb db;
  db.migrate_ok({ids::standalone_transparent_addresses});
  const std::string before = schema_dump(db.conn());
  db.migrate_ok({ids::restore_ua_transparent_receivers});
  EXPECT_EQ(schema_dump(db.conn()), before);
}

}  // namespace address_repair_test
}  // namespace dravo_client_sqlite::testing
