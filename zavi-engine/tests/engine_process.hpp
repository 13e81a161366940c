#pragma once
// Runs the real zavi-engine with pipes: the whole input written by one thread while the answers and
// standard error are read to their ends, as a caller of the engine would.
#include <string>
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

// A light-mode engine held open: one request written, its answer line read, before the next.
class Conversation {
 public:
  Conversation();
  ~Conversation();
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // Writes the line and blocks until one whole answer line has arrived.
  std::string ask(const std::string& line);
  // Closes the engine's input and returns its exit status.
  int finish();

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace zavi_engine::testing
