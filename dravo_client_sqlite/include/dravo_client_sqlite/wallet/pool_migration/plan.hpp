#pragma once
// The record the pool-migration store keeps for one Tesmara-to-Harvenel migration, the texts its
// enumerations are stored under, and the fixed table names every statement of the store is built from.
// The store persists, reads back and rewinds plans; it never decides their content.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dravo_protocol/value.hpp"
#include "dravo_client_sqlite/wallet/pool_migration/store_error.hpp"

namespace dravo_client_sqlite::wallet::pool_migration {

using dravo_protocol::Dribs;
using Bytes32 = std::array<std::uint8_t, 32>;

// ---- enumerations and their stored texts --------------------------------------------------------------

enum class MigrationStatus : std::uint8_t {
  Planning = 0,
  Committed = 1,
  InProgress = 2,
  Complete = 3,
  Failed = 4,
  Superseded = 5,
  Cancelled = 6,
};
inline constexpr std::uint8_t kMigrationStatusCount = 7;

// Terminal statuses are never rewound and leave the one-active-per-account rule; finished ones (terminal
// plus "complete") give back their note reservations and add no anchor bucket interval.
constexpr bool is_terminal(MigrationStatus s) { return static_cast<std::uint8_t>(s) >= 4; }
constexpr bool is_finished(MigrationStatus s) { return static_cast<std::uint8_t>(s) >= 3; }
// Names in code order.
std::vector<std::string_view> finished_status_names();

enum class MigrationTxStateKind : std::uint8_t { AwaitingSignature = 0, Signed = 1, Proved = 2, Broadcast = 3, Mined = 4 };

// A broadcast or mined transaction's id is its `MigrationTransaction::txid`: the stored row keeps one id,
// so the state cannot disagree with it.
struct MigrationTransactionState {
  MigrationTxStateKind kind = MigrationTxStateKind::AwaitingSignature;
  std::uint32_t mined_height = 0;  // Mined only

  static MigrationTransactionState awaiting_signature() { return {MigrationTxStateKind::AwaitingSignature, 0}; }
  static MigrationTransactionState signed_() { return {MigrationTxStateKind::Signed, 0}; }
  static MigrationTransactionState proved() { return {MigrationTxStateKind::Proved, 0}; }
  static MigrationTransactionState broadcast() { return {MigrationTxStateKind::Broadcast, 0}; }
  static MigrationTransactionState mined(std::uint32_t height) { return {MigrationTxStateKind::Mined, height}; }
  bool is_broadcast_or_mined() const {
    return kind == MigrationTxStateKind::Broadcast || kind == MigrationTxStateKind::Mined;
  }
  friend bool operator==(const MigrationTransactionState& a, const MigrationTransactionState& b) {
    return a.kind == b.kind && (a.kind != MigrationTxStateKind::Mined || a.mined_height == b.mined_height);
  }
};

enum class UnsatisfiableKind : std::uint8_t { InputsSpent = 0, InputsInvalidated = 1, AnchorInvalidated = 2, Inherited = 3 };
enum class PrepOutputRole : std::uint8_t { Funding = 0, Intermediate = 1, Change = 2 };

std::string_view to_text(MigrationStatus s);
std::string_view to_text(MigrationTxStateKind s);
std::string_view to_text(UnsatisfiableKind k);
std::string_view to_text(PrepOutputRole r);
// Unknown texts are a corrupt stored value naming the column ("status", "unsatisfiable_kind",
// "prep_output.role"). The comparison is exact.
PmResult<MigrationStatus> migration_status_from_text(std::string_view text);
PmResult<UnsatisfiableKind> unsatisfiable_kind_from_text(std::string_view text);
PmResult<PrepOutputRole> prep_output_role_from_text(std::string_view text);
// The state of a stored row: the text with the optional mined height; none when they do not form a
// state ("mined" without a height, an unknown text).
std::optional<MigrationTransactionState> migration_tx_state_from_columns(std::string_view text,
                                                                         std::optional<std::uint32_t> mined_height);

inline constexpr std::string_view kSourceWallet = "wallet";
inline constexpr std::string_view kSourcePrior = "prior";
inline constexpr std::string_view kKindPreparation = "preparation";
inline constexpr std::string_view kKindTransfer = "transfer";

// ---- amounts -------------------------------------------------------------------------------------------

// A stored amount: at most the money supply cap, else the corrupt value "amount out of range".
PmResult<Dribs> stored_amount(std::uint64_t value);

// ---- the record ----------------------------------------------------------------------------------------

struct NoteSplit {
  std::vector<Dribs> denominations;  // one per pool crossing
  Dribs fee_buffer;
  std::optional<Dribs> change;
  Dribs prep_fees;
  Dribs total_input;
  Dribs total_migratable;

  // Every crossing spends its denomination plus the fee buffer, so each sum must be an amount; else the
  // corrupt value "denominations".
  static PmResult<NoteSplit> rebuild(std::vector<Dribs> denominations, Dribs fee_buffer, std::optional<Dribs> change,
                                     Dribs prep_fees, Dribs total_input, Dribs total_migratable);
  friend bool operator==(const NoteSplit&, const NoteSplit&) = default;
};

struct WalletInput {
  std::uint64_t wallet_index = 0;  // the planner's numbering; not interpreted here
  Dribs value;
  friend bool operator==(const WalletInput&, const WalletInput&) = default;
};
// An output of an earlier layer.
struct PriorInput {
  std::uint64_t prior_layer = 0;
  std::uint64_t prior_transaction = 0;
  std::uint64_t prior_output = 0;
  Dribs value;
  friend bool operator==(const PriorInput&, const PriorInput&) = default;
};
using PrepInput = std::variant<WalletInput, PriorInput>;

struct PrepOutput {
  PrepOutputRole role = PrepOutputRole::Funding;
  Dribs value;
  friend bool operator==(const PrepOutput&, const PrepOutput&) = default;
};

struct PreparationTransaction {
  std::vector<PrepInput> inputs;
  std::vector<PrepOutput> outputs;
  friend bool operator==(const PreparationTransaction&, const PreparationTransaction&) = default;
};

// Layers of preparation transactions, addressed (layer, tx_index) from 0. Storage keeps only inputs and
// outputs, so neither an empty layer nor a transaction with neither can be stored.
struct PreparationGrid {
  std::vector<std::vector<PreparationTransaction>> layers;
  friend bool operator==(const PreparationGrid&, const PreparationGrid&) = default;
};

struct DirectFunding {
  std::uint64_t wallet_index = 0;
  Dribs value;
  friend bool operator==(const DirectFunding&, const DirectFunding&) = default;
};

struct PreparationKind {
  std::uint64_t layer = 0;
  std::uint64_t index = 0;
  friend bool operator==(const PreparationKind&, const PreparationKind&) = default;
};
struct TransferKind {
  std::uint64_t crossing = 0;  // position of its denomination
  friend bool operator==(const TransferKind&, const TransferKind&) = default;
};
using MigrationTransactionKind = std::variant<PreparationKind, TransferKind>;

struct Unsatisfiable {
  std::uint32_t at = 0;
  UnsatisfiableKind kind = UnsatisfiableKind::InputsSpent;
  friend bool operator==(const Unsatisfiable&, const Unsatisfiable&) = default;
};

struct MigrationTransaction {
  std::uint32_t transfer_id = 0;  // unique within the migration
  MigrationTransactionKind kind;
  std::vector<std::uint8_t> pcdt;  // serialised PCDT; it carries secrets, so never log it
  std::vector<std::uint32_t> depends_on;
  std::vector<Bytes32> spend_nullifiers;
  std::optional<std::uint32_t> anchor_boundary;
  std::optional<std::uint32_t> broadcast_failure_at;
  MigrationTransactionState state;
  std::optional<Unsatisfiable> unsatisfiable;
  Bytes32 txid{};  // internal byte order
  std::uint32_t scheduled_height = 0;
  std::uint32_t expiry_height = 0;
  std::optional<Bytes32> lock_owner;  // owner tag of the Tesmara notes reserved for it
  friend bool operator==(const MigrationTransaction&, const MigrationTransaction&) = default;
};

struct PoolMigrationPlan {
  NoteSplit note_split;
  PreparationGrid grid;
  std::vector<DirectFunding> direct_funding;
  std::vector<MigrationTransaction> transactions;
  std::uint32_t anchor_bucket_interval = 144;  // never 0
  MigrationStatus status = MigrationStatus::Planning;
  std::uint8_t replan_threshold = 20;  // 0 to 100
  friend bool operator==(const PoolMigrationPlan&, const PoolMigrationPlan&) = default;
};

// ---- table names ---------------------------------------------------------------------------------------

// The fixed names the store's statements are formatted with; no name ever comes from input.
struct MigrationTables {
  std::string_view migrations = "tesmara_harvenel_migrations";
  std::string_view crossing_values = "tesmara_harvenel_migration_crossing_values";
  std::string_view prep_inputs = "tesmara_harvenel_migration_prep_inputs";
  std::string_view prep_outputs = "tesmara_harvenel_migration_prep_outputs";
  std::string_view prep_direct_funding = "tesmara_harvenel_migration_prep_direct_funding";
  std::string_view transactions = "tesmara_harvenel_migration_transactions";
  std::string_view transaction_deps = "tesmara_harvenel_migration_transaction_deps";
  std::string_view spend_nullifiers = "tesmara_harvenel_migration_spend_nullifiers";
  std::string_view tx_due_index = "idx_tesmara_harvenel_migration_tx_due";
  std::string_view account_index = "idx_tesmara_harvenel_migrations_account";
  std::string_view received_notes = "tesmara_received_notes";
  std::string_view received_note_spends = "tesmara_received_note_spends";
  std::string_view received_note_id = "tesmara_received_note_id";
  std::string_view tree_checkpoints = "tesmara_tree_checkpoints";
};
inline constexpr MigrationTables kMigrationTables{};

}  // namespace dravo_client_sqlite::wallet::pool_migration
