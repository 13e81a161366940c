#pragma once
// Carries what a task body throws from the thread that ran it to the task's owner, which re-raises it
// (std::rethrow_exception) or describes it (describe_exception). Only what this code base throws is
// caught: a panic and the standard exceptions, each whole, with its own type, so re-raising loses
// nothing. Any other exception type is not ours to carry: it leaves the thread and reaches the terminate
// handler, which reports it.
#include <exception>
#include <utility>

#include "platform/panic.hpp"

namespace platform::runtime {

// Runs body(); returns what it threw, or a null pointer when it returned.
template <class F>
[[nodiscard]] std::exception_ptr capture_exception(F&& body) {
  try {
    std::forward<F>(body)();
  } catch (const platform::Panic&) {
    return std::current_exception();
  } catch (const std::exception&) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace platform::runtime
