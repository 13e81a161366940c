#pragma once
// `tip-height`: the best chain tip height of a state on disk, read without starting the node.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "norlad/commands/entry_point.hpp"
#include "norlad/commands/tip_height_error.hpp"
#include "norlad/components/state/config.hpp"
#include "platform/result.hpp"

namespace norlad::commands {

inline constexpr const char* kTipHeightTarget = "norlad::commands::tip_height";

// The tip height of the state that `state` (its cache directory replaced by the command's) describes on
// the command's network.
[[nodiscard]] platform::Result<std::uint32_t, TipHeightError> read_tip_height(const TipHeightCmd& cmd,
                                                                              const components::state::Config& state);
// Prints the height and a line break, or logs the failure at error level and prints nothing.
// True when the height was printed; a failure is logged and answers false, so the program can exit 1.
bool run_tip_height(const TipHeightCmd& cmd, const components::state::Config& state, std::ostream& out);

}  // namespace norlad::commands
