// Every account's default unified address is rewritten so that it carries a Tesmara receiver.
#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/m3_keys.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Loads the accounts into memory, then works through them one at a time. For an account it obtains
// an incoming viewing key, searches for a unified address that meets one shared receiver request,
// and writes that address over the text stored at the index the search returned. One prepared
// UPDATE serves the whole loop. An account with no decodable key, or for which no address is
// found, ends the migration with an error.
constexpr std::string_view kEnsureTesmaraUaReceiverTarget =
    "dravo_client_sqlite::wallet::init::migrations::ensure_tesmara_ua_receiver";

// One account's stored keys. Both key columns may be NULL, but up needs at least one of them to be
// present.
struct Row {
  std::int64_t id = 0;
  std::optional<std::string> ufvk;
  std::optional<std::string> uivk;
};

class EnsureTesmaraUaReceiverMigration final : public BasicMigration {
 public:
  explicit EnsureTesmaraUaReceiverMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::ensure_tesmara_ua_receiver, {ids::add_tesmara_received_notes},
                       "Ensures that the wallet's default address contains an Tesmara receiver."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    auto update = conn.prepare(
        R"(UPDATE "addresses" SET address = :address WHERE account_id = :account_id AND diversifier_index_be = :j)");
    if (!update) return platform::err(std::move(update).error());

    // Rows are collected first, so the query over accounts has finished before addresses are
    // changed.
    std::vector<Row> rows;
    BRELM_TRY_VOID(conn.query_each("SELECT id, ufvk, uivk FROM accounts", {}, [&](const sql::Row& r) -> sql::SqlResult<sql::Unit> {
      Row out;
      auto id = r.get<std::int64_t>(0);
      if (!id) return platform::err(std::move(id).error());
      auto ufvk = r.get<std::optional<std::string>>(1);
      if (!ufvk) return platform::err(std::move(ufvk).error());
      auto uivk = r.get<std::optional<std::string>>(2);
      if (!uivk) return platform::err(std::move(uivk).error());
      rows.push_back(Row{*id, std::move(*ufvk), std::move(*uivk)});
      return sql::Unit{};
    }));

    using R = dravo_keys::ReceiverRequirement;
    // The request does not depend on the account, so it is built once. Each of its three receivers
    // is required, not merely allowed.
    const dravo_keys::UnifiedAddressRequest request =
        dravo_keys::new_receiver_requirements(R::Require, R::Require, R::Require);
    for (const auto& row : rows) {
      dravo_keys::UnifiedIncomingViewingKey uivk;
      // The full key wins when both are stored: the incoming key is derived from it and the uivk
      // column is not looked at.
      if (row.ufvk) {
        auto ufvk = dravo_keys::parse_ufvk_for_network(network_, *row.ufvk);
        if (!ufvk) return platform::err(MigrationError::corrupted_data("Unable to decode UFVK"));
        uivk = dravo_keys::ufvk_to_uivk(*ufvk);
      } else {
        // A NULL here is the stored column's type error, as the read of a required text.
        if (!row.uivk) return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnType));
        auto k = dravo_keys::parse_uivk_for_network(network_, *row.uivk);
        if (!k) return platform::err(MigrationError::corrupted_data("Unable to decode UIVK"));
        uivk = std::move(k).value();
      }
      // The search starts at the default-constructed index but may settle on a later one. The
      // update therefore uses the returned index: if the address is found at index 3, the row at
      // index 3 is rewritten and the one at index 0 is left as it was.
      auto found = dravo_keys::find_unified_address(uivk, drp32::DiversifierIndex{}, request);
      if (!found) return platform::err(m3::address_generation_error(found.error()));
      const auto& [address, index] = found.value();
      platform::log::trace(kEnsureTesmaraUaReceiverTarget, "Rewriting the default address", {{"account_id", row.id}});
      // The statement was stepped in the previous round, and SQLite refuses new bindings on a
      // stepped statement until it is reset.
      update->reset();
      BRELM_TRY_VOID(update->bind_named({{":address", dravo_keys::encode_address_string(address, network_)},
                                         {":account_id", row.id},
                                         {":j", m3::diversifier_index_be(index)}}));
      // An account whose default address is stored at another index keeps its row.
      BRELM_TRY_VOID(update->execute());
    }
    return platform::Unit{};
  }

 private:
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_ensure_tesmara_ua_receiver(const MigrationContext& ctx) {
  return std::make_unique<EnsureTesmaraUaReceiverMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
