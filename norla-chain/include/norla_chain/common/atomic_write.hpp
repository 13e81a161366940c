#pragma once
// Replacing a file's contents through a same-directory temporary file, so that a crash, a kill or a second
// node process never leaves a half-written file behind.
#include <cstdint>
#include <filesystem>
#include <span>

#include "norla_chain/serialization/io_error.hpp"
#include "platform/publish.hpp"
#include "platform/result.hpp"

namespace norla_chain::common {

// The temporary file could not be synced or renamed onto the target: the target is untouched. The shared
// writer has already removed the temporary file; its path is kept for the error text.
struct PersistError {
  IoError error;
  std::filesystem::path temp_path;
};

using PersistResult = platform::Result<std::filesystem::path, PersistError>;

// Outer error: a failure before the file is in place (directory creation, temporary file creation,
// writing), or a failed sync of the directory after the rename. Inner: the target path, or PersistError.
// The temporary file is ".tmp.<file name>" and 6 random letters or digits, created new-only with
// permissions 0600; a taken name is retried, 65,536 attempts in all. A target without a file name
// (".." or a root) is a caller error: panic "file path must have a file name". `hooks` are for tests.
[[nodiscard]] platform::Result<PersistResult, IoError> atomic_write(const std::filesystem::path& target,
                                                                     std::span<const std::uint8_t> data,
                                                                     const platform::files::PublishHooks& hooks = {});

}  // namespace norla_chain::common
