#include "zavi_engine/engine.hpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "zavi_engine/light.hpp"
#include "zavi_engine/one_shot_request.hpp"

namespace zavi_engine {

namespace {

int fail(const std::string& message) {
  std::string line = message + "\n";
  // Nothing more can be done when standard error itself is gone.
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

}  // namespace

Mode select_mode(std::span<const std::string_view> args) {
  return !args.empty() && args[0] == "light" ? Mode::Light : Mode::OneShot;
}

int run_engine(std::span<const std::string_view> args) {
  // A reader that goes away must surface as a failed write (EPIPE) and exit status 1, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  switch (select_mode(args)) {
    case Mode::Light: {
      auto done = light::run_light_loop(STDIN_FILENO, STDOUT_FILENO);
      if (!done) return fail(done.error().message());
      return 0;
    }
    case Mode::OneShot: {
      auto done = handle_one_shot_request(STDIN_FILENO, STDOUT_FILENO);
      if (!done) return fail(done.error().message());
      return 0;
    }
  }
  return 1;
}

}  // namespace zavi_engine
