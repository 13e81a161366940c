/*
 * Sets and reads the calling thread's name within Linux's 15-byte limit. A thread without a name
 * of its own reads as nullopt, or as "main" for the main thread.
 */
#include "platform/thread_name.hpp"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {
constexpr std::size_t kNameBytes = 15;

std::string cut(std::string_view name) {
  if (name.size() <= kNameBytes) return std::string(name);
  // Fourteen ASCII letters and a two-byte character are cut to 14 bytes.
  std::size_t n = kNameBytes;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;  // keep whole characters
  return std::string(name.substr(0, n));
}
}  // namespace

void set_thread_name(std::string_view name) {
  const std::string cut_name = cut(name);
  (void)pthread_setname_np(pthread_self(), cut_name.c_str());
}

std::optional<std::string> thread_name() {
  char buf[kNameBytes + 1] = {};
  // On Linux the main thread's id equals the process id.
  const bool main_thread = ::getpid() == ::gettid();
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || buf[0] == '\0')
    return main_thread ? std::optional<std::string>("main") : std::nullopt;
  const std::string name(buf);
  // Threads start with their creator's name, so the program's name, cut alike, counts as none.
  if (name == cut(program_invocation_short_name)) return main_thread ? std::optional<std::string>("main") : std::nullopt;
  return name;
}

}  // namespace platform
