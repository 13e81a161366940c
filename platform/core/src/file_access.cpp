/*
 * Judges a file by its owner and permission bits and returns a sentence saying why it is refused,
 * or nullopt when there is no objection. Symbolic links are followed, so the target is what
 * counts.
 */
#include "platform/file_access.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace platform::files {

std::optional<std::string> exposed_file_refusal(const std::filesystem::path& path, FileUse use) {
  struct stat st {};
  // Only a regular file: a device or folder in its place is the reader's own error to report.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const std::string named = path.string() + " has mode " + mode;
  const char* fix = use == FileUse::Secret ? "chmod 600 " : "chmod go-w ";
  // Files owned by root pass along with those of the effective user.
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return named + " and belongs to another user (uid " + std::to_string(st.st_uid) +
           "), who can change it: use a file of your own";
  // Mode 0640 is refused here for a secret, but passes the write test below for another use.
  if (use == FileUse::Secret && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return named + " and other users can read or write it: restrict it to its owner (" + fix + path.string() + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return named + " and other users can write it: restrict writing to its owner (" + fix + path.string() + ")";
  return std::nullopt;
}

}  // namespace platform::files
