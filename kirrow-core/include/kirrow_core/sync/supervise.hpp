#pragma once
// The wallet daemon's wait for the first of its long-running tasks to end: a fair select over their
// handles, starting at a random branch so that no task's end is always seen first.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace kirrow_core::sync {

// Branch order: chain indexer, RPC server, steady state, history recovery, batch decryptor, data requests.
inline constexpr std::size_t TASK_BRANCHES = 6;
using FinishedMask = std::bitset<TASK_BRANCHES>;

template <class Outcome>
struct SelectResult {
  enum class Kind : std::uint8_t { Pending, Branch, NoBranchLeft };
  Kind kind = Kind::Pending;
  std::size_t branch = 0;
  std::optional<Outcome> outcome;
};

// Maps a 32-bit random value to a start branch 0..n-1, each about equally likely.
inline std::size_t start_branch(std::uint32_t r, std::size_t n = TASK_BRANCHES) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(r) * n) >> 32);
}

// One poll over at most TASK_BRANCHES handles. `Handle::poll()` gives the task's outcome once it has ended,
// else none; a branch whose bit is set in `mask` is skipped unpolled, and the reported branch's bit is set.
template <class Handle, class Outcome = typename std::invoke_result_t<decltype(&Handle::poll), Handle&>::value_type>
SelectResult<Outcome> select_first_task_exit(std::span<Handle* const> handles, FinishedMask& mask,
                                             std::uint32_t random) {
  const std::size_t n = handles.size();
  if (n == 0) return {SelectResult<Outcome>::Kind::NoBranchLeft, 0, std::nullopt};
  const std::size_t s = start_branch(random, n);
  bool pending = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = (s + i) % n;
    if (mask.test(k)) continue;
    auto outcome = handles[k]->poll();
    if (!outcome) {
      pending = true;
      continue;
    }
    mask.set(k);
    return {SelectResult<Outcome>::Kind::Branch, k, std::move(outcome)};
  }
  return {pending ? SelectResult<Outcome>::Kind::Pending : SelectResult<Outcome>::Kind::NoBranchLeft, 0, std::nullopt};
}

// The wallet's six branches.
template <class Handle, class Outcome = typename std::invoke_result_t<decltype(&Handle::poll), Handle&>::value_type>
SelectResult<Outcome> select_first_task_exit(std::array<Handle*, TASK_BRANCHES>& handles, FinishedMask& mask,
                                             std::uint32_t random) {
  return select_first_task_exit<Handle, Outcome>(std::span<Handle* const>(handles), mask, random);
}

}  // namespace kirrow_core::sync
