#include "platform/forced_exit.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/thread_annotations.hpp"

namespace platform::files {
namespace {

struct Listed {
  platform::Mutex mu;
  std::vector<std::filesystem::path> dirs GUARDED_BY(mu);
};
// Never destroyed: the list is read on the way to std::_Exit, past any static destructor's reach.
Listed& listed() {
  static Listed* l = new Listed;
  return *l;
}

}  // namespace

void remove_at_forced_exit(const std::filesystem::path& dir) {
  Listed& l = listed();
  platform::MutexLock lock(l.mu);
  l.dirs.push_back(dir);
}

void keep_at_forced_exit(const std::filesystem::path& dir) {
  Listed& l = listed();
  platform::MutexLock lock(l.mu);
  std::erase(l.dirs, dir);
}

void remove_forced_exit_folders() noexcept {
  Listed& l = listed();
  std::vector<std::filesystem::path> dirs;
  {
    platform::MutexLock lock(l.mu);
    dirs.swap(l.dirs);
  }
  for (const auto& d : dirs) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

}  // namespace platform::files
