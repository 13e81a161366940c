/*
 * Checks the settings of the legacy dravod node and builds its command line. The checks report the
 * first problem as a typed error. check_legacy_mode_switch may turn config.enabled on, and
 * check_managed_legacy_node reads that field, so the switch has to be applied first for the flag
 * to count.
 */
#include "norlad/components/dravod_compat/checks.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace norlad::components::dravod_compat {

namespace {

// Reduces an argument to a bare lower-case name for comparison: "--NoConnect=1" loses its dashes,
// then "=1", becomes "noconnect" and ends as "connect".
std::string option_name(std::string_view arg) {
  while (!arg.empty() && arg.front() == '-') arg.remove_prefix(1);
  if (const auto eq = arg.find('='); eq != std::string_view::npos) arg = arg.substr(0, eq);
  std::string name(arg);
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name.rfind("no", 0) == 0) name.erase(0, 2);
  return name;
}

bool executable_entry(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  // One execute bit of the three is enough. stat follows symbolic links, so a link to an
  // executable file counts.
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

platform::Status<LegacyCheckError> check_extra_args_peer_options(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    const std::string name = option_name(a);
    if (name == "connect" || name == "addnode" || name == "seednode")
      return platform::err(LegacyCheckError(check_error::PeerSelectionArg{a}));
  }
  return {};
}

bool resolve_legacy_node_executable(const std::filesystem::path& program, const std::optional<std::string>& path_env) {
  // "dravod" has one component and is searched for in PATH; "./dravod" has two and is tested as it
  // stands.
  const auto components = std::distance(program.begin(), program.end());
  if (components > 1) return executable_entry(program);
  if (!path_env) return false;
  std::size_t start = 0;
  for (;;) {
    const auto colon = path_env->find(':', start);
    const std::string dir = path_env->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry is the current directory, as the shell reads PATH.
    if (executable_entry((dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / program))
      return true;
    // The last entry has no colon after it, so the search ends here, after that entry was tried.
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

bool is_resolvable_executable(const std::filesystem::path& program) {
  const char* env = std::getenv("PATH");
  return resolve_legacy_node_executable(program, env ? std::optional<std::string>(env) : std::nullopt);
}

platform::Status<LegacyCheckError> check_legacy_mode_switch(Config& config, bool compat_flag) {
  // The flag can only turn the mode on; false keeps the configured value.
  if (compat_flag) config.enabled = true;
  if (!config.enabled && !config.block_gossip_peer_ips.empty())
    return platform::err(LegacyCheckError(check_error::GossipPeersWithoutMode{}));
  return {};
}

platform::Status<LegacyCheckError> check_managed_legacy_node(const Config& config,
                                                             const std::optional<std::string>& path_env) {
  if (config.enabled && config.manage_dravod) {
    auto peers = check_extra_args_peer_options(config.dravod_extra_args);
    if (!peers.ok()) return peers;
    if (config.dravod_path) {
      if (!resolve_legacy_node_executable(*config.dravod_path, path_env))
        return platform::err(LegacyCheckError(check_error::UnresolvedProgram{*config.dravod_path}));
    } else if (config.dravod_source == DravodBinarySource::Path) {
      return platform::err(LegacyCheckError(check_error::PathSourceWithoutPath{}));
    }
  }
  return {};
}

platform::Status<LegacyCheckError> check_restart_backoff(const Config& config) {
  if (config.restart_backoff.count() == 0 || config.restart_backoff_max.count() == 0)
    return platform::err(LegacyCheckError(check_error::ZeroRestartBackoff{}));
  return {};
}

std::vector<std::string> legacy_node_args(const Config& config, norla_chain::parameters::NetworkKind kind,
                                          const std::filesystem::path& datadir, const config::SocketAddr& connect) {
  std::vector<std::string> args;
  // This comes before the extra arguments, so a -datadir among them is the later one, which
  // ensure_legacy_datadir_and_conf also prefers.
  args.push_back("-datadir=" + datadir.string());
  if (kind == norla_chain::parameters::NetworkKind::Testnet) {
    args.emplace_back("-testnet");
  } else if (kind == norla_chain::parameters::NetworkKind::Regtest) {
    args.emplace_back("-regtest");
    args.emplace_back("-regtestacceptunvalidatedpow");
  }
  args.emplace_back("-printtoconsole");
  // Already added above, so this exact spelling is dropped to avoid a duplicate.
  for (const auto& a : config.dravod_extra_args)
    if (a != "-printtoconsole") args.push_back(a);
  // These follow the extra arguments so that a -listen=1 there is overridden by the later
  // -listen=0. -connect accumulates instead, which is why check_extra_args_peer_options refuses
  // peer options outright.
  args.push_back("-connect=" + connect.to_string());
  for (const char* a : {"-listen=0", "-dnsseed=0", "-listenonion=0", "-discover=0", "-daemon=0"}) args.emplace_back(a);
  return args;
}

}  // namespace norlad::components::dravod_compat
