// The secret pages: buffers come zeroed, aligned, apart from each other, from mappings that are locked and
// left out of dumps, and come back wiped for the next user; the secret types take theirs from there.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "platform/secret.hpp"
#include "platform/secret_memory.hpp"

namespace {

// The VmFlags of the mapping of this process that holds `p` (empty when none does).
std::string vm_flags_of(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream f("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(f, line)) {
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space && line.find(':') > dash) {
      const auto begin = std::stoull(line.substr(0, dash), nullptr, 16);
      const auto end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
      inside = begin <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line.substr(8) + " ";
    }
  }
  return {};
}

bool zero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

TEST(SecretMemory, BuffersAreZeroAlignedApartAndInDumpFreePages) {
  std::mt19937 rng(7);
  std::map<std::uintptr_t, std::size_t> live;
  // Small sizes share arenas; above a quarter of an arena a buffer has pages of its own.
  for (std::size_t size : {1u, 15u, 16u, 17u, 32u, 100u, 4096u, 65'536u, 65'537u, 300'000u}) {
    for (int i = 0; i < 8; ++i) {
      auto* p = static_cast<std::uint8_t*>(platform::secret_alloc(size));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
      EXPECT_TRUE(zero(p, size)) << size;
      std::memset(p, 0xA5, size);
      live[reinterpret_cast<std::uintptr_t>(p)] = size;
      const std::string flags = vm_flags_of(p);
      EXPECT_NE(flags.find(" dd "), std::string::npos) << size << ": " << flags;
#ifndef __SANITIZE_ADDRESS__
      // The sanitizer runtime answers mlock with success and locks nothing.
      EXPECT_NE(flags.find(" lo "), std::string::npos) << size << ": " << flags;
#endif
    }
  }
  // No two overlap.
  std::uintptr_t end = 0;
  for (const auto& [at, size] : live) {
    EXPECT_GE(at, end);
    end = at + size;
  }
  // Freed in a shuffled order (runs merge with their neighbours), then taken again: zero every time.
  std::vector<std::pair<std::uintptr_t, std::size_t>> order(live.begin(), live.end());
  std::shuffle(order.begin(), order.end(), rng);
  for (const auto& [at, size] : order) platform::secret_free(reinterpret_cast<void*>(at), size);
  for (const auto& [at, size] : order) {
    auto* p = static_cast<std::uint8_t*>(platform::secret_alloc(size));
    EXPECT_TRUE(zero(p, size)) << size;
    platform::secret_free(p, size);
  }
  const auto stats = platform::secret_memory_stats();
  EXPECT_GT(stats.pages, 0u);
  EXPECT_EQ(stats.locked_pages, stats.pages);  // this suite's limits let every page be locked
  platform::secret_free(nullptr, 5);
  EXPECT_EQ(platform::secret_alloc(0), nullptr);
}

TEST(SecretMemory, SecretTypesHoldTheirBytesThere) {
  platform::SecretVec v(std::vector<std::uint8_t>(40, 7));
  EXPECT_NE(vm_flags_of(v.data()).find(" dd "), std::string::npos);
  // Growth moves into secret pages again; the buffer left behind is wiped and reused zeroed.
  const std::uint8_t* before = v.data();
  v.append(std::vector<std::uint8_t>(100, 9));
  EXPECT_NE(v.data(), before);
  EXPECT_NE(vm_flags_of(v.data()).find(" dd "), std::string::npos);
  EXPECT_EQ(v.size(), 140u);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[139], 9);
  const platform::SecretString s("a passphrase long enough for the heap");
  EXPECT_NE(vm_flags_of(s.view().data()).find(" dd "), std::string::npos);
}

// The process closes itself to dumps: no core, whatever the limits were.
TEST(SecretMemory, ForbidCoreDumpsInAChild) {
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit raised{RLIM_INFINITY, RLIM_INFINITY};
    (void)::setrlimit(RLIMIT_CORE, &raised);
    if (!platform::forbid_core_dumps().empty()) ::_exit(2);
    rlimit now{};
    ::getrlimit(RLIMIT_CORE, &now);
    ::_exit(now.rlim_cur == 0 && now.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
