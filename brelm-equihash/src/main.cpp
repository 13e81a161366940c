#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "brelm_equihash/tool.hpp"
#include "platform/panic.hpp"

int main(int argc, char** argv) {
  // A closed pipe on standard output then shows up as a write error (status 1), not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return brelm_equihash::run(args, stdout, stderr);
  } catch (const platform::Panic& e) {  // a broken invariant
    std::fprintf(stderr, "brelm-equihash: internal error: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {  // e.g. out of memory
    std::fprintf(stderr, "brelm-equihash: internal error: %s\n", e.what());
    return 1;
  }
}
