#pragma once
// Folders that go with the process even when it ends without running destructors: a program whose task
// outlived the bounded shutdown wait leaves through std::_Exit, and a temporary folder its owner would have
// removed on destruction would otherwise stay behind in every user's temporary directory.
#include <filesystem>
#include <vector>

namespace platform::files {

// Listed until taken off again; an owner that removes its folder itself takes it off first.
void remove_at_forced_exit(const std::filesystem::path& dir);
void keep_at_forced_exit(const std::filesystem::path& dir);

// Removes every listed folder (best effort, errors ignored); called just before std::_Exit.
void remove_forced_exit_folders() noexcept;

// A process killed outright removes nothing: from this call on the list is also kept in `file` (one path a
// line, replaced on every change, the current list written at once), so that the next run can find what
// this one would have removed. An empty path stops it. Best effort: a failed write leaves the file as it was.
void journal_forced_exit_folders(const std::filesystem::path& file);
// The folders a journal names, in its order (none when it cannot be read).
std::vector<std::filesystem::path> read_forced_exit_journal(const std::filesystem::path& file);

}  // namespace platform::files
