// Transactions gain their fee, priced from the stored raw transaction and the wallet's own transparent
// outputs; the 512-byte empty memo becomes NULL; the first transaction summary views.
#include <cstdint>
#include "platform/hex.hpp"
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/value.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Prices old transactions and prepares the tables for three summary views. The up step fixes the
// order: the fee column is added, fill_fees fills it, stored empty memos are cleared, and the
// views are created last. During the fill, each parsed raw transaction goes to transaction_fee,
// which looks up its transparent inputs through one prepared statement shared by the whole scan. A
// fee that cannot be known stays NULL, while unreadable data or an amount out of range ends the
// migration with an error. The views count memos by testing for NULL, so they depend on the
// clearing step for rows stored earlier.
constexpr std::string_view kAddTransactionViewsTarget =
    "dravo_client_sqlite::wallet::init::migrations::add_transaction_views";

// The 512-byte empty memo (0xF6, then zeros) as an SQL blob literal.
std::string empty_memo_literal() { return "X'F6" + std::string(511 * 2, '0') + "'"; }

// The comparison is on the whole blob, so a memo is cleared only when it is exactly 0xF6 followed
// by 511 zero bytes: two hex digits plus 1022 zeros in the literal. A memo that starts with 0xF6
// but differs later is kept.
std::string clear_empty_memos() {
  const std::string memo = empty_memo_literal();
  return "UPDATE sent_notes SET memo = NULL WHERE memo = " + memo + ";\n" +
         "UPDATE received_notes SET memo = NULL WHERE memo = " + memo + ";";
}

// The first two views give one row per transaction and account; v_transactions gives one per
// transaction. The LEFT JOIN on blocks keeps transactions that have no block row, with a NULL
// block_time. In v_transactions, the received half supplies a fee of 0 and the sent half the
// stored one. A sent note counts towards sent_count unless from_account equals to_account; a NULL
// to_account makes that comparison NULL, so the ELSE branch counts the note as sent. Change adds
// nothing to the value or to received_count and shows up only through has_change.
constexpr std::string_view kAddTransactionViewsViews = R"(CREATE VIEW v_tx_sent AS
SELECT transactions.id_tx         AS id_tx,
       transactions.block         AS mined_height,
       transactions.tx_index      AS tx_index,
       transactions.txid          AS txid,
       transactions.expiry_height AS expiry_height,
       transactions.raw           AS raw,
       MAX(sent_notes.from_account) AS sent_from_account,
       SUM(sent_notes.value)      AS sent_total,
       COUNT(sent_notes.id_note)  AS sent_note_count,
       SUM(
           CASE
               WHEN sent_notes.memo IS NULL THEN 0
               ELSE 1
           END
       ) AS memo_count,
       blocks.time                AS block_time
FROM   transactions
       JOIN sent_notes
            ON transactions.id_tx = sent_notes.tx
       LEFT JOIN blocks
            ON transactions.block = blocks.height
GROUP BY sent_notes.tx, sent_notes.from_account;

CREATE VIEW v_tx_received AS
SELECT transactions.id_tx         AS id_tx,
       transactions.block         AS mined_height,
       transactions.tx_index      AS tx_index,
       transactions.txid          AS txid,
       transactions.expiry_height AS expiry_height,
       transactions.raw           AS raw,
       MAX(received_notes.account) AS received_by_account,
       SUM(received_notes.value)  AS received_total,
       COUNT(received_notes.id_note) AS received_note_count,
       SUM(
           CASE
               WHEN received_notes.memo IS NULL THEN 0
               ELSE 1
           END
       ) AS memo_count,
       blocks.time                AS block_time
FROM   transactions
       JOIN received_notes
            ON transactions.id_tx = received_notes.tx
       LEFT JOIN blocks
            ON transactions.block = blocks.height
GROUP BY received_notes.tx, received_notes.account;

CREATE VIEW v_transactions AS
SELECT notes.id_tx,
       notes.mined_height,
       notes.tx_index,
       notes.txid,
       notes.expiry_height,
       notes.raw,
       SUM(notes.value) + MAX(notes.fee) AS net_value,
       MAX(notes.fee)                    AS fee_paid,
       SUM(notes.sent_count) = 0         AS is_wallet_internal,
       SUM(notes.is_change) > 0          AS has_change,
       SUM(notes.sent_count)             AS sent_note_count,
       SUM(notes.received_count)         AS received_note_count,
       SUM(notes.memo_present)           AS memo_count,
       blocks.time                       AS block_time
FROM (
    SELECT transactions.id_tx         AS id_tx,
           transactions.block         AS mined_height,
           transactions.tx_index      AS tx_index,
           transactions.txid          AS txid,
           transactions.expiry_height AS expiry_height,
           transactions.raw           AS raw,
           0                          AS fee,
           CASE
               WHEN received_notes.is_change THEN 0
               ELSE received_notes.value
           END AS value,
           0                          AS sent_count,
           CASE
               WHEN received_notes.is_change THEN 1
               ELSE 0
           END AS is_change,
           CASE
               WHEN received_notes.is_change THEN 0
               ELSE 1
           END AS received_count,
           CASE
               WHEN received_notes.memo IS NULL THEN 0
               ELSE 1
           END AS memo_present
    FROM   transactions
           JOIN received_notes ON transactions.id_tx = received_notes.tx
    UNION
    SELECT transactions.id_tx         AS id_tx,
           transactions.block         AS mined_height,
           transactions.tx_index      AS tx_index,
           transactions.txid          AS txid,
           transactions.expiry_height AS expiry_height,
           transactions.raw           AS raw,
           transactions.fee           AS fee,
           -sent_notes.value          AS value,
           CASE
               WHEN sent_notes.from_account = sent_notes.to_account THEN 0
               ELSE 1
           END AS sent_count,
           0                          AS is_change,
           0                          AS received_count,
           CASE
               WHEN sent_notes.memo IS NULL THEN 0
               ELSE 1
           END AS memo_present
    FROM   transactions
           JOIN sent_notes ON transactions.id_tx = sent_notes.tx
) AS notes
LEFT JOIN blocks ON notes.mined_height = blocks.height
GROUP BY notes.id_tx;)";

using dravo_protocol::kMaxMoney;
// Signed, so that both limits, -kMax and kMax, can be compared directly with signed running sums.
constexpr std::int64_t kMax = static_cast<std::int64_t>(kMaxMoney);

// Expects a value already found to be out of range and only picks the error by its sign: below
// -kMax is an underflow, above kMax an overflow.
MigrationError balance_out_of_range(std::int64_t v) {
  return MigrationError::balance(v < 0 ? BalanceError::Underflow : BalanceError::Overflow);
}

// Adds within the signed amount range; both operands are already in range, so the sum cannot wrap.
platform::Result<std::int64_t, MigrationError> add_balance(std::int64_t a, std::int64_t b) {
  const std::int64_t s = a + b;
  // Both limits are themselves allowed. A sum that passes is a valid operand for the next call,
  // which lets callers chain additions without further checks.
  if (s < -kMax || s > kMax) return platform::err(balance_out_of_range(s));
  return s;
}

std::string hex(std::span<const std::uint8_t> bytes) { return platform::hex_encode(bytes); }

// The fee of a stored transaction, or none when one of its transparent inputs is not the wallet's.
platform::Result<std::optional<std::int64_t>, MigrationError> transaction_fee(const dravo_primitives::Transaction& t,
                                                                            sql::Statement& utxo_value) {
  // The fee is what enters the transaction minus what leaves it: transparent inputs less outputs,
  // plus the balance of each shielded part, where a positive balance is value released from that
  // pool. With inputs of 100, outputs of 70 and a pool balance of -20, the running balance goes
  // from 30 to 10, and 10 is the fee. A transaction with none of these bundles yields 0.
  const auto& data = t.data();
  std::int64_t balance = 0;
  if (data.transparent_bundle) {
    std::int64_t inputs = 0;
    for (const auto& in : data.transparent_bundle->vin) {
      // The statement is reused across inputs and transactions, and SQLite refuses new bindings on
      // a statement that has been stepped and not reset.
      utxo_value.reset();
      BRELM_TRY_VOID(utxo_value.bind_positional(
          {sql::Blob(in.prevout.txid.begin(), in.prevout.txid.end()), std::int64_t{in.prevout.index}}));
      BRELM_TRY(found, utxo_value.step());
      // One unknown input makes the whole fee unknown, because the sum of the others would be too
      // low. This is not an error: the caller leaves the column NULL. The shielded bundles are not
      // looked at in this case.
      if (!found) return std::optional<std::int64_t>{};
      BRELM_TRY(value, utxo_value.row().get<std::int64_t>(0));
      // The amount comes from the database, so it is checked here before add_balance, which relies
      // on operands already in range.
      if (value < 0 || value > kMax)
        return platform::err(MigrationError::corrupted_data("UTXO amount out of range in outpoint OutPoint { hash: " +
                                                            hex(in.prevout.txid) +
                                                            ", n: " + std::to_string(in.prevout.index) + " }"));
      BRELM_TRY(sum, add_balance(inputs, value));
      inputs = sum;
    }
    std::int64_t outputs = 0;
    for (const auto& out : data.transparent_bundle->vout) {
      // Must come before the cast below: a huge unsigned amount could turn negative as a signed
      // value and slip past a later upper limit check.
      if (out.value > kMaxMoney) return platform::err(MigrationError::balance(BalanceError::Overflow));
      BRELM_TRY(sum, add_balance(outputs, static_cast<std::int64_t>(out.value)));
      outputs = sum;
    }
    // The outputs lie between 0 and kMax, so negating them stays in range. The net may be negative
    // here, for instance 50 in and 80 out gives -30, since a shielded pool can still cover the
    // difference.
    BRELM_TRY(net, add_balance(inputs, -outputs));
    balance = net;
  }
  if (data.mulvec_bundle) {
    const auto js = dravo_primitives::joinsplit_value_balance(*data.mulvec_bundle);
    // An empty result means the joinsplit amounts have no valid total, and it is reported as an
    // overflow.
    if (!js) return platform::err(MigrationError::balance(BalanceError::Overflow));
    BRELM_TRY(sum, add_balance(balance, js->value()));
    balance = sum;
  }
  // Folds one pool's balance into the running balance captured by reference. The pool figure comes
  // from the parsed transaction, so it is range-checked first to meet the precondition of
  // add_balance.
  const auto add_pool = [&](std::int64_t pool_balance) -> MigrationResult {
    if (pool_balance < -kMax || pool_balance > kMax) return platform::err(balance_out_of_range(pool_balance));
    BRELM_TRY(sum, add_balance(balance, pool_balance));
    balance = sum;
    return platform::Unit{};
  };
  if (data.velmont_bundle) BRELM_TRY_VOID(add_pool(data.velmont_bundle->value_balance));
  if (data.tesmara_bundle) BRELM_TRY_VOID(add_pool(data.tesmara_bundle->value_balance()));
  if (data.harvenel_bundle) BRELM_TRY_VOID(add_pool(data.harvenel_bundle->value_balance()));
  // Only the final total has to be non-negative. A transparent net of -80 followed by a pool
  // balance of 90 passes with a fee of 10, while the same net with a pool balance of 60 ends at
  // -20 and fails.
  if (balance < 0) return platform::err(MigrationError::balance(BalanceError::Underflow));
  return std::optional<std::int64_t>(balance);
}

class AddTransactionViewsMigration final : public BasicMigration {
 public:
  // The fee lookup reads utxos, the table that add_utxo_account rebuilds, which is why that
  // migration is named here.
  AddTransactionViewsMigration()
      : BasicMigration(ids::add_transaction_views, {ids::add_utxo_account, ids::sent_notes_to_internal},
                       "Add transaction summary views & add fee information to transactions.") {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kAddTransactionViewsTarget, "Adding the fee column to transactions");
    // The column is nullable with no default, so NULL marks a fee that is not known. It has to
    // exist before fill_fees prepares its UPDATE.
    BRELM_TRY_VOID(c.execute_batch("ALTER TABLE transactions ADD COLUMN fee INTEGER;"));
    BRELM_TRY_VOID(fill_fees(c));
    platform::log::debug(kAddTransactionViewsTarget, "Clearing stored empty memos");
    BRELM_TRY_VOID(c.execute_batch(clear_empty_memos()));
    platform::log::debug(kAddTransactionViewsTarget, "Creating the transaction views");
    BRELM_TRY_VOID(c.execute_batch(kAddTransactionViewsViews));
    return platform::Unit{};
  }

 private:
  // Works in two passes, first pricing into a vector and then writing from it. Rows without a raw
  // transaction, or with an input not found in utxos, get no entry and keep a NULL fee. A raw
  // transaction that does not parse stops the migration and names its row id.
  static MigrationResult fill_fees(sql::Connection& c) {
    // Fees are priced during the scan and written after it, so no row changes under the open scan.
    std::vector<std::pair<std::int64_t, std::int64_t>> fees;
    {
      // The enclosing block ends the life of both read statements before the first update is
      // prepared.
      BRELM_TRY(select, c.prepare("SELECT id_tx, raw FROM transactions"));
      BRELM_TRY(utxo_value, c.prepare("SELECT value_drib FROM utxos WHERE prevout_txid = ? AND prevout_idx = ?"));
      for (;;) {
        BRELM_TRY(more, select.step());
        if (!more) break;
        const sql::Row row = select.row();
        BRELM_TRY(id_tx, row.get<std::int64_t>(0));
        BRELM_TRY(raw, row.get<std::optional<sql::Blob>>(1));
        if (!raw) continue;
        auto parsed = dravo_primitives::read_transaction(std::span<const std::uint8_t>(*raw),
                                                         dravo_primitives::BranchId::Nu5);
        if (!parsed.ok())
          return platform::err(MigrationError::corrupted_data("Parsing failed for transaction " +
                                                              std::to_string(id_tx) + ": " + parsed.error().message));
        BRELM_TRY(fee, transaction_fee(parsed.value(), utxo_value));
        platform::log::trace(kAddTransactionViewsTarget, "Priced transaction",
                             {{"id_tx", id_tx}, {"known", fee.has_value()}});
        // Tests whether a fee is known, not whether it is above zero: a fee of 0 is written as 0
        // and stays distinct from NULL.
        if (fee) fees.emplace_back(id_tx, *fee);
      }
    }
    BRELM_TRY(update, c.prepare("UPDATE transactions SET fee = ? WHERE id_tx = ?"));
    for (const auto& [id_tx, fee] : fees) {
      update.reset();
      // The parameters follow the order of the placeholders, fee first, which is the reverse of
      // the order in the pair.
      BRELM_TRY_VOID(update.bind_positional({fee, id_tx}));
      BRELM_TRY_VOID(update.execute());
    }
    return platform::Unit{};
  }
};
}  // namespace

std::unique_ptr<SchemaMigration> make_add_transaction_views(const MigrationContext&) {
  return std::make_unique<AddTransactionViewsMigration>();
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
