#pragma once
// The finalized state: every block at or below the finalized tip with all of its indexes, committed one
// block at a time in height order, each block in one atomic batch. Readers hold clones of the
// `FinalizedDatabase`, which share the one open `StateDatabase`.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/history_tree/history_tree.hpp"
#include "norla_chain/parallel/tree.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/address.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_chain/value_balance/value_balance.hpp"
#include "norla_state/block_info.hpp"
#include "norla_state/checkpoint_verified_block.hpp"
#include "norla_state/config.hpp"
#include "norla_state/contextually_verified_block.hpp"
#include "norla_state/service/check/validate_context_error.hpp"
#include "norla_state/service/finalized_state/disk_db.hpp"
#include "norla_state/service/finalized_state/disk_db/typed_access.hpp"
#include "norla_state/service/finalized_state/disk_format/chain.hpp"
#include "norla_state/service/finalized_state/disk_format/shielded.hpp"
#include "norla_state/service/finalized_state/disk_format/transparent.hpp"
#include "platform/error_kinds.hpp"
#include "norla_state/zavi/block_state.hpp"
#include "platform/result.hpp"
#include "platform/semver.hpp"

namespace norla_state::service::finalized_state {

namespace disk_format::upgrade {
class FormatChangeTask;
}

inline constexpr const char* kFinalizedStateTarget = "norla_state::service::finalized_state";
inline constexpr const char* kMetricsTarget = "norla_state::service::finalized_state::norla_db::metrics";

// ---- constants of the state database ----
inline constexpr std::string_view STATE_DATABASE_KIND = "state";
inline constexpr std::uint64_t DATABASE_FORMAT_VERSION_MAJOR = 29;
// 29.0.0+indexer
platform::SemVer state_database_format_version_in_code();
// The largest finalized tip height this database format accepts (2^23 - 1).
inline constexpr std::uint32_t MAX_ON_DISK_HEIGHT = (1u << 23) - 1;

using norla_chain::transparent::OrderedUtxo;
using norla_chain::transparent::OutPoint;
using norla_chain::transparent::OutPointHasher;
using norla_chain::transparent::Utxo;
using SharedBlock = std::shared_ptr<const norla_chain::block::Block>;
using SharedTransaction = std::shared_ptr<const norla_chain::transaction::Transaction>;
using HistoryTree = norla_chain::history_tree::HistoryTree;
using ValuePoolChange = norla_chain::ValueBalance<norla_chain::NegativeAllowed>;
using NoteCommitmentTrees = norla_chain::parallel::tree::NoteCommitmentTreeSet;

// The block as the block write takes it.
struct FinalizedBlock {
  SharedBlock block;
  norla_chain::block::Hash hash;
  Height height;
  norla_chain::transparent::BlockOutputMap new_outputs;
  // Shared with the verified block it was built from.
  std::shared_ptr<const std::vector<norla_chain::transaction::Hash>> transaction_hashes =
      std::make_shared<const std::vector<norla_chain::transaction::Hash>>();
  // The trees after the block, with the subtrees it completed.
  NoteCommitmentTrees note_commitment_trees;
  std::shared_ptr<const HistoryTree> history_tree;
  norla_chain::Amount<norla_chain::NegativeAllowed> deferred_pool_balance_change;
};

// A contextually verified block with the tree state the non-finalized state computed for it.
struct ContextuallyVerifiedWithTrees {
  ContextuallyVerifiedBlock block;
  NoteCommitmentTrees note_commitment_trees;
  std::shared_ptr<const HistoryTree> history_tree;
};

using FinalizableBlock = std::variant<CheckpointVerifiedBlock, ContextuallyVerifiedWithTrees>;

// Why a commit refused its block; the message is the display text.
struct CommitError {
  enum class Kind : std::uint8_t {
    NoteCommitmentTree,
    HistoryTree,
    Commitment,
    Subsidy,
    Amount,
    CalculateBlockChainValueChange,
    AddValuePool,
    // RocksDB refused the block's batch (a full disk, an I/O error); `message` names the database.
    DatabaseWrite,
  };
  Kind kind = Kind::Amount;
  std::string message;
  // The contextual error behind a refusal of the commitment check or the value pools.
  std::optional<norla_state::ValidateContextError> context;

  static CommitError contextual(Kind kind, norla_state::ValidateContextError error) {
    std::string text = error.message();
    return CommitError{kind, std::move(text), std::move(error)};
  }
};

// Inconsistent stored block data on the node's own database.
struct BlockBodyError {
  enum class Kind : std::uint8_t { CorruptBlock, BlockBodyUnavailable };
  Kind kind = Kind::CorruptBlock;
  Height height;
  std::string message() const;
  friend bool operator==(const BlockBodyError&, const BlockBodyError&) = default;
};

namespace tip_pools_error {
// Every attempt saw a block committed between reading the tip and reading the pools.
struct CommitsTooFast {
  static constexpr std::string_view kName = "CommitsTooFast";
  std::string message() const {
    return "Norla is committing too many blocks to the state, wait until it syncs to the chain tip";
  }
};
}  // namespace tip_pools_error

using TipPoolsError = platform::ErrorKinds<tip_pools_error::CommitsTooFast>;

using BlockSelector = std::variant<Height, norla_chain::block::Hash>;

// A nullifier revealed in one pool, named by that pool's nullifier column family.
struct NullifierSpend {
  std::string_view family;
  std::array<std::uint8_t, 32> nullifier{};
};
// What a spending transaction spends: a transparent outpoint or a shielded nullifier.
using Spend = std::variant<OutPoint, NullifierSpend>;

// Totals of a set of transparent addresses.
struct AddressBalanceTotal {
  norla_chain::Amount<norla_chain::NonNegative> balance;
  std::uint64_t received = 0;
};
// The totals as of one finalized tip; no tip for a database without blocks.
struct AddressBalanceAtTip {
  AddressBalanceTotal total;
  std::optional<Height> tip;
};

struct TransactionWithTime {
  SharedTransaction transaction;
  Height height;
  decltype(norla_chain::block::Header::time) block_time;
};

struct TipWithValuePools {
  Height height;
  norla_chain::block::Hash hash;
  ValuePools pools;
};

// Times the steps of a checkpoint-verified commit: each mark records the seconds since the previous one
// (or since the start) under its phase name, then starts the next phase.
class BlockWritePhases {
 public:
  BlockWritePhases();
  void record(std::string_view phase);

 private:
  std::int64_t last_ns_ = 0;  // steady clock
};

class FinalizedDatabase {
 public:
  [[nodiscard]] static platform::Result<FinalizedDatabase, StateOpenError> open(
      const Config& config, std::string_view db_kind, const platform::SemVer& code_format_version,
      const norla_chain::parameters::Network& network, std::span<const std::string_view> column_families,
      bool read_only);

  const StateDatabase& db() const { return shared_->db; }
  const norla_chain::parameters::Network& network() const { return shared_->db.network(); }
  const Config& config() const { return *shared_->config; }
  bool debug_skip_format_upgrades() const { return shared_->debug_skip_format_upgrades; }
  bool is_read_only() const { return shared_->db.is_read_only(); }

  FinalizedDatabase(const FinalizedDatabase&) = default;
  FinalizedDatabase& operator=(const FinalizedDatabase&) = default;
  FinalizedDatabase(FinalizedDatabase&&) noexcept = default;
  FinalizedDatabase& operator=(FinalizedDatabase&&) noexcept = default;
  // The last clone holding the format change task shuts the database down (without force).
  ~FinalizedDatabase();

  // With `force`, or from the last clone holding the format change task: cancels the task, re-checks the
  // blocks written by this process and raises a panic of the task again; then shuts the state database
  // down (which, without force, waits for its last clone).
  void shutdown(bool force) const;
  // The running format change task, if any (never on a read-only database).
  const std::shared_ptr<disk_format::upgrade::FormatChangeTask>& format_change_task() const { return task_; }

  // ---- tip and blocks ----
  bool is_empty() const;
  std::optional<std::pair<Height, norla_chain::block::Hash>> tip_height_and_hash() const;
  std::optional<Height> tip_height() const;
  norla_chain::block::Hash tip_hash_or_zero() const;
  std::optional<norla_chain::block::Hash> hash_at_height(Height h) const;
  std::optional<Height> height_of_hash(const norla_chain::block::Hash& hash) const;
  bool has_hash(const norla_chain::block::Hash& hash) const { return height_of_hash(hash).has_value(); }
  std::optional<Height> resolve(const BlockSelector& selector) const;
  std::shared_ptr<const norla_chain::block::Header> header_at(const BlockSelector& selector) const;
  // Absent for an unknown block; inconsistent stored data is an error on the node's own database and
  // reads as absent on a read-only one.
  [[nodiscard]] platform::Result<SharedBlock, BlockBodyError> block_at(const BlockSelector& selector) const;
  // The block's consensus bytes as stored: header, CompactSize count, transactions.
  [[nodiscard]] platform::Result<std::optional<Bytes>, BlockBodyError> raw_block_at(const BlockSelector& selector) const;
  // Tip height minus the hash's height; absent for an unknown hash or an empty database.
  std::optional<Height> depth_of_hash(const norla_chain::block::Hash& hash) const;
  // The tip, then heights t-1, t-2, t-4, ... above max(t - 1000, 0), then that height itself.
  std::optional<std::vector<norla_chain::block::Hash>> block_locator_hashes() const;
  // The tip and the pools at it, read so that no block was committed in between (up to four attempts).
  [[nodiscard]] platform::Result<std::optional<TipWithValuePools>, TipPoolsError> tip_with_value_pools() const;
  std::optional<TransactionWithTime> transaction_with_time(const norla_chain::transaction::Hash& hash) const;
  std::vector<norla_chain::transaction::Hash> transaction_ids_of_block(const BlockSelector& selector) const;
  std::optional<OutputLocation> output_location_of(const OutPoint& outpoint) const;
  std::optional<OrderedUtxo> finalized_utxo_by_outpoint(const OutPoint& outpoint) const;
  std::optional<BlockInfo> block_info_at(const BlockSelector& selector) const;

  // ---- transparent ----
  std::optional<AddressBalanceRecord> address_balance_record(const TransparentAddress& address) const;
  std::optional<OrderedUtxo> utxo_by_location(const OutputLocation& location) const;
  AddressBalanceTotal total_address_balance(const std::vector<TransparentAddress>& addresses) const;
  // One attempt: the error text when the finalized tip moved during the read.
  [[nodiscard]] platform::Result<AddressBalanceAtTip, std::string> address_balance_at_tip(
      const std::vector<TransparentAddress>& addresses) const;
  std::set<TransactionLocation> address_tx_locations(const TransparentAddress& address, Height start, Height end,
                                                     std::optional<std::size_t> limit = std::nullopt) const;
  std::set<OutputLocation> address_utxo_locations(const TransparentAddress& address, Height start, Height end,
                                                  std::optional<std::size_t> limit = std::nullopt) const;
  std::optional<TransactionLocation> spending_tx_location(const OutputLocation& spent) const;
  // The hash of the finalized transaction that spends the outpoint or reveals the nullifier.
  std::optional<norla_chain::transaction::Hash> spending_tx_id(const Spend& spend) const;
  // The transactions of an address below or at `end`, newest first, at most `limit`.
  std::vector<norla_chain::transaction::Hash> recent_address_tx_ids(const TransparentAddress& address, Height end,
                                                                    std::size_t limit) const;
  std::map<TransactionLocation, norla_chain::transaction::Hash> tx_ids_by_location(
      const std::set<TransactionLocation>& locations) const;

  // ---- shielded ----
  // Whether a nullifier (its 32-byte encoding) was revealed by a finalized transaction.
  bool mulvec_nullifier_exists(const std::array<std::uint8_t, 32>& nullifier) const;
  bool velmont_nullifier_exists(const std::array<std::uint8_t, 32>& nullifier) const;
  bool tesmara_nullifier_exists(const std::array<std::uint8_t, 32>& nullifier) const;
  bool harvenel_nullifier_exists(const std::array<std::uint8_t, 32>& nullifier) const;
  // Whether a tree root (its 32-byte encoding) is a finalized anchor; Mulvec anchors are read with their
  // trees (`mulvec_tree_by_anchor`).
  bool velmont_anchor_exists(const std::array<std::uint8_t, 32>& root) const;
  bool tesmara_anchor_exists(const std::array<std::uint8_t, 32>& root) const;
  bool harvenel_anchor_exists(const std::array<std::uint8_t, 32>& root) const;
  std::shared_ptr<const MulvecTree> mulvec_tip_tree() const;
  std::shared_ptr<const VelmontTree> velmont_tip_tree() const;
  std::shared_ptr<const TesmaraTree> tesmara_tip_tree() const;
  std::shared_ptr<const TesmaraTree> harvenel_tip_tree() const;
  std::shared_ptr<const VelmontTree> velmont_tree_at_height(Height h) const;
  std::shared_ptr<const TesmaraTree> tesmara_tree_at_height(Height h) const;
  std::shared_ptr<const TesmaraTree> harvenel_tree_at_height(Height h) const;
  NoteCommitmentTrees note_commitment_trees_for_tip() const;
  // The Mulvec tree stored under an anchor, or none; every Mulvec anchor with its tree (a full scan).
  std::shared_ptr<const MulvecTree> mulvec_tree_by_anchor(const std::array<std::uint8_t, 32>& root) const;
  std::map<std::array<std::uint8_t, 32>, std::shared_ptr<const MulvecTree>> mulvec_trees_by_anchor() const;
  // The completed subtree stored at an index, or none.
  std::optional<norla_chain::parallel::tree::NoteCommitmentSubtree<VelmontNode>> velmont_subtree_by_index(
      NoteCommitmentSubtreeIndex index) const;
  std::optional<norla_chain::parallel::tree::NoteCommitmentSubtree<TesmaraNode>> tesmara_subtree_by_index(
      NoteCommitmentSubtreeIndex index) const;

  // (height, tree) entries of a tree column family, for the format upgrades: all of them ascending, those at
  // or below a height ascending, those in an inclusive range ascending, and those at or below a height
  // descending from it.
  template <class Tree>
  RangeIterator<Height, std::shared_ptr<const Tree>> tree_entries(std::string_view family) const {
    return db().iterate_range<Height, std::shared_ptr<const Tree>>(expect_column_family(db(), family), KeyRange::all());
  }
  template <class Tree>
  RangeIterator<Height, std::shared_ptr<const Tree>> tree_entries_up_to(std::string_view family, Height h) const {
    return db().iterate_range<Height, std::shared_ptr<const Tree>>(expect_column_family(db(), family),
                                                                   KeyRange::at_or_before(h));
  }
  RangeIterator<Height, std::shared_ptr<const VelmontTree>> velmont_tree_entries() const;
  RangeIterator<Height, std::shared_ptr<const TesmaraTree>> tesmara_tree_entries() const;
  RangeIterator<Height, std::shared_ptr<const VelmontTree>> velmont_trees_in_range(Height from, Height to) const;
  RangeIterator<Height, std::shared_ptr<const TesmaraTree>> tesmara_trees_in_range(Height from, Height to) const;
  RangeIterator<Height, std::shared_ptr<const VelmontTree>> velmont_trees_down_from(Height h) const;
  RangeIterator<Height, std::shared_ptr<const TesmaraTree>> tesmara_trees_down_from(Height h) const;
  // Every entry of `mulvec_note_commitment_tree` in key order (older formats keyed the tree by height).
  RangeIterator<Bytes, std::shared_ptr<const MulvecTree>> mulvec_tree_entries() const;

  // ---- chain ----
  ValuePools finalized_value_pool() const;
  std::shared_ptr<const HistoryTree> finalized_history_tree() const;
  // Every stored history tree with its key bytes, in key order (older databases keyed them by height).
  std::vector<std::pair<Bytes, std::shared_ptr<const HistoryTree>>> all_history_trees() const;

  // ---- the block write ----
  // Writes one finalized block in one atomic batch; a value-pool error is returned before anything is
  // written, a failed write is fatal. `phases` (checkpoint-verified blocks only) times the write's steps.
  [[nodiscard]] platform::Result<norla_chain::block::Hash, CommitError> write_block(
      const FinalizedBlock& block, const std::optional<NoteCommitmentTrees>& previous_trees, std::string_view source,
      BlockWritePhases* phases = nullptr) const;

  // Recently derived zAVI states, shared by every clone; empty at open.
  zavi::ZaviStateCache& zavi_state_cache() const { return *shared_->zavi_states; }
  // The same cache for a reader that outlives this handle without keeping the database open.
  std::shared_ptr<const zavi::ZaviStateCache> shared_zavi_state_cache() const { return shared_->zavi_states; }

 private:
  struct Shared {
    StateDatabase db;
    std::shared_ptr<const Config> config;
    bool debug_skip_format_upgrades = false;
    std::shared_ptr<zavi::ZaviStateCache> zavi_states = std::make_shared<zavi::ZaviStateCache>();
  };
  explicit FinalizedDatabase(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
  // The presence read behind the per-pool nullifier and anchor operations.
  bool key_exists(std::string_view family, const std::array<std::uint8_t, 32>& key) const;
  std::shared_ptr<Shared> shared_;
  // Runs the shutdown of `shutdown`, as the last task owner or not.
  void shutdown_as(bool force, bool last_task_owner) const;
  std::shared_ptr<disk_format::upgrade::FormatChangeTask> task_;
  // The clones carrying `task_`: the task's own clone is made before the task exists and carries none.
  HandleCount task_owners_;
};

// The block's change of every chain value pool, from its transactions, the outputs it spends and the
// deferred pool change of its height. The block whose coinbase carries height 0 changes no transparent pool.
[[nodiscard]] platform::Result<ValuePoolChange, norla_chain::ValueBalanceError> block_value_pool_change(
    const norla_chain::block::Block& block,
    const std::unordered_map<OutPoint, Utxo, OutPointHasher>& spent_outputs,
    norla_chain::Amount<norla_chain::NegativeAllowed> deferred_change, const norla_chain::parameters::Network& network,
    const ValuePools& pools_before);

// The block's serialized size: header, CompactSize transaction count, transactions.
std::uint64_t block_serialized_size(const norla_chain::block::Block& block);

class FinalizedState {
 public:
  // Opens the finalized database of kind "state" at the in-code format version. A configured stop height
  // that the tip already reached ends the process.
  [[nodiscard]] static platform::Result<FinalizedState, StateOpenError> open(
      const Config& config, const norla_chain::parameters::Network& network, bool read_only);

  const FinalizedDatabase& db() const { return db_; }
  const norla_chain::parameters::Network& network() const { return db_.network(); }

  // Commits the next block in height order. Chain-order faults of the caller panic with the source text.
  [[nodiscard]] platform::Result<std::pair<norla_chain::block::Hash, NoteCommitmentTrees>, CommitError>
  commit_finalized_block(const FinalizableBlock& block, const std::optional<NoteCommitmentTrees>& previous_trees,
                         std::string_view source);

 private:
  // Panics, naming the source, unless the block extends the finalized tip by one.
  void check_chain_order(const norla_chain::block::Block& block, Height height, std::string_view source) const;
  FinalizedState(FinalizedDatabase db, std::optional<Height> stop) : db_(std::move(db)), debug_stop_at_height_(stop) {}
  FinalizedDatabase db_;
  std::optional<Height> debug_stop_at_height_;
};

// Logs "exiting Norla", flushes the standard streams, waits for the log writer and exits with status 0.
[[noreturn]] void exit_process();

// The deferred pool change at a height: the deferred funding stream minus the lockbox disbursements due.
[[nodiscard]] platform::Result<norla_chain::Amount<norla_chain::NegativeAllowed>, CommitError>
deferred_pool_balance_change(Height height, const norla_chain::parameters::Network& network,
                             const ValuePools& tip_pools);

}  // namespace norla_state::service::finalized_state
