// One `addresses` table for every address handed out, keyed by account, key scope and diversifier index:
// ephemeral addresses move in, rows record their transparent index, exposure and receivers, received
// notes and outputs point at their address row, and each account's gap windows are filled.
#include <chrono>
#include <map>

#include "dravo_address/parse.hpp"
#include "dravo_keys/address.hpp"
#include "dravo_keys/address_generation.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "dravo_client_sqlite/wallet/addresses/key_scope.hpp"
#include "platform/log.hpp"
#include "velmont_crypto/drp32.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/transparent_gap_support.hpp"
#include "wallet/init/store_error_conversion.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Merges ordinary and ephemeral addresses into one table and ties received funds to the address
// rows. The migration first annotates the old rows, copies them to a new table, adds the ephemeral
// rows and swaps the tables; then it links notes and outputs, builds the views and fills the gap
// windows. Viewing keys decoded during the first two data passes are collected in one map and used
// again for the last phase. The order is strict, since later steps rely on columns, rows or
// constraints that earlier ones put in place, and any error ends the run.
constexpr std::string_view kTransparentGapLimitHandlingTarget =
    "dravo_client_sqlite::wallet::init::migrations::transparent_gap_limit_handling";
// The number of indices filled from the gap start in the external scope; `up` pairs it with that
// scope.
constexpr std::uint32_t kExternalGapLimit = 10;
constexpr std::uint32_t kInternalGapLimit = 5;
// Subtracted from a transaction's expiry height to estimate the height at which an ephemeral
// address was first exposed.
constexpr std::uint32_t kExpiryDelta = 40;
// The span over which the first checks of the moved ephemeral addresses are spread.
constexpr std::uint32_t kDaySeconds = 86400;

namespace dt = dravo_transparent;
using m3::Res;

// `receiver_flags` is nullable here because existing rows have no value until they are annotated
// one by one. Those rows all get key scope 0 from the default.
constexpr std::string_view kAddColumns = R"(
ALTER TABLE addresses ADD COLUMN key_scope INTEGER NOT NULL DEFAULT 0;
ALTER TABLE addresses ADD COLUMN transparent_child_index INTEGER;
ALTER TABLE addresses ADD COLUMN exposed_at_height INTEGER;
ALTER TABLE addresses ADD COLUMN receiver_flags INTEGER;
)";

// `receiver_flags` is NOT NULL in this table, so the copy fails if any old row was left without
// flags. Uniqueness now includes the key scope, which lets one index occur once in each scope of
// an account. The CHECK requires the child index and the cached transparent address to be both set
// or both NULL. Ids are not copied, so SQLite assigns new ones.
constexpr std::string_view kAddressesNew = R"(
CREATE TABLE addresses_new (
    id INTEGER NOT NULL PRIMARY KEY,
    account_id INTEGER NOT NULL,
    key_scope INTEGER NOT NULL,
    diversifier_index_be BLOB NOT NULL,
    address TEXT NOT NULL,
    transparent_child_index INTEGER,
    cached_transparent_receiver_address TEXT,
    exposed_at_height INTEGER,
    receiver_flags INTEGER NOT NULL,
    transparent_receiver_next_check_time INTEGER,
    FOREIGN KEY (account_id) REFERENCES accounts(id),
    CONSTRAINT diversification UNIQUE (account_id, key_scope, diversifier_index_be),
    CONSTRAINT transparent_index_consistency CHECK (
        (transparent_child_index IS NOT NULL) == (cached_transparent_receiver_address IS NOT NULL)
    )
);

-- we will only set `transparent_receiver_next_check_time` for ephemeral addresses
INSERT INTO addresses_new (
    account_id, key_scope, diversifier_index_be, address,
    transparent_child_index, cached_transparent_receiver_address,
    exposed_at_height, receiver_flags
)
SELECT
    account_id, key_scope, diversifier_index_be, address,
    transparent_child_index, cached_transparent_receiver_address,
    exposed_at_height, receiver_flags
FROM addresses;
)";

// With `legacy_alter_table` on, SQLite leaves the text of views and triggers alone during the
// rename, so those naming `addresses` find the new table under the old name. Dropping the old
// table also drops its indexes, hence the new ones. `ephemeral_addresses` goes here too, so its
// rows must have been moved by then.
constexpr std::string_view kSwapAddresses = R"(
PRAGMA legacy_alter_table = ON;
DROP TABLE addresses;
ALTER TABLE addresses_new RENAME TO addresses;
CREATE INDEX idx_addresses_accounts ON addresses (account_id ASC);
CREATE INDEX idx_addresses_indices ON addresses (diversifier_index_be ASC);
CREATE INDEX idx_addresses_t_indices ON addresses (transparent_child_index ASC);
DROP TABLE ephemeral_addresses;
PRAGMA legacy_alter_table = OFF;
)";

// The columns are nullable, as existing rows have no link yet and SQLite cannot add a NOT NULL
// column without a default. For the two note tables this stays so, because `link_notes` leaves
// some notes without an address.
constexpr std::string_view kAddressIdColumns = R"(
ALTER TABLE tesmara_received_notes ADD COLUMN address_id INTEGER REFERENCES addresses(id);
ALTER TABLE velmont_received_notes ADD COLUMN address_id INTEGER REFERENCES addresses(id);
ALTER TABLE transparent_received_outputs ADD COLUMN address_id INTEGER REFERENCES addresses(id);
)";

// Each output finds its address row by the cached transparent address. An output that matches none
// keeps a NULL `address_id`, which the new table rejects, so the upgrade stops instead of leaving
// it unlinked. The copy is by position: ADD COLUMN put `address_id` last, and the new table must
// keep it there.
constexpr std::string_view kRebuildTransparentOutputs = R"(
PRAGMA legacy_alter_table = ON;

UPDATE transparent_received_outputs
SET address_id = addresses.id
FROM addresses
WHERE addresses.cached_transparent_receiver_address = transparent_received_outputs.address;

CREATE TABLE transparent_received_outputs_new (
    id INTEGER PRIMARY KEY,
    transaction_id INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    account_id INTEGER NOT NULL,
    address TEXT NOT NULL,
    script BLOB NOT NULL,
    value_drib INTEGER NOT NULL,
    max_observed_unspent_height INTEGER,
    address_id INTEGER NOT NULL REFERENCES addresses(id),
    FOREIGN KEY (transaction_id) REFERENCES transactions(id_tx),
    FOREIGN KEY (account_id) REFERENCES accounts(id),
    CONSTRAINT transparent_output_unique UNIQUE (transaction_id, output_index)
);
INSERT INTO transparent_received_outputs_new SELECT * FROM transparent_received_outputs;

DROP TABLE transparent_received_outputs;
ALTER TABLE transparent_received_outputs_new RENAME TO transparent_received_outputs;

PRAGMA legacy_alter_table = OFF;
)";

// The uses view joins `addresses` strictly, so notes without an `address_id` do not appear in it.
// MIN skips NULL heights: uses at 120, 100 and one unmined give a first use of 100, while an
// address with only unmined uses has NULL. `v_received_outputs` is rebuilt to carry `address_id`,
// and there it can be NULL.
constexpr std::string_view kTransparentGapLimitHandlingViews = R"(
CREATE VIEW v_address_uses AS
    SELECT orn.address_id, orn.account_id, orn.tx AS transaction_id, t.mined_height,
           a.key_scope, a.diversifier_index_be, a.transparent_child_index
    FROM tesmara_received_notes orn
    JOIN addresses a ON a.id = orn.address_id
    JOIN transactions t ON t.id_tx = orn.tx
UNION
    SELECT srn.address_id, srn.account_id, srn.tx AS transaction_id, t.mined_height,
           a.key_scope, a.diversifier_index_be, a.transparent_child_index
    FROM velmont_received_notes srn
    JOIN addresses a ON a.id = srn.address_id
    JOIN transactions t ON t.id_tx = srn.tx
UNION
    SELECT tro.address_id, tro.account_id, tro.transaction_id, t.mined_height,
           a.key_scope, a.diversifier_index_be, a.transparent_child_index
    FROM transparent_received_outputs tro
    JOIN addresses a ON a.id = tro.address_id
    JOIN transactions t ON t.id_tx = tro.transaction_id;

CREATE VIEW v_address_first_use AS
SELECT
    address_id,
    account_id,
    key_scope,
    diversifier_index_be,
    transparent_child_index,
    MIN(mined_height) AS first_use_height
FROM v_address_uses
GROUP BY
    address_id, account_id, key_scope,
    diversifier_index_be, transparent_child_index;

DROP VIEW v_received_outputs;
CREATE VIEW v_received_outputs AS
    SELECT
        velmont_received_notes.id AS id_within_pool_table,
        velmont_received_notes.tx AS transaction_id,
        2 AS pool,
        velmont_received_notes.output_index,
        velmont_received_notes.account_id,
        velmont_received_notes.value,
        velmont_received_notes.is_change,
        velmont_received_notes.memo,
        sent_notes.id AS sent_note_id,
        velmont_received_notes.address_id
    FROM velmont_received_notes
    LEFT JOIN sent_notes
    ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =
       (velmont_received_notes.tx, 2, velmont_received_notes.output_index)
UNION
    SELECT
        tesmara_received_notes.id AS id_within_pool_table,
        tesmara_received_notes.tx AS transaction_id,
        3 AS pool,
        tesmara_received_notes.action_index AS output_index,
        tesmara_received_notes.account_id,
        tesmara_received_notes.value,
        tesmara_received_notes.is_change,
        tesmara_received_notes.memo,
        sent_notes.id AS sent_note_id,
        tesmara_received_notes.address_id
    FROM tesmara_received_notes
    LEFT JOIN sent_notes
    ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =
       (tesmara_received_notes.tx, 3, tesmara_received_notes.action_index)
UNION
    SELECT
        u.id AS id_within_pool_table,
        u.transaction_id,
        0 AS pool,
        u.output_index,
        u.account_id,
        u.value_drib AS value,
        0 AS is_change,
        NULL AS memo,
        sent_notes.id AS sent_note_id,
        u.address_id
    FROM transparent_received_outputs u
    LEFT JOIN sent_notes
    ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =
       (u.transaction_id, 0, u.output_index);
)";

// The decoded keys of one account. The incoming key is required, while the full key is absent for
// an account stored without one.
struct AccountKeys {
  dravo_keys::UnifiedIncomingViewingKey uivk;
  std::optional<dravo_keys::UnifiedFullViewingKey> ufvk;
};

// The receiver flags of a stored address text, by its kind.
Res<std::int64_t> address_flags(const std::string& text) {
  // The text must parse as an address; if it does not, the stored data is treated as corrupted and
  // the upgrade stops.
  auto parsed = dravo_address::parse_encoded_address(text);
  if (!parsed) {
    return platform::err(MigrationError::corrupted_data("Encoded address " + text +
                                                        " is not a valid dravo address: " + parsed.error().message()));
  }
  using K = dravo_address::ParsedAddressKind;
  // The flags are bits: 1 for P2PKH, 2 for P2SH, 4 for Velmont and 8 for Tesmara. A Tex address
  // gets the P2PKH bit, and a Mulvec address is refused because no flag exists for it here.
  switch (parsed->kind) {
    case K::Mulvec: return platform::err(MigrationError::corrupted_data("Unexpected address type"));
    case K::Velmont: return std::int64_t{4};
    case K::P2pkh: return std::int64_t{1};
    case K::P2sh: return std::int64_t{2};
    case K::Tex: return std::int64_t{1};
    case K::Unified: break;
  }
  // A unified address sets one bit for each kind of receiver it holds. With P2PKH, Velmont and
  // Tesmara receivers the result is 1 + 4 + 8 = 13. Items of other kinds add nothing.
  std::int64_t flags = 0;
  if (parsed->unified) {
    using T = dravo_address::DataTypecode::Kind;
    for (const auto& item : parsed->unified->items()) {
      if (const auto* dt = item.typecode().data()) switch (dt->kind) {
        case T::P2pkh: flags |= 1; break;
        case T::P2sh: flags |= 2; break;
        case T::Velmont: flags |= 4; break;
        case T::Tesmara: flags |= 8; break;
        default: break;
      }
    }
  }
  return flags;
}

// A stored address joined with its account's keys and birthday. `index_be` keeps the bytes exactly
// as read, since the UPDATE uses them to find the same row again.
struct ExistingAddress {
  std::int64_t account_id = 0;
  std::string address;
  std::string uivk;
  std::optional<std::string> ufvk;
  std::optional<sql::Blob> index_be;
  std::int64_t birthday_height = 0;
};

// `address_index` is wider and signed, so a stored value that is out of range can still be read
// and then refused with a clear error.
struct EphemeralRow {
  std::int64_t account_id = 0;
  std::string uivk;
  std::optional<std::string> ufvk;
  std::int64_t address_index = 0;
  std::optional<std::string> address;
  std::optional<std::int64_t> exposed_at_height;
};

// `diversifier` and `mined_height` are filled only for external notes. For others they hold zeros
// and nothing, so the scope has to be checked before either is used.
struct TransparentGapLimitHandlingNoteRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string uivk;
  std::int64_t key_scope = 0;
  std::array<std::uint8_t, 11> diversifier{};
  std::optional<std::uint32_t> mined_height;
};

class TransparentGapLimitHandlingMigration final : public BasicMigration {
 public:
  // A missing random source is replaced by a fresh one, so `random_` can be used later without a
  // null check.
  TransparentGapLimitHandlingMigration(dravo_protocol::WalletNetwork network, std::shared_ptr<RandomSource> random)
      : BasicMigration(ids::transparent_gap_limit_handling, {ids::add_account_uuids},
                       "Add support for general transparent gap limit handling, unifying the `addresses` and "
                       "`ephemeral_addresses` tables."),
        network_(network),
        random_(random ? std::move(random) : std::make_shared<RandomSource>()) {}

  // Runs the phases in order within the caller's transaction. Errors are passed up unchanged, and
  // nothing is undone here.
  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    // Filled by the annotation and ephemeral passes and read by the gap filling at the end. An
    // account enters it only through a row in one of the two old address tables.
    std::map<std::int64_t, AccountKeys> keys;

    platform::log::debug(kTransparentGapLimitHandlingTarget,
                         "Adding the key scope, index, exposure and receiver columns to addresses");
    BRELM_TRY_VOID(conn.execute_batch(kAddColumns));
    // Must run before the copy into `addresses_new`, which needs the flags in every row and the
    // child index wherever a transparent address is cached.
    BRELM_TRY_VOID(annotate_existing_addresses(conn, keys));

    platform::log::debug(kTransparentGapLimitHandlingTarget, "Rebuilding addresses");
    BRELM_TRY_VOID(conn.execute_batch(kAddressesNew));
    // Writes into `addresses_new`, so it belongs between the creation of that table and the swap,
    // which drops the source of these rows.
    BRELM_TRY_VOID(move_ephemeral_addresses(conn, keys));
    BRELM_TRY_VOID(conn.execute_batch(kSwapAddresses));

    platform::log::debug(kTransparentGapLimitHandlingTarget, "Filling the default transparent address range");
    BRELM_TRY_VOID(m3::ensure_default_transparent_range(conn, network_));

    platform::log::debug(kTransparentGapLimitHandlingTarget, "Linking received notes to their addresses");
    // Added after the swap, so the links refer to ids of the rebuilt table; the old ids were not
    // carried over.
    BRELM_TRY_VOID(conn.execute_batch(kAddressIdColumns));
    BRELM_TRY_VOID(link_notes(conn, /*tesmara=*/true));
    BRELM_TRY_VOID(link_notes(conn, /*tesmara=*/false));

    platform::log::debug(kTransparentGapLimitHandlingTarget,
                         "Rebuilding transparent_received_outputs with its address ids");
    BRELM_TRY_VOID(conn.execute_batch(kRebuildTransparentOutputs));
    // The views select `address_id` from all three tables of received funds, so they come after
    // the columns are in place and the outputs table is rebuilt.
    BRELM_TRY_VOID(conn.execute_batch(kTransparentGapLimitHandlingViews));

    platform::log::debug(kTransparentGapLimitHandlingTarget, "Filling the transparent gap windows");
    using R = dravo_keys::ReceiverRequirement;
    // The last requirement is Require, where the request in `link_notes` has Allow; the other two
    // are the same.
    const auto request = dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Require);
    for (const auto& [account_id, k] : keys) {
      // Only the external and internal scopes are filled in this loop, each with its own limit;
      // the ephemeral scope is not among them.
      for (const auto& [scope, limit] : {std::pair{m3::kScopeExternal, kExternalGapLimit},
                                         std::pair{m3::kScopeInternal, kInternalGapLimit}}) {
        auto start = m3::find_gap_start(conn, account_id, scope, limit);
        if (!start) return platform::err(std::move(start).error());
        // No gap start is not an error: the scope is passed over and the loop goes on.
        if (!*start) continue;
        // A start of 7 with the external limit of 10 gives an end of 17. Near the top of the index
        // range the end is capped at the largest non-hardened index, which also makes the later
        // cast to 32 bits lossless.
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{**start} + limit, drp32::NonHardenedChildIndex::kMax);
        platform::log::trace(kTransparentGapLimitHandlingTarget, "Filling a gap window",
                             {{"account_id", account_id}, {"key_scope", scope}, {"start", **start}, {"end", end}});
        BRELM_TRY_VOID(m3::store_address_range(conn, network_, account_id, k.uivk, k.ufvk, scope, request, **start,
                                               static_cast<std::uint32_t>(end), false));
      }
    }
    return platform::Unit{};
  }

 private:
  // Decodes both stored keys with this network's parameters. A failure in either one fails the
  // whole decode, while an absent full viewing key stays absent.
  Res<AccountKeys> decode_keys(const std::string& uivk, const std::optional<std::string>& ufvk) const {
    auto i = m3::parse_stored_uivk(network_, uivk);
    if (!i) return platform::err(std::move(i).error());
    auto f = m3::parse_stored_ufvk(network_, ufvk);
    if (!f) return platform::err(std::move(f).error());
    return AccountKeys{std::move(*i), std::move(*f)};
  }

  // Works out flags, exposure height and transparent receiver for each old address and writes them
  // back to the same row, recording the account's keys on the way.
  MigrationResult annotate_existing_addresses(sql::Connection& conn, std::map<std::int64_t, AccountKeys>& keys) {
    std::vector<ExistingAddress> rows;
    // All rows are read before the loop updates any, so the SELECT never runs over a table that is
    // being changed.
    BRELM_TRY_VOID(conn.query_each(
        "SELECT account_id, address, accounts.uivk AS uivk, accounts.ufvk AS ufvk, diversifier_index_be, "
        "accounts.birthday_height FROM addresses JOIN accounts ON accounts.id = account_id",
        {}, [&](const sql::Row& r) -> sql::SqlResult<sql::Unit> {
          ExistingAddress a;
          auto account = r.get<std::int64_t>(0);
          if (!account) return platform::err(std::move(account).error());
          auto address = r.get<std::string>(1);
          if (!address) return platform::err(std::move(address).error());
          auto uivk = r.get<std::string>(2);
          if (!uivk) return platform::err(std::move(uivk).error());
          auto ufvk = r.get<std::optional<std::string>>(3);
          if (!ufvk) return platform::err(std::move(ufvk).error());
          auto be = r.get<std::optional<sql::Blob>>(4);
          if (!be) return platform::err(std::move(be).error());
          auto birthday = r.get<std::uint32_t>(5);
          if (!birthday) return platform::err(std::move(birthday).error());
          rows.push_back(ExistingAddress{*account, std::move(*address), std::move(*uivk), std::move(*ufvk),
                                         std::move(*be), *birthday});
          return sql::Unit{};
        }));

    for (const auto& row : rows) {
      auto k = decode_keys(row.uivk, row.ufvk);
      if (!k) return platform::err(std::move(k).error());
      // An account with several addresses is stored several times, each time with the same keys,
      // as they come from its one `accounts` row.
      keys.insert_or_assign(row.account_id, *k);
      auto flags = address_flags(row.address);
      if (!flags) return platform::err(std::move(flags).error());
      auto index = m3::diversifier_index_from_be(row.index_be);
      if (!index) return platform::err(migration_error_from_store_error(index.error()));

      // Stays empty unless every step below succeeds: there is an index, it fits a non-hardened
      // child index, the account has a transparent key, and that key yields an address. A miss is
      // not an error. An index of 2^31, for example, is too large for a non-hardened child, so its
      // row gets no transparent receiver.
      std::optional<std::pair<std::uint32_t, std::string>> transparent;
      if (*index) {
        if (auto child = drp32::diversifier_index_to_child_index(**index)) {
          if (const auto* ivk = std::get_if<dt::TransparentIncomingViewingKey>(&k->uivk.transparent)) {
            if (auto t = dt::transparent_address_from_pubkey(*ivk, *child)) {
              transparent.emplace(child->value(), dt::encode_transparent_address(*t, network_));
            }
          }
        }
      }
      platform::log::trace(kTransparentGapLimitHandlingTarget, "Annotating an address",
                           {{"account_id", row.account_id}});
      if (transparent) {
        // The child index and the cached address are written together, which satisfies the CHECK
        // in the new table. The account's birthday serves as the exposure height, since the column
        // is new and no height was recorded for these rows.
        BRELM_TRY_VOID(conn.execute(
            "UPDATE addresses SET transparent_child_index = :transparent_child_index, "
            "cached_transparent_receiver_address = :t_addr, exposed_at_height = :account_birthday, "
            "receiver_flags = :receiver_flags "
            "WHERE account_id = :account_id AND diversifier_index_be = :diversifier_index_be",
            {{":transparent_child_index", transparent->first},
             {":t_addr", transparent->second},
             {":account_birthday", row.birthday_height},
             {":receiver_flags", *flags},
             {":account_id", row.account_id},
             {":diversifier_index_be", row.index_be}}));
      } else {
        // Leaves the child index NULL and does not touch the cached address. If that address were
        // already set, the new table's CHECK would reject the row during the copy.
        BRELM_TRY_VOID(conn.execute(
            "UPDATE addresses SET exposed_at_height = :account_birthday, receiver_flags = :receiver_flags "
            "WHERE account_id = :account_id AND diversifier_index_be = :diversifier_index_be",
            {{":account_birthday", row.birthday_height},
             {":receiver_flags", *flags},
             {":account_id", row.account_id},
             {":diversifier_index_be", row.index_be}}));
      }
    }
    return platform::Unit{};
  }

  // Reads the ephemeral rows, validates all of them and inserts them under the ephemeral scope,
  // each with a randomly drawn time for its next check.
  MigrationResult move_ephemeral_addresses(sql::Connection& conn, std::map<std::int64_t, AccountKeys>& keys) {
    std::vector<EphemeralRow> rows;
    // The exposure height is the expiry height of the using transaction less 40, so an expiry of
    // 1040 gives 1000. The outer join keeps addresses that no transaction has used, with a NULL
    // exposure height.
    BRELM_TRY_VOID(conn.query_each(
        "SELECT account_id, accounts.uivk, accounts.ufvk, address_index, address, "
        "t.expiry_height - :expiry_delta AS exposed_at_height "
        "FROM ephemeral_addresses ea "
        "JOIN accounts ON accounts.id = account_id "
        "LEFT OUTER JOIN transactions t ON t.id_tx = ea.used_in_tx",
        {{":expiry_delta", kExpiryDelta}}, [&](const sql::Row& r) -> sql::SqlResult<sql::Unit> {
          EphemeralRow e;
          auto account = r.get<std::int64_t>(0);
          if (!account) return platform::err(std::move(account).error());
          auto uivk = r.get<std::string>(1);
          if (!uivk) return platform::err(std::move(uivk).error());
          auto ufvk = r.get<std::optional<std::string>>(2);
          if (!ufvk) return platform::err(std::move(ufvk).error());
          auto index = r.get<std::int64_t>(3);
          if (!index) return platform::err(std::move(index).error());
          auto address = r.get<std::optional<std::string>>(4);
          if (!address) return platform::err(std::move(address).error());
          auto exposed = r.get<std::optional<std::int64_t>>(5);
          if (!exposed) return platform::err(std::move(exposed).error());
          rows.push_back(EphemeralRow{*account, std::move(*uivk), std::move(*ufvk), *index, std::move(*address), *exposed});
          return sql::Unit{};
        }));

    // Every row is checked before anything is inserted.
    std::vector<AccountKeys> row_keys;
    // Built in step with `rows`, so `row_keys[i]` belongs to `rows[i]`; the insert loop relies on
    // that.
    row_keys.reserve(rows.size());
    for (const auto& row : rows) {
      auto k = decode_keys(row.uivk, row.ufvk);
      if (!k) return platform::err(std::move(k).error());
      if (row.address_index < 0 || row.address_index > drp32::NonHardenedChildIndex::kMax) {
        return platform::err(MigrationError::corrupted_data("ephemeral address indices must be in the range of `u31`"));
      }
      // The address is read as text after the index: a placeholder row holds none.
      if (!row.address) return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnType));
      row_keys.push_back(std::move(*k));
    }
    // Besides saving work, this return keeps `n` from being 0 in the division below.
    if (rows.empty()) return platform::Unit{};

    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(rows.size(), std::numeric_limits<std::uint32_t>::max()));
    const auto now = std::chrono::system_clock::now();
    // The average delay in seconds. Four addresses give 86400 / 4 = 21600, about one check every
    // six hours. The division is integral, so more than 86400 rows give 0.
    const std::uint32_t mean = kDaySeconds / n;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      // Each draw starts from the same `now`, so a row's time does not depend on the draws before
      // it.
      const auto next_check = random_->next_check_time(now, mean);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(next_check.time_since_epoch()).count();
      if (seconds < 0) return platform::err(MigrationError::corrupted_data("the next check time precedes the UNIX epoch"));
      // The cast loses nothing because the loop above has already refused negative and too large
      // indices.
      const auto child = drp32::NonHardenedChildIndex::from_u32(static_cast<std::uint32_t>(row.address_index));
      platform::log::trace(kTransparentGapLimitHandlingTarget, "Moving an ephemeral address",
                           {{"account_id", row.account_id}, {"address_index", row.address_index}});
      // The address is itself transparent, so the same text fills both address columns. The index
      // is stored twice, as the child index and in diversifier form for the unique key. Flag 1 is
      // the P2PKH bit, as in `address_flags`.
      BRELM_TRY_VOID(conn.execute(
          "INSERT INTO addresses_new (account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
          "cached_transparent_receiver_address, exposed_at_height, receiver_flags, transparent_receiver_next_check_time) "
          "VALUES (:account_id, :key_scope, :diversifier_index_be, :address, :transparent_child_index, "
          ":cached_transparent_receiver_address, :exposed_at_height, :receiver_flags, "
          ":transparent_receiver_next_check_time)",
          {{":account_id", row.account_id},
           {":key_scope", m3::kScopeEphemeral},
           {":diversifier_index_be", m3::diversifier_index_be(drp32::diversifier_index_from(child))},
           {":address", *row.address},
           {":transparent_child_index", row.address_index},
           {":cached_transparent_receiver_address", *row.address},
           {":exposed_at_height", row.exposed_at_height},
           {":receiver_flags", std::int64_t{1}},
           {":transparent_receiver_next_check_time", static_cast<std::int64_t>(seconds)}}));
      // Adds accounts that have only ephemeral addresses, so they get their gap windows filled
      // too.
      keys.insert_or_assign(row.account_id, row_keys[i]);
    }
    return platform::Unit{};
  }

  // Gives each external note of one pool its address row: the note's diversifier leads back to an
  // index, the index to a unified address, and the stored row's id goes into the note. Both pools
  // share the query and the final steps.
  MigrationResult link_notes(sql::Connection& conn, bool tesmara) {
    // The table and alias names are put straight into the SQL text, which SQLite does not allow as
    // bound parameters. They come only from these fixed choices; row values are bound.
    const std::string table = tesmara ? "tesmara_received_notes" : "velmont_received_notes";
    const std::string alias = tesmara ? "orn" : "srn";
    std::vector<TransparentGapLimitHandlingNoteRow> rows;
    BRELM_TRY_VOID(conn.query_each(
        "SELECT " + alias + ".id, " + alias + ".account_id, accounts.uivk, " + alias + ".recipient_key_scope, " +
            alias + ".diversifier, t.mined_height FROM " + table + " " + alias + " JOIN accounts ON accounts.id = " +
            alias + ".account_id JOIN transactions t ON t.id_tx = " + alias + ".tx",
        {}, [&](const sql::Row& r) -> sql::SqlResult<sql::Unit> {
          TransparentGapLimitHandlingNoteRow n;
          auto id = r.get<std::int64_t>(0);
          if (!id) return platform::err(std::move(id).error());
          auto account = r.get<std::int64_t>(1);
          if (!account) return platform::err(std::move(account).error());
          auto uivk = r.get<std::string>(2);
          if (!uivk) return platform::err(std::move(uivk).error());
          auto scope = r.get<std::int64_t>(3);
          if (!scope) return platform::err(std::move(scope).error());
          TransparentGapLimitHandlingNoteRow note{*id, *account, std::move(*uivk), *scope, {}, std::nullopt};
          // Only external notes are linked, so only their diversifier and height are read: a damaged
          // column of a note that is skipped does not stop the upgrade.
          if (*scope == m3::kScopeExternal) {
            auto d = r.get_array<11>(4);
            if (!d) return platform::err(std::move(d).error());
            auto h = r.get<std::optional<std::uint32_t>>(5);
            if (!h) return platform::err(std::move(h).error());
            note.diversifier = *d;
            note.mined_height = *h;
          }
          rows.push_back(std::move(note));
          return sql::Unit{};
        }));

    using R = dravo_keys::ReceiverRequirement;
    // Every receiver is merely allowed, so no single kind is demanded of the account's key.
    const dravo_keys::UnifiedAddressRequest request = dravo_keys::new_receiver_requirements(R::Allow, R::Allow, R::Allow);
    const std::string pool = tesmara ? "Tesmara" : "Velmont";
    for (const auto& note : rows) {
      // The code is decoded before the skip, so an unknown scope is an error and not just another
      // note to pass over. Notes outside the external scope keep a NULL `address_id`.
      auto scope = wallet::key_scope_from_code(note.key_scope);
      if (!scope) return platform::err(migration_error_from_store_error(scope.error()));
      if (*scope != wallet::KeyScope::External) continue;
      auto uivk = m3::parse_stored_uivk(network_, note.uivk);
      if (!uivk) return platform::err(std::move(uivk).error());

      // A note the wallet stored was decrypted with this key, so its diversifier must lead back to an
      // index of it; anything else is data that contradicts itself.
      const auto inconsistent = [&](std::string_view why) {
        return MigrationError::corrupted_data(pool + " note " + std::to_string(note.id) + " of account " +
                                              std::to_string(note.account_id) + " " + std::string(why));
      };
      drp32::DiversifierIndex index;
      // Both branches first rebuild the note's address from its diversifier and then ask the
      // account's key for the index of that address. On the Velmont side building the address can
      // fail as well, because not every diversifier gives a valid one, so that result is checked
      // separately.
      if (tesmara) {
        if (!uivk->tesmara) return platform::err(inconsistent("has no Tesmara key in its account's viewing key"));
        tesmara::Diversifier d;
        d.bytes = note.diversifier;
        const auto address = uivk->tesmara->address(d);
        auto j = uivk->tesmara->diversifier_index(address);
        if (!j) return platform::err(inconsistent("has a diversifier whose index cannot be recovered"));
        index.bytes = j->bytes;
      } else {
        if (!uivk->velmont) return platform::err(inconsistent("has no Velmont key in its account's viewing key"));
        velmont_crypto::Diversifier d;
        d.bytes = note.diversifier;
        auto address = velmont_crypto::velmont_ivk_address(uivk->velmont->ivk, d);
        if (!address) return platform::err(inconsistent("has a diversifier that gives no Velmont address"));
        auto j = velmont_crypto::velmont_dfvk_owns_address(uivk->velmont->dk, uivk->velmont->ivk, *address);
        if (!j) return platform::err(inconsistent("has an address whose diversifier index cannot be recovered"));
        index.bytes = j->bytes;
      }
      // The whole unified address at that index is derived, not just the pool's own receiver, so
      // the address row describes everything found at the index.
      auto ua = dravo_keys::unified_address_at_index(*uivk, index, request);
      if (!ua) return platform::err(m3::address_generation_error(ua.error()));
      // The mined height is passed along for the row's exposure and may be empty for an unmined
      // transaction. The id returned is the one the note is linked to.
      auto address_id = m3::upsert_address(conn, network_, note.account_id, index, *ua, note.mined_height);
      if (!address_id) return platform::err(std::move(address_id).error());
      platform::log::trace(kTransparentGapLimitHandlingTarget, "Linking a received note",
                           {{"pool", pool}, {"id", note.id}, {"address_id", *address_id}});
      BRELM_TRY_VOID(conn.execute("UPDATE " + table + " SET address_id = :address_id WHERE id = :row_id",
                                  {{":address_id", *address_id}, {":row_id", note.id}}));
    }
    return platform::Unit{};
  }

  // Used to decode the stored keys and to encode transparent addresses, both of which depend on
  // the network.
  dravo_protocol::WalletNetwork network_;
  // Used only to draw the next check times of the moved ephemeral addresses. It is shared with the
  // context when the context provides one.
  std::shared_ptr<RandomSource> random_;
};
}  // namespace

// Passes on the network and the random source; the latter may be null, which the constructor
// handles.
std::unique_ptr<SchemaMigration> make_transparent_gap_limit_handling(const MigrationContext& ctx) {
  return std::make_unique<TransparentGapLimitHandlingMigration>(ctx.network, ctx.random);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
