#pragma once
// The data directory, loading of the configuration file, the paths of the wallet's files and the
// wallet's network parameters, all derived from one loaded configuration.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kirrow_core/application/datadir_lock.hpp"
#include "kirrow_core/config/kirrow_config.hpp"

namespace kirrow_core::config {

// A failure before a command runs: a message id of the wallet's localisation file with its named
// arguments, the English text, and for I/O failures the underlying error's text.
struct StartupError {
  enum class Kind { Config, Io, Path };
  Kind kind = Kind::Config;
  std::string message_id;                                 // empty for an I/O error without a message
  std::vector<std::pair<std::string, std::string>> args;  // named arguments, in order
  std::string text;                                       // the English message
  std::string source;                                     // the I/O error, when there is one
  std::string to_string() const;
};

// Where the home directory comes from; tests give their own.
struct HomeLookup {
  std::function<std::optional<std::string>()> home_variable;  // HOME
  std::function<std::optional<std::string>()> user_database;  // the real user's entry
  static HomeLookup system();
};

// The `--datadir` option unchanged, else ".kirrow" in the home directory.
[[nodiscard]] platform::Result<std::filesystem::path, StartupError> default_datadir(
    const std::optional<std::filesystem::path>& option, const HomeLookup& home = HomeLookup::system());

// Reads and parses one configuration file (datadir absent, loaded_from_file false).
[[nodiscard]] platform::Result<KirrowConfig, StartupError> load_config_file(const std::filesystem::path& path);

// The command line's loading sequence: the data directory, then the named file (always loaded) or
// "kirrow.toml" in the data directory (the built-in default configuration when it cannot be found);
// `datadir` and `loaded_from_file` are set on the result.
struct LoadedConfig {
  KirrowConfig config;
  std::optional<std::filesystem::path> file;  // the file that was read
};
[[nodiscard]] platform::Result<LoadedConfig, StartupError> load_configuration(
    const std::optional<std::filesystem::path>& datadir_option,
    const std::optional<std::filesystem::path>& config_option, const HomeLookup& home = HomeLookup::system());

// Path accessors. Each needs `datadir`; without it the caller broke the start-up order (a panic).
const std::filesystem::path& datadir_path(const KirrowConfig& config);
std::filesystem::path wallet_db_path(const KirrowConfig& config);
std::filesystem::path encryption_identity_path(const KirrowConfig& config);
std::filesystem::path path_in_datadir(const KirrowConfig& config, const std::filesystem::path& path);
// The exclusive lock of the configured data directory.
[[nodiscard]] platform::Result<application::DatadirLock, WalletError> lock_configured_datadir(const KirrowConfig& config);

// The wallet's network parameters from `[consensus]`; needs no data directory.
dravo_protocol::WalletNetwork consensus_network(const KirrowConfig& config);

}  // namespace kirrow_core::config
