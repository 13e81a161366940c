// Makes the cached transparent receiver of an address row unique across `addresses`: rows that share a
// receiver are merged into one canonical row first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/fixed_batch.hpp"
#include "wallet/init/store_error_conversion.hpp"
#include "wallet/table_prefix.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {

// Clears the way for a unique index that SQLite would refuse to build while two rows hold the same
// receiver. The up step lists the shared receivers and passes each to merge, which loads the group
// through duplicate_rows, chooses the row to keep, moves references over to it and deletes the
// others. Within one account the first row in query order is kept. Across accounts the choice
// decides who owns the outputs, so exactly one row must be confirmed by deriving the address from
// its account's key, or the migration stops.
constexpr std::string_view kAddTransparentReceiverAddressIndexTarget =
    "dravo_client_sqlite::wallet::init::migrations::add_transparent_receiver_address_index";

using wallet::KeyScope;

// An address row joined with the viewing keys of its account. The scope stays a raw code here, and
// merge decodes it so that an unknown code becomes a migration error. The full viewing key may be
// absent, whereas the incoming one is required.
struct DuplicateRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t key_scope_code = 0;
  std::optional<std::uint32_t> transparent_child_index;
  std::optional<std::string> ufvk;
  std::string uivk;
};

// A missing key, one that does not parse and one without a transparent part all give the same
// empty result, so the caller can treat them alike as no key to derive from.
std::optional<dravo_transparent::TransparentAccountPubKey> ufvk_transparent(const dravo_protocol::WalletNetwork& network,
                                                                            const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto ufvk = dravo_keys::parse_ufvk_for_network(network, *text);
  if (!ufvk) return std::nullopt;
  if (const auto* t = std::get_if<dravo_transparent::TransparentAccountPubKey>(&ufvk->transparent)) return *t;
  return std::nullopt;
}

// Takes the derivation result still wrapped, so that callers can pass a derive call straight in; a
// failed key derivation and a failed address derivation both come back as empty.
std::optional<dravo_transparent::TransparentAddress> address_at(
    const platform::Result<dravo_transparent::TransparentIncomingViewingKey, dravo_transparent::Bip32Error>& ivk,
    drp32::NonHardenedChildIndex index) {
  if (!ivk) return std::nullopt;
  auto addr = dravo_transparent::transparent_address_from_pubkey(*ivk, index);
  if (!addr) return std::nullopt;
  return *addr;
}

// Whether the row's account key derives exactly `addr` at the row's scope and child index; any decoding
// or derivation failure is a mismatch.
bool transparent_receiver_matches_key(const dravo_protocol::WalletNetwork& network, const DuplicateRow& row,
                                      KeyScope scope, std::string_view addr) {
  // The upper limit is checked before from_u32 is called, so a stored index in the hardened range
  // counts as a mismatch rather than reaching the conversion.
  if (!row.transparent_child_index || *row.transparent_child_index > drp32::NonHardenedChildIndex::kMax) return false;
  const auto index = drp32::NonHardenedChildIndex::from_u32(*row.transparent_child_index);
  std::optional<dravo_transparent::TransparentAddress> candidate;
  switch (scope) {
    case KeyScope::External: {
      if (auto key = ufvk_transparent(network, row.ufvk))
        candidate = address_at(dravo_transparent::derive_transparent_external_ivk(*key), index);
      // Reached when the account has no usable full viewing key or the derivation from it failed.
      // The incoming viewing key already holds the transparent incoming key, so the address is
      // derived from it directly. The internal and ephemeral cases have no such second source and
      // need the full key.
      if (!candidate) {
        auto uivk = dravo_keys::parse_uivk_for_network(network, row.uivk);
        if (!uivk) return false;
        const auto* t = std::get_if<dravo_transparent::TransparentIncomingViewingKey>(&uivk->transparent);
        if (t == nullptr) return false;
        auto a = dravo_transparent::transparent_address_from_pubkey(*t, index);
        if (!a) return false;
        candidate = *a;
      }
      break;
    }
    case KeyScope::Internal: {
      auto key = ufvk_transparent(network, row.ufvk);
      if (!key) return false;
      candidate = address_at(dravo_transparent::derive_transparent_internal_ivk(*key), index);
      break;
    }
    case KeyScope::Ephemeral: {
      auto key = ufvk_transparent(network, row.ufvk);
      if (!key) return false;
      candidate = address_at(dravo_transparent::derive_transparent_ephemeral_ivk(*key), index);
      break;
    }
    // No derivation is attempted for a foreign row, so it can never be the one that settles a
    // conflict between accounts.
    case KeyScope::Foreign: return false;
  }
  // Compares the encoded text, so the network must be the one under which the stored address was
  // encoded.
  return candidate && dravo_transparent::encode_transparent_address(*candidate, network) == addr;
}

// The sort decides which row is kept within a single account. The IS NULL test is 0 for rows with
// a child index and 1 for those without, so indexed rows come first, then lower ids. Rows 3 (no
// index), 5 (index 7) and 9 (index 2) come back as 5, 9, 3, and row 5 is kept.
sql::SqlResult<std::vector<DuplicateRow>> duplicate_rows(sql::Connection& conn, const std::string& addr) {
  std::vector<DuplicateRow> rows;
  auto r = conn.query_each(
      "SELECT a.id, a.account_id, a.key_scope, a.transparent_child_index, accounts.ufvk, accounts.uivk "
      "FROM addresses a JOIN accounts ON accounts.id = a.account_id "
      "WHERE a.cached_transparent_receiver_address = :addr "
      "ORDER BY (a.transparent_child_index IS NULL), a.id",
      {{":addr", addr}}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
        DuplicateRow d;
        auto id = row.get<std::int64_t>(0);
        if (!id) return platform::err(std::move(id).error());
        auto account = row.get<std::int64_t>(1);
        if (!account) return platform::err(std::move(account).error());
        auto scope = row.get<std::int64_t>(2);
        if (!scope) return platform::err(std::move(scope).error());
        // Two layers: the outer result reports a column that cannot be read, the inner optional
        // stands for SQL NULL. Only the outer one is unwrapped below.
        auto child = row.get<std::optional<std::uint32_t>>(3);
        if (!child) return platform::err(std::move(child).error());
        auto ufvk = row.get<std::optional<std::string>>(4);
        if (!ufvk) return platform::err(std::move(ufvk).error());
        auto uivk = row.get<std::string>(5);
        if (!uivk) return platform::err(std::move(uivk).error());
        rows.push_back({*id, *account, *scope, *child, std::move(*ufvk), std::move(*uivk)});
        return platform::Unit{};
      });
  if (!r) return platform::err(std::move(r).error());
  return rows;
}

class AddTransparentReceiverAddressIndexMigration final : public BasicMigration {
 public:
  explicit AddTransparentReceiverAddressIndexMigration(const dravo_protocol::WalletNetwork& network)
      : BasicMigration(ids::add_transparent_receiver_address_index, {ids::standalone_p2sh_addresses},
                       "Adds a UNIQUE index on addresses.cached_transparent_receiver_address."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    // The list is complete before any merging starts, because merge updates and deletes rows in
    // the very table this query scans.
    std::vector<std::string> receivers;
    // Without the NOT NULL filter, GROUP BY would gather all rows lacking a receiver into one
    // group and report them as duplicates. Such rows may stay, as a unique index in SQLite accepts
    // many NULLs.
    auto read = conn.query_each(
        "SELECT cached_transparent_receiver_address FROM addresses "
        "WHERE cached_transparent_receiver_address IS NOT NULL "
        "GROUP BY cached_transparent_receiver_address HAVING COUNT(*) > 1",
        {}, [&](const sql::Row& row) -> sql::SqlResult<platform::Unit> {
          auto addr = row.get<std::string>(0);
          if (!addr) return platform::err(std::move(addr).error());
          receivers.push_back(std::move(*addr));
          return platform::Unit{};
        });
    if (!read) return platform::err(std::move(read).error());
    platform::log::debug(kAddTransparentReceiverAddressIndexTarget,
                         "Merging address rows that share a transparent receiver", {{"receivers", receivers.size()}});

    for (const auto& addr : receivers) {
      if (auto r = merge(conn, addr); !r) return r;
    }
    return fixed_batch::run_phase(tx, kAddTransparentReceiverAddressIndexTarget,
                                  "Creating the unique transparent receiver index",
                                  "CREATE UNIQUE INDEX idx_addresses_cached_transparent_receiver_address "
                                  "ON addresses (cached_transparent_receiver_address ASC);");
  }

 private:
  // Nothing is written until every scope code is decoded and the row to keep is settled, so all
  // refusals come before the first UPDATE. The scopes vector runs parallel to the rows, one entry
  // at the same position.
  MigrationResult merge(sql::Connection& conn, const std::string& addr) {
    auto rows = duplicate_rows(conn, addr);
    if (!rows) return platform::err(std::move(rows).error());
    std::vector<KeyScope> scopes;
    for (const auto& row : *rows) {
      auto s = wallet::key_scope_from_code(row.key_scope_code);
      if (!s) return platform::err(migration_error_from_store_error(s.error()));
      scopes.push_back(*s);
    }
    // The join with accounts can return nothing, and the lookup of the kept row below needs at
    // least one element.
    if (rows->empty()) return platform::Unit{};

    // Position 0 stands when all rows belong to one account, which makes the query's sort order
    // the tie-break.
    std::size_t canonical = 0;
    bool one_account = true;
    for (const auto& row : *rows) one_account = one_account && row.account_id == rows->front().account_id;
    if (!one_account) {
      std::optional<std::size_t> found;
      std::size_t matches = 0;
      for (std::size_t i = 0; i < rows->size(); ++i) {
        if (transparent_receiver_matches_key(network_, (*rows)[i], scopes[i], addr)) {
          found = i;
          ++matches;
        }
      }
      // Both no match and several matches are refused. If two rows of one account and one of
      // another share the address and the first two both derive it, the count is 2 and the
      // migration stops, although only one account is confirmed.
      if (matches != 1)
        return platform::err(MigrationError::corrupted_data(
            "The transparent address " + addr +
            " is associated with address records in more than one account; this cannot be resolved automatically."));
      canonical = *found;
    }
    const DuplicateRow& keep = (*rows)[canonical];

    // Has to run before the deletions, while the duplicates still hold their heights. MIN skips
    // NULLs, so heights of 120, NULL and 95 give 95, and the result is NULL only when no row has a
    // height.
    auto exposed = conn.execute(
        "UPDATE addresses SET exposed_at_height = ("
        "SELECT MIN(exposed_at_height) FROM addresses WHERE cached_transparent_receiver_address = :addr"
        ") WHERE id = :canonical",
        {{":addr", addr}, {":canonical", keep.id}});
    if (!exposed) return platform::err(std::move(exposed).error());

    for (std::size_t i = 0; i < rows->size(); ++i) {
      if (i == canonical) continue;
      const DuplicateRow& dup = (*rows)[i];
      platform::log::trace(kAddTransparentReceiverAddressIndexTarget, "Merging duplicate address row",
                           {{"duplicate", dup.id}, {"canonical", keep.id}});
      const sql::Params params = {{":dup", dup.id}, {":canonical", keep.id}, {":canonical_account", keep.account_id}};
      // A transparent output belongs to whoever holds the receiver's key.
      auto moved = conn.execute(
          "UPDATE transparent_received_outputs SET address_id = :canonical, account_id = :canonical_account "
          "WHERE address_id = :dup",
          params);
      if (!moved) return platform::err(std::move(moved).error());
      // A shielded note stays with the account that decrypted it; it loses the address link when the kept
      // row belongs to another account.
      for (std::string_view prefix : {"velmont", "tesmara"}) {
        // The table prefix is put into the text because SQL parameters can stand for values but
        // not for table names.
        auto relinked = conn.execute(
            with_table_prefix("UPDATE {}_received_notes SET address_id = CASE WHEN account_id = :canonical_account "
                              "THEN :canonical ELSE NULL END WHERE address_id = :dup",
                              prefix),
            params);
        if (!relinked) return platform::err(std::move(relinked).error());
      }
      // Comes last for each duplicate, once the outputs and notes that pointed at it have been
      // moved or unlinked; deleting earlier would leave them referring to a missing row.
      auto deleted = conn.execute("DELETE FROM addresses WHERE id = :dup", {{":dup", dup.id}});
      if (!deleted) return platform::err(std::move(deleted).error());
    }
    return platform::Unit{};
  }

  // Needed to parse the viewing keys and to encode derived addresses for comparison with the
  // stored text.
  dravo_protocol::WalletNetwork network_;
};

}  // namespace

std::unique_ptr<SchemaMigration> make_add_transparent_receiver_address_index(const MigrationContext& ctx) {
  return std::make_unique<AddTransparentReceiverAddressIndexMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
