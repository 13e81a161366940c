#pragma once
// The on-disk backup of the non-finalized blocks: one file per block, named by the block hash, holding the
// deferred pool change and the block; the update of the directory from a state, the restore at start-up
// and the paced background writer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "norla_chain/amount/amount.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_state/semantically_verified_block.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state/service/watch_receiver.hpp"
#include "platform/result.hpp"

namespace norla_state::service::non_finalized_state::backup {

inline constexpr const char* kBackupTarget = "norla_state::service::non_finalized_state::backup";
inline constexpr std::chrono::seconds BACKUP_PACING_INTERVAL{5};
inline constexpr const char* kSegmentDirName = "brelm-segments-v1";
// The restore stops at a best chain of more than this many blocks.
inline constexpr std::size_t MAX_RESTORED_BEST_CHAIN_BLOCKS = 1000;
inline constexpr std::size_t MIN_BLOCKS_FOR_INDEX_LIMIT = 101;

// An I/O failure of the backup, with the kind the restore decides on.
struct BackupIoError {
  enum class Kind : std::uint8_t { InvalidInput, InvalidData, UnexpectedEof, NotFound, PermissionDenied, Other };
  Kind kind = Kind::Other;
  std::string message;
  static BackupIoError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static BackupIoError invalid_data(std::string m) { return {Kind::InvalidData, std::move(m)}; }
  static BackupIoError unexpected_eof(std::string m) { return {Kind::UnexpectedEof, std::move(m)}; }
  // From an errno value of a system call.
  static BackupIoError from_errno(int err, const std::string& what);
  // A corrupt file: its content is wrong, not the medium.
  bool is_corruption() const {
    return kind == Kind::InvalidInput || kind == Kind::InvalidData || kind == Kind::UnexpectedEof;
  }
};

using SharedBlock = std::shared_ptr<const norla_chain::block::Block>;
using DeferredChange = norla_chain::Amount<norla_chain::NegativeAllowed>;

// 8 bytes of the deferred pool change (signed little-endian), then the block.
std::vector<std::uint8_t> encode_backup_block(const norla_chain::block::Block& block, DeferredChange deferred);
[[nodiscard]] platform::Result<std::pair<SharedBlock, DeferredChange>, BackupIoError> decode_backup_block(
    std::span<const std::uint8_t> bytes);

// Block hash -> path of the single-block file named by it.
using BackupFileMap = std::unordered_map<BlockHash, std::filesystem::path>;

// The block hash an entry's name gives, with its path; garbage names are deleted (nothing returned).
std::optional<std::pair<BlockHash, std::filesystem::path>> backup_entry_hash(const std::filesystem::directory_entry& e);
void remove_backup_entry(const std::filesystem::directory_entry& e);
// Lists the directory; none when it cannot be opened.
std::optional<BackupFileMap> collect_backup_files(const std::filesystem::path& dir);

// Blocks the restore read but left out because the backup holds no usable block for their parent (its
// file is damaged or gone), by hash with their height. Their files are kept while their height is above
// the finalized tip: a backup whose damaged file is put back restores them at the next start.
using WaitingBackupFiles = std::unordered_map<BlockHash, Height>;

// Brings the directory in line with the state; every failure is logged. Files of `waiting` blocks stay.
// The answer is why blocks of the state have no file after the update (the first failed write and how many
// failed), none when every block has one.
// The files written are added to `written` when it is given.
std::optional<std::string> sync_backup_dir(const std::filesystem::path& dir, const NonFinalizedState& state,
                                           BackupFileMap existing, const WaitingBackupFiles* waiting = nullptr,
                                           bool quiet_per_file = false,
                                           std::vector<std::filesystem::path>* written = nullptr);

// What the backup writer has done, for callers that must know a block is on disk before they answer it
// (`submitblock`, `generate`), and for the writer's own report of a backup it cannot write. Shared by the
// writer and its callers; every member is safe to call from any thread.
class BackupProgress {
 public:
  explicit BackupProgress(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

  // Asks the writer for a pass now, and waits until a pass that took its state after this call has ended,
  // or `bound` has passed, or the writer has ended. None when that pass wrote every block of its state;
  // else why not (the bound or the writer's end included).
  std::optional<std::string> flush(std::chrono::milliseconds bound);
  // The last pass's failure; none before the first pass and once a pass wrote every block.
  std::optional<std::string> failure() const;

  // Writer side: waits until `deadline`, a flush request or the state's end; true when a request is pending.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // The state's writer has ended, so no change comes any more: the backup writer's wait ends now rather than
  // at its pacing deadline, and it finds the state gone.
  void state_ended();
  bool state_has_ended() const;
  // Writer side: whether a flush waits for a pass that has not begun.
  bool pending() const;
  // Writer side: a pass takes its state now; the answer is the requests it serves.
  std::uint64_t begin_pass();
  // Writer side: the pass that began with `served` has ended with `failure`. Logs the first failure of a
  // run at ERROR, each later failing pass again (so the node's last error says so), and the recovery at
  // WARN (so that it takes the failure's place).
  void end_pass(std::uint64_t served, std::optional<std::string> failure);
  // Writer side: no pass comes any more; waiting flushes end.
  void close();

 private:
  std::filesystem::path dir_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::uint64_t requested_ = 0;
  std::uint64_t served_ = 0;
  bool closed_ = false;
  bool state_ended_ = false;
  bool ever_failed_ = false;
  std::optional<std::string> failure_;
};
// Removes from `existing` the files of `waiting` blocks above the state's finalized tip (every one of
// them while the state holds no chain).
void keep_waiting_files(BackupFileMap& existing, const NonFinalizedState& state, const WaitingBackupFiles* waiting);

// The restore set: blocks by height in the order added, skipping those seen or finalized.
struct RestoredBlocks {
  std::unordered_set<BlockHash> seen;
  const finalized_state::FinalizedDatabase* finalized = nullptr;
  std::map<Height, std::vector<SemanticallyVerifiedBlock>> by_height;
};
void add_restored_block(RestoredBlocks& restored, SemanticallyVerifiedBlock block);

// The contextual checks and the commit the block write task uses: a new chain on the finalized tip, else
// onto the chain that holds the parent.
[[nodiscard]] platform::Status<ValidateContextError> validate_and_commit_block(NonFinalizedState& state,
                                                                            const finalized_state::FinalizedDatabase& db,
                                                                            const SemanticallyVerifiedBlock& block);

// Why a block read from the backup file named `named` cannot be restored, by the checks a block from a peer
// passes before its contextual ones (its hash is the name, its transactions match its merkle root, its
// coinbase, upgrade and proof of work are valid); none when it passes them.
std::optional<std::string> restored_block_problem(const SemanticallyVerifiedBlock& block, const BlockHash& named,
                                                  const norla_chain::parameters::Network& network);

// Commits every restorable block of the directory (and, on the production network, of its segments). A
// block is committed once its parent is the finalized tip or a restored block; the blocks left waiting for
// a parent above the finalized tip go to `waiting`, and one error names the files that cost them.
NonFinalizedState restore_backed_up_blocks(NonFinalizedState state, const std::filesystem::path& dir,
                                           const finalized_state::FinalizedDatabase& finalized,
                                           WaitingBackupFiles* waiting = nullptr);

// The reason not to start when the backup holds blocks that were above a finalized tip the finalized state
// no longer reaches: it lost finalized blocks, and going on would delete the backed-up chain. None when
// the backup is empty, absent, or connects to the finalized state. Reads only; deletes nothing.
std::optional<std::string> backup_ahead_of_finalized_tip(const std::filesystem::path& dir,
                                                         const finalized_state::FinalizedDatabase& finalized);

// The blocks a backup directory holds above the finalized state: how many, and the lowest and highest
// height among them. Reads only: garbage, corrupt files and temporary files are skipped, not deleted.
struct BackedUpAbove {
  std::size_t count = 0;
  std::optional<Height> lowest;
  std::optional<Height> highest;
};
[[nodiscard]] BackedUpAbove backed_up_blocks_above(const std::filesystem::path& dir,
                                                   const finalized_state::FinalizedDatabase& finalized);

// Waits for the next published state: none once the channel is closed.
using NextState = std::function<std::optional<NonFinalizedState>()>;
// Writes the backup from the newest state at most once every `pacing`, only after a change, until the
// channel closes. The waits run on the calling thread.
void backup_writer_task(const std::filesystem::path& dir, const NextState& next_state,
                        std::chrono::milliseconds pacing = BACKUP_PACING_INTERVAL, WaitingBackupFiles waiting = {});
// The same, with flushes: `newest_state` gives the newest published state without waiting (none once the
// channel is closed). A flush request through `progress` starts a pass at once from the newest state, and
// a pass that could not write every block is tried again at the next pacing interval even without a
// change.
void backup_writer_task(const std::filesystem::path& dir, const NextState& next_state, const NextState& newest_state,
                        const std::shared_ptr<BackupProgress>& progress,
                        std::chrono::milliseconds pacing = BACKUP_PACING_INTERVAL, WaitingBackupFiles waiting = {});

// The same over the non-finalized state's watch channel: each wait marks the newest state seen.
inline void backup_writer_task(const std::filesystem::path& dir, WatchReceiver<NonFinalizedState> receiver,
                               std::chrono::milliseconds pacing = BACKUP_PACING_INTERVAL,
                               WaitingBackupFiles waiting = {}) {
  backup_writer_task(
      dir,
      [&receiver]() -> std::optional<NonFinalizedState> {
        if (!receiver.changed().ok()) return std::nullopt;
        return receiver.borrow_and_update();
      },
      pacing, std::move(waiting));
}

// The directory's list, then the sync; the synchronous write mode's update before a publication. With
// `failing`, whether the last update failed: kept there, and the first one that succeeds after it says so.
void update_backup_now(const std::filesystem::path& dir, const NonFinalizedState& state,
                       const WaitingBackupFiles* waiting = nullptr, bool* failing = nullptr);

}  // namespace norla_state::service::non_finalized_state::backup
