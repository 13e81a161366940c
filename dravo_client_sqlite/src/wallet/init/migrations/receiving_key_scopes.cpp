// Records for every received Velmont note which key scope received it: internal when the account's
// change key decrypts its output, or, without a stored transaction, when the note rebuilt at the
// internal address matches the marked leaf at its tree position.
#include <array>
#include <limits>
#include <vector>

#include "dravo_keys/unified_keys.hpp"
#include "dravo_client_sqlite/wallet/commitment_tree/pool_shard_store.hpp"
#include "dravo_primitives/serialize.hpp"
#include "platform/log.hpp"
#include "platform/secure.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/drp32.hpp"
#include "velmont_crypto/note.hpp"
#include "velmont_crypto/note_encryption.hpp"
#include "wallet/init/migrations/all.hpp"
#include "wallet/init/migrations/ids.hpp"
#include "wallet/init/migrations/support/shard_tree_tables.hpp"
#include "wallet/init/migrations/support/ufvk_decoding_debug.hpp"
#include "wallet/init/migrations/support/shared.hpp"
#include "platform/money.hpp"
#include "wallet/init/schema_helpers.hpp"

namespace dravo_client_sqlite::wallet::init::migrations {

namespace {
// Adds a scope column that starts every existing note as external, then loads all notes with their
// account key and transaction data and raises to internal those that prove to be so.
// note_is_internal settles the height rule and decodes the viewing key, then hands the note to
// trial decryption if raw transaction bytes are stored, or to a commitment comparison against the
// note tree if not. A note that can't be checked for lack of tree data stays external, whereas
// damaged data ends the migration with an error.
constexpr std::string_view kReceivingKeyScopesTarget =
    "dravo_client_sqlite::wallet::init::migrations::receiving_key_scopes";

// Becomes the column default, so a note that is not shown to be internal needs no update.
constexpr int kExternalScope = 0;
// Length in blocks of the window after Worsel activation in which enforcement_at answers
// GracePeriod.
constexpr std::uint32_t kGracePeriod = 32256;

// The last four fields stay untyped because only rebuilds_internally needs them. It checks their
// types itself, so a null position does no harm to a note whose raw transaction is stored.
struct ReceivingKeyScopesNoteRow {
  std::int64_t id_note = 0;
  std::uint64_t output_index = 0;
  std::optional<sql::Blob> raw;
  std::optional<std::uint32_t> block;
  std::optional<std::uint32_t> expiry_height;
  std::string ufvk;
  sql::Value diversifier;
  sql::Value value;
  sql::Value rcm;
  sql::Value position;
};

// The error kind is used directly as an index into kKinds, so the names must stay in the order of
// the enumerators, and a new kind needs an entry here.
std::string io_error_debug(const dravo_primitives::IoError& e) {
  static constexpr std::array<std::string_view, 4> kKinds = {"InvalidInput", "InvalidData", "UnexpectedEof", "Other"};
  return "IoError { kind: " + std::string(kKinds[static_cast<std::size_t>(e.kind)]) + ", message: \"" + e.message +
         "\" }";
}

// Both bounds are counted from activation, with the end exclusive. If Worsel activates at
// 1,000,000, then 999,999 gives Off, 1,000,000 to 1,032,255 give GracePeriod, and 1,032,256 gives
// On.
velmont_crypto::Drp212Enforcement enforcement_at(const dravo_protocol::WalletNetwork& network, std::uint32_t height) {
  using E = velmont_crypto::Drp212Enforcement;
  const auto worsel = network.activation_height(dravo_protocol::NetworkUpgrade::Worsel);
  if (!worsel || height < *worsel) return E::Off;
  // The sum saturates at the largest 32-bit value. A wrapped sum would be a small number, and the
  // grace period would seem to be over at activation.
  const std::uint32_t grace_end =
      *worsel > std::numeric_limits<std::uint32_t>::max() - kGracePeriod ? std::numeric_limits<std::uint32_t>::max()
                                                                         : *worsel + kGracePeriod;
  return height < grace_end ? E::GracePeriod : E::On;
}

class ReceivingKeyScopesMigration final : public BasicMigration {
 public:
  explicit ReceivingKeyScopesMigration(dravo_protocol::WalletNetwork network)
      : BasicMigration(ids::receiving_key_scopes, {ids::shardtree_support},
                       "Add decryption key scope to persisted information about received notes."),
        network_(network) {}

  MigrationResult up(sql::Transaction& tx) override {
    auto& c = tx.conn();
    platform::log::debug(kReceivingKeyScopesTarget, "Adding the recipient key scope column");
    // The column has to exist before the updates below, and SQLite accepts a new NOT NULL column
    // only with a default that is not null.
    BRELM_TRY_VOID(c.execute_batch(
        "ALTER TABLE velmont_received_notes ADD COLUMN recipient_key_scope INTEGER NOT NULL DEFAULT " +
        std::to_string(kExternalScope) + ";"));

    // Rows are gathered first, so that no UPDATE touches velmont_received_notes while the SELECT
    // is still stepping over it. The inner joins leave out a note without a matching account or
    // transaction, which then keeps the external default.
    std::vector<ReceivingKeyScopesNoteRow> rows;
    BRELM_TRY_VOID(c.query_each(
        "SELECT id_note, output_index, transactions.raw, transactions.block, transactions.expiry_height, "
        "accounts.ufvk, diversifier, value, rcm, commitment_tree_position "
        "FROM velmont_received_notes "
        "INNER JOIN accounts on accounts.account = velmont_received_notes.account "
        "INNER JOIN transactions ON transactions.id_tx = velmont_received_notes.tx",
        {}, [&](const sql::Row& r) -> sql::SqlResult<platform::Unit> {
          ReceivingKeyScopesNoteRow n;
          BRELM_TRY(id, r.get<std::int64_t>(0));
          BRELM_TRY(index, r.get<std::uint64_t>(1));
          BRELM_TRY(raw, r.get<std::optional<sql::Blob>>(2));
          BRELM_TRY(block, r.get<std::optional<std::uint32_t>>(3));
          BRELM_TRY(expiry, r.get<std::optional<std::uint32_t>>(4));
          BRELM_TRY(ufvk, r.get<std::string>(5));
          BRELM_TRY(d, r.get<sql::Value>(6));
          BRELM_TRY(v, r.get<sql::Value>(7));
          BRELM_TRY(rcm, r.get<sql::Value>(8));
          BRELM_TRY(pos, r.get<sql::Value>(9));
          rows.push_back(ReceivingKeyScopesNoteRow{id, index, std::move(raw), block, expiry, std::move(ufvk),
                                                   std::move(d), std::move(v), std::move(rcm), std::move(pos)});
          return platform::Unit{};
        }));
    const commitment_tree::PoolShardStore<commitment_tree::VelmontNodeHash> shards(c, commitment_tree::kVelmontPrefix);

    for (const auto& n : rows) {
      BRELM_TRY(internal, note_is_internal(c, shards, n));
      if (!internal) continue;
      platform::log::trace(kReceivingKeyScopesTarget, "Note received by the internal key", {{"id_note", n.id_note}});
      BRELM_TRY_VOID(c.execute("UPDATE velmont_received_notes SET recipient_key_scope = :scope WHERE id_note = :note_id",
                               {{":scope", kInternalScope}, {":note_id", n.id_note}}));
    }
    return platform::Unit{};
  }

 private:
  using VelmontShards = commitment_tree::PoolShardStore<commitment_tree::VelmontNodeHash>;

  // The height comes from the first source that has one: the mined block, a nonzero expiry height,
  // then the tip of the scan queue. It serves only to choose the rule for trial decryption; the
  // rebuild path does not receive it.
  platform::Result<bool, MigrationError> note_is_internal(sql::Connection& c, const VelmontShards& shards,
                                                          const ReceivingKeyScopesNoteRow& n) {
    std::optional<std::uint32_t> height = n.block;
    // Zero is not taken as a height. It would normally lie below Worsel activation and so select
    // Off for an unmined note.
    if (!height && n.expiry_height && *n.expiry_height != 0) height = n.expiry_height;
    if (!height) {
      BRELM_TRY(tip, support::scan_queue_tip(c));
      height = tip;
    }
    // With no height at all, the rule that holds after the grace period applies.
    const auto rule = height ? enforcement_at(network_, *height) : velmont_crypto::Drp212Enforcement::On;

    auto ufvk = dravo_keys::parse_ufvk_for_network(network_, n.ufvk);
    if (!ufvk)
      return platform::err(
          stored_ufvk_invalid(support::unified_decoding_error_debug(ufvk.error())));
    // The row says that this account received a Velmont note, so a viewing key without that
    // component contradicts the database.
    if (!ufvk->velmont) {
      return platform::err(
          MigrationError::corrupted_data("UFVK must have a Velmont component to have received Velmont notes."));
    }
    const auto& dfvk = *ufvk->velmont;
    if (n.raw) return decrypts_internally(n, dfvk, rule);
    return rebuilds_internally(shards, n, dfvk);
  }

  // Only the success of the decryption counts; the decrypted note is dropped. A failure leaves the
  // note external without trying the external key, so false means "not internal" rather than
  // "proven external".
  platform::Result<bool, MigrationError> decrypts_internally(const ReceivingKeyScopesNoteRow& n,
                                                             const velmont_crypto::DiversifiableFullViewingKey& dfvk,
                                                             velmont_crypto::Drp212Enforcement rule) {
    auto parsed = dravo_primitives::read_transaction(*n.raw, dravo_primitives::BranchId::Worsel);
    if (!parsed)
      return platform::err(MigrationError::corrupted_data("Unable to parse raw transaction: " + io_error_debug(parsed.error())));
    const auto& bundle = parsed->data().velmont_bundle;
    // A stored row naming an output its transaction does not have is damaged data, not a stop.
    if (!bundle || n.output_index >= bundle->outputs.size()) {
      return platform::err(MigrationError::corrupted_data("Transaction of note " + std::to_string(n.id_note) +
                                                          " has no Velmont output at index " +
                                                          std::to_string(n.output_index)));
    }
    const auto& out = bundle->outputs[n.output_index];
    const auto cv = velmont_crypto::velmont_value_commitment_to_bytes(out.cv);
    const auto cmu = ternak::ternak_base_to_bytes(out.cmu);
    const velmont_crypto::OutputView view{cv, cmu, out.ephemeral_key, out.enc_ciphertext, out.out_ciphertext};
    const auto ivk = velmont_crypto::velmont_dfvk_scoped_ivk(dfvk, velmont_crypto::Scope::Internal);
    return velmont_crypto::velmont_trial_decrypt(rule, velmont_crypto::velmont_prepare_ivk(ivk), view).has_value();
  }

  // Validates the stored columns one by one, derives the external and internal addresses for the
  // same diversifier, and compares the commitment of each candidate note with the leaf in the
  // tree.
  platform::Result<bool, MigrationError> rebuilds_internally(const VelmontShards& shards,
                                                             const ReceivingKeyScopesNoteRow& n,
                                                             const velmont_crypto::DiversifiableFullViewingKey& dfvk) {
    const auto* d = std::get_if<sql::Blob>(&n.diversifier);
    if (!d) return platform::err(MigrationError(sql_type_error(6)));
    // The bytes are copied into the fixed array of div further down with no other length check.
    if (d->size() != 11) return platform::err(MigrationError::corrupted_data("Invalid diversifier length"));
    const auto* value = std::get_if<std::int64_t>(&n.value);
    if (!value) return platform::err(MigrationError(sql_type_error(7)));
    // Amounts above kMaxMoney are refused too, under the same message. The lower bound keeps the
    // later cast to an unsigned value exact.
    if (*value < 0 || *value > platform::kMaxMoney)
      return platform::err(MigrationError::corrupted_data("Note values must be nonnegative"));
    const auto* rcm_bytes = std::get_if<sql::Blob>(&n.rcm);
    if (!rcm_bytes) return platform::err(MigrationError(sql_type_error(8)));
    // Shared by two failures: an rcm that is not 32 bytes long, and one that does not decode to a
    // scalar.
    const auto invalid_note = MigrationError::corrupted_data("Note " + std::to_string(n.id_note) + " is invalid");
    if (rcm_bytes->size() != 32) return platform::err(invalid_note);
    const auto rcm = ternak::ternak_scalar_from_raw(std::span<const std::uint8_t, 32>(rcm_bytes->data(), 32));
    if (!rcm.has_value()) return platform::err(invalid_note);
    const auto* position = std::get_if<std::int64_t>(&n.position);
    if (!position) return platform::err(MigrationError(sql_type_error(9)));
    if (*position < 0) return platform::err(MigrationError::corrupted_data("Note commitment tree position invalid."));

    velmont_crypto::Diversifier div;
    std::copy(d->begin(), d->end(), div.bytes.begin());
    const auto external = velmont_crypto::velmont_dfvk_address(dfvk, div);
    const auto internal = velmont_crypto::velmont_dfvk_internal_address(dfvk, div);

    const auto pos = static_cast<std::uint64_t>(*position);
    // The high bits of the position are the shard index. With a shard height of 16, for example,
    // position 70,000 would lie in shard 1, since 70,000 >> 16 is 1.
    auto shard = shards.get_shard(
        incrementalmerkletree::Address(incrementalmerkletree::Level(commitment_tree::kShardHeight),
                                       pos >> commitment_tree::kShardHeight));
    if (!shard)
      return platform::err(
          MigrationError::corrupted_data("Error querying note commitment tree: " + shard.error().debug_string()));
    // Without the shard there is nothing to compare with, so the note stays external. The same
    // goes for a leaf that is absent or not marked, just below.
    if (!*shard) return false;
    const auto* leaf = (*shard)->leaf_value_at(shardtree::Position(pos));
    if (!leaf || !leaf->flags.contains(shardtree::RetentionFlags::MARKED)) return false;

    const velmont_crypto::NoteValue note_value{static_cast<std::uint64_t>(*value)};
    // The row holds rcm itself, so the note is rebuilt from it directly, whatever the height of
    // its transaction.
    const auto rseed = velmont_crypto::Rseed::before_drp212(rcm.value);
    auto matches = [&](const velmont_crypto::PaymentAddress& addr) {
      const auto cmu = velmont_crypto::velmont_note_cmu(velmont_crypto::Note(addr, note_value, rseed)).to_bytes();
      return platform::ct_equal(cmu.data(), leaf->hash.repr.data(), cmu.size());
    };
    // Either address may be missing for this diversifier, hence the two tests. If neither
    // commitment equals the marked leaf, the row and the tree contradict each other, and that is
    // reported instead of being stored as external.
    if (external && matches(*external)) return false;
    if (internal && matches(*internal)) return true;
    return platform::err(MigrationError::corrupted_data("Unable to reconstruct note."));
  }

  // The column number is the position in the SELECT list of up: 6 diversifier, 7 value, 8 rcm, 9
  // tree position. A change to that list must be carried over to the callers.
  static sql::SqlError sql_type_error(int column) {
    auto e = sql::SqlError::of_kind(sql::SqlError::Kind::InvalidColumnType);
    e.column = column;
    return e;
  }

  dravo_protocol::WalletNetwork network_;
};
}  // namespace

std::unique_ptr<SchemaMigration> make_receiving_key_scopes(const MigrationContext& ctx) {
  return std::make_unique<ReceivingKeyScopesMigration>(ctx.network);
}

}  // namespace dravo_client_sqlite::wallet::init::migrations
