#pragma once
// The node's command line: top-level options, the four subcommands, the default-subcommand rule and the
// choice of the configuration file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "norla_chain/parameters/network_kind.hpp"
#include "norlad/components/mempool/config.hpp"
#include "platform/result.hpp"

namespace norlad::commands {

struct CopyStateCmd {
  std::optional<std::uint32_t> max_source_height;
  std::optional<std::filesystem::path> target_config_path;
  std::vector<std::string> filters;
  friend bool operator==(const CopyStateCmd&, const CopyStateCmd&) = default;
};

struct GenerateCmd {
  std::optional<std::filesystem::path> output_file;
  bool force = false;  // replace an existing output file (a link there is replaced, never followed)
  friend bool operator==(const GenerateCmd&, const GenerateCmd&) = default;
};

struct StartCmd {
  std::vector<std::string> filters;
  bool dravod_compat = false;
  bool unsafe_low_specs = false;
  std::vector<components::mempool::ShieldedPool> reject_shielded_pool;
  friend bool operator==(const StartCmd&, const StartCmd&) = default;
};

struct TipHeightCmd {
  std::optional<std::filesystem::path> cache_dir;
  norla_chain::parameters::NetworkKind network = norla_chain::parameters::NetworkKind::Mainnet;
  // The Brelm production network: a test-kind network of its own, so `network` is then Testnet.
  bool brelm = false;
  friend bool operator==(const TipHeightCmd&, const TipHeightCmd&) = default;
};

// In the order of the help output.
using NorladCmd = std::variant<CopyStateCmd, GenerateCmd, StartCmd, TipHeightCmd>;

struct EntryPoint {
  std::optional<NorladCmd> cmd;  // always set once the default-subcommand rule has run
  std::optional<std::filesystem::path> config;
  bool verbose = false;
  std::vector<std::string> filters;

  // `start` and `copy-state` run long; `generate` and `tip-height` are utilities.
  bool is_server_command() const;
  // "start", "copy-state", ...
  std::string command_name() const;
};

// How the command line ended the process early: a help or version text (status 0, on standard output)
// or a malformed command line (status 2, on standard error).
struct CliExit {
  int status = 2;
  std::string out;
  std::string err;
};

// The version text shown by --version and in the help heading.
void set_cli_version_text(std::string version);

// Without a subcommand, appends "start" and the top-level filters as its positional filters.
[[nodiscard]] platform::Result<std::vector<std::string>, CliExit> apply_default_subcommand(
    std::vector<std::string> args);
// Parses a full argument list (program name first).
[[nodiscard]] platform::Result<EntryPoint, CliExit> parse_entry_point(const std::vector<std::string>& args);
// The default rule, then the parse.
[[nodiscard]] platform::Result<EntryPoint, CliExit> parse_command_line(std::vector<std::string> args);

// "norlad.toml" in XDG_CONFIG_HOME (when absolute) or $HOME/.config.
std::optional<std::filesystem::path> default_config_file();
// The --config value, else the default file when it exists, else none.
std::optional<std::filesystem::path> config_path(const EntryPoint& entry);

}  // namespace norlad::commands
