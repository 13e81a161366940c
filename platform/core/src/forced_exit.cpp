/*
 * Keeps one process-wide list of folders to delete at a forced exit and, once a journal file is
 * named, rewrites that file after each addition or withdrawal. The list and the journal path share
 * one mutex.
 */
#include "platform/forced_exit.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/publish.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::files {
namespace {

struct Listed {
  platform::Mutex mu;
  std::vector<std::filesystem::path> dirs GUARDED_BY(mu);
  std::filesystem::path journal GUARDED_BY(mu);
};
// Never destroyed: the list is read on the way to std::_Exit, past any static destructor's reach.
Listed& listed() {
  static Listed* l = new Listed;
  return *l;
}

// Under the list's lock, so that two changes reach the file in their order.
void write_journal(Listed& l) REQUIRES(l.mu) {
  // Until a journal is named the list lives in memory only; naming one writes out the folders
  // already listed.
  if (l.journal.empty()) return;
  std::string text;
  for (const auto& d : l.dirs) text += d.string() + "\n";
  (void)replace_bytes(l.journal, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

void remove_at_forced_exit(const std::filesystem::path& dir) {
  Listed& l = listed();
  platform::MutexLock lock(l.mu);
  l.dirs.push_back(dir);
  write_journal(l);
}

void keep_at_forced_exit(const std::filesystem::path& dir) {
  Listed& l = listed();
  platform::MutexLock lock(l.mu);
  // Drops every entry equal to dir, so a folder listed twice is withdrawn by one call.
  std::erase(l.dirs, dir);
  write_journal(l);
}

void journal_forced_exit_folders(const std::filesystem::path& file) {
  Listed& l = listed();
  platform::MutexLock lock(l.mu);
  l.journal = file;
  write_journal(l);
}

std::vector<std::filesystem::path> read_forced_exit_journal(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> out;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.emplace_back(line);
  return out;
}

void remove_forced_exit_folders() noexcept {
  Listed& l = listed();
  std::vector<std::filesystem::path> dirs;
  {
    // The list is taken under the lock and deleted outside it, so slow removals hold up no other
    // thread, and a second call finds nothing left.
    platform::MutexLock lock(l.mu);
    dirs.swap(l.dirs);
  }
  for (const auto& d : dirs) {
    // With an error code instead of an exception, one folder that cannot be removed does not stop
    // the rest.
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

}  // namespace platform::files
