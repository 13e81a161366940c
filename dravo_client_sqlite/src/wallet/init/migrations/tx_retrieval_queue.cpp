// Tables of transactions still to fetch or to check and of the wallet's transparent outputs whose spends
// are still to be found, seeded from every stored raw transaction.
#include <map>

#include "dravo_keys/unified_keys.hpp"
#include "dravo_primitives/serialize.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_transparent/address.hpp"
#include "dravo_transparent/keys.hpp"
#include "platform/log.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Creates the queue and spend tables, then walks the stored transactions that have raw bytes and
// fills the two queues from them. Each transaction is parsed; its outputs paying the wallet go to
// transparent_spend_search_queue, and the sources of its transparent inputs go to
// tx_retrieval_queue through queue(). Ownership is settled by is_wallet_address, which looks in
// the address tables first and then compares default addresses derived from the accounts' viewing
// keys. transparent_spend_map is created but left empty. Any parse, key or database error ends
// up() early with that error.
constexpr std::string_view kTxRetrievalQueueTarget =
    "dravo_client_sqlite::wallet::init::migrations::tx_retrieval_queue";
// Subtracted from an expiry height to recover the target height of transactions already stored.
constexpr std::int64_t kDefaultExpiryDelta = 40;
// Queue entries for transactions whose raw bytes are already stored take this type; the others
// take kEnhancementType.
constexpr std::int64_t kStatusType = 0;
constexpr std::int64_t kEnhancementType = 1;

constexpr std::string_view kTxRetrievalQueueTables = R"(
CREATE TABLE tx_retrieval_queue (
    txid BLOB NOT NULL UNIQUE,
    query_type INTEGER NOT NULL,
    dependent_transaction_id INTEGER,
    FOREIGN KEY (dependent_transaction_id) REFERENCES transactions(id_tx)
);

ALTER TABLE transactions ADD COLUMN target_height INTEGER;

CREATE TABLE transparent_spend_search_queue (
    address TEXT NOT NULL,
    transaction_id INTEGER NOT NULL,
    output_index INTEGER NOT NULL,
    FOREIGN KEY (transaction_id) REFERENCES transactions(id_tx),
    CONSTRAINT value_received_height UNIQUE (transaction_id, output_index)
);

CREATE TABLE transparent_spend_map (
    spending_transaction_id INTEGER NOT NULL,
    prevout_txid BLOB NOT NULL,
    prevout_output_index INTEGER NOT NULL,
    FOREIGN KEY (spending_transaction_id) REFERENCES transactions(id_tx),
    -- one output may be spent by several competing transactions of which only one is ever mined
    CONSTRAINT transparent_spend_map_unique UNIQUE (
        spending_transaction_id, prevout_txid, prevout_output_index
    )
);
)";

// The retrieval-queue upsert of the store as it stands here: `txid` is unique in the queue.
constexpr std::string_view kQueueUpsert = R"(
INSERT INTO tx_retrieval_queue (txid, query_type, dependent_transaction_id)
SELECT :txid,
       IIF(EXISTS (SELECT 1 FROM transactions WHERE txid = :txid AND raw IS NOT NULL), :status_type, :enhancement_type),
       :dependent_transaction_id
WHERE 1
ON CONFLICT (txid) DO UPDATE
SET query_type =
        IIF(EXISTS (SELECT 1 FROM transactions WHERE txid = :txid AND raw IS NOT NULL), :status_type, :enhancement_type),
    dependent_transaction_id = IFNULL(:dependent_transaction_id, dependent_transaction_id)
)";

std::string_view network_name(dravo_protocol::NetworkType t) {
  switch (t) {
    case dravo_protocol::NetworkType::Main: return "mainnet";
    case dravo_protocol::NetworkType::Test: return "testnet";
    case dravo_protocol::NetworkType::Regtest: return "regtest";
  }
  // Reached only for a value outside the enumerators, as the switch returns for each one it names.
  return "unknown";
}

struct StoredTx {
  std::int64_t id = 0;
  sql::Blob raw;
  std::optional<std::uint32_t> mined_height;
};

class TxRetrievalQueueMigration final : public BasicMigration {
 public:
  explicit TxRetrievalQueueMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::tx_retrieval_queue,
                       {ids::tesmara_shardtree, ids::ensure_tesmara_ua_receiver, ids::ephemeral_addresses,
                        ids::account_spend_key_flag, ids::nullifier_map},
                       "Adds tables for tracking transactions to be downloaded for transparent output and/or memo "
                       "retrieval."),
        network_(network) {}

  // The tables and the target_height column must exist before the statements below use them. The
  // seeding depends on stored data, so one transaction that cannot be parsed fails the whole step.
  MigrationResult up(sql::Transaction& tx) override {
    auto& conn = tx.conn();
    platform::log::debug(kTxRetrievalQueueTarget, "Creating the retrieval queue tables");
    BRELM_TRY_VOID(conn.execute_batch(kTxRetrievalQueueTables));
    // An expiry height of 1000 gives a target of 960. Heights of 40 or less, 0 included, are left
    // with a NULL target, which keeps the result above zero, and so are rows whose created is
    // NULL.
    BRELM_TRY_VOID(conn.execute(
        "UPDATE transactions SET target_height = expiry_height - :default_expiry_delta "
        "WHERE expiry_height > :default_expiry_delta AND created IS NOT NULL",
        {{":default_expiry_delta", kDefaultExpiryDelta}}));

    // This cursor stays open while the loop writes, which is sound because the loop inserts only
    // into the two queues and never changes transactions.
    BRELM_TRY(select, conn.prepare("SELECT id_tx, raw, mined_height FROM transactions"));
    for (;;) {
      BRELM_TRY(more, select.step());
      if (!more) break;
      const sql::Row r = select.row();
      BRELM_TRY(id, r.get<std::int64_t>(0));
      BRELM_TRY(raw, r.get<std::optional<sql::Blob>>(1));
      BRELM_TRY(mined_height, r.get<std::optional<std::uint32_t>>(2));
      // Nothing is known of a transaction without its bytes.
      if (!raw) continue;
      const StoredTx s{id, std::move(*raw), mined_height};
      platform::log::trace(kTxRetrievalQueueTarget, "Queueing from a stored transaction", {{"id_tx", s.id}});
      // Parsing needs a consensus branch. A mined transaction takes it from its height; an unmined
      // one has no height to go by and is read as Velmont.
      const auto branch = s.mined_height ? dravo_protocol::branch_id_for_height(network_, *s.mined_height)
                                         : dravo_protocol::BranchId::Velmont;
      auto parsed = dravo_primitives::read_transaction(std::span<const std::uint8_t>(s.raw), branch);
      if (!parsed) return platform::err(MigrationError::corrupted_data("Could not read serialized transaction data."));
      const auto& data = parsed->data();
      if (data.transparent_bundle) {
        for (std::size_t i = 0; i < data.transparent_bundle->vout.size(); ++i) {
          const auto& out = data.transparent_bundle->vout[i];
          auto address = dravo_transparent::address_from_script(out.script_pubkey.bytes);
          // A script that yields no address cannot be matched to the wallet, so the output is
          // passed over rather than treated as an error.
          if (!address) continue;
          auto mine = is_wallet_address(conn, *address);
          if (!mine) return platform::err(std::move(mine).error());
          if (!*mine) continue;
          platform::log::trace(kTxRetrievalQueueTarget, "Queueing a spend search",
                               {{"id_tx", s.id}, {"output_index", i}});
          // The outpoint is unique in this table, so a repeated insert of the same transaction and
          // output index is dropped and the first row stays.
          auto insert = conn.prepare_cached(
              "INSERT INTO transparent_spend_search_queue (address, transaction_id, output_index) "
              "VALUES (:address, :transaction_id, :output_index) "
              "ON CONFLICT (transaction_id, output_index) DO NOTHING");
          if (!insert) return platform::err(std::move(insert).error());
          BRELM_TRY_VOID((*insert)->bind_named({{":address", dravo_transparent::encode_transparent_address(*address, network_)},
                                               {":transaction_id", s.id},
                                               {":output_index", static_cast<std::uint32_t>(i)}}));
          BRELM_TRY_VOID((*insert)->execute());
        }
        // The sources of the inputs; a coinbase spends none.
        if (!data.transparent_bundle->is_coinbase()) {
          for (const auto& in : data.transparent_bundle->vin) {
            // The current transaction is recorded as the dependent of each source. Two inputs from
            // one source transaction still make a single queue row, since txid is unique there.
            BRELM_TRY_VOID(queue(conn, in.prevout.txid, s.id));
          }
        }
      }
      // An unmined transaction with neither of these bundles is queued itself, with no dependent.
      // Its bytes are already stored, so the upsert's test for raw data selects the status type.
      if (!s.mined_height && !data.velmont_bundle && !data.tesmara_bundle) {
        BRELM_TRY_VOID(queue(conn, parsed->txid().bytes, std::nullopt));
      }
    }
    return platform::Unit{};
  }

  // Also discards the queued rows and the target heights. The queues could be seeded again by
  // up(), which reads them out of the raw transactions that remain.
  MigrationResult down(sql::Transaction& tx) override {
    BRELM_TRY_VOID(tx.conn().execute_batch(
        "DROP TABLE transparent_spend_map;"
        "DROP TABLE transparent_spend_search_queue;"
        "ALTER TABLE transactions DROP COLUMN target_height;"
        "DROP TABLE tx_retrieval_queue;"));
    return platform::Unit{};
  }

 private:
  // The upsert chooses the type from the database, not from the caller: status if raw bytes are
  // stored for the txid, enhancement if not, and it chooses again on conflict. A dependent that is
  // given replaces the old one, while an empty one keeps it. Queued for transaction 7 and then
  // with no dependent, a txid keeps 7; queued next for transaction 9, it holds 9.
  static sql::SqlResult<sql::Unit> queue(sql::Connection& conn, const std::array<std::uint8_t, 32>& txid,
                                         std::optional<std::int64_t> dependent) {
    auto st = conn.prepare_cached(kQueueUpsert);
    if (!st) return platform::err(std::move(st).error());
    if (auto b = (*st)->bind_named({{":txid", txid},
                                    {":status_type", kStatusType},
                                    {":enhancement_type", kEnhancementType},
                                    {":dependent_transaction_id", dependent}});
        !b) {
      return b;
    }
    auto n = (*st)->execute();
    if (!n) return platform::err(std::move(n).error());
    return sql::Unit{};
  }

  // A stored address or ephemeral address, else an account's default transparent address.
  platform::Result<bool, MigrationError> is_wallet_address(sql::Connection& conn,
                                                           const dravo_transparent::TransparentAddress& address) {
    // The address is compared as text in the queries, so it has to be encoded for the same network
    // as the stored strings.
    const std::string text = dravo_transparent::encode_transparent_address(address, network_);
    auto found = conn.query_optional<std::int64_t>(
        "SELECT account_id FROM addresses WHERE cached_transparent_receiver_address = :address "
        "UNION SELECT account_id from ephemeral_addresses WHERE address = :address",
        {{":address", text}}, [](const sql::Row& r) { return r.get<std::int64_t>(0); });
    if (!found) return platform::err(std::move(found).error());
    // Only the presence of a row matters here; the account id it carries is not used.
    if (*found) return true;

    // The list is read afresh for each address not found above, and copied out so that key parsing
    // happens after the query has finished. Only the derived addresses are kept between calls.
    std::vector<std::pair<std::int64_t, std::string>> accounts;
    BRELM_TRY_VOID(conn.query_each("SELECT id, uivk FROM accounts", {}, [&](const sql::Row& r) -> sql::SqlResult<sql::Unit> {
      auto id = r.get<std::int64_t>(0);
      if (!id) return platform::err(std::move(id).error());
      auto uivk = r.get<std::string>(1);
      if (!uivk) return platform::err(std::move(uivk).error());
      accounts.emplace_back(*id, std::move(*uivk));
      return sql::Unit{};
    }));
    for (const auto& [id, uivk] : accounts) {
      // An account with no transparent key is cached too, as an empty optional, so its viewing key
      // is not parsed again for each output.
      auto it = defaults_.find(id);
      if (it == defaults_.end()) {
        auto d = uivk_default_transparent_address(uivk);
        if (!d) return platform::err(std::move(d).error());
        it = defaults_.emplace(id, *d).first;
      }
      if (it->second && *it->second == address) return true;
    }
    return false;
  }

  // An empty optional means the key is valid but has no transparent part; a key that cannot be
  // parsed is an error, which stops the migration instead of counting the address as foreign.
  platform::Result<std::optional<dravo_transparent::TransparentAddress>, MigrationError>
  uivk_default_transparent_address(const std::string& text) const {
    auto key = dravo_keys::parse_uivk_for_network(network_, text);
    if (!key) {
      const auto& e = key.error();
      // A key for another network gets its own message naming both networks, which tells a wallet
      // opened with the wrong network from a damaged key.
      if (e.kind == dravo_address::UnifiedDecodingError::Kind::NetworkMismatch) {
        return platform::err(MigrationError::corrupted_data(
            "Network type mismatch: account UIVK is for " + std::string(network_name(e.actual)) + " but a " +
            std::string(network_name(network_.network_type())) + " address was requested."));
      }
      return platform::err(MigrationError::corrupted_data("Unable to parse UIVK: " + e.message()));
    }
    const auto* t = std::get_if<dravo_transparent::TransparentIncomingViewingKey>(&key->transparent);
    if (!t) return std::optional<dravo_transparent::TransparentAddress>{};
    // The call returns a pair, of which only the address is needed.
    return std::optional<dravo_transparent::TransparentAddress>(dravo_transparent::transparent_default_address(*t).first);
  }

  // Used for choosing the branch, encoding addresses and parsing viewing keys, so it must be the
  // network the wallet database was made for.
  dravo_protocol::WalletNetwork network_;
  // Default transparent addresses by account, computed when first needed.
  std::map<std::int64_t, std::optional<dravo_transparent::TransparentAddress>> defaults_;
};
}  // namespace

// Takes the network from the context, as seeding cannot read stored transactions and keys without
// it.
std::unique_ptr<SchemaMigration> make_tx_retrieval_queue(const MigrationContext& ctx) {
  return std::make_unique<TxRetrievalQueueMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
