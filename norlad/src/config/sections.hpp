#pragma once
// Each section's reader (from its value in the merged tree) and writer (to an ordered table).
#include "config/reader.hpp"
#include "norlad/config/norlad_config.hpp"

namespace norlad::config {

// The user's directories: XDG variables when absolute, else under the home directory ($HOME when set
// and non-empty, else the user database).
std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> state_dir();
std::optional<std::filesystem::path> data_dir();

ConfigResult<components::consensus::Config> read_consensus(const toml::node& n);
ConfigResult<components::metrics::Config> read_metrics(const toml::node& n);
ConfigResult<components::network::Config> read_network(const toml::node& n);
ConfigResult<components::state::Config> read_state(const toml::node& n);
ConfigResult<components::tracing::Config> read_tracing(const toml::node& n);
ConfigResult<components::sync::Config> read_sync(const toml::node& n);
ConfigResult<components::mempool::Config> read_mempool(const toml::node& n);
ConfigResult<components::notify::Config> read_notify(const toml::node& n);
ConfigResult<components::rpc::Config> read_rpc(const toml::node& n);
ConfigResult<components::mining::Config> read_mining(const toml::node& n);
ConfigResult<components::health::Config> read_health(const toml::node& n);
ConfigResult<components::dravod_compat::Config> read_dravod_compat(const toml::node& n);

WTable write_consensus(const components::consensus::Config& c);
WTable write_metrics(const components::metrics::Config& c);
ConfigResult<WTable> write_network(const components::network::Config& c);
WTable write_state(const components::state::Config& c);
WTable write_tracing(const components::tracing::Config& c);
WTable write_sync(const components::sync::Config& c);
WTable write_mempool(const components::mempool::Config& c);
WTable write_notify(const components::notify::Config& c);
WTable write_rpc(const components::rpc::Config& c);
WTable write_mining(const components::mining::Config& c);
WTable write_health(const components::health::Config& c);
WTable write_dravod_compat(const components::dravod_compat::Config& c);

// A reader for an optional value that wraps a path.
ConfigResult<std::optional<std::filesystem::path>> read_opt_path(const toml::node& n);
ConfigResult<std::optional<std::uint32_t>> read_optional_u32(const toml::node& n);
inline std::string path_text(const std::filesystem::path& p) { return p.string(); }

}  // namespace norlad::config
