/*
 * Owns file descriptors and child processes, starts a program with its stdin and stdout on pipes,
 * and looks programs up in PATH. spawn_piped keeps the parent's ends of the two pipes in a
 * ChildProcess, whose destructor closes them and then reaps the child. Reads and writes go
 * straight to the system call, retry on EINTR and may move fewer bytes than asked for.
 */
#include "age_core/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/runtime/thread_group.hpp"

extern char** environ;

namespace age_core {

FdReader::~FdReader() { close(); }
void FdReader::close() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  // With fd_ at -1 a second close, such as the destructor's, does nothing; otherwise it could
  // close a descriptor number reused by then.
  fd_ = -1;
}
IoResult<std::size_t> FdReader::read(std::span<std::uint8_t> buf) {
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return platform::err(IoError::from_errno(errno));
  }
}

FdWriter::~FdWriter() { close(); }
void FdWriter::close() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
IoResult<std::size_t> FdWriter::write(std::span<const std::uint8_t> buf) {
  while (true) {
    ssize_t n = ::write(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return platform::err(IoError::from_errno(errno));
  }
}

IoResult<std::unique_ptr<FdReader>> open_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::err(IoError::from_errno(errno));
  return std::make_unique<FdReader>(fd);
}

ChildProcess::~ChildProcess() {
  // Close the pipes first: a child waiting for input then sees its end and can exit.
  in_.close();
  out_.close();
  pid_t pid = pid_;
  // waitpid takes 0 or a negative pid as a group of children, so such a value must not reach it.
  if (pid <= 0) return;
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) return;
  // The child may still be finishing: reap it on a thread of its own rather than block here. Its pipes
  // are closed, so it is about to end; the thread is joined after.
  platform::runtime::spawn_self_owned([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  });
}

IoResult<std::unique_ptr<ChildProcess>> spawn_piped(const std::string& path, const std::vector<std::string>& args,
                                                    const SpawnOptions& opt) {
  // Writing to a plugin that has exited must fail with EPIPE rather than kill the process.
  static const bool ignore_sigpipe = [] { std::signal(SIGPIPE, SIG_IGN); return true; }();
  (void)ignore_sigpipe;
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps the original pipe descriptors out of the child. If it inherited in_pipe[1], it
  // would hold its own stdin open and never see the end of input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return platform::err(IoError::from_errno(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return platform::err(IoError::from_errno(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  if (!opt.inherit_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (opt.cwd) posix_spawn_file_actions_addchdir_np(&fa, opt.cwd->c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  // The parent drops its copies of the child's ends whether or not the spawn worked; while it held
  // out_pipe[1], reading out_pipe[0] would never reach the end.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    // posix_spawn returns the error number itself, so errno is not used here.
    return platform::err(IoError::from_errno(rc));
  }
  return std::make_unique<ChildProcess>(pid, in_pipe[1], out_pipe[0]);
}

namespace {
bool is_executable_file(const std::string& p) {
  struct stat st{};
  // Directories can also carry execute permission, hence the test for a regular file.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

std::optional<std::string> find_program_in_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (name[0] != '/') return std::nullopt;
    std::string p(name);
    return is_executable_file(p) ? std::optional<std::string>(p) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  // Tries the PATH entries in order and returns the first match. With HOME set to /home/u,
  // "~/bin::/usr/bin" looks in /home/u/bin, skips the empty entry, then looks in /usr/bin.
  // Relative entries and forms such as ~other/bin are skipped too, so only absolute directories
  // are searched.
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string d(dir);
    if (!d.empty() && d[0] == '~' && (d.size() == 1 || d[1] == '/')) {
      const char* home = std::getenv("HOME");
      d = (home && home[0] == '/') ? std::string(home) + d.substr(1) : std::string();
    }
    if (!d.empty() && d[0] == '/') {
      std::string cand = d + (d.back() == '/' ? "" : "/") + std::string(name);
      if (is_executable_file(cand)) return cand;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace age_core
