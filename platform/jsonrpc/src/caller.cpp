/*
 * Keeps a current stop token per thread: a scope swaps its own in and restores the previous one,
 * so scopes nest.
 */
#include "platform/jsonrpc/caller.hpp"

#include <utility>

namespace platform::jsonrpc {
namespace {

thread_local std::stop_token current_caller;

}  // namespace

std::stop_token caller_stop_token() { return current_caller; }

CallerScope::CallerScope(std::stop_token token) : previous_(std::exchange(current_caller, std::move(token))) {}

CallerScope::~CallerScope() { current_caller = std::move(previous_); }

}  // namespace platform::jsonrpc
