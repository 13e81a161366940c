#pragma once
#include <functional>
#include <optional>
#include <stop_token>
// `copy-state`: copies a chain state block by block through the target's checkpoint commit path, reading
// every block back and checking the target's tip against the source at the end.
#include <string>

#include "norlad/commands/copy_state_error.hpp"
#include "norlad/commands/entry_point.hpp"
#include "norlad/components/runtime/runtime.hpp"
#include "norlad/config/norlad_config.hpp"
#include "platform/result.hpp"

namespace norlad::commands {

inline constexpr const char* kCopyStateTarget = "norlad::commands::copy_state";

// The set-up and copy: opens the source read-only from `base`'s state section, the target from the
// command's configuration file (or an ephemeral state), and copies. The error is the first failure. A stop
// request ends the copy between two blocks, without an error.
[[nodiscard]] platform::Status<CopyStateError> copy_state_blocks(const CopyStateCmd& cmd,
                                                                 const config::NorladConfig& base,
                                                                 std::stop_token stop = {});
// The runner: the copy on the application's runtime (taken out of its component), raced against the
// shutdown signal. Returns the exit status.
int run_copy_state(const CopyStateCmd& cmd, const config::NorladConfig& base,
                   const std::function<std::optional<components::runtime::Runtime>()>& take_runtime);

}  // namespace norlad::commands
