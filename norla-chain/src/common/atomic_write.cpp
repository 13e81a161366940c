#include "norla_chain/common/atomic_write.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "norla_chain/common/cache_dir.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace norla_chain::common {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxAttempts = 65536;

IoError errno_error(int code, const fs::path& path) { return IoError::from_errno(code).with_path(path.string()); }

std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(6, 'A');
  for (char& c : s) c = kAlphabet[platform::os_random_below(62)];
  return s;
}

bool has_file_name(const fs::path& p) {
  const fs::path name = p.filename();
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

platform::Result<PersistResult, IoError> atomic_write(const fs::path& target, std::span<const std::uint8_t> data,
                                                      const platform::files::PublishHooks& hooks) {
  // A bare file name has the empty relative parent, the current working directory; only a path with no
  // parent at all (a root, the empty path) falls back to the cache directory, and it has no file name either.
  fs::path dir = target.has_relative_path() ? target.parent_path() : default_cache_dir();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);  // 0777, less the umask
    if (ec) return platform::err(IoError::from_errno(ec.value()));
  }
  if (!has_file_name(target)) platform::panic("file path must have a file name");

  if (dir.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return platform::err(IoError::from_errno(ec.value()));
    dir = cwd / dir;
  }

  const std::string prefix = ".tmp." + target.filename().string();
  using Kind = platform::files::PublishError::Kind;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const fs::path temp = dir / (prefix + random_suffix());
    auto written = platform::files::replace_bytes(target, platform::files::TwinMode::at(temp), data, hooks);
    if (written.ok()) return PersistResult(target);
    const platform::files::PublishError& e = written.error();
    const int code = e.error.value();
    switch (e.kind) {
      case Kind::Create:
        if (code == EEXIST || code == EADDRINUSE) continue;  // the name is taken: draw another
        return platform::err(errno_error(code, temp));
      case Kind::Write: return platform::err(errno_error(code, temp));
      case Kind::Exists:
      case Kind::Publish:
        // The shared writer removed the temporary file; the target is as it was.
        return PersistResult(platform::err(PersistError{errno_error(code, temp), temp}));
      case Kind::PostPublication:
        // The new contents are in place, but the rename may not survive a power loss.
        return platform::err(errno_error(code, dir));
    }
  }
  return platform::err(IoError(IoErrorKind::AlreadyExists, "too many temporary files exist"));
}

}  // namespace norla_chain::common
