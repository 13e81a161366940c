#pragma once
// The bodies of the wallet's commands. Each reads the loaded configuration, writes its result to
// standard output and its notes to standard error, and returns success or the error to report.
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kirrow_core/application/application.hpp"
#include "kirrow_core/application/entry_point.hpp"
#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_core/database/database.hpp"
#include "kirrow_core/database/keystore.hpp"
#include "platform/random.hpp"
#include "platform/secret.hpp"

#include <termios.h>

namespace kirrow_core::keystore {
class KeyStore;
}

namespace kirrow_core::commands {

using application::CommandResult;
using Config = config::KirrowConfig;

// Where `example-config` writes: none for standard output ("-"), the given path as written, or
// "kirrow.toml" in the data directory.
std::optional<std::filesystem::path> example_config_output(const std::filesystem::path& datadir,
                                                           const std::optional<std::string>& output);
CommandResult example_config(const application::ExampleConfigCmd& cmd, const Config& config);
CommandResult add_rpc_user(const application::AddRpcUserCmd& cmd, std::stop_token stop);
CommandResult generate_encryption_identity(const application::GenerateEncryptionIdentityCmd& cmd,
                                           const Config& config, std::stop_token stop);
CommandResult init_wallet_encryption(const Config& config);
CommandResult generate_mnemonic(const Config& config);
CommandResult import_mnemonic(const Config& config, std::stop_token stop);
CommandResult export_mnemonic(const application::ExportMnemonicCmd& cmd, const Config& config);
CommandResult backup(const application::BackupCmd& cmd, const Config& config);
CommandResult confirm_backup(const application::ConfirmBackupCmd& cmd, const Config& config, std::stop_token stop);
CommandResult start(const Config& config, std::stop_token stop);
CommandResult truncate_wallet(const application::TruncateWalletCmd& cmd, const Config& config);
CommandResult check_witnesses(const application::CheckWitnessesCmd& cmd, const Config& config);
enum class MinerAddressVariant : std::uint8_t { Brelm, Regtest };
CommandResult miner_address(MinerAddressVariant variant, const Config& config);
// `help` is answered locally from the server's method table.
CommandResult rpc_cli(const application::RpcCliCmd& cmd, const Config& config, std::stop_token stop);

// `pwhash` of an `[[rpc.auth]]` entry: 32 hex digits of salt, "$", HMAC-SHA256 keyed by the salt's hex
// text over the password, in hex. The salt comes from `fill` (0, or the errno of its failure); a failing
// source is the command's error rather than the end of the process.
using RandomFill = int (*)(std::span<std::uint8_t>) noexcept;
[[nodiscard]] platform::Result<std::string, WalletError> pwhash_from_password(
    std::string_view password, RandomFill fill = platform::try_os_random_bytes);
// User names that would not stay one TOML basic string, or one Basic-auth user ('"', '\', ':', control
// characters), are refused.
bool rpc_user_name_is_valid(std::string_view name);

// The seed of a command: the given fingerprint (Bech32m or reversed hex) or the wallet's only phrase.
[[nodiscard]] platform::Result<database::SeedFingerprint, WalletError> select_seed(
    const std::optional<std::string>& seedfp, keystore::KeyStore& store);

// "kirrow-wallet-backup-YYYYMMDD-HHMMSS.db" inside a directory, else the path itself; anything existing
// there is refused.
[[nodiscard]] platform::Result<std::filesystem::path, WalletError> resolve_backup_destination(
    const std::filesystem::path& destination, std::time_t now_utc);

// One line from `fd`, read without echo when it is a terminal; gives up when `stop` is requested.
// The line feed (and a carriage return before it) is not part of the result. None at the end of input
// with nothing read.
struct LineRead {
  platform::SecretVec bytes;
  bool eof = false;
};
[[nodiscard]] platform::Result<LineRead, int> read_line(int fd, bool no_echo, std::stop_token stop);
// Switches echo off on a terminal descriptor for its lifetime (nothing for another descriptor).
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios old_{};
  bool active_ = false;
};

// The controlling terminal's answer to `prompt`, without echo.
[[nodiscard]] platform::Result<platform::SecretVec, WalletError> prompt_secret(std::string_view prompt,
                                                                              std::stop_token stop);

}  // namespace kirrow_core::commands
