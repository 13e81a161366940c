// Earlier builds stored some unified addresses without the transparent receiver that their row caches.
// Rows not yet handed out get the receiver back; an exposed address keeps its exact text.
#include <cstdint>
#include <string>
#include <vector>

#include "dravo_address/unified.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_protocol/network.hpp"
#include "dravo_transparent/address.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Looks at address rows that are not yet exposed and have a cached transparent receiver, and adds
// that receiver to the unified address if it has no transparent one. repair decides and rebuilds
// for a single row, working on the decoded container, and returns the new text with its flags; up
// then writes both. A row that needs no change is passed over, while one that can't be decoded or
// rebuilt ends the migration with an error.
constexpr std::string_view kRestoreUaTransparentReceiversTarget =
    "dravo_client_sqlite::wallet::init::migrations::restore_ua_transparent_receivers";

// Rows with this key_scope are left out by the query in up.
constexpr std::int64_t kForeignScope = -1;

// transparent is a plain string, which relies on the query leaving out rows where the cached
// receiver is null.
struct Candidate {
  std::int64_t id = 0;
  std::string address;
  std::string transparent;
};

// The stored receiver flags of a container's receivers; unknown receivers and metadata add nothing.
std::int64_t receiver_flags(const dravo_address::UnifiedAddressContainer& c) {
  // One bit for each kind, so a container with P2PKH, Velmont and Tesmara receivers gives 1 | 4 |
  // 8 = 13.
  std::int64_t flags = 0;
  for (const auto& item : c.items()) {
    // data() is null for an item whose typecode is not a data typecode, and such an item is
    // skipped.
    if (const auto* dt = item.typecode().data()) switch (dt->kind) {
      case dravo_address::DataTypecode::Kind::P2pkh:
        flags |= 1;
        break;
      case dravo_address::DataTypecode::Kind::P2sh:
        flags |= 2;
        break;
      case dravo_address::DataTypecode::Kind::Velmont:
        flags |= 4;
        break;
      case dravo_address::DataTypecode::Kind::Tesmara:
        flags |= 8;
        break;
      default:
        break;
    }
  }
  return flags;
}

class RestoreUaTransparentReceiversMigration final : public BasicMigration {
 public:
  explicit RestoreUaTransparentReceiversMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::restore_ua_transparent_receivers, {ids::standalone_transparent_addresses},
                       "Restores the transparent receiver to stored unified addresses that omit it."),
        network_(std::move(network)) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    std::vector<Candidate> rows;
    // The rows are read in full before the first UPDATE, since the updates change the table being
    // read. A null key_scope would also keep a row out, as a comparison with null is not true in
    // SQL.
    BRELM_TRY_VOID(
        conn.query_each("SELECT id, address, cached_transparent_receiver_address FROM addresses "
                        "WHERE cached_transparent_receiver_address IS NOT NULL AND exposed_at_height IS NULL "
                        "AND key_scope != :foreign_scope ORDER BY id",
                        {{":foreign_scope", kForeignScope}}, [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
                          BRELM_TRY(id, r.get<std::int64_t>(0));
                          BRELM_TRY(address, r.get<std::string>(1));
                          BRELM_TRY(transparent, r.get<std::string>(2));
                          rows.push_back({id, std::move(address), std::move(transparent)});
                          return platform::Unit{};
                        }));
    platform::log::debug(kRestoreUaTransparentReceiversTarget,
                         "Checking unexposed unified addresses for their transparent receiver",
                         {{"candidates", rows.size()}});
    std::size_t restored = 0;
    for (const auto& row : rows) {
      BRELM_TRY(repaired, repair(row));
      if (!repaired) continue;
      // Text and flags are written in one statement, so the flags always describe the receivers in
      // the stored address.
      BRELM_TRY_VOID(
          conn.execute("UPDATE addresses SET address = :address, receiver_flags = :receiver_flags WHERE id = :id",
                       {{":address", repaired->first}, {":receiver_flags", repaired->second}, {":id", row.id}}));
      ++restored;
      platform::log::trace(kRestoreUaTransparentReceiversTarget, "Restored the transparent receiver",
                           {{"address_id", row.id}});
    }
    platform::log::debug(kRestoreUaTransparentReceiversTarget, "Restored transparent receivers",
                         {{"addresses", restored}});
    return platform::Unit{};
  }

 private:
  // The new address text and flags, or nothing when the row needs no repair.
  platform::Result<std::optional<std::pair<std::string, std::int64_t>>, MigrationError> repair(const Candidate& row) {
    using dravo_address::ReceiverItem;
    auto decoded = dravo_address::decode_unified_container(row.address);
    if (!decoded) {
      // The address column may hold something other than a unified address, which has no container
      // to add a receiver to. Other decoding failures mean a damaged row.
      if (decoded.error().kind == dravo_address::UnifiedParseError::Kind::NotUnified) return std::nullopt;
      return platform::err(
          MigrationError::corrupted_data("Invalid unified address " + row.address + ": " + decoded.error().message()));
    }
    const auto& [network_type, container] = *decoded;
    // The address is encoded again for network_type, and the cached receiver is decoded for the
    // wallet's network, so the two must agree before they are combined.
    if (network_type != network_.network_type()) {
      return platform::err(
          MigrationError::corrupted_data("Unified address " + row.address + " is not for the wallet's network"));
    }
    // A transparent receiver of either kind ends the repair, even if it differs from the cached
    // one. This also makes a repaired row come out unchanged if it is checked again.
    for (const auto& item : container.items()) {
      if (item.typecode().is_transparent()) return std::nullopt;
    }
    auto taddr = dravo_transparent::decode_transparent_address(network_, row.transparent);
    if (!taddr) {
      return platform::err(MigrationError::corrupted_data("Invalid transparent address " + row.transparent + ": " +
                                                          taddr.error().message()));
    }
    // Works on a copy of the items, with the cached receiver added at the end. Its kind follows
    // the decoded address, so a script hash is never stored as a P2PKH receiver.
    std::vector<ReceiverItem> items = container.items();
    items.push_back(taddr->kind == dravo_transparent::TransparentAddress::Kind::PublicKeyHash
                        ? ReceiverItem::p2pkh(taddr->hash)
                        : ReceiverItem::p2sh(taddr->hash));
    // Building the container can fail for a set of items it does not accept, and the stored row is
    // then still untouched.
    auto rebuilt = dravo_address::container_from_items(container.revision(), std::move(items));
    if (!rebuilt) {
      return platform::err(MigrationError::corrupted_data("Cannot restore transparent receiver of " + row.address +
                                                          ": " + rebuilt.error().message()));
    }
    // Taken from the rebuilt container so that the new receiver is counted: Velmont and Tesmara
    // alone give 12, which becomes 13 with P2PKH or 14 with P2SH.
    const std::int64_t flags = receiver_flags(*rebuilt);
    // The receivers must still form a valid address of the wallet's pools.
    auto ua = dravo_keys::unified_address_from_container(*rebuilt);
    if (!ua) return platform::err(MigrationError::corrupted_data(ua.error().message()));
    // The container itself is encoded, so every old item (unknown receivers, metadata) and the
    // revision stay as they were.
    auto text = dravo_address::encode_unified_address_string(*rebuilt, network_type);
    if (!text) {
      return platform::err(MigrationError::corrupted_data("Cannot restore transparent receiver of " + row.address +
                                                          ": " + text.error().message()));
    }
    return std::optional<std::pair<std::string, std::int64_t>>(std::make_pair(std::move(*text), flags));
  }

  // Used both for the network check on the unified address and for decoding the cached transparent
  // one.
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_restore_ua_transparent_receivers(const MigrationContext& ctx) {
  return std::make_unique<RestoreUaTransparentReceiversMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
