#pragma once
// The `kirrow` command line: three top-level options and exactly one subcommand.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_core/config/paths.hpp"
#include "platform/result.hpp"

namespace kirrow_core::application {

inline constexpr std::string_view kProgramVersion = "0.1.0-beta.4";

struct StartCmd {};
struct ExampleConfigCmd {
  std::optional<std::string> output;
  bool force = false;
  bool this_is_beta_code_and_you_will_need_to_recreate_the_example_later = false;
};
struct GenerateEncryptionIdentityCmd {
  std::optional<std::string> output;
  bool passphrase = false;
  std::optional<std::string> passphrase_file;
};
struct InitWalletEncryptionCmd {};
struct GenerateMnemonicCmd {};
struct ImportMnemonicCmd {};
struct ExportMnemonicCmd {
  bool armor = false;
  std::optional<std::string> account_uuid;
  std::optional<std::string> seedfp;
};
struct BackupCmd {
  std::filesystem::path destination;
};
struct ConfirmBackupCmd {
  std::optional<std::string> seedfp;
};
struct AddRpcUserCmd {
  std::string username;
};
struct RpcCliCmd {
  std::optional<std::uint64_t> timeout;
  std::string command;
  std::vector<std::string> params;
};
struct TruncateWalletCmd {
  std::uint32_t max_height = 0;
};
struct CheckWitnessesCmd {
  bool queue_rescan = false;
};
struct BrelmMinerAddressCmd {};
struct GenerateAccountAndMinerAddressCmd {};

using WalletCommand =
    std::variant<StartCmd, ExampleConfigCmd, GenerateEncryptionIdentityCmd, InitWalletEncryptionCmd,
                 GenerateMnemonicCmd, ImportMnemonicCmd, ExportMnemonicCmd, BackupCmd, ConfirmBackupCmd, AddRpcUserCmd,
                 RpcCliCmd, TruncateWalletCmd, CheckWitnessesCmd, BrelmMinerAddressCmd,
                 GenerateAccountAndMinerAddressCmd>;

struct EntryPoint {
  WalletCommand command;
  bool verbose = false;
  std::optional<std::filesystem::path> datadir;
  std::optional<std::filesystem::path> config;
};

// What the parse of a command line ended with when it did not yield an entry point.
struct ParseExit {
  int status = 2;      // 0 for help and version
  bool to_stdout = false;
  std::string text;    // what to print, ending in a line feed
};

// A UUID in its hyphenated form (8-4-4-4-12 hex digits, either case).
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);

// `args` includes the program path first.
[[nodiscard]] platform::Result<EntryPoint, ParseExit> parse_entry_point(const std::vector<std::string>& args);

// The configuration file to load: `--config` (relative: inside the data directory), else "kirrow.toml" in
// the data directory when it exists.
std::optional<std::filesystem::path> resolve_config_path(const EntryPoint& entry,
                                                         const config::HomeLookup& home = config::HomeLookup::system());

// Records the data directory in the configuration and whether a file was loaded; logs "Loading configuration".
[[nodiscard]] platform::Result<config::KirrowConfig, config::StartupError> apply_entry_point_to_config(
    const EntryPoint& entry, config::KirrowConfig config, const config::HomeLookup& home = config::HomeLookup::system());

}  // namespace kirrow_core::application
