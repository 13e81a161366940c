#include <exception>

#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "norla_state/service/read.hpp"
#include "norla_state/service/write.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::read {

// Owned by every clone that shares the block write thread; the last clone's release runs the destructor.
struct ReadStateService::WriteThreadShare {
  FinalizedDatabase db;
  std::shared_ptr<write::BlockWriteHandle> handle;
  std::thread after_write_thread;
  std::shared_ptr<non_finalized_state::backup::BackupProgress> backup_progress;

  WriteThreadShare(FinalizedDatabase d, std::shared_ptr<write::BlockWriteHandle> h, std::thread after,
                   std::shared_ptr<non_finalized_state::backup::BackupProgress> progress)
      : db(std::move(d)),
        handle(std::move(h)),
        after_write_thread(std::move(after)),
        backup_progress(std::move(progress)) {}
  WriteThreadShare(const WriteThreadShare&) = delete;
  WriteThreadShare& operator=(const WriteThreadShare&) = delete;

  ~WriteThreadShare() {
    platform::log::info("norla_state::service", "waiting for the block write task to finish");
    std::exception_ptr panic;
    try {
      handle->join();
    } catch (const platform::Panic&) {
      panic = std::current_exception();
    }
    // The thread may still be finishing the block in hand: the forced flush (which also removes an ephemeral
    // directory) waits until nothing writes any more.
    db.shutdown(true);
    // The backup writer would otherwise sleep out its pacing before it finds the state gone.
    if (backup_progress) backup_progress->state_ended();
    if (after_write_thread.joinable()) after_write_thread.join();
    // A release cannot unwind: a panic of the write thread ends the process here, with its own payload.
    if (panic) {
      platform::log::error("norla_state::service", "the block write task ended with a panic");
      std::rethrow_exception(panic);
    }
  }
};

void ReadStateService::poll_ready() const {
  // A finished thread's handle stays shared: the last clone's release still joins it and shuts the
  // database down.
  if (write_thread_ && write_thread_->handle->is_finished()) write_thread_->handle->check_for_panics();
  if (const auto& task = db_.format_change_task()) task->check_for_panics();
}

void ReadStateService::share_block_write_thread(std::shared_ptr<write::BlockWriteHandle> handle,
                                                std::thread after_write_thread) {
  if (!handle) return;
  write_thread_ =
      std::make_shared<WriteThreadShare>(db_, std::move(handle), std::move(after_write_thread), backup_progress_);
}

std::optional<std::string> ReadStateService::wait_until_backed_up(std::chrono::milliseconds bound) const {
  if (!backup_progress_) return std::nullopt;
  if (auto why = backup_progress_->flush(bound))
    return "the non-finalized state backup at " + finalized_state::quoted_path(backup_progress_->dir()) +
           " is not written: " + *why;
  // The finalized blocks, and the parents the backup's blocks stand on, are in the database's log.
  if (auto synced = db_.db().sync_log(); !synced.ok())
    return "the state database at " + finalized_state::quoted_path(db_.db().path()) +
           " could not sync its log: " + synced.error().message;
  return std::nullopt;
}

}  // namespace norla_state::service::read
