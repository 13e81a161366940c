// brelm_fuzz: one program for every fuzz target.
//   libFuzzer build (scripts/fuzz): BRELM_FUZZ_TARGET=<target> brelm_fuzz [libFuzzer options] [corpus dirs]
//   plain build: brelm_fuzz <target> [file ...]   runs the target on each file (stdin without files);
//                brelm_fuzz --list                 names every target
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.hpp"

namespace {

// Runs one fuzz target, chosen by name, on raw bytes. Both builds look the target up through
// select_or_exit, store it in selected and then call its run function once per input. The
// libFuzzer build takes the name from the environment before the first input arrives, while the
// plain build takes it from the command line and reads files or stdin.
const brelm_fuzz::Target* selected = nullptr;

// Never returns null: an absent or unknown name lists the targets on stderr and exits with status
// 2, so callers use the result unchecked.
const brelm_fuzz::Target* select_or_exit(const char* name) {
  const brelm_fuzz::Target* t = name ? brelm_fuzz::find_target(name) : nullptr;
  if (!t) {
    std::fprintf(stderr, "brelm_fuzz: unknown target '%s'; targets:\n", name ? name : "");
    for (const auto& x : brelm_fuzz::targets()) std::fprintf(stderr, "  %s\n", x.name.c_str());
    std::exit(2);
  }
  return t;
}

}  // namespace

#ifdef BRELM_LIBFUZZER

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  selected = select_or_exit(std::getenv("BRELM_FUZZ_TARGET"));
  // Not every target has a prepare step, and calling an empty one would fail.
  if (selected->prepare) selected->prepare();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  selected->run({data, size});
  return 0;
}

#else

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--list") {
    for (const auto& t : brelm_fuzz::targets()) std::printf("%s\n", t.name.c_str());
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: brelm_fuzz <target> [file ...] | brelm_fuzz --list\n");
    return 2;
  }
  selected = select_or_exit(argv[1]);
  if (argc == 2) {
    // The extra parentheses stop this from being parsed as a function declaration.
    const std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    selected->run(in);
    return 0;
  }
  for (int i = 2; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "brelm_fuzz: cannot open %s\n", argv[i]);
      return 2;
    }
    const std::vector<std::uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    selected->run(in);
  }
  return 0;
}

#endif
