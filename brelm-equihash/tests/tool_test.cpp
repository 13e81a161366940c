#include "platform/build_paths/build_paths.hpp"
#include "brelm_equihash/tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>

#include "equihash/solver.hpp"
#include "platform/hex.hpp"

extern char** environ;

namespace brelm_equihash {
namespace {

const std::string kProgramFile = platform::build_paths::program_path("brelm-equihash");
const char* const kProgramPath = kProgramFile.c_str();

struct Outcome {
  int status = -1;
  std::string out, err;
};

enum class Stdout { Pipe, Closed, BrokenPipe };

// `stdin_held_open`: standard input is a pipe whose write end the test keeps open until the program has
// ended, so a program that read it would never see its end.
struct Streams {
  Stdout out = Stdout::Pipe;
  bool stdin_held_open = false;
};

// Reads the program's output and error to their ends, for at most `limit`: a program still running
// then (one waiting on its input, say) is killed and false is returned.
bool read_until_closed(pid_t pid, int out_fd, int err_fd, Outcome& o, std::chrono::milliseconds limit) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = left.count() > 0 ? ::poll(fds, 2, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ::kill(pid, SIGKILL);
      for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        (i == 0 ? o.out : o.err).append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  return true;
}

// Runs the real program with the given arguments; stdout as asked, stderr always captured.
Outcome run_program(const std::vector<std::string>& args, Streams streams = {}) {
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  EXPECT_EQ(::pipe(out_pipe), 0);
  EXPECT_EQ(::pipe(err_pipe), 0);
  if (streams.stdin_held_open) {
    EXPECT_EQ(::pipe(in_pipe), 0);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (streams.out == Stdout::Closed) {
    posix_spawn_file_actions_addclose(&fa, 1);
  } else {
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
  if (streams.stdin_held_open) {
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  }
  if (streams.out == Stdout::BrokenPipe) ::close(out_pipe[0]);  // no reader left
  std::vector<char*> argv{const_cast<char*>(kProgramPath)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kProgramPath, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (streams.stdin_held_open) ::close(in_pipe[0]);
  Outcome o;
  EXPECT_EQ(rc, 0) << "cannot start " << kProgramPath;
  if (rc == 0) {
    // Generous: a solve with an easy target takes a few seconds.
    const bool ended = read_until_closed(pid, streams.out == Stdout::BrokenPipe ? -1 : out_pipe[0], err_pipe[0], o,
                                         std::chrono::seconds(120));
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    EXPECT_TRUE(ended) << "the program was still running and was stopped";
    if (ended) o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  } else {
    if (streams.out != Stdout::BrokenPipe) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
  }
  if (streams.stdin_held_open) ::close(in_pipe[1]);
  return o;
}

std::string fail_line(const std::string& msg) { return "brelm-equihash: " + msg + "\n"; }

std::vector<std::uint8_t> prefix_with_compact(std::uint32_t compact) {
  std::vector<std::uint8_t> p(kPrefixLen);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(0x31 * i + 5);
  for (int i = 0; i < 4; ++i) p[kTargetOffset + i] = static_cast<std::uint8_t>(compact >> (8 * i));
  return p;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A complete header for the prefix: the first solution whose hash meets `target` (any solution
// when target is empty), searched with the library.
std::vector<std::uint8_t> library_header(std::uint32_t compact, bool must_meet_target) {
  const auto prefix = prefix_with_compact(compact);
  std::uint64_t counter = 41;
  std::array<std::uint8_t, 32> nonce{};
  for (;;) {
    for (const auto& sol : equihash::solve_pow(prefix, counter, nonce)) {
      std::vector<std::uint8_t> h = prefix;
      h.insert(h.end(), nonce.begin(), nonce.end());
      h.insert(h.end(), std::begin(kSolutionPrefix), std::end(kSolutionPrefix));
      h.insert(h.end(), sol.begin(), sol.end());
      if (!must_meet_target || verify_header(h).ok()) return h;
    }
  }
}

// Easy target 0x207fffff: exponent 32, mantissa 7F FF FF.
const std::vector<std::uint8_t>& easy_header() {
  static const auto h = library_header(0x207fffff, true);
  return h;
}

// Target 1: a valid Equihash solution whose hash is far above its target.
const std::vector<std::uint8_t>& hard_header() {
  static const auto h = library_header(0x03000001, false);
  return h;
}

TEST(Program, ArgumentAndMessageTable) {
  const std::string p108 = platform::hex_encode(prefix_with_compact(0x207fffff));
  auto with_compact = [](std::uint32_t c) { return platform::hex_encode(prefix_with_compact(c)); };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, kUsage},
      {{"solve"}, kUsage},
      {{"verify", "00", "00"}, kUsage},
      {{"foo", "zz"}, "invalid hex: Invalid character 'z' at position 0"},  // hex before command word
      {{"solve", "abc"}, "invalid hex: Odd number of digits"},
      {{"verify", "0g"}, "invalid hex: Invalid character 'g' at position 1"},
      {{"verify", "00 0"}, "invalid hex: Invalid character ' ' at position 2"},
      {{"solve", "0x00"}, "invalid hex: Invalid character 'x' at position 1"},
      {{"solve", ""}, "expected exactly 108 bytes of serialized header fields"},
      {{"solve", p108 + "00"}, "expected exactly 108 bytes of serialized header fields"},
      {{"verify", ""}, "expected a canonical 1487-byte Equihash 200,9 header"},
      {{"verify", p108}, "expected a canonical 1487-byte Equihash 200,9 header"},
      {{"foo", "00"}, "expected solve or verify"},
      {{"Solve", p108}, "expected solve or verify"},  // command words are exact
      {{"VERIFY", ""}, "expected solve or verify"},
      {{"\xff\xfe", "00"}, "expected solve or verify"},  // not UTF-8: never a command
      {{"solve", with_compact(0x00800000)}, "negative compact target"},  // only bit 23 set
      {{"solve", with_compact(0x20ffffff)}, "negative compact target"},
      {{"solve", with_compact(0x217fffff)}, "compact target exceeds 256 bits"},
      {{"solve", with_compact(0x00000000)}, "zero compact target"},
      {{"solve", with_compact(0x00123456)}, "zero compact target"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const Outcome o = run_program(c.args);
    EXPECT_EQ(o.status, 1) << shown;
    EXPECT_EQ(o.out, "") << shown;
    EXPECT_EQ(o.err, fail_line(c.err)) << shown;
  }
  // A non-UTF-8 byte in the hex argument is reported like any other bad character.
  const Outcome o = run_program({"verify", "0\xff"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, fail_line("invalid hex: " + platform::hex_decode("0\xff").error().message()));
}

TEST(Program, HelpIsTheUsageLineAndNeverReadsInput) {
  // The tool has no options: asking for help is a wrong argument count (or a wrong command word) like any
  // other, answered at once while standard input stays open and unread.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--help"}, kUsage},
      {{"-h"}, kUsage},
      {{"help"}, kUsage},
      {{"--help", "00"}, "expected solve or verify"},
  };
  for (const auto& [args, message] : cases) {
    const Outcome o = run_program(args, {Stdout::Pipe, true});
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
    EXPECT_EQ(o.err, fail_line(message)) << args[0];
  }
}

TEST(Program, SolveThenVerify) {
  const auto prefix = prefix_with_compact(0x207fffff);
  const Outcome s = run_program({"solve", upper(platform::hex_encode(prefix))});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");
  ASSERT_EQ(s.out.size(), 2975u);
  EXPECT_EQ(s.out.back(), '\n');
  EXPECT_EQ(s.out.substr(0, 216), platform::hex_encode(prefix));  // lower case, as given
  EXPECT_EQ(s.out.substr(280, 6), "fd4005");
  const auto header = platform::hex_decode(s.out.substr(0, 2974));
  ASSERT_TRUE(header.ok());

  const std::string want = platform::hex_encode(pow_hash(*header)) + "\n";
  const Outcome v = run_program({"verify", s.out.substr(0, 2974)});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, want);
  EXPECT_EQ(v.err, "");
  const Outcome vu = run_program({"verify", upper(s.out.substr(0, 2974))});
  EXPECT_EQ(vu.status, 0);
  EXPECT_EQ(vu.out, want);
}

TEST(Program, VerifyFailures) {
  const auto& easy = easy_header();
  const auto& hard = hard_header();
  auto verify = [](const std::vector<std::uint8_t>& header) {
    return run_program({"verify", platform::hex_encode(header)});
  };
  const std::string canonical = "expected a canonical 1487-byte Equihash 200,9 header";
  auto shorter = easy;
  shorter.pop_back();
  auto longer = easy;
  longer.push_back(0);
  auto other_prefix = easy;
  other_prefix[142] = 0x06;
  auto other_nonce = easy;
  other_nonce[120] ^= 0x01;
  auto zeros = easy;
  std::fill(zeros.begin() + 143, zeros.end(), 0);
  auto hard_other_nonce = hard;
  hard_other_nonce[139] ^= 0x40;
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {shorter, canonical},
      {longer, canonical},
      {other_prefix, canonical},
      {other_nonce, "invalid Equihash solution: Invalid solution: invalid collision length between StepRows"},
      {zeros, "invalid Equihash solution: Invalid solution: duplicate indices"},
      {hard, "header hash exceeds its target"},
      // The solution is tested before the target.
      {hard_other_nonce, "invalid Equihash solution: Invalid solution: invalid collision length between StepRows"},
  };
  const Outcome ok = verify(easy);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, platform::hex_encode(pow_hash(easy)) + "\n");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Outcome o = verify(cases[i].first);
    EXPECT_EQ(o.status, 1) << i;
    EXPECT_EQ(o.out, "") << i;
    EXPECT_EQ(o.err, fail_line(cases[i].second)) << i;
  }
}

TEST(Program, UnwritableStdoutIsFailure) {
  const std::string hex = platform::hex_encode(easy_header());
  for (const Stdout mode : {Stdout::Closed, Stdout::BrokenPipe}) {
    const Outcome o = run_program({"verify", hex}, {mode});
    EXPECT_EQ(o.status, 1) << static_cast<int>(mode);
    EXPECT_EQ(o.err.rfind("brelm-equihash: cannot write standard output: ", 0), 0u) << o.err;
  }
}

TEST(Tool, TargetFromCompact) {
  struct Case {
    std::uint32_t compact;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // non-zero target bytes
    const char* error;
  };
  const Case cases[] = {
      {0x207fffff, {{0, 0x7F}, {1, 0xFF}, {2, 0xFF}}, nullptr},
      {0x2100ffff, {{0, 0xFF}, {1, 0xFF}}, nullptr},
      {0x22000001, {{0, 0x01}}, nullptr},  // high zero bytes may fall off the top
      {0x1d00ffff, {{4, 0xFF}, {5, 0xFF}}, nullptr},
      {0x03123456, {{29, 0x12}, {30, 0x34}, {31, 0x56}}, nullptr},
      {0x02123456, {{30, 0x12}, {31, 0x34}}, nullptr},  // low bytes dropped
      {0x01123456, {{31, 0x12}}, nullptr},
      {0x217fffff, {}, "compact target exceeds 256 bits"},
      {0x23000001, {}, "compact target exceeds 256 bits"},
      {0x22010000, {}, "compact target exceeds 256 bits"},
      {0x20ffffff, {}, "negative compact target"},
      {0x00800000, {}, "negative compact target"},
      {0xff800000, {}, "negative compact target"},
      {0x00123456, {}, "zero compact target"},
      {0x03000000, {}, "zero compact target"},
      {0xff000000, {}, "zero compact target"},
  };
  for (const auto& c : cases) {
    auto t = target_from_compact(c.compact);
    if (c.error) {
      ASSERT_FALSE(t.ok()) << std::hex << c.compact;
      EXPECT_EQ(t.error().message(), c.error) << std::hex << c.compact;
      continue;
    }
    ASSERT_TRUE(t.ok()) << std::hex << c.compact << " " << t.error().message();
    Bytes32 want{};
    for (const auto& [at, v] : c.bytes) want[at] = v;
    EXPECT_EQ(*t, want) << std::hex << c.compact;
  }
}

TEST(Tool, HashEqualToTargetPasses) {
  Bytes32 t{};
  t[0] = 0x7F;
  t[5] = 0x10;
  auto above = t, below = t;
  above[31] = 1;
  below[5] = 0x0F;
  EXPECT_TRUE(meets_target(t, t));
  EXPECT_TRUE(meets_target(below, t));
  EXPECT_FALSE(meets_target(above, t));
}

TEST(Tool, PowHashIsReversedDoubleSha256) {
  // Bitcoin's genesis header: its well-known display hash is the reversed double SHA-256.
  const auto header = platform::hex_decode(
      "0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e67768f617fc8"
      "1bc3888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c");
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(platform::hex_encode(pow_hash(*header)),
            "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
}

TEST(Tool, SeedSourceErrors) {
  EXPECT_TRUE(read_seed("/dev/urandom").ok());
  const std::pair<const char*, std::string> cases[] = {
      {"/nonexistent/brelm-equihash-seed", os_error_text(ENOENT)},
      {"/dev/null", "failed to fill whole buffer"},
      {"/", os_error_text(EISDIR)},
  };
  for (const auto& [path, want] : cases) {
    auto r = read_seed(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().message(), want) << path;
  }
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brelm_equihash
