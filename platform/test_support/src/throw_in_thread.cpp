// Loaded into a real program with LD_PRELOAD by the suites that check how the program ends when an
// exception leaves one of its threads. It starts a thread named BRELM_TEST_THROW_THREAD that waits for the
// file BRELM_TEST_THROW_WHEN to appear and for the program to install a terminate handler of its own, then
// throws a panic whose message is the file's text. Nothing here is part of any program.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pthread.h>
#include <string>
#include <thread>

#include "platform/panic.hpp"

namespace {

[[noreturn]] void throw_when_asked(std::string when, std::terminate_handler library_handler) {
  using namespace std::chrono_literals;
  while (!std::filesystem::exists(when)) std::this_thread::sleep_for(10ms);
  // A program that never installs its own handler is still thrown at after a while: the suite then sees
  // the library's report, and fails.
  for (int i = 0; i < 3000 && std::get_terminate() == library_handler; ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(when);
  const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  throw platform::Panic(message);
}

__attribute__((constructor)) void start_thrower() {
  const char* when = std::getenv("BRELM_TEST_THROW_WHEN");
  if (when == nullptr) return;
  const char* name = std::getenv("BRELM_TEST_THROW_THREAD");
  const std::string thread_name = name ? name : "";
  const std::string trigger = when;
  // The program's own children (a shell, a plugin) start without the module.
  for (const char* v : {"LD_PRELOAD", "BRELM_TEST_THROW_WHEN", "BRELM_TEST_THROW_THREAD"}) ::unsetenv(v);
  // Never joined: the thread ends the process.
  new std::thread([when = trigger, thread_name, library = std::get_terminate()] {
    if (!thread_name.empty()) pthread_setname_np(pthread_self(), thread_name.c_str());
    throw_when_asked(when, library);
  });
}

}  // namespace
