#pragma once
// The [notify] section: the block-notify shell command.
#include <optional>
#include <string>

namespace norlad::components::notify {

struct Config {
  // Run for each new block with every "%s" replaced by the block hash; none disables it.
  std::optional<std::string> block_notify_command;
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::notify
