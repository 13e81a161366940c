#include "norla_chain/diagnostic/task.hpp"

#include <atomic>

namespace norla_chain::diagnostic {

namespace {
std::atomic<bool> g_shutting_down{false};
}

bool is_shutting_down() noexcept { return g_shutting_down.load(std::memory_order_seq_cst); }

void set_shutting_down() noexcept { g_shutting_down.exchange(true, std::memory_order_seq_cst); }

JoinError check_join_error(JoinError error) {
  if (error.panic) std::rethrow_exception(error.panic);
  return error;
}

}  // namespace norla_chain::diagnostic
