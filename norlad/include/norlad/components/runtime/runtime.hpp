#pragma once
// The node's runtime is the platform runtime; the node runs it under its own log target and name.
#include "platform/runtime/runtime.hpp"

namespace norlad::components::runtime {

inline constexpr const char* kLogTarget = "norlad::components::runtime";
using platform::runtime::RUNTIME_SHUTDOWN_TIMEOUT;

using platform::runtime::ErrorReport;
using platform::runtime::HookError;
using platform::runtime::exit_status;
using platform::runtime::MainTask;
using platform::runtime::RunEnd;
using platform::runtime::RunOptions;
using platform::runtime::RunResult;
using platform::runtime::run_until_done;
using platform::runtime::Runtime;
using platform::runtime::RuntimeComponent;
using platform::runtime::ShutdownError;
using platform::runtime::ShutdownHooks;
using platform::runtime::SignalSource;

// SIGINT and SIGTERM, through the installed process handlers, marking the node as shutting down.
SignalSource process_signals();

// Run options that log the run under the node's target and name.
RunOptions node_run_options();

}  // namespace norlad::components::runtime
