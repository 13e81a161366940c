#pragma once
// Publishing a file complete or not at all, never over a file already there: the content goes to a
// twin, beside the destination unless the caller places it (created exclusively with permissions 0600,
// which a writer may change), is synced, and is moved into place with a rename that refuses to replace;
// where that rename is missing, a hard link does the same.
// Replacing a file takes the same steps, but its rename takes the place of what is there, so a reader
// sees the old content or the new, never a mix; the folder is synced after either move.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>

#include "platform/result.hpp"

namespace platform::files {

// How the twin is named.
struct TwinMode {
  enum class Kind : std::uint8_t {
    ReplaceStale,  // destination name + suffix; a file left at that name is removed first
    Exclusive,     // destination name + suffix; a file left there makes the publication fail
    Random,        // destination name + "." + 16 random hex digits + ".tmp"
    At,            // the caller's own path; a file there makes the publication fail
  };
  Kind kind = Kind::Random;
  std::string suffix;
  std::filesystem::path path;  // At only

  static TwinMode replace_stale(std::string suffix) { return {Kind::ReplaceStale, std::move(suffix), {}}; }
  static TwinMode exclusive(std::string suffix) { return {Kind::Exclusive, std::move(suffix), {}}; }
  static TwinMode random() { return {Kind::Random, {}, {}}; }
  // For a twin kept out of the destination's folder (whose other entries something else lists); it must be
  // on the same file system for the rename.
  static TwinMode at(std::filesystem::path twin) { return {Kind::At, {}, std::move(twin)}; }
};

struct PublishError {
  enum class Kind : std::uint8_t {
    Create,           // the twin could not be created (one left by an interrupted run, for example)
    Write,            // the writer or the write failed; the twin is removed
    Exists,           // the destination exists and was not touched; the twin is removed
    Publish,          // syncing the twin or moving it into place failed; the twin is removed
    PostPublication,  // the destination is complete, a later step failed (the twin may remain)
  };
  Kind kind = Kind::Create;
  std::error_code error;
  std::filesystem::path twin;  // Create: the twin's path (the destination when it has no file name)
  std::string detail;          // a text of our own in place of the error's ("publish destination has no file name")
  std::string text() const { return detail.empty() ? error.message() : detail; }
};

// Tests only: a hook between the synced twin and its move, fsync(2) replaced (to see the order of the
// syncs or fail one), and a file system without the no-replace rename (and without hard links).
struct PublishHooks {
  std::function<void()> before_move;
  std::function<int(int fd)> fsync;
  bool no_renameat2 = false;
  bool no_hard_links = false;
};

// Called once with the twin's path (its handle closed); an error code other than zero fails with Write.
// The writer may change the twin's permissions: the published file keeps them.
using TwinWriter = std::function<std::error_code(const std::filesystem::path& twin)>;

[[nodiscard]] platform::Status<PublishError> publish_file(const std::filesystem::path& destination, const TwinMode& mode,
                                                          const TwinWriter& writer, const PublishHooks& hooks = {});
[[nodiscard]] platform::Status<PublishError> publish_bytes(const std::filesystem::path& destination, const TwinMode& mode,
                                                           std::span<const std::uint8_t> bytes,
                                                           const PublishHooks& hooks = {});

// Writes `bytes` to `destination`, replacing the file there (a random twin, exclusive at 0600, so the
// result is 0600 too). The destination's folder is made first where it is missing. Exists is never
// returned; a Create failure of the folder names the folder.
[[nodiscard]] platform::Status<PublishError> replace_bytes(const std::filesystem::path& destination,
                                                           std::span<const std::uint8_t> bytes,
                                                           const PublishHooks& hooks = {});

// As publish_file and publish_bytes, but the move takes the place of a file at the destination; Exists is
// never returned and no folder is made.
[[nodiscard]] platform::Status<PublishError> replace_file(const std::filesystem::path& destination, const TwinMode& mode,
                                                          const TwinWriter& writer, const PublishHooks& hooks = {});
[[nodiscard]] platform::Status<PublishError> replace_bytes(const std::filesystem::path& destination, const TwinMode& mode,
                                                           std::span<const std::uint8_t> bytes,
                                                           const PublishHooks& hooks = {});

// The twin path the mode gives (Random: a fresh one per call).
std::filesystem::path twin_path(const std::filesystem::path& destination, const TwinMode& mode);

}  // namespace platform::files
