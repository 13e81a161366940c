#pragma once
// Child programs (plugins, pinentry): started directly with posix_spawn (never through a shell), with
// piped standard input and output, and reaped when they end.
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "age_core/io.hpp"

namespace age_core {

class FdReader final : public Reader {
 public:
  explicit FdReader(int fd, bool owned = true) : fd_(fd), owned_(owned) {}
  ~FdReader() override;
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  void close();

 private:
  int fd_;
  bool owned_;
};

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd, bool owned = true) : fd_(fd), owned_(owned) {}
  ~FdWriter() override;
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  void close();

 private:
  int fd_;
  bool owned_;
};

// Opens a file for reading.
[[nodiscard]] IoResult<std::unique_ptr<FdReader>> open_file(const std::string& path);

struct SpawnOptions {
  std::optional<std::string> cwd;
  bool inherit_stderr = false;  // otherwise /dev/null
};

class ChildProcess {
 public:
  ChildProcess(pid_t pid, int stdin_fd, int stdout_fd) : pid_(pid), in_(stdin_fd), out_(stdout_fd) {}
  // Closes the pipes and reaps the child without blocking the caller.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  FdWriter& stdin_pipe() { return in_; }
  FdReader& stdout_pipe() { return out_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  FdWriter in_;
  FdReader out_;
};

[[nodiscard]] IoResult<std::unique_ptr<ChildProcess>> spawn_piped(const std::string& path,
                                                                  const std::vector<std::string>& args,
                                                                  const SpawnOptions& options);

// Looks a program up in the absolute directories of PATH (relative entries are skipped: they would run
// files from the working directory); a name with a slash is used only when absolute.
std::optional<std::string> find_program_in_path(std::string_view name);

}  // namespace age_core
