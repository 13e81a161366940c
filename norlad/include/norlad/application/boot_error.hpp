#pragma once
// Why the boot refused a command line: one struct per kind. `message()` is the fatal-error text the process
// prints, so every text is the one it has always shown.
#include <string>
#include <string_view>

#include "norlad/components/dravod_compat/check_error.hpp"
#include "norlad/components/runtime/listener_error.hpp"
#include "norlad/components/tracing/log_file_error.hpp"
#include "norlad/config/values.hpp"
#include "platform/error_kinds.hpp"

namespace norlad::application {

namespace boot_error {
// The configuration file or the environment would not load.
struct Config {
  static constexpr std::string_view kName = "Config";
  config::ConfigError cause;
  std::string message() const { return "Configuration error: " + cause.to_string(); }
  std::string debug() const { return "Config(\"" + cause.to_string() + "\")"; }
};
// The configuration file is one another user may change: it decides what the node runs
// (`notify.block_notify_command`, as the node's own user).
struct ExposedConfig {
  static constexpr std::string_view kName = "ExposedConfig";
  std::string refusal;
  std::string message() const { return "Configuration error: refusing the configuration file: " + refusal; }
  std::string debug() const { return "ExposedConfig(\"" + refusal + "\")"; }
};
// A [dravod_compat] rule refused the start options or the configuration.
struct LegacyCheck {
  static constexpr std::string_view kName = "LegacyCheck";
  components::dravod_compat::LegacyCheckError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "LegacyCheck(" + cause.debug() + ")"; }
};
// The refused pools leave the miner address no receiver a template can pay; `pools` lists them as named.
struct MinerAddressPools {
  static constexpr std::string_view kName = "MinerAddressPools";
  std::string pools;
  std::string message() const {
    return "mempool.reject_shielded_pools lists " + pools +
           ", which leaves mining.miner_address without a receiver that a block template can pay. Use a miner "
           "address with a transparent receiver, or remove a pool from the list";
  }
  std::string debug() const { return "MinerAddressPools { pools: \"" + pools + "\" }"; }
};
// The log file could not be opened.
struct LogFile {
  static constexpr std::string_view kName = "LogFile";
  components::tracing::LogFileError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "LogFile(" + cause.debug() + ")"; }
};
// The tracing or metrics endpoint could not listen.
struct Listener {
  static constexpr std::string_view kName = "Listener";
  components::runtime::ListenerError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "Listener(" + cause.debug() + ")"; }
};
}  // namespace boot_error

using BootError = platform::ErrorKinds<boot_error::Config, boot_error::ExposedConfig, boot_error::LegacyCheck,
                                       boot_error::MinerAddressPools, boot_error::LogFile, boot_error::Listener>;

}  // namespace norlad::application
