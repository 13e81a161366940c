// Re-derives the memo of every sent Velmont note from the stored raw transaction, so that the empty
// memo is stored in one form only (the single byte 0xF6), and counts memos in v_transactions by it.
#include <array>
#include <map>
#include <utility>

#include "dravo_keys/unified_keys.hpp"
#include "dravo_primitives/decrypt.hpp"
#include "dravo_client_sqlite/wallet/transactions/read.hpp"
#include "dravo_primitives/serialize.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/ufvk_decoding_debug.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Brings the memos in sent_notes into one stored form, then replaces v_transactions with a
// definition that relies on it. The work runs in two passes: the first collects, for each
// transaction with raw data, the viewing keys of the accounts that sent from it; the second parses
// and decrypts each of those transactions once and writes the memos it finds back by output index.
// memo_repr decides the stored bytes, and the view tests for the same X'F6' value when it counts
// memos. Memos of received notes are not rewritten.
constexpr std::string_view kVelmontMemoConsistencyTarget =
    "dravo_client_sqlite::wallet::init::migrations::velmont_memo_consistency";

// The stored form of a memo: the empty memo is the single byte 0xF6, any other memo loses its trailing
// zero bytes.
sql::Blob memo_repr(const velmont_crypto::Memo& memo) {
  // Empty means a first byte of 0xF6 with nothing but zeros after it. A memo that starts F6 01
  // fails the test at index 1 and is stored as F6 01.
  bool empty = memo[0] == 0xF6;
  for (std::size_t i = 1; empty && i < memo.size(); ++i) empty = memo[i] == 0;
  if (empty) return sql::Blob{0xF6};
  // For example, 48 69 followed by zeros is stored as the two bytes 48 69. A memo made of zeros
  // alone shrinks to an empty blob, which is neither NULL nor X'F6', so the view counts it as a
  // memo.
  std::size_t n = memo.size();
  while (n > 0 && memo[n - 1] == 0) --n;
  return sql::Blob(memo.begin(), memo.begin() + static_cast<std::ptrdiff_t>(n));
}

// One row per account and transaction. Received notes and UTXOs count as positive values, spent
// notes as negative ones. Spending a note of 100 and getting 30 back as change gives rows of -100
// and 30, so account_balance_delta is -70, has_change is 1 and received_note_count is 0. The left
// join removes change outputs from the sent counts but keeps outputs with no received row. The
// sent counts are joined to each of those rows, hence MAX: SUM would report one sent note as two
// here.
constexpr std::string_view kTransactionsView =
    "CREATE VIEW v_transactions AS\n"
    "WITH\n"
    "notes AS (\n"
    "    SELECT\n"
    "        velmont_received_notes.account AS account_id,\n"
    "        velmont_received_notes.tx AS id_tx,\n"
    "        2 AS pool,\n"
    "        velmont_received_notes.value AS value,\n"
    "        CASE\n"
    "            WHEN velmont_received_notes.is_change THEN 1\n"
    "            ELSE 0\n"
    "        END AS is_change,\n"
    "        CASE\n"
    "            WHEN velmont_received_notes.is_change THEN 0\n"
    "            ELSE 1\n"
    "        END AS received_count,\n"
    "        CASE\n"
    "            WHEN (velmont_received_notes.memo IS NULL OR velmont_received_notes.memo = X'F6')\n"
    "                THEN 0\n"
    "            ELSE 1\n"
    "        END AS memo_present\n"
    "    FROM velmont_received_notes\n"
    "    UNION\n"
    "    SELECT\n"
    "        utxos.received_by_account AS account_id,\n"
    "        transactions.id_tx AS id_tx,\n"
    "        0 AS pool,\n"
    "        utxos.value_drib AS value,\n"
    "        0 AS is_change,\n"
    "        1 AS received_count,\n"
    "        0 AS memo_present\n"
    "    FROM utxos\n"
    "    JOIN transactions\n"
    "        ON transactions.txid = utxos.prevout_txid\n"
    "    UNION\n"
    "    SELECT\n"
    "        velmont_received_notes.account AS account_id,\n"
    "        velmont_received_notes.spent AS id_tx,\n"
    "        2 AS pool,\n"
    "        -velmont_received_notes.value AS value,\n"
    "        0 AS is_change,\n"
    "        0 AS received_count,\n"
    "        0 AS memo_present\n"
    "    FROM velmont_received_notes\n"
    "    WHERE velmont_received_notes.spent IS NOT NULL\n"
    "),\n"
    "sent_note_counts AS (\n"
    "    SELECT\n"
    "        sent_notes.from_account AS account_id,\n"
    "        sent_notes.tx AS id_tx,\n"
    "        COUNT(DISTINCT sent_notes.id_note) AS sent_notes,\n"
    "        SUM(\n"
    "            CASE\n"
    "                WHEN (sent_notes.memo IS NULL OR sent_notes.memo = X'F6') THEN 0\n"
    "                ELSE 1\n"
    "            END\n"
    "        ) AS memo_count\n"
    "    FROM sent_notes\n"
    "    LEFT JOIN velmont_received_notes\n"
    "        ON (sent_notes.tx, sent_notes.output_pool, sent_notes.output_index) =\n"
    "           (velmont_received_notes.tx, 2, velmont_received_notes.output_index)\n"
    "    WHERE velmont_received_notes.is_change IS NULL\n"
    "       OR velmont_received_notes.is_change = 0\n"
    "    GROUP BY account_id, id_tx\n"
    "),\n"
    "blocks_max_height AS (\n"
    "    SELECT MAX(blocks.height) as max_height FROM blocks\n"
    ")\n"
    "SELECT\n"
    "    notes.account_id AS account_id,\n"
    "    transactions.id_tx AS id_tx,\n"
    "    transactions.block AS mined_height,\n"
    "    transactions.tx_index AS tx_index,\n"
    "    transactions.txid AS txid,\n"
    "    transactions.expiry_height AS expiry_height,\n"
    "    transactions.raw AS raw,\n"
    "    SUM(notes.value) AS account_balance_delta,\n"
    "    transactions.fee AS fee_paid,\n"
    "    SUM(notes.is_change) > 0 AS has_change,\n"
    "    MAX(COALESCE(sent_note_counts.sent_notes, 0)) AS sent_note_count,\n"
    "    SUM(notes.received_count) AS received_note_count,\n"
    "    SUM(notes.memo_present) + MAX(COALESCE(sent_note_counts.memo_count, 0)) AS memo_count,\n"
    "    blocks.time AS block_time,\n"
    "    (\n"
    "        blocks.height IS NULL\n"
    "        AND transactions.expiry_height <= blocks_max_height.max_height\n"
    "    ) AS expired_unmined\n"
    "FROM transactions\n"
    "JOIN notes ON notes.id_tx = transactions.id_tx\n"
    "JOIN blocks_max_height\n"
    "LEFT JOIN blocks ON blocks.height = transactions.block\n"
    "LEFT JOIN sent_note_counts\n"
    "    ON sent_note_counts.account_id = notes.account_id\n"
    "    AND sent_note_counts.id_tx = notes.id_tx\n"
    "GROUP BY notes.account_id, transactions.id_tx";

// Holds only the network; the keys and the raw transactions are read from the database, so no seed
// is needed.
class VelmontMemoConsistencyMigration final : public BasicMigration {
 public:
  explicit VelmontMemoConsistencyMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::velmont_memo_consistency, {ids::velmont_received_notes_rename},
                       "This migration reads the wallet's raw transaction data and updates the `sent_notes` table to\n"
                       "        ensure that memo entries are consistent with the decrypted transaction's outputs. The "
                       "empty\n"
                       "        memo is now consistently represented as a single `0xf6` byte."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    using Key = std::pair<std::int64_t, std::array<std::uint8_t, 32>>;
    // Outer key is the transaction, inner key the account. Two accounts sending from one
    // transaction share an entry, so that transaction is decrypted once with both keys.
    std::map<Key, std::map<std::uint32_t, dravo_keys::UnifiedFullViewingKey>> working;
    // The row callback can return only SQL errors, so a migration error found inside it is parked
    // here and picked up after the walk.
    std::optional<MigrationError> failure;
    platform::log::debug(kVelmontMemoConsistencyTarget, "Collecting the viewing keys of sending accounts");
    // DISTINCT folds several notes sent by one account in one transaction into a single row.
    // Transactions without raw data are left out, so their sent notes keep the memos they have.
    auto walked = c.query_each(
        "SELECT DISTINCT transactions.id_tx, transactions.txid, accounts.account, accounts.ufvk "
        "FROM sent_notes "
        "JOIN accounts ON sent_notes.from_account = accounts.account "
        "JOIN transactions ON transactions.id_tx = sent_notes.tx "
        "WHERE transactions.raw IS NOT NULL",
        {}, [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
          auto id_tx = r.get<std::int64_t>(0);
          if (!id_tx) return platform::err(std::move(id_tx).error());
          auto txid = r.get_array<32>(1);
          if (!txid) return platform::err(std::move(txid).error());
          auto account = r.get<std::uint32_t>(2);
          if (!account) return platform::err(std::move(account).error());
          auto text = r.get<std::string>(3);
          if (!text) return platform::err(std::move(text).error());
          auto ufvk = dravo_keys::parse_ufvk_for_network(network_, *text);
          if (!ufvk) {
            failure = MigrationError::corrupted_data("Could not decode unified full viewing key for account " +
                                                     std::to_string(*account) + ": " +
                                                     support::unified_decoding_error_debug(ufvk.error()));
            // Serves only to stop the walk; the caller gets the error stored in failure, not this
            // one.
            return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
          }
          auto& entry = working[Key(*id_tx, *txid)];
          // Ids from 2^31 upwards are refused, so 2147483647 is the highest that passes.
          if (*account >= (std::uint32_t{1} << 31)) {
            failure = MigrationError::corrupted_data("Account ID is invalid");
            return platform::err(sql::SqlError::of_kind(sql::SqlError::Kind::QueryReturnedNoRows));
          }
          entry.insert_or_assign(*account, std::move(ufvk).value());
          return platform::Unit{};
        });
    // Must be tested before walked: a parked failure also makes the walk fail, and the other order
    // would report the placeholder SQL error in place of the real cause.
    if (failure) return platform::err(std::move(*failure));
    if (!walked) return platform::err(std::move(walked).error());

    // Only Velmont rows: a sent note of another pool may share the output index of a Velmont output.
    BRELM_TRY(update, c.prepare(
                          "UPDATE sent_notes SET memo = :memo "
                          "WHERE tx = :id_tx AND output_index = :output_index AND output_pool = 2"));
    platform::log::debug(kVelmontMemoConsistencyTarget, "Rewriting sent note memos");
    // All keys are in memory by now, so the updates to sent_notes do not run while a query is
    // still reading that table.
    for (const auto& [key, ufvks] : working) {
      const auto& [id_tx, txid] = key;
      // raw is not optional because the collecting query admits only transactions where it is set.
      // Block and expiry may be NULL, as for a transaction not yet mined.
      struct StoredRow {
        sql::Blob raw;
        std::optional<std::uint32_t> block;
        std::optional<std::uint32_t> expiry;
      };
      // Keeps three outcomes apart: an SQL error, an empty optional when no row has this txid, and
      // the row itself. The lambda returns SQL results, so the code after it turns a missing row
      // into a migration error.
      const auto read_row = [&]() -> sql::SqlResult<std::optional<StoredRow>> {
        auto st = c.prepare("SELECT raw, block, expiry_height FROM transactions WHERE txid = ?");
        if (!st) return platform::err(std::move(st).error());
        // Looks up by txid, although the update below addresses the notes by id_tx; the map key
        // carries both for that reason.
        if (auto b = st->bind_positional({sql::value_of(txid)}); !b) return platform::err(std::move(b).error());
        auto more = st->step();
        if (!more) return platform::err(std::move(more).error());
        if (!*more) return std::optional<StoredRow>{};
        const sql::Row& r = st->row();
        auto raw = r.get<sql::Blob>(0);
        if (!raw) return platform::err(std::move(raw).error());
        auto block = r.get<std::optional<std::uint32_t>>(1);
        if (!block) return platform::err(std::move(block).error());
        auto expiry = r.get<std::optional<std::uint32_t>>(2);
        if (!expiry) return platform::err(std::move(expiry).error());
        return std::optional<StoredRow>(StoredRow{std::move(raw).value(), *block, *expiry});
      };
      auto row = read_row();
      if (!row) return platform::err(std::move(row).error());
      if (!*row) {
        return platform::err(
            MigrationError::corrupted_data("Transaction not found for id " + dravo_primitives::TxId{txid}.to_string()));
      }
      // Block and expiry go in with the raw bytes, and the height comes back with the transaction,
      // since decryption below needs both.
      auto parsed = parse_stored_transaction(network_, (*row)->raw, (*row)->block, (*row)->expiry, std::nullopt);
      if (!parsed) {
        // A corrupted-data error passes on its own detail text; other kinds get a prefix saying
        // that decoding the transaction failed.
        if (parsed.error().kind() == WalletStoreError::Kind::CorruptedData)
          return platform::err(MigrationError::corrupted_data(parsed.error().detail()));
        return platform::err(MigrationError::corrupted_data("An error was encountered decoding transaction data: " +
                                                            parsed.error().debug_string()));
      }
      const auto& [height, transaction] = parsed.value();
      platform::log::trace(kVelmontMemoConsistencyTarget, "Decrypting sent transaction",
                           {{"id_tx", id_tx}, {"height", height}});
      // ufvks holds just the accounts recorded as senders of this transaction, not the whole
      // wallet.
      const auto outputs = dravo_primitives::decrypt_with_viewing_keys(network_, height, transaction, ufvks);
      // Only outputs returned here are written. One without a sent_notes row, such as a note
      // merely received, matches nothing in the UPDATE, and a sent note whose output is not in the
      // list keeps its old memo.
      for (const auto& out : outputs.velmont) {
        // Clears the previous run of the shared statement, which SQLite requires before new values
        // can be bound.
        update.reset();
        // The id and index pick the row, and the pool is fixed in the statement. Running this
        // again on the same transaction writes the same bytes.
        BRELM_TRY_VOID(update.bind_named({{":memo", memo_repr(out.output.memo)},
                                          {":id_tx", id_tx},
                                          {":output_index", static_cast<std::int64_t>(out.index)}}));
        BRELM_TRY_VOID(update.execute());
      }
    }

    platform::log::debug(kVelmontMemoConsistencyTarget, "Replacing v_transactions");
    // SQLite cannot alter a view in place, so it is dropped and created again. The drop has no IF
    // EXISTS and fails if v_transactions is absent.
    BRELM_TRY_VOID(c.execute_batch("DROP VIEW v_transactions;\n" + std::string(kTransactionsView) + ";"));
    return platform::Unit{};
  }

 private:
  // Used to parse the viewing keys, to parse the stored transactions and to decrypt them; all
  // three must refer to the same network.
  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_velmont_memo_consistency(const MigrationContext& ctx) {
  return std::make_unique<VelmontMemoConsistencyMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
