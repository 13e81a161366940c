/*
 * Prepares the data directory and configuration file for dravod. ensure_legacy_datadir_and_conf
 * takes both paths from the extra arguments where given, creates the folders, then checks an
 * existing configuration or writes a minimal one. An existing file is only read and warned about,
 * not changed. A new one is written under a temporary name and hard-linked into place, so the
 * final name appears with its full text and a file made meanwhile by another process is kept.
 */
#include "norlad/components/dravod_compat/datadir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "components/dravod_compat/fs_util.hpp"
#include "platform/log.hpp"
#include "platform/utf8.hpp"

namespace norlad::components::dravod_compat::datadir {

namespace fs = std::filesystem;

// Each line is a comment, so the file sets no option and parse_legacy_config_line returns nothing
// for it.
const std::string_view kSidecarConf =
    "# dravod-compat P2P sidecar: dravod peers only with the local Norla node.\n"
    "# Peer selection is pinned on the dravod command line (-connect/-listen=0);\n"
    "# do not add bind=, connect=, addnode=, or listen=1 here -- these accumulate\n"
    "# and cannot be overridden by the supervisor's flags.\n";

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string display(const fs::path& p) { return p.string(); }

// ".dravo.conf.tmp.<pid>.<ns since epoch>" beside the target; unique per writer and moment.
fs::path temp_conf_path(const fs::path& parent) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives 0 instead of a negative number in the name.
  const auto ns = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return parent / (".dravo.conf.tmp." + std::to_string(::getpid()) + "." + std::to_string(ns));
}

// write may take only part of the data, so the loop goes on with the rest and retries after a
// signal. On false, errno is still the one from write, and the caller reads it.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Returns the last non-empty value given as -name=value or --name=value: "-conf=a" then "--conf=b"
// gives "b". Paired and empty forms are skipped with a warning and do not clear an earlier value.
std::optional<std::string> infer_extra_arg_path(const std::vector<std::string>& extra_args, std::string_view name) {
  const std::string one = "-" + std::string(name), two = "--" + std::string(name);
  std::optional<std::string> value;
  for (const auto& arg : extra_args) {
    if (arg == one || arg == two) {
      platform::log::warn(kLogTarget,
                          "dravod-compat cannot infer a path from paired dravod_extra_args; leaving argument unchanged "
                          "for dravod",
                          {{"option", arg}});
      continue;
    }
    std::string_view candidate;
    // The "=" is part of the match, so looking for "conf" does not pick up "-confdir=x".
    if (starts_with(arg, one + "="))
      candidate = std::string_view(arg).substr(one.size() + 1);
    else if (starts_with(arg, two + "="))
      candidate = std::string_view(arg).substr(two.size() + 1);
    else
      continue;
    if (candidate.empty()) {
      platform::log::warn(kLogTarget, "dravod-compat cannot infer a path from an empty dravod_extra_args value",
                          {{"option", one}});
      continue;
    }
    if (value)
      platform::log::warn(kLogTarget,
                          "dravod-compat found multiple path values in dravod_extra_args; using the last value, like "
                          "dravod",
                          {{"option", one}});
    value = std::string(candidate);
  }
  return value;
}

fs::path legacy_conf_path(const fs::path& datadir, const std::vector<std::string>& extra_args) {
  const std::string conf = infer_extra_arg_path(extra_args, "conf").value_or("dravo.conf");
  // An absolute path stands alone. A relative one is joined to the data directory and may name a
  // subfolder: "/d" with "a/b.conf" gives "/d/a/b.conf".
  if (!conf.empty() && conf.front() == '/') return fs::path(conf);
  return datadir / conf;
}

namespace {
// The length of the UTF-8 sequence at the start of `s` when it encodes a Unicode White_Space character
// (the ASCII blanks and controls 9 to 13, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000), else 0.
std::size_t white_space_at(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    // Joins the payload bits of a three-byte sequence: E3 80 80 gives 0x3000. The value counts
    // only once the next line has confirmed the lead and continuation bytes.
    const unsigned cp = (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return 0;
    if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
        cp == 0x205F || cp == 0x3000)
      return 3;
  }
  return 0;
}

// Trims Unicode white space from both ends.
std::string_view trim_white_space(std::string_view s) {
  while (const std::size_t n = white_space_at(s)) s.remove_prefix(n);
  // Characters have to be found from their last byte here, so suffixes of 1, 2 and 3 bytes are
  // tried, and the match must fill the suffix exactly. With "a" C2 A0, the lone A0 is no match,
  // then C2 A0 matches with length 2 and is cut. The loop ends after a pass that cuts nothing.
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (white_space_at(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}
}  // namespace

// " Listen = 1 # x" gives key "listen" and value "1". A "#" cuts the line even inside a value.
// Without "=", the whole line is the key and the value is empty; nothing is returned only for
// blank and comment lines.
std::optional<ConfEntry> parse_legacy_config_line(std::string_view line) {
  if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  line = trim_white_space(line);
  if (line.empty()) return std::nullopt;
  std::string_view key = line, value;
  if (const auto eq = line.find('='); eq != std::string_view::npos) {
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
  }
  ConfEntry e{std::string(trim_white_space(key)), std::string(trim_white_space(value))};
  for (auto& c : e.key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

// Only a file that cannot be read or is not UTF-8 is an error. Options that clash with the
// supervisor are logged, and the check still succeeds.
platform::Status<DatadirError> check_legacy_conf_p2p_options(const fs::path& conf) {
  int e = 0;
  const auto text = detail::read_file(conf, &e);
  if (!text) return platform::err(DatadirError(datadir_error::ReadConf{display(conf), e}));
  if (!platform::is_valid_utf8(*text)) return platform::err(DatadirError(datadir_error::ConfNotUtf8{display(conf)}));
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // The last line may lack a newline; nl is then npos, and substr takes all that is left.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto entry = parse_legacy_config_line(line);
    if (!entry) continue;
    const auto& k = entry->key;
    if (k == "p2p" || k == "listen" || k == "dnsseed" || k == "listenonion") {
      // Lower-cased only for the comparison; the warning shows the value as written.
      std::string v = entry->value;
      for (auto& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (v == "1" || v == "on" || v == "yes" || v == "true")
        platform::log::warn(kLogTarget,
                            "dravod-compat config enables a P2P option that is overridden by supervisor CLI arguments; "
                            "startup will continue with dravod P2P disabled",
                            {{"path", display(conf)}, {"option", k}, {"value", entry->value}});
    } else if (k == "bind" || k == "connect" || k == "addnode" || k == "seednode" || k == "whitebind") {
      if (!entry->value.empty())
        platform::log::warn(kLogTarget,
                            "dravod-compat config contains a P2P peer option incompatible with -norla-compat; dravod "
                            "startup validation may reject this config",
                            {{"path", display(conf)}, {"option", k}, {"value", entry->value}});
    }
  }
  return {};
}

// Returns true when this call created the file and false when one was already there.
platform::Result<bool, DatadirError> write_legacy_sidecar_conf(const fs::path& conf) {
  const fs::path parent = conf.parent_path();
  if (parent.empty() || conf == conf.root_path())
    return platform::err(DatadirError(datadir_error::NoParent{display(conf)}));
  // Two writers of one process can read the same clock value; a taken name is retried with a new one.
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = temp_conf_path(parent);
    // O_EXCL makes open fail with EEXIST on a taken name, the one error that leads to another
    // attempt.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return platform::err(DatadirError(datadir_error::CreateTemp{display(tmp), errno}));
  if (!write_all(fd, kSidecarConf)) {
    // Saved first, because close and unlink may overwrite errno.
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return platform::err(DatadirError(datadir_error::WriteTemp{display(tmp), e}));
  }
  // The data is flushed before the link is made, so the final name is not given to contents still
  // waiting to be written.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return platform::err(DatadirError(datadir_error::SyncTemp{display(tmp), e}));
  }
  ::close(fd);
  // A hard link never replaces an existing name, so a configuration already there always wins.
  const int linked = ::link(tmp.c_str(), conf.c_str());
  const int link_errno = errno;
  if (linked == 0 || link_errno == EEXIST) {
    // After a successful link both names refer to one file, so removing the temporary name leaves
    // the configuration in place. A failed removal is an error even then.
    if (::unlink(tmp.c_str()) != 0) return platform::err(DatadirError(datadir_error::RemoveTemp{display(tmp), errno}));
    return linked == 0;
  }
  ::unlink(tmp.c_str());
  return platform::err(DatadirError(datadir_error::CreateConf{display(conf), link_errno}));
}

platform::Status<DatadirError> ensure_legacy_datadir_and_conf(const fs::path& default_datadir,
                                                              const std::vector<std::string>& extra_args) {
  const auto inferred = infer_extra_arg_path(extra_args, "datadir");
  // An inferred data directory replaces the default, in line with dravod using the last -datadir
  // it is given.
  const fs::path datadir = inferred ? fs::path(*inferred) : default_datadir;
  if (const int e = detail::create_dirs(datadir))
    return platform::err(DatadirError(datadir_error::CreateDatadir{display(datadir), e}));
  const fs::path conf = legacy_conf_path(datadir, extra_args);
  const fs::path parent = conf.parent_path();
  if (parent.empty() || conf == conf.root_path())
    return platform::err(DatadirError(datadir_error::NoParent{display(conf)}));
  // The configuration may lie outside the data directory, so its own parent is created as well.
  if (const int e = detail::create_dirs(parent))
    return platform::err(DatadirError(datadir_error::CreateConfParent{display(parent), e}));
  struct stat st {};
  if (::stat(conf.c_str(), &st) == 0) return check_legacy_conf_p2p_options(conf);
  // Only a missing file leads on to creation; any other stat failure is reported.
  if (errno != ENOENT) return platform::err(DatadirError(datadir_error::InspectConf{display(conf), errno}));
  auto created = write_legacy_sidecar_conf(conf);
  if (!created.ok()) return platform::err(std::move(created).error());
  if (created.value()) {
    platform::log::info(kLogTarget, "created minimal dravod-compat dravo.conf", {{"path", display(conf)}});
    return {};
  }
  // Another process created the file between the stat and the link, so it gets the same check as
  // one found at the start.
  return check_legacy_conf_p2p_options(conf);
}

}  // namespace norlad::components::dravod_compat::datadir
