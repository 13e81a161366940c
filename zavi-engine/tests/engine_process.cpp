/*
 * Starts the real engine as a child with its three standard streams on pipes and drives it in two
 * ways. run_engine feeds a whole input from a thread while it polls both outputs to their ends,
 * then reaps the child. EngineProcess keeps the child open: replies gather in pending_ and leave
 * it one line at a time, until finish closes the input, drains the rest and takes the exit status.
 * Both rest on spawn_engine, whose pid of -1 means there is no child.
 */
#include "platform/build_paths/build_paths.hpp"
#include "engine_process.hpp"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zavi_engine::testing {

namespace {

// kProgram points into this string's buffer, so the string must be defined first and stay
// unchanged.
const std::string kProgramFile = platform::build_paths::program_path("zavi-engine");
const char* const kProgram = kProgramFile.c_str();

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // our ends: the engine's standard input, output and error
};

// The engine with its three standard streams on pipes; pid -1 when it could not be started.
Spawned spawn_engine(const std::vector<std::string>& args) {
  // Without this, writing to an engine that has exited would kill the test process; now write
  // returns -1. The setting holds for the whole process, and the child inherits it.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps our ends out of the child, which would otherwise hold its own input open
  // and never see it end. The copies made by dup2 lose the flag and stay open.
  if (pipe2(in, O_CLOEXEC)) return {};
  if (pipe2(out, O_CLOEXEC)) {
    close(in[0]);
    close(in[1]);
    return {};
  }
  if (pipe2(err, O_CLOEXEC)) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> storage = {kProgram};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, kProgram, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends must be closed here, or our reads of its output would never reach the end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return {};
  }
  return Spawned{pid, in[1], out[0], err[0]};
}

int exit_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

EngineRun run_engine(const std::vector<std::string>& args, const std::string& input, bool close_stdout_early) {
  Spawned p = spawn_engine(args);
  if (p.pid < 0) return {};
  if (close_stdout_early) {
    close(p.out);
    p.out = -1;
  }

  // Writing on its own thread avoids a deadlock once input and output both outgrow the pipe
  // buffers: the engine would wait for us to read while we wait for it to read.
  std::thread writer([fd = p.in, &input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;  // the engine stopped reading
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });

  EngineRun run;
  // poll passes over a negative descriptor, so a stream closed early or already at its end simply
  // drops out.
  pollfd fds[2] = {{p.out, POLLIN, 0}, {p.err, POLLIN, 0}};
  int open_count = (p.out >= 0 ? 1 : 0) + 1;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  writer.join();
  run.status = exit_status(p.pid);
  return run;
}

// A final line feed adds no empty line, but empty lines between others are kept: "a\n\nb" gives
// "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

EngineProcess::EngineProcess(const std::vector<std::string>& args) {
  const Spawned p = spawn_engine(args);
  pid_ = p.pid;
  in_ = p.in;
  out_ = p.out;
  err_ = p.err;
}

EngineProcess::~EngineProcess() {
  if (pid_ >= 0) finish();
}

bool EngineProcess::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(in_, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> EngineProcess::line_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    // Looked at before reading, since one read may bring several lines and the later ones wait
    // here.
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string answer = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return answer;
    }
    if (limit.count() >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    }
    const ssize_t n = read(out_, buf, sizeof buf);
    // An unfinished last line stays in pending_, and finish returns it in `rest`.
    if (n <= 0) return "";
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string EngineProcess::open(std::string_view opening_line, std::string_view seed) {
  std::string opened = ask(opening_line);
  send(seed);
  return opened;
}

EngineProcess::Ending EngineProcess::finish() {
  Ending e;
  if (pid_ < 0) return e;
  close(in_);
  char buf[65536];
  // The engine's output and its one error line are small: read them out in turn once it is done.
  for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) pending_.append(buf, static_cast<std::size_t>(n));
  for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) e.err.append(buf, static_cast<std::size_t>(n));
  close(out_);
  close(err_);
  e.status = exit_status(pid_);
  // Keeps the destructor or a second call from closing the descriptors and waiting again.
  pid_ = -1;
  e.rest = std::move(pending_);
  return e;
}

}  // namespace zavi_engine::testing
