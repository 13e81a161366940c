#pragma once
// Runs the real `kirrow` program: with pipes for its three standard streams, or on a pseudo-terminal that
// becomes its controlling terminal (for prompts read without echo).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/build_paths/build_paths.hpp"
#include "platform/test_support/temp_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kirrow_test {

inline const char* kirrow_binary() {
  static const std::string path = platform::build_paths::program_path("kirrow");
  return path.c_str();
}

struct Outcome {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

// Stdout and stderr are collected until both close; `input` is written to stdin, then stdin is closed.
class Kirrow {
 public:
  // `launcher`: a program and its arguments that run the wallet in turn (another user's, say).
  explicit Kirrow(std::vector<std::string> args, std::vector<std::string> env = {}, std::vector<std::string> launcher = {}) {
    // A temporary folder of its own unless the caller gives one: what a killed wallet leaves there (its
    // secondary copy of the node's state) goes with this object.
    const bool own_tmp = std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("TMPDIR="); });
    if (own_tmp) {
      tmp_.emplace("kirrow-run");
      env.push_back("TMPDIR=" + tmp_->path().string());
    }
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();  // no controlling terminal: prompts must fail rather than hang
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      exec(args, env, launcher);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Kirrow() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
    if (tmp_) {
      // A wallet that ended by itself (also after SIGINT or SIGTERM) has closed its read of the node's
      // state: a secondary copy still here is one every user's temporary folder would collect.
      if (exited_) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(tmp_->path(), ec))
          if (e.path().filename().string().starts_with("norla-secondary_"))
            ADD_FAILURE() << "the wallet left its secondary state copy " << e.path() << "; its stderr ended:\n"
                          << err_text_.substr(err_text_.size() - std::min<std::size_t>(err_text_.size(), 4000));
      }
    }
  }
  Kirrow(const Kirrow&) = delete;
  Kirrow& operator=(const Kirrow&) = delete;

  void write_stdin(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(in_, data.data(), data.size());
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Reads stderr until `needle` has appeared (the sync point of a running program); false at its end.
  bool wait_for_stderr(std::string_view needle) {
    while (err_text_.find(needle) == std::string::npos) {
      if (!read_some(err_, err_text_)) return false;
    }
    return true;
  }
  // As above, but gives up (false) once `bound` has passed without the text: a long-running program that
  // stalls fails the test instead of hanging it.
  bool wait_for_stderr(std::string_view needle, std::chrono::milliseconds bound) { return wait_for_stderr_from(0, needle, bound); }
  // As above, for an occurrence that starts at `from` or later (a line logged again after an event).
  bool wait_for_stderr_from(std::size_t from, std::string_view needle, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (err_text_.find(needle, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{err_, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      if (!read_some(err_, err_text_)) return false;
    }
    return true;
  }
  const std::string& stderr_so_far() const { return err_text_; }
  // Takes in what stderr holds now, without waiting: a long-running program never blocks on a full pipe.
  void drain_stderr() {
    for (;;) {
      pollfd fd{err_, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0 || !read_some(err_, err_text_)) return;
    }
  }
  // Takes in stderr as it comes, waiting up to `bound` for more; false once the program has closed it.
  bool drain_stderr_for(std::chrono::milliseconds bound) {
    pollfd fd{err_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(bound.count()));
    if (ready < 0) return errno == EINTR;
    if (ready > 0 && !read_some(err_, err_text_)) return false;
    drain_stderr();
    return true;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  Outcome finish() {
    close_stdin();
    Outcome o;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
      pollfd fds[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (out_open && (fds[0].revents != 0)) out_open = read_some(out_, out_text_);
      if (err_open && (fds[1].revents != 0)) err_open = read_some(err_, err_text_);
    }
    o.status = wait();
    o.out = out_text_;
    o.err = err_text_;
    return o;
  }

 private:
  [[noreturn]] static void exec(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                const std::vector<std::string>& launcher) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const auto& l : launcher) argv.push_back(const_cast<char*>(l.c_str()));
    argv.push_back(const_cast<char*>(kirrow_binary()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(launcher.empty() ? kirrow_binary() : launcher.front().c_str(), argv.data());
    ::_exit(127);
  }
  static bool read_some(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      into.append(buf, static_cast<std::size_t>(n));
      return true;
    }
  }
  int wait() {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    exited_ = WIFEXITED(st);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  std::optional<platform::test_support::TempDir> tmp_;  // none: the caller gave the temporary folder
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool exited_ = false;  // ended by itself rather than by a signal it could not handle
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_text_, err_text_;
};

inline Outcome run(std::vector<std::string> args, std::string_view input = {}, std::vector<std::string> env = {}) {
  Kirrow k(std::move(args), std::move(env));
  k.write_stdin(input);
  return k.finish();
}

// The program on a pseudo-terminal: everything it writes to the terminal (prompts, echoed input) is read
// back from the master side; its stdout still goes to a pipe.
class KirrowOnTty {
 public:
  // With `stdout_on_tty` standard output is the terminal too (for prompts written there).
  explicit KirrowOnTty(std::vector<std::string> args, bool stdout_on_tty = false) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (!stdout_on_tty) ::dup2(out[1], 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kirrow_binary()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kirrow_binary(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~KirrowOnTty() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    ::close(master_);
    ::close(out_);
  }
  // Terminal output until `needle` appears; false when the terminal closed first.
  bool wait_for_tty(std::string_view needle) {
    while (tty_.find(needle, seen_) == std::string::npos) {
      char buf[1024];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      tty_.append(buf, static_cast<std::size_t>(n));
    }
    seen_ = tty_.find(needle, seen_) + needle.size();
    return true;
  }
  pid_t pid() const { return pid_; }
  void type(std::string_view text) { (void)!::write(master_, text.data(), text.size()); }
  // The terminal transcript so far.
  const std::string& tty() const { return tty_; }
  Outcome finish() {
    Outcome o;
    char buf[4096];
    // Both sides at once, so the program never blocks writing to the terminal.
    bool out_open = true, tty_open = true;
    while (out_open || tty_open) {
      pollfd fds[2] = {{out_open ? out_ : -1, POLLIN, 0}, {tty_open ? master_ : -1, POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (out_open && fds[0].revents != 0) {
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) out_open = false; else o.out.append(buf, static_cast<std::size_t>(n));
      }
      if (tty_open && fds[1].revents != 0) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) tty_open = false; else tty_.append(buf, static_cast<std::size_t>(n));
      }
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    reaped_ = true;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    o.err = tty_;
    return o;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1, out_ = -1;
  bool reaped_ = false;
  std::string tty_;
  std::size_t seen_ = 0;
};

// A fresh data directory, removed at the end.
using platform::test_support::TempDir;

}  // namespace kirrow_test
