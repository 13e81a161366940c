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

}  // namespace zavi_engine::testing
