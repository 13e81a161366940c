#pragma once
// Folders that go with the process even when it ends without running destructors: a program whose task
// outlived the bounded shutdown wait leaves through std::_Exit, and a temporary folder its owner would have
// removed on destruction would otherwise stay behind in every user's temporary directory.
#include <filesystem>

namespace platform::files {

// Listed until taken off again; an owner that removes its folder itself takes it off first.
void remove_at_forced_exit(const std::filesystem::path& dir);
void keep_at_forced_exit(const std::filesystem::path& dir);

// Removes every listed folder (best effort, errors ignored); called just before std::_Exit.
void remove_forced_exit_folders() noexcept;

}  // namespace platform::files
