#pragma once
// What a real program leaves open to dumps, seen from outside it: its core-size limits, and whether a
// process of the same user without the ptrace right may read its memory (the kernel allows that exactly
// when the program is dumpable, provided the reader holds every capability the program holds: a program
// under test as root is started without any, through `start_without_capabilities`).
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace platform::test_support {

// The soft and hard "Max core file size" of /proc/PID/limits, as shown ("0", "unlimited").
inline std::pair<std::string, std::string> core_limits(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  constexpr std::string_view kLabel = "Max core file size";
  while (std::getline(f, line)) {
    if (!line.starts_with(kLabel)) continue;
    std::istringstream rest(line.substr(kLabel.size()));
    std::string soft, hard;
    rest >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// Whether a child of this process with the ptrace right dropped can open /proc/PID/mem; none when the
// right could not be dropped.
inline std::optional<bool> readable_without_ptrace_right(pid_t pid) {
  const pid_t child = ::fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) ::_exit(3);
    data[CAP_SYS_PTRACE / 32].effective &= ~(1u << (CAP_SYS_PTRACE % 32));
    if (::syscall(SYS_capset, &header, data) != 0) ::_exit(3);
    const std::string path = "/proc/" + std::to_string(pid) + "/mem";
    ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

// Runs `start` on a thread of its own whose capability bounding set is emptied first (the set is the
// thread's, so the rest of the suite keeps its own): a program it starts runs with no capability, also as
// root.
template <class F>
void start_without_capabilities(F&& start) {
  std::thread t([&] {
    for (int cap = 0; cap < 64; ++cap) (void)::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    start();
  });
  t.join();
}

}  // namespace platform::test_support
