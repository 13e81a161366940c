/*
 * Holds two process-wide atomic flags, for shutdown and for logging expected task ends, and sorts
 * a task's join error into a panic to pass on or an ending to report.
 */
#include "norla_chain/diagnostic/task.hpp"

#include <atomic>

#include "platform/log.hpp"

namespace norla_chain::diagnostic {

namespace {
std::atomic<bool> g_shutting_down{false};
std::atomic<bool> g_note_expected_ends{false};
constexpr const char* kTaskTarget = "norla_chain::diagnostic::task";
}  // namespace

bool is_shutting_down() noexcept { return g_shutting_down.load(std::memory_order_seq_cst); }

// Nothing clears this flag again, so shutdown is final for the process.
void set_shutting_down() noexcept { g_shutting_down.exchange(true, std::memory_order_seq_cst); }

void set_note_expected_task_ends(bool on) noexcept { g_note_expected_ends.store(on); }

bool note_expected_task_ends() noexcept { return g_note_expected_ends.load(); }

JoinError check_join_error(JoinError error) {
  // A stored panic continues in the calling thread, so the error is returned only when there was
  // none.
  if (error.panic) std::rethrow_exception(error.panic);
  if (note_expected_task_ends()) platform::log::debug(kTaskTarget, "ignoring expected task termination");
  return error;
}

void note_expected_thread_exit() { platform::log::debug(kTaskTarget, "ignoring expected thread exit"); }

}  // namespace norla_chain::diagnostic
