// Data directory, configuration loading and the paths of the wallet's files.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <system_error>

#include "config/file_read_error.hpp"
#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "platform/panic.hpp"
#include "platform/utf8.hpp"

namespace kirrow_core::config {

namespace fs = std::filesystem;

// Finds the wallet's data directory, loads its configuration and derives the paths and network
// settings that depend on it. load_configuration leads: it settles the directory, picks the file,
// has load_config_file read and parse it, and finally stores the directory in the config. The path
// helpers all go through datadir_path, which panics while that directory is unset, so they must
// run after it has been stored. Startup failures travel as StartupError, whose printed form joins
// text and source with ": ", or shows just the one that is present, as with I/O errors that carry
// only a source.
std::string StartupError::to_string() const {
  if (text.empty()) return source;
  return source.empty() ? text : text + ": " + source;
}

// The lookups are stored as callables and run only when default_datadir calls them, so the
// environment is read at that moment and not here.
HomeLookup HomeLookup::system() {
  HomeLookup h;
  h.home_variable = []() -> std::optional<std::string> {
    const char* v = std::getenv("HOME");
    if (!v) return std::nullopt;
    return std::string(v);
  };
  h.user_database = []() -> std::optional<std::string> {
    // sysconf gives -1 when the system names no limit, hence the fixed size as a fallback.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(suggested > 0 ? static_cast<std::size_t>(suggested) : 512);
    struct passwd pw {};
    struct passwd* result = nullptr;
    const int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
    // An unknown user is not an error for getpwuid_r: it returns 0 and leaves result null, so both
    // are tested. pw_dir points into buf, which is why the path is copied out before buf goes
    // away.
    if (rc != 0 || !result || !result->pw_dir) return std::nullopt;
    return std::string(result->pw_dir);
  };
  return h;
}

namespace {

StartupError config_error(std::string id, std::vector<std::pair<std::string, std::string>> args) {
  // The text must be made first, as id and args are moved from in the next statement.
  std::string text = i18n::localize(id, args);
  return StartupError{StartupError::Kind::Config, std::move(id), std::move(args), std::move(text), {}};
}

// The whole file; the error's message is the system's text.
platform::Result<std::string, FileReadError> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::err(FileReadError{file_read_error::Os{errno}});
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      // close may overwrite errno, so the code of the failed read is saved before it.
      const int e = errno;
      ::close(fd);
      return platform::err(FileReadError{file_read_error::Os{e}});
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

// A given option is returned as it stands, with nothing appended. Otherwise a home of /home/u
// gives /home/u/.kirrow.
platform::Result<fs::path, StartupError> default_datadir(const std::optional<fs::path>& option, const HomeLookup& home) {
  if (option) return *option;
  std::optional<std::string> dir;
  if (home.home_variable) dir = home.home_variable();
  // A HOME that is set but empty counts as missing and falls through to the user database. An
  // empty callable in HomeLookup is skipped in the same way.
  if (!dir || dir->empty()) dir = home.user_database ? home.user_database() : std::nullopt;
  if (!dir || dir->empty())
    return platform::err(StartupError{StartupError::Kind::Path, "err-init-cannot-find-home-dir", {},
                                      i18n::localize("err-init-cannot-find-home-dir"), {}});
  return fs::path(*dir) / ".kirrow";
}

platform::Result<KirrowConfig, StartupError> load_config_file(const fs::path& given) {
  std::error_code ec;
  // An empty path stays empty and ends as "not found" below. If no absolute form can be made, the
  // path is used as given.
  fs::path path = given.empty() ? given : fs::absolute(given, ec);
  if (ec) path = given;
  const std::string shown = path.string();
  const auto st = fs::status(path, ec);
  // status follows symbolic links, so a dangling link is not found either. Any other status error
  // gets the same message.
  if (ec || st.type() == fs::file_type::not_found)
    return platform::err(config_error("err-config-file-not-found", {{"path", shown}}));
  auto read = read_file(path);
  if (!read.ok()) return platform::err(StartupError{StartupError::Kind::Io, {}, {}, {}, read.error().message()});
  const std::string text = std::move(read).value();
  if (!platform::is_valid_utf8(text))
    return platform::err(StartupError{StartupError::Kind::Io, {}, {}, {}, "stream did not contain valid UTF-8"});
  auto parsed = parse_kirrow_config(text);
  // The parser's error is several lines long, with an excerpt of the file, and goes whole into the
  // message's `error` argument.
  if (!parsed.ok()) {
    const std::string e = parsed.error().to_string();
    return platform::err(config_error("err-config-file-invalid", {{"path", shown}, {"error", e}}));
  }
  return std::move(parsed).value();
}

platform::Result<LoadedConfig, StartupError> load_configuration(const std::optional<fs::path>& datadir_option,
                                                                const std::optional<fs::path>& config_option,
                                                                const HomeLookup& home) {
  auto datadir = default_datadir(datadir_option, home);
  if (!datadir.ok()) return platform::err(datadir.error());
  fs::path file = config_option ? *config_option : fs::path("kirrow.toml");
  // Relative names are resolved against the data directory, not the working directory: with /d and
  // conf/a.toml the file is /d/conf/a.toml.
  if (file.is_relative()) file = datadir.value() / file;
  LoadedConfig out{KirrowConfig::default_config(), std::nullopt};
  std::error_code ec;
  const auto st = fs::status(file, ec);
  // A file named by the option is always loaded, so its absence is an error; without the option, a
  // missing kirrow.toml just leaves the defaults and an empty `file`.
  if (config_option || (!ec && st.type() != fs::file_type::not_found)) {
    auto cfg = load_config_file(file);
    if (!cfg.ok()) return platform::err(cfg.error());
    out.config = std::move(cfg).value();
    // Must follow the assignment above, because the parser hands back false here. The same holds
    // for datadir below, which the parser clears.
    out.config.loaded_from_file = true;
    out.file = file;
  }
  out.config.datadir = datadir.value();
  return out;
}

// The reference points into config and is valid only as long as that datadir is.
const fs::path& datadir_path(const KirrowConfig& config) {
  if (!config.datadir) platform::panic("must be set by command before running any code using paths");
  return *config.datadir;
}

// An absolute path replaces the data directory instead of being appended: /d with wallet.db gives
// /d/wallet.db, but with /x/wallet.db it gives /x/wallet.db.
fs::path path_in_datadir(const KirrowConfig& config, const fs::path& path) { return datadir_path(config) / path; }

platform::Result<application::DatadirLock, WalletError> lock_configured_datadir(const KirrowConfig& config) {
  return application::lock_datadir(datadir_path(config));
}

fs::path wallet_db_path(const KirrowConfig& config) {
  return path_in_datadir(config, config.database.wallet.value_or("wallet.db"));
}

fs::path encryption_identity_path(const KirrowConfig& config) {
  return path_in_datadir(config, config.keystore.encryption_identity.value_or("encryption-identity.txt"));
}

dravo_protocol::WalletNetwork consensus_network(const KirrowConfig& config) {
  using dravo_protocol::WalletNetwork;
  // brelm_pow is tested first and overrides whatever network is configured.
  if (config.consensus.brelm_pow) return WalletNetwork::brelm();
  switch (config.consensus.network) {
    case NetworkType::Main: return WalletNetwork::main();
    case NetworkType::Test: return WalletNetwork::test();
    case NetworkType::Regtest: break;
  }
  // An unlisted upgrade activates with the nearest later listed one; the first element for an upgrade wins.
  WalletNetwork::RegtestHeights heights{};
  std::optional<std::uint32_t> carried;
  // Runs from the last upgrade to the first, so carried holds the nearest later height. If only
  // index 2 of 0 to 3 is listed, at 100, then index 3 stays without a height and 2, 1 and 0 all
  // get 100. Configurations read from a file list every upgrade, so there each one has its own
  // height.
  for (std::size_t i = dravo_protocol::kNetworkUpgradeCount; i-- > 0;) {
    const auto branch = dravo_protocol::upgrade_branch(static_cast<dravo_protocol::NetworkUpgrade>(i));
    for (const auto& p : config.consensus.regtest_nuparams)
      if (p.upgrade == branch) {
        carried = p.height;
        break;
      }
    heights[i] = carried;
  }
  return WalletNetwork::regtest(heights);
}

}  // namespace kirrow_core::config
