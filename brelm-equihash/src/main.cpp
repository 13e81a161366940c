#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "brelm_equihash/tool.hpp"

int main(int argc, char** argv) {
  // A closed pipe on standard output then shows up as a write error (status 1), not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return brelm_equihash::run(args, stdout, stderr);
  } catch (const std::exception& e) {  // a broken invariant (platform::Panic)
    std::fprintf(stderr, "brelm-equihash: internal error: %s\n", e.what());
    return 1;
  }
}
