#pragma once
// Runs the real zavi-engine with pipes, as a caller of the engine would: either the whole input written
// by one thread while the answers and standard error are read to their ends, or a process held open with
// one request written and its answer line read before the next.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavi_engine::testing {

struct EngineRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when killed by a signal
};

// `close_stdout_early`: the reader closes the engine's standard output before sending anything.
EngineRun run_engine(const std::vector<std::string>& args, const std::string& input, bool close_stdout_early = false);

std::vector<std::string> lines_of(const std::string& text);

// The engine held open with the given arguments: bytes written on its input, reply lines read one by
// one, and at the end its exit status, the output not read yet and its standard error.
class EngineProcess {
 public:
  explicit EngineProcess(const std::vector<std::string>& args = {});
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Writes all of it in one write where the pipe allows (false once the engine stopped reading).
  bool send(std::string_view bytes);
  // The next reply line without its line feed; "" at the end of the output.
  std::string line() { return *line_within(std::chrono::milliseconds(-1)); }
  // As `line`, but nothing when no whole line (nor the end of the output) came within `limit`; a
  // negative limit waits without end.
  std::optional<std::string> line_within(std::chrono::milliseconds limit);
  // Writes the line and blocks until one whole answer line has arrived.
  std::string ask(std::string_view request_line) {
    send(request_line);
    return line();
  }
  // Writes the opening line, reads its answer, writes the seed; the answer is returned.
  std::string open(std::string_view opening_line, std::string_view seed);

  struct Ending {
    int status = -1;
    std::string rest;  // output lines not read yet
    std::string err;
  };
  // Closes the engine's input and waits for it.
  Ending finish();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;
};

}  // namespace zavi_engine::testing
