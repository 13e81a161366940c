#pragma once
// The folders in the temporary directory that a run makes and removes again when it stops (the read-only
// view of the node's state works in one). A killed wallet leaves them behind, a few hundred kilobytes each
// time; the data directory keeps their names, so the next start can take them away.
#include <filesystem>

namespace kirrow_core::commands {

// In the data directory: the temporary folders of the current (or last) run, one path a line.
inline constexpr const char* kTemporaryFoldersRecord = ".temporary-folders";

// Removes the folders an earlier run recorded and left behind, then records this run's from now on. Only
// folders of the node state's secondary kind are removed, and only when no live process has a file open
// in them; with the data-directory lock held no other run of this wallet can be using them. Never fails:
// a folder that cannot be removed stays, with a warning.
void take_over_temporary_folders(const std::filesystem::path& datadir);

// True when some process has a file open at or below `folder` (read from /proc; processes whose open files
// cannot be read are not counted).
bool folder_in_use(const std::filesystem::path& folder);

}  // namespace kirrow_core::commands
