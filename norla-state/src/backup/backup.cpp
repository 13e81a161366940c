// The single-block backup files, their update from a state, the restore and the paced writer.
#include "norla_state/service/non_finalized_state/backup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "norla_chain/block/merkle.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "norla_chain/work/equihash.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_state/request.hpp"
#include "norla_state/service/check/check.hpp"
#include "norla_state/service/non_finalized_state/backup/brelm.hpp"
#include "norla_state/service/non_finalized_state/stored_block.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::non_finalized_state::backup {

namespace fsys = std::filesystem;
namespace log = platform::log;

// Sorts an errno into the kinds callers can tell apart; a code outside ENOENT, EACCES and EPERM
// stays Other. The text joins the failed action and the system's message, so pass errno on before
// another call can change it.
BackupIoError BackupIoError::from_errno(int err, const std::string& what) {
  Kind k = Kind::Other;
  if (err == ENOENT) k = Kind::NotFound;
  if (err == EACCES || err == EPERM) k = Kind::PermissionDenied;
  return {k, what + ": " + std::strerror(err)};
}

// A backup file is the deferred amount as 8 little-endian bytes, followed by the serialized block.
// An amount of 258 begins 02 01 00, and a negative one keeps its two's complement bits, so -1 is
// eight FF bytes. decode_backup_block must change together with this layout.
std::vector<std::uint8_t> encode_backup_block(const norla_chain::block::Block& block, DeferredChange deferred) {
  std::vector<std::uint8_t> out(8);
  const auto v = static_cast<std::uint64_t>(deferred.value());
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  norla_chain::VecWriter w(out);
  // Blocks that come here are already verified, so a failed serialization is treated as a broken
  // invariant and stops with a panic, where a write error would be returned to the caller.
  if (!block.dravo_serialize(w).ok()) platform::panic("verified block header version should be valid");
  return out;
}

// Reverses encode_backup_block. Fewer than 8 bytes is invalid input, while an amount outside its
// permitted range or a block that does not parse is invalid data. Nothing here compares the block
// with the file's name or checks its work; restored_block_problem does that during a restore.
platform::Result<std::pair<SharedBlock, DeferredChange>, BackupIoError> decode_backup_block(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return platform::err(BackupIoError::invalid_input("input is too short"));
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  // The cast back to a signed value restores negative amounts, and from_i64 then rejects a number
  // that is not a valid amount.
  auto amount = DeferredChange::from_i64(static_cast<std::int64_t>(v));
  if (!amount.ok()) return platform::err(BackupIoError::invalid_data(amount.error().message()));
  auto block = block_from_stored_bytes(bytes.subspan(8));
  if (!block.ok()) return platform::err(BackupIoError::invalid_data(block.error().message()));
  return std::make_pair(std::move(*block), *amount);
}

namespace {

// Checks the shape of the byte sequences: the lead byte gives n, the number of continuation bytes
// that must follow, each with 10 as its top bits. For C3 A9, C3 >> 5 is 6, so n is 1, and A9 >> 6
// is 2, so the pair passes.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    if (c < 0x80) {
      n = 0;
    } else if ((c >> 5) == 6) {
      n = 1;
    } else if ((c >> 4) == 14) {
      n = 2;
    } else if ((c >> 3) == 30) {
      n = 3;
    } else {
      return false;
    }
    // Ends the check when the sequence would run past the string, before the loop below reads s[i
    // + k]. A lone C3 as the last byte has n = 1 and i + 1 equal to the size, so the name is
    // refused.
    if (i + n >= s.size()) return n == 0 && i < s.size();
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

// Writes the file whole; a failure is returned. A file the write could not finish (a full disk) is
// removed, so that its name does not pass for a backed-up block and the next update writes it again.
platform::Status<BackupIoError> write_file(const fsys::path& path, std::span<const std::uint8_t> bytes, int mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return platform::err(BackupIoError::from_errno(errno, "open " + path.string()));
  // The error number comes in as an argument, read before unlink runs, so that a failing unlink
  // cannot replace the cause that gets reported.
  const auto failed = [&](int e, const char* what) {
    (void)::unlink(path.c_str());
    return platform::Status<BackupIoError>(platform::err(BackupIoError::from_errno(e, what + path.string())));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than offered. If 4096 of 10000 are taken, the next round offers
    // the remaining 5904 from that offset. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself.
      const int e = errno;
      ::close(fd);
      return failed(e, "write ");
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so a failure here counts as a
  // failed write and the file is removed as well.
  if (::close(fd) != 0) return failed(errno, "close ");
  return {};
}

// The decoder never looks past the amount and one block, so a larger file is read only that far: a huge
// file under a block's name cannot exhaust memory at start-up.
constexpr std::size_t kMaxBackupFileBytes = 8 + norla_chain::block::MAX_BLOCK_BYTES;

// Returns the bytes, or nullopt with the reason in error; error is left alone on success. An empty
// file gives an empty vector, which the decoder then refuses as too short.
std::optional<std::vector<std::uint8_t>> read_file(const fsys::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "could not open " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(kMaxBackupFileBytes);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // A file shorter than the buffer sets the end-of-file and fail bits, which is the normal case
  // here. Only bad() signals a real read error, and gcount() then tells how many bytes the file
  // gave.
  if (in.bad()) {
    error = "could not read " + path.string();
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// collect_backup_files reports only that the directory could not be opened, so it is opened once
// more to learn why. If that now succeeds, a general I/O error stands in for the lost reason.
std::error_code listing_error(const fsys::path& dir) {
  std::error_code ec;
  fsys::directory_iterator it(dir, ec);
  return ec ? ec : std::make_error_code(std::errc::io_error);
}

[[noreturn]] void unreadable_backup_dir(const fsys::path& dir, const std::error_code& ec) {
  platform::panic("failed to read non-finalized state backup directory " + finalized_state::quoted_path(dir) + ": " +
                  ec.message());
}

}  // namespace

// A failed delete is logged and otherwise ignored: the entry stays on disk and is met again at the
// next listing.
void remove_backup_entry(const fsys::directory_entry& e) {
  std::error_code ec;
  fsys::remove(e.path(), ec);
  if (ec) log::warn(kBackupTarget, "failed to delete backup block file", {{"delete_error", ec.message()}});
}

// Has a side effect: an entry whose name is not a block hash is deleted. Functions that must leave
// the directory as they find it, such as backup_ahead_of_finalized_tip, parse the names themselves
// instead of calling this.
std::optional<std::pair<BlockHash, fsys::path>> backup_entry_hash(const fsys::directory_entry& e) {
  const std::string name = e.path().filename().string();
  // Must come before the parsing below, since the segment directory's name is not a hash and the
  // entry would otherwise be handed to remove_backup_entry.
  if (name == kSegmentDirName) return std::nullopt;
  if (!valid_utf8(name)) {
    log::warn(kBackupTarget, "failed to convert OsString to String, attempting to delete file",
              {{"err", "invalid UTF-8 in file name"}});
    remove_backup_entry(e);
    return std::nullopt;
  }
  auto hash = BlockHash::from_hex(name);
  if (!hash.ok()) {
    log::warn(kBackupTarget, "failed to parse hex-encoded block hash from file name, attempting to delete file",
              {{"err", hash.error().message()}});
    remove_backup_entry(e);
    return std::nullopt;
  }
  return std::make_pair(*hash, e.path());
}

// Maps each block hash found among the file names to its path, deleting badly named entries on the
// way through backup_entry_hash. nullopt means the directory could not be opened; an empty
// directory gives an empty map, and callers must keep the two apart.
std::optional<BackupFileMap> collect_backup_files(const fsys::path& dir) {
  std::error_code ec;
  fsys::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  BackupFileMap out;
  for (; it != fsys::directory_iterator(); it.increment(ec)) {
    if (ec) {
      log::warn(kBackupTarget, "failed to read DirEntry in non-finalized state backup dir", {{"io_err", ec.message()}});
      break;
    }
    if (auto h = backup_entry_hash(*it)) out.emplace(h->first, h->second);
  }
  return out;
}

// What is left in existing after a sync gets deleted, so erasing an entry from the map here is
// what keeps its file on disk. Waiting blocks are those that restore_backed_up_blocks could not
// attach because a parent was absent.
void keep_waiting_files(BackupFileMap& existing, const NonFinalizedState& state, const WaitingBackupFiles* waiting) {
  if (waiting == nullptr || waiting->empty()) return;
  // Every chain starts just above the finalized tip.
  std::optional<Height> lowest_kept;
  // With the best chain's root at height 101, waiting files at 101 and 105 are kept, while one at
  // 100 stays in the map and may be deleted, as its height is now finalized. Without a best chain
  // there is no lower bound and each waiting file is kept.
  if (const auto best = state.best_chain(); best && !best->is_empty()) lowest_kept = best->non_finalized_root_height();
  for (auto it = existing.begin(); it != existing.end();) {
    const auto w = waiting->find(it->first);
    if (w != waiting->end() && (!lowest_kept || !(w->second < *lowest_kept)))
      it = existing.erase(it);
    else
      ++it;
  }
}

// Brings the directory in line with the state: writes blocks that have no file, then deletes files
// the state no longer needs. existing is taken by value because it is used up as a work list.
// Returns nullopt when each block has its file, otherwise the first failure and the number of
// blocks left without one. quiet_per_file silences the warnings here but not the returned text.
std::optional<std::string> sync_backup_dir(const fsys::path& dir, const NonFinalizedState& state,
                                           BackupFileMap existing, const WaitingBackupFiles* waiting,
                                           bool quiet_per_file, std::vector<fsys::path>* written) {
  keep_waiting_files(existing, state, waiting);
  // On a production network the Brelm segment writer takes over the whole job, including the files
  // in existing, and the single-block loop below is not reached.
  if (state.network().is_production()) {
    auto st = brelm::write_segmented_backup(dir, state, std::move(existing));
    if (st.ok()) return std::nullopt;
    if (!quiet_per_file)
      log::warn(kBackupTarget, "could not update Brelm non-finalized backup", {{"err", st.error().message}});
    return st.error().message;
  }
  std::unordered_set<BlockHash> met;
  std::optional<std::string> first_failure;
  std::size_t failed = 0;
  for (const auto& chain : state.chain_iter()) {
    for (const auto& [h, b] : chain->blocks) {
      // Forked chains share their lower blocks, so the same block can turn up in several chains;
      // it is handled once.
      if (!met.insert(b->hash).second) continue;
      // A file under this hash counts as done without being read, which is why write_file must not
      // leave a partial file behind. Taking it off the list also saves it from the deletion below.
      if (existing.erase(b->hash) != 0) continue;
      const auto bytes = encode_backup_block(*b->block, b->chain_value_pool_change.deferred());
      const fsys::path path = dir / b->hash.to_string();
      auto st = write_file(path, bytes, 0666);
      // One failed block does not end the pass: the others are still tried, so as few blocks as
      // possible stay without a file.
      if (st.ok()) {
        if (written != nullptr) written->push_back(path);
        continue;
      }
      ++failed;
      if (!first_failure) first_failure = st.error().message;
      if (!quiet_per_file)
        log::warn(kBackupTarget, "failed to write non-finalized state backup block", {{"err", st.error().message}});
    }
  }
  // Only files whose block is neither in the state nor waiting are left by now. Deletion comes
  // after the writes, and a failed one is not counted as a backup failure, since no block lacks
  // its file because of it.
  for (const auto& [hash, path] : existing) {
    std::error_code ec;
    fsys::remove(path, ec);
    if (ec && !quiet_per_file)
      log::warn(kBackupTarget, "failed to delete backup block file", {{"delete_error", ec.message()}});
  }
  if (!first_failure) return std::nullopt;
  return *first_failure + " (" + std::to_string(failed) + (failed == 1 ? " block has" : " blocks have") +
         " no backup file)";
}

namespace {

// Syncs the files (those gone since are skipped: a later update deleted them) and then the directory, so
// that the blocks and their names survive a crash of the system, not only of the process.
std::optional<std::string> make_durable(const fsys::path& dir, const std::vector<fsys::path>& files) {
  // Opens the path, calls fsync and closes it, giving the reason on failure. The message is built
  // before close so that errno still belongs to fsync.
  const auto sync = [](const fsys::path& p, int flags) -> std::optional<std::string> {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return std::nullopt;
      return "open " + p.string() + ": " + std::strerror(errno);
    }
    std::optional<std::string> failed;
    if (::fsync(fd) != 0) failed = "fsync " + p.string() + ": " + std::strerror(errno);
    ::close(fd);
    return failed;
  };
  for (const auto& f : files)
    if (auto failed = sync(f, O_RDONLY)) return failed;
  // Comes after the files: syncing a file does not by itself make its directory entry durable, so
  // the names need a sync of their own.
  return sync(dir, O_RDONLY | O_DIRECTORY);
}

}  // namespace

// Asks the writer for a pass and waits for its result, at most bound. Each call takes a number: if
// requested_ was 4, this call is 5 and returns once served_ reaches 5. nullopt means the pass
// succeeded. After a timeout the request still stands, so the writer may serve it later.
std::optional<std::string> BackupProgress::flush(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  if (closed_) return "the backup writer has stopped";
  const std::uint64_t mine = ++requested_;
  wake_.notify_all();
  if (!wake_.wait_for(lock, bound, [&] { return served_ >= mine || closed_; }))
    return "the backup was not written within " + std::to_string(bound.count()) + " ms";
  // The wait also ends when the writer closes. A request served before the close still gets its
  // real result below.
  if (served_ < mine) return "the backup writer has stopped";
  return failure_;
}

std::optional<std::string> BackupProgress::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

// The writer's pause between passes. True means a flush is outstanding; false means the deadline
// passed or the state ended. An outstanding flush wins even when the state has ended, so it can
// still be served.
bool BackupProgress::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  wake_.wait_until(lock, deadline, [&] { return requested_ > served_ || state_ended_; });
  return requested_ > served_;
}

// Cuts the writer's pause short. The flag is set under the lock, so a waiter cannot miss the
// change between testing its condition and going to sleep.
void BackupProgress::state_ended() {
  {
    std::lock_guard lock(mu_);
    state_ended_ = true;
  }
  wake_.notify_all();
}

bool BackupProgress::state_has_ended() const {
  std::lock_guard lock(mu_);
  return state_ended_;
}

bool BackupProgress::pending() const {
  std::lock_guard lock(mu_);
  return requested_ > served_;
}

// Returns the newest request number, which the writer hands back to end_pass. Call it before
// reading the state: a flush asked for after this point gets a higher number and stays
// outstanding, as the state being written may be older than the request.
std::uint64_t BackupProgress::begin_pass() {
  std::lock_guard lock(mu_);
  return requested_;
}

// Publishes the result of a pass and wakes the callers in flush whose number is at most served.
// The logging below runs after the lock is released, so a slow log does not hold up those callers.
void BackupProgress::end_pass(std::uint64_t served, std::optional<std::string> failure) {
  bool was_failing;
  {
    std::lock_guard lock(mu_);
    was_failing = failure_.has_value();
    // Copied, not moved, because the message is needed again for the log below. It is stored
    // together with served_ under one lock, so a woken caller sees the result that belongs to the
    // pass.
    failure_ = failure;
    if (failure) ever_failed_ = true;
    // max keeps served_ from going backwards, which would make requests already answered look
    // outstanding again.
    served_ = std::max(served_, served);
  }
  wake_.notify_all();
  if (failure) {
    // Repeated on every failing pass: the node's last error stays this one while the blocks have no file.
    log::error(kBackupTarget,
               "the non-finalized state backup at " + finalized_state::quoted_path(dir_) + " is not written: " +
                   *failure +
                   ". Blocks above the finalized tip are lost if the node stops before they are written; the "
                   "backup is tried again every few seconds. Hint: make the directory writable and give it room",
               {{"backup_dir", dir_.string()}, {"first_failure", was_failing ? "false" : "true"}});
  } else if (was_failing) {
    // A warning, so that the node's last error (`getinfo` `errors`) no longer says the backup is not written.
    log::warn(kBackupTarget, "the non-finalized state backup is written again", {{"backup_dir", dir_.string()}});
  }
}

// Called when the writer task ends. Callers already waiting in flush wake at once instead of
// sitting out their bound, and later calls are refused at the start.
void BackupProgress::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  wake_.notify_all();
}

// Takes each hash once and leaves out blocks the finalized state already has. The hash enters seen
// before the finalized check, so seen covers those blocks too, and their single-block files are
// not added again later.
void add_restored_block(RestoredBlocks& restored, SemanticallyVerifiedBlock block) {
  if (!restored.seen.insert(block.hash).second) return;
  if (restored.finalized != nullptr && restored.finalized->has_hash(block.hash)) return;
  restored.by_height[block.height].push_back(std::move(block));
}

// Runs the contextual checks first, then picks the commit: a block whose parent is the finalized
// tip starts a new chain, and one with another parent must extend or fork a chain the state
// already has. With an empty database there is no tip, so the second way is taken.
platform::Status<ValidateContextError> validate_and_commit_block(NonFinalizedState& state,
                                                                 const finalized_state::FinalizedDatabase& db,
                                                                 const SemanticallyVerifiedBlock& block) {
  auto valid = check::block_is_valid_for_recent_chain(block, db, state);
  if (!valid.ok()) return valid;
  auto tip = db.tip_height_and_hash();
  if (tip && tip->second == block.block->header->previous_block_hash) return state.commit_new_chain(block, db);
  return state.commit_block(block, db);
}

// Returns the first problem found, worded to follow the file's path in a message, or nullopt if
// there is none. These are checks of the block by itself; its place in the chain is judged later
// by validate_and_commit_block.
std::optional<std::string> restored_block_problem(const SemanticallyVerifiedBlock& block, const BlockHash& named,
                                                  const norla_chain::parameters::Network& network) {
  // Later steps look blocks up by the hash in the file name, so a file holding another block is
  // refused even if that block is valid.
  if (block.hash != named) return "holds the block " + block.hash.to_string() + ", not the one its name says";
  const auto& header = *block.block->header;
  const auto& txs = block.block->transactions;
  if (txs.empty() || !txs.front()->is_coinbase()) return std::string("holds a block without a coinbase transaction first");
  for (std::size_t i = 1; i < txs.size(); ++i)
    if (txs[i]->is_coinbase()) return std::string("holds a block with a second coinbase transaction");
  std::vector<norla_chain::block::Bytes32> ids;
  ids.reserve(block.transaction_hashes->size());
  for (const auto& h : *block.transaction_hashes) ids.push_back(h.bytes);
  // The ids must still be in block order here, because the root depends on it; the sort for
  // finding duplicates has to come afterwards.
  if (norla_chain::block::merkle_root_from_ids(ids) != header.merkle_root)
    return std::string("holds a block whose transactions do not match its merkle root");
  std::sort(ids.begin(), ids.end());
  // A matching root does not prove that the ids are distinct. In a Bitcoin-style merkle tree,
  // where an odd last node is paired with itself, the lists a, b, c and a, b, c, c give the same
  // root.
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
    return std::string("holds a block with a repeated transaction");
  if (!norla_chain::block::check_transaction_network_upgrade_consistency(*block.block, network).ok())
    return std::string("holds a block with a transaction of another network upgrade");
  const auto threshold = header.difficulty_threshold.to_expanded();
  // The limit applies even on networks without proof of work. The empty case returns here, which
  // is what lets the code below dereference threshold.
  if (!threshold || *threshold > norla_chain::work::target_difficulty_limit(network))
    return std::string("holds a block with an invalid difficulty threshold");
  if (!network.disable_pow()) {
    // A hash equal to the threshold passes. This cheap comparison comes before the Equihash check,
    // which is far more work.
    if (norla_chain::work::ExpandedDifficulty::from_hash(block.hash) > *threshold)
      return std::string("holds a block whose hash is above its difficulty threshold");
    if (!norla_chain::work::solution_check(header).ok())
      return std::string("holds a block with an invalid Equihash solution");
  }
  return std::nullopt;
}

namespace {

// "Height(a) to Height(b)", or one height.
std::string height_span(Height low, Height high) {
  return low == high ? low.debug() : low.debug() + " to " + high.debug();
}

}  // namespace

// Rebuilds chains from the backup in two stages. First, segments and single-block files are read,
// checked and gathered by height; then they are committed from low to high, so that a parent is in
// the state before its child. Bad files do not stop the restore: they are recorded and reported at
// the end. Blocks without a known parent go out through waiting, which the later syncs need in
// order to keep their files. Only a directory that cannot be opened ends in a panic.
NonFinalizedState restore_backed_up_blocks(NonFinalizedState state, const fsys::path& dir,
                                           const finalized_state::FinalizedDatabase& finalized,
                                           WaitingBackupFiles* waiting) {
  const auto start = std::chrono::steady_clock::now();
  RestoredBlocks restored;
  restored.finalized = &finalized;
  if (state.network().is_production()) brelm::restore_backup_segments(dir, restored);
  // Single-block files: the seen set holds the blocks taken from segments.
  const std::unordered_set<BlockHash> from_segments = restored.seen;
  // Why a file named by a block hash gave no block, for the report of the blocks above it.
  std::unordered_map<BlockHash, std::string> unusable;
  // The files that gave no block of the state, with the height their block claims when it has one.
  std::unordered_map<BlockHash, std::pair<std::string, std::optional<Height>>> damaged;

  std::error_code ec;
  fsys::directory_iterator it(dir, ec);
  if (ec) unreadable_backup_dir(dir, ec);
  for (; it != fsys::directory_iterator(); it.increment(ec)) {
    if (ec) {
      log::warn(kBackupTarget, "failed to read DirEntry in non-finalized state backup dir", {{"io_err", ec.message()}});
      break;
    }
    auto named = backup_entry_hash(*it);
    if (!named) continue;
    // Checked by name before the file is read, so blocks finalized since the backup cost no
    // decoding.
    if (finalized.has_hash(named->first)) continue;
    std::string error;
    auto bytes = read_file(named->second, error);
    if (!bytes) {
      log::warn(kBackupTarget, "failed to open non-finalized state backup block file", {{"err", error}});
      unusable[named->first] = error;
      damaged[named->first] = {error, std::nullopt};
      continue;
    }
    auto decoded = decode_backup_block(*bytes);
    if (!decoded.ok()) {
      log::warn(kBackupTarget, "failed to deserialize non-finalized backup data into block",
                {{"err", decoded.error().message}});
      unusable[named->first] = named->second.string() + " does not hold a block: " + decoded.error().message;
      damaged[named->first] = {unusable[named->first], std::nullopt};
      continue;
    }
    // Only the block is used; the stored deferred amount is not passed on here.
    auto block = decoded->first;
    if (!block->coinbase_height()) {
      log::warn(kBackupTarget, "invalid non-finalized backup block, missing coinbase height",
                {{"block", block->hash().to_string()}});
      unusable[named->first] = named->second.string() + " holds a block without a coinbase height";
      damaged[named->first] = {unusable[named->first], std::nullopt};
      continue;
    }
    auto s = request::semantically_verified_block_new(block);
    if (s.hash != named->first)
      log::warn(kBackupTarget, "wrong block hash in file name",
                {{"block_hash", s.hash.to_string()}, {"expected_block_hash", named->first.to_string()}});
    // The file is the node's own copy, but a flipped bit or a stray file must not become a block of the
    // chain: it passes the checks a block from a peer passes before the contextual ones of the commit.
    if (auto problem = restored_block_problem(s, named->first, state.network())) {
      // s.height is the height the block claims, kept to help place the file in the report. The
      // files refused above gave no height, so they carry nullopt.
      damaged[named->first] = {named->second.string() + " " + *problem, s.height};
      unusable[named->first] = damaged[named->first].first;
      continue;
    }
    // The segment copy was already taken by add_restored_block, and adding this one would commit
    // the same block twice.
    if (from_segments.count(s.hash) != 0) continue;
    restored.by_height[s.height].push_back(std::move(s));
  }

  // A block whose parent is neither the finalized tip nor restored cannot be committed. Above the
  // finalized tip it waits: its parent's file is damaged or gone, not its own. At or below it, it is a
  // fork that lost to the finalized chain, and its commit fails as any other.
  const auto finalized_tip = finalized.tip_height_and_hash();
  // A parent counts only if it is the finalized tip itself or sits in a chain of the state. An
  // older finalized block does not count, as nothing above the tip can be built on it.
  const auto parent_known = [&](const BlockHash& parent) {
    return (finalized_tip && finalized_tip->second == parent) || state.any_chain_contains(parent);
  };
  WaitingBackupFiles left_waiting;
  std::unordered_map<BlockHash, Height> missing_parents;  // parent hash -> height of a child that waits
  std::size_t committed = 0;
  for (auto& [height, blocks] : restored.by_height) {
    for (auto& block : blocks) {
      // Tested before each block, because every commit can lengthen the best chain or add index
      // entries. The index limit applies only if one is set and the chain already has the minimum
      // length.
      if (auto best = state.best_chain()) {
        const bool over = best->len() > MAX_RESTORED_BEST_CHAIN_BLOCKS ||
                          (best->len() >= MIN_BLOCKS_FOR_INDEX_LIMIT && state.max_index_entries &&
                           state.index_entries() > *state.max_index_entries);
        if (over) {
          log::warn(kBackupTarget, "the non-finalized backup is over the non-finalized state limits: not restoring its "
                    "remaining blocks", {{"height", height.value}});
          goto done;
        }
      }
      const BlockHash& parent = block.block->header->previous_block_hash;
      const bool above_tip = !finalized_tip || finalized_tip->first < height;
      if (above_tip && !parent_known(parent)) {
        // Only the first gap is named. If 101 is damaged, 102 waits and 101 is recorded as
        // missing; 103 then waits too, but its parent 102 is itself waiting, so it is not reported
        // as another missing file.
        if (left_waiting.count(parent) == 0) missing_parents.emplace(parent, height);
        left_waiting.emplace(block.hash, height);
        continue;
      }
      auto st = validate_and_commit_block(state, finalized, block);
      if (st.ok()) {
        ++committed;
      } else {
        log::warn(kBackupTarget, "failed to commit non-finalized block from backup directory",
                  {{"commit_error", st.error().message()}, {"height", height.value}});
        // Remembered so that children of the refused block, which will find no parent in the
        // state, can give this as the reason in the report.
        unusable[block.hash] = "the block of " + (dir / block.hash.to_string()).string() +
                               " was refused: " + st.error().message();
        // A refused block above the finalized tip was accepted once: its file changed since.
        if (above_tip) damaged[block.hash] = {unusable[block.hash], height};
      }
    }
  }
done:
  if (!left_waiting.empty()) {
    // Both bounds start from some entry of the map, which is why the map must not be empty here.
    Height low = left_waiting.begin()->second, high = low;
    for (const auto& [hash, h] : left_waiting) {
      if (h < low) low = h;
      if (high < h) high = h;
    }
    std::string parents;
    for (const auto& [parent, child_height] : missing_parents) {
      if (!parents.empty()) parents += "; ";
      // A missing or unreadable file cannot tell its own height, so it is derived from the waiting
      // child: a child at 102 places the parent at 101.
      const Height parent_height(child_height.value - 1);
      const auto why = unusable.find(parent);
      parents += parent_height.debug() + ": " +
                 (why != unusable.end() ? why->second : (dir / parent.to_string()).string() + " is missing");
    }
    log::error(kBackupTarget,
               "the non-finalized backup has damaged or missing block files: the blocks above them were not "
               "restored, and their files are kept. Hint: put the named files back from a copy of the backup "
               "directory and restart to restore these blocks; otherwise they are downloaded again",
               {{"damaged_files", parents},
                {"not_restored_blocks", left_waiting.size()},
                {"not_restored_heights", height_span(low, high)},
                {"backup_dir", dir.string()}});
  }
  // Damaged files that no waiting block names above: the tip's own, or a fork's last block.
  std::string alone;
  for (const auto& [hash, why] : damaged) {
    // Already named in the report of the waiting blocks, so listing it here would report the same
    // file twice.
    if (missing_parents.count(hash) != 0) continue;
    if (!alone.empty()) alone += "; ";
    alone += (why.second ? why.second->debug() + ": " : std::string()) + why.first;
  }
  if (!alone.empty())
    log::error(kBackupTarget,
               "the non-finalized backup has damaged block files: their blocks were not restored, and the files are "
               "deleted by the next backup update. Hint: to keep them, copy them out of the backup directory before "
               "then; otherwise their blocks are downloaded again",
               {{"damaged_files", alone}, {"backup_dir", dir.string()}});
  if (waiting != nullptr) *waiting = std::move(left_waiting);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Counts the blocks this restore committed, without those that were refused or left waiting.
  platform::metrics::set_gauge("state.memory.backup.restored.block.count", {}, static_cast<double>(committed));
  platform::metrics::set_gauge("state.memory.backup.restore.duration_seconds", {}, secs);
  return state;
}

namespace {

// Up to `n` bytes from the start of the file at `offset`; fewer when the file is shorter.
std::vector<std::uint8_t> read_prefix(const fsys::path& path, std::size_t offset, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  // Reaching the end of the file puts the stream in a failed state, and the result shrinks to what
  // was read. hash_at then finds fewer than 32 bytes and gives nullopt, so a cut-off file shows no
  // parent.
  out.resize(in ? n : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return out;
}

std::optional<BlockHash> hash_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  if (bytes.size() < at + 32) return std::nullopt;
  std::array<std::uint8_t, 32> h{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, h.begin());
  return BlockHash{h};
}

}  // namespace

// Looks for signs that the database fell behind its own backup. Returns a message for the operator
// when the backup's lowest readable block is too far above the finalized tip, and nullopt when
// something connects the two, or when there is no backup or no readable block. It only reads and
// deletes nothing, so the directory stays intact for the operator.
std::optional<std::string> backup_ahead_of_finalized_tip(const fsys::path& dir,
                                                         const finalized_state::FinalizedDatabase& finalized) {
  std::error_code ec;
  if (!fsys::is_directory(dir, ec)) return std::nullopt;
  std::vector<std::pair<BlockHash, fsys::path>> files;
  brelm::SegmentMap segments;
  fsys::directory_iterator it(dir, ec);
  for (; !ec && it != fsys::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kSegmentDirName) {
      if (auto listed = brelm::list_backup_segments(it->path(), false); listed.ok()) segments = std::move(*listed);
      continue;
    }
    // Names that are not hashes are passed over here.
    if (auto hash = BlockHash::from_hex(name); hash.ok()) files.emplace_back(*hash, it->path());
  }
  if (files.empty() && segments.empty()) return std::nullopt;

  // A backup written on top of this finalized state holds a block whose parent it has (the first block
  // above the tip of that time), or blocks it finalized since. The parent hash is in the header, right
  // after the 8-byte pool change and the 4-byte version; a segment has its first block's parent at 8.
  constexpr std::size_t kParentInFile = 8 + 4, kParentInSegment = 8;
  // One link is enough to show that the backup belongs on this finalized state, so the search
  // stops at the first. Only the first 44 bytes of a file matter for this, which keeps the usual
  // start from decoding whole blocks.
  for (const auto& [hash, path] : files) {
    if (finalized.has_hash(hash)) return std::nullopt;
    if (auto parent = hash_at(read_prefix(path, kParentInFile, 32), 0); parent && finalized.has_hash(*parent))
      return std::nullopt;
  }
  for (const auto& [last, path] : segments) {
    if (finalized.has_hash(last)) return std::nullopt;
    if (auto parent = hash_at(read_prefix(path, kParentInSegment, 32), 0); parent && finalized.has_hash(*parent))
      return std::nullopt;
  }

  // Nothing connects: the lowest block the backup really holds tells where the finalized tip once was.
  std::optional<Height> lowest;
  const auto take = [&](Height h) {
    if (!lowest || h < *lowest) lowest = h;
  };
  // Each file that gives no block may be one of the missing heights: the backup's own damage, which
  // the restore reports, rather than blocks the finalized state lost.
  std::uint32_t unreadable = 0;
  for (const auto& [hash, path] : files) {
    std::string error;
    auto bytes = read_file(path, error);
    // A file that could not be read is turned into a decode error, so both kinds of failure reach
    // the same count below.
    auto decoded = bytes ? decode_backup_block(*bytes)
                         : platform::Result<std::pair<SharedBlock, DeferredChange>, BackupIoError>(
                               platform::err(BackupIoError::invalid_input(error)));
    const auto h = decoded.ok() ? decoded->first->coinbase_height() : std::nullopt;
    if (h)
      take(*h);
    else
      ++unreadable;
  }
  for (const auto& [last, path] : segments) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    auto blocks = brelm::read_backup_segment(fd, last);
    ::close(fd);
    if (blocks.ok() && !blocks->empty()) take(blocks->front().height);
  }
  if (!lowest) return std::nullopt;
  const auto tip = finalized.tip_height();
  // A fork or foreign blocks, or a gap the backup's unreadable files fill: the restore decides.
  if (tip && lowest->value <= static_cast<std::uint64_t>(tip->value) + 1 + unreadable) return std::nullopt;
  const std::string had = tip ? "its finalized tip is at height " + std::to_string(tip->value)
                              : std::string("it holds no finalized block");
  return "the state database at " + finalized_state::quoted_path(finalized.db().path()) +
         " has lost finalized blocks: " + had + ", but the non-finalized backup at " +
         finalized_state::quoted_path(dir) + " holds blocks from height " + std::to_string(lowest->value) +
         ", which were above its finalized tip when they were backed up. Hint: restore the database directory "
         "from a copy; to start without the backed-up blocks, move the backup directory away";
}

// Counts the distinct blocks in the backup that the finalized state does not have, with their
// lowest and highest heights. It goes by hash, not by comparing heights with the tip. Files that
// cannot be read or decoded are left out, so the result can be lower than the number of files.
BackedUpAbove backed_up_blocks_above(const fsys::path& dir, const finalized_state::FinalizedDatabase& finalized) {
  BackedUpAbove out;
  std::unordered_set<BlockHash> seen;
  const auto take = [&](const BlockHash& hash, Height height) {
    // A block may be stored both in a segment and in its own file, or in more than one segment;
    // seen makes it count once.
    if (finalized.has_hash(hash) || !seen.insert(hash).second) return;
    ++out.count;
    if (!out.lowest || height < *out.lowest) out.lowest = height;
    if (!out.highest || *out.highest < height) out.highest = height;
  };
  std::error_code ec;
  fsys::directory_iterator it(dir, ec);
  for (; !ec && it != fsys::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kSegmentDirName) {
      auto listed = brelm::list_backup_segments(it->path(), false);
      if (!listed.ok()) continue;
      for (const auto& [last, path] : *listed) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        auto blocks = brelm::read_backup_segment(fd, last);
        ::close(fd);
        if (!blocks.ok()) continue;
        for (const auto& b : *blocks) take(b.hash, b.height);
      }
      continue;
    }
    auto hash = BlockHash::from_hex(name);
    if (!hash.ok() || finalized.has_hash(*hash)) continue;
    std::string error;
    auto bytes = read_file(it->path(), error);
    if (!bytes) continue;
    auto decoded = decode_backup_block(*bytes);
    if (!decoded.ok()) continue;
    // Uses the hash of the decoded block rather than the file name, so a misnamed copy is still
    // recognized as the same block.
    if (auto h = decoded->first->coinbase_height()) take(decoded->first->hash(), *h);
  }
  return out;
}

// Runs a single sync on the caller's thread. failing carries the outcome from one call to the
// next: it is read to notice a recovery and then overwritten, so the caller must keep the same
// variable between calls. It may be null, and the recovery is then not logged.
void update_backup_now(const fsys::path& dir, const NonFinalizedState& state, const WaitingBackupFiles* waiting,
                       bool* failing) {
  auto files = collect_backup_files(dir);
  if (!files) unreadable_backup_dir(dir, listing_error(dir));
  const auto failure = sync_backup_dir(dir, state, std::move(*files), waiting);
  if (failure) {
    log::error(kBackupTarget,
               "the non-finalized state backup at " + finalized_state::quoted_path(dir) + " is not written: " + *failure +
                   ". Blocks above the finalized tip are lost if the node stops before they are written. Hint: make "
                   "the directory writable and give it room",
               {{"backup_dir", dir.string()}});
  } else if (failing != nullptr && *failing) {
    // A warning, as in the backup task, so that the node's last error no longer says the backup is not written.
    log::warn(kBackupTarget, "the non-finalized state backup is written again", {{"backup_dir", dir.string()}});
  }
  if (failing != nullptr) *failing = failure.has_value();
}

// Form without flush support: with no progress object and no newest_state, the writer keeps to its
// pacing and takes its states from next_state alone.
void backup_writer_task(const fsys::path& dir, const NextState& next_state, std::chrono::milliseconds pacing,
                        WaitingBackupFiles waiting) {
  backup_writer_task(dir, next_state, nullptr, nullptr, pacing, std::move(waiting));
}

// The writer's loop: wait for the pacing or a flush, list the files, get a state, sync the
// directory and publish the result. It returns when the state source yields nothing. Failed writes
// do not end it; the next pass tries again. waiting is passed to each sync, so the files of
// unattached blocks stay until the finalized tip passes their height.
void backup_writer_task(const fsys::path& dir, const NextState& next_state, const NextState& newest_state,
                        const std::shared_ptr<BackupProgress>& progress, std::chrono::milliseconds pacing,
                        WaitingBackupFiles waiting) {
  // Closes progress however the function is left, by return or by exception. Without this, callers
  // in flush would wait out their whole bound for a writer that is gone.
  struct CloseAtEnd {
    BackupProgress* p;
    ~CloseAtEnd() {
      if (p != nullptr) p->close();
    }
  } close_at_end{progress.get()};
  bool last_failed = false;
  // Files written by passes since the last flush, not yet synced to disk.
  std::vector<fsys::path> unsynced;
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + pacing;
    bool flush = false;
    if (progress != nullptr && progress->wait_until(deadline)) flush = true;
    // Listed after the wait, so that a flush sees the files of the pass before it.
    auto files = collect_backup_files(dir);
    if (!files) unreadable_backup_dir(dir, listing_error(dir));
    // Matters mainly without a progress object, where wait_until was not called and this is the
    // only pause. With one, the deadline has normally passed already, and once the state has ended
    // there is no reason to delay the last passes.
    if (!flush && (progress == nullptr || !progress->state_has_ended())) std::this_thread::sleep_until(deadline);
    const std::uint64_t served = progress != nullptr ? progress->begin_pass() : 0;
    // A flush, or a retry of blocks that have no file yet, writes the newest state without waiting for
    // a change.
    auto state = (flush || last_failed) && newest_state ? newest_state() : next_state();
    if (!state) {
      log::warn(kBackupTarget, "got recv error waiting on non-finalized state change, is Norla shutting down?",
                {{"err", "channel closed"}});
      return;
    }
    // last_failed still holds the previous pass's result and serves as the quiet flag: the first
    // failing pass warns about each file, while the following ones leave it to the one error from
    // end_pass.
    auto failure = sync_backup_dir(dir, *state, std::move(*files), &waiting, last_failed, &unsynced);
    last_failed = failure.has_value();
    // A flush answers a caller who tells a miner its block is kept: it must outlast a power cut too.
    if (flush && !failure) {
      failure = make_durable(dir, unsynced);
      // Cleared only after success. If the sync failed, the paths stay listed and the next flush
      // syncs them again.
      if (!failure) unsynced.clear();
    }
    // Without flushes (a sync from peers) the list keeps only files still there: at most the state's.
    if (unsynced.size() > 4 * MAX_RESTORED_BEST_CHAIN_BLOCKS)
      std::erase_if(unsynced, [](const fsys::path& p) {
        std::error_code ec;
        return !fsys::exists(p, ec);
      });
    if (progress != nullptr) progress->end_pass(served, std::move(failure));
  }
}

}  // namespace norla_state::service::non_finalized_state::backup
