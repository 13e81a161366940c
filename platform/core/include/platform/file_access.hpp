#pragma once
// Files a program takes settings or secrets from must be its user's own: a settings file that another user
// may write decides what the program runs, and a secret that another user may read is no secret.
#include <filesystem>
#include <optional>
#include <string>

namespace platform::files {

enum class FileUse : unsigned char {
  Settings,  // others may read it, but only its owner (this user or root) may write it
  Secret,    // only its owner (this user or root) may read or write it
};

// Nothing when the file at `path` (links followed: the caller named it) is fit for `use`, else the refusal,
// naming the path and its mode: "{path} has mode 0666 and other users can write it ...". A path that cannot
// be looked at, or is no regular file, is left to the caller's own read, which reports it.
std::optional<std::string> exposed_file_refusal(const std::filesystem::path& path, FileUse use);

}  // namespace platform::files
