// A running wallet's secrets in memory, seen from outside the process as an operator (or another process
// of the same user) would: it takes no core and lets no process without the ptrace right read its memory,
// its unlocked identity lives in locked pages that dumps leave out, the bytes of the calls that carry a
// passphrase or a key are gone once it is locked again, and it is locked at the deadline getwalletinfo
// reports. Against a real regtest `norlad` and the real `kirrow` program.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "dravo_keys/key_strings.hpp"
#include "dravo_protocol/network.hpp"
#include "platform/test_support/process_dumps.hpp"
#include "start_node.hpp"
#include "velmont_crypto/drp32.hpp"

namespace secrets_in_memory_test {

using namespace std::chrono_literals;
using kirrow_test::kNodeSchedule;
using kirrow_test::Node;
using kirrow_test::TempDir;
using kirrow_test::write_wallet_config;

constexpr auto kBound = 180s;

std::string random_text(std::size_t n) {
  static constexpr char kLetters[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device rd;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += kLetters[rd() % (sizeof kLetters - 1)];
  return out;
}

// A regtest Velmont spending key of fresh random bytes, as z_importkey reads it.
std::string fresh_spending_key() {
  std::random_device rd;
  std::vector<std::uint8_t> seed(32);
  for (auto& b : seed) b = static_cast<std::uint8_t>(rd());
  const auto key = velmont_crypto::velmont_extsk_master(seed);
  EXPECT_TRUE(key.has_value());
  return dravo_keys::encode_extended_spending_key(
      dravo_keys::velmont_extended_spending_key_hrp(dravo_protocol::NetworkType::Regtest), *key);
}

// A wallet whose identity is sealed by `passphrase` (a scripted pinentry answers init-wallet-encryption).
void prepare_sealed_wallet(const TempDir& dir, const std::string& passphrase) {
  std::ofstream(dir.path() / "pass") << passphrase << "\n";
  ASSERT_EQ(kirrow_test::run({"--datadir", dir.path().string(), "generate-encryption-identity", "-p", "--passphrase-file",
                              (dir.path() / "pass").string()}).status, 0);
  const auto pinentry = dir.path() / "pinentry";
  std::ofstream(pinentry) << "#!/bin/sh\necho OK\nwhile IFS= read -r line; do\n  case \"$line\" in\n"
                             "    GETPIN) echo 'D " << passphrase << "'; echo OK ;;\n    BYE) echo OK; exit 0 ;;\n"
                             "    *) echo OK ;;\n  esac\ndone\n";
  std::filesystem::permissions(pinentry, std::filesystem::perms::owner_all);
  const auto init = kirrow_test::run({"--datadir", dir.path().string(), "init-wallet-encryption"}, {},
                                     {"PINENTRY_PROGRAM=" + pinentry.string()});
  ASSERT_EQ(init.status, 0) << init.err;
  std::filesystem::remove(dir.path() / "pass");
}

kirrow_test::Outcome rpc(const TempDir& d, std::vector<std::string> call, std::string_view input = {}) {
  std::vector<std::string> args{"--datadir", d.path().string(), "rpc"};
  args.insert(args.end(), call.begin(), call.end());
  return kirrow_test::run(args, input);
}

// The text of a top-level member of a `kirrow rpc` answer.
std::string member(const std::string& answer, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const auto at = answer.find(key);
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  std::string v = answer.substr(from, answer.find_first_of(",\n}", from) - from);
  if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

struct Mapping {
  std::uintptr_t begin = 0, end = 0;
  std::string perms, path, flags;
};

std::vector<Mapping> mappings(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<Mapping> out;
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with("VmFlags:")) {
      if (!out.empty()) out.back().flags = line.substr(8) + " ";
      continue;
    }
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash == std::string::npos || space == std::string::npos || dash > space) continue;
    if (line.find(':') < dash) continue;  // a "Name: value" line
    Mapping m;
    m.begin = std::stoull(line.substr(0, dash), nullptr, 16);
    m.end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
    std::istringstream rest(line.substr(space + 1));
    std::string offset, dev, inode;
    rest >> m.perms >> offset >> dev >> inode;
    std::getline(rest >> std::ws, m.path);
    out.push_back(m);
  }
  return out;
}

bool has_flag(const Mapping& m, std::string_view flag) { return m.flags.find(" " + std::string(flag) + " ") != std::string::npos; }

// Where each needle sits in the readable memory of the process (read through /proc/PID/mem).
std::vector<std::vector<std::uintptr_t>> find_in_memory(pid_t pid, const std::vector<std::string>& needles) {
  std::vector<std::vector<std::uintptr_t>> found(needles.size());
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << "cannot read the wallet's memory: " << std::strerror(errno);
  if (fd < 0) return found;
  std::size_t longest = 0;
  for (const auto& n : needles) longest = std::max(longest, n.size());
  constexpr std::size_t kChunk = 1 << 20;
  std::string buf;
  for (const Mapping& m : mappings(pid)) {
    if (m.perms.empty() || m.perms[0] != 'r' || m.path == "[vvar]" || m.path == "[vsyscall]" || m.path == "[vvar_vclock]")
      continue;
    for (std::uintptr_t at = m.begin; at < m.end; at += kChunk) {
      const std::size_t want = std::min<std::size_t>(kChunk + longest, m.end - at);
      buf.resize(want);
      const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
      if (n <= 0) break;
      const std::string_view got(buf.data(), static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < needles.size(); ++i)
        for (auto hit = got.find(needles[i]); hit != std::string_view::npos && hit < kChunk; hit = got.find(needles[i], hit + 1))
          found[i].push_back(at + hit);
    }
  }
  ::close(fd);
  return found;
}

// A core limit the wallet inherits unless it lowers its own: the test's soft limit raised to its hard one.
class InheritedCoreLimit {
 public:
  InheritedCoreLimit() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit raised = saved_;
    raised.rlim_cur = raised.rlim_max;
    ::setrlimit(RLIMIT_CORE, &raised);
  }
  ~InheritedCoreLimit() { ::setrlimit(RLIMIT_CORE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(SecretsInMemory, NoCoreNoForeignReadsAndNoCallBytesAfterTheLock) {
  Node node;
  node.generate(1);
  TempDir dir;
  write_wallet_config(dir, node, kNodeSchedule, {}, {}, kirrow_test::free_rpc_bind());
  const std::string passphrase = "pass-" + random_text(40);
  prepare_sealed_wallet(dir, passphrase);
  if (HasFailure()) return;

  std::optional<kirrow_test::Kirrow> wallet;
  {
    const InheritedCoreLimit limit;
    platform::test_support::start_without_capabilities(
        [&] { wallet.emplace(std::vector<std::string>{"--datadir", dir.path().string(), "start"}); });
  }
  ASSERT_TRUE(wallet->wait_for_stderr("Reached chain tip", kBound)) << wallet->stderr_so_far();
  const pid_t pid = wallet->pid();

  // No core, whatever limit it was started with, and not dumpable.
  EXPECT_EQ(platform::test_support::core_limits(pid), (std::pair<std::string, std::string>{"0", "0"}));
  EXPECT_EQ(platform::test_support::readable_without_ptrace_right(pid), std::optional<bool>(false));

  // Unlocked, with a key imported and exported: the identity is in locked pages that dumps leave out.
  const auto unlocked = rpc(dir, {"walletpassphrase", "600"}, passphrase + "\n");
  ASSERT_EQ(unlocked.status, 0) << unlocked.err;
  const std::string key = fresh_spending_key();
  const auto imported = rpc(dir, {"z_importkey", "\"" + key + "\"", "\"no\""});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::string address = member(imported.out, "address");
  ASSERT_FALSE(address.empty()) << imported.out;
  const auto exported = rpc(dir, {"z_exportkey", "\"" + address + "\""});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.out.find(key), std::string::npos) << exported.out;
  bool locked_and_undumped = false;
  for (const Mapping& m : mappings(pid)) locked_and_undumped = locked_and_undumped || (has_flag(m, "lo") && has_flag(m, "dd"));
  EXPECT_TRUE(locked_and_undumped) << "no locked page left out of dumps";

  // Once locked, neither the passphrase (nor a long piece of it) nor the key is anywhere in memory: not in
  // the request and answer buffers of the three calls, not in the parsed parameters, not in the result.
  const auto locked = rpc(dir, {"walletlock"});
  ASSERT_EQ(locked.status, 0) << locked.err;
  wallet->drain_stderr();
  // A freed block's first 16 bytes hold the allocator's links: the key past them is looked for too.
  const std::vector<std::string> needles = {passphrase, key, passphrase.substr(10, 24), key.substr(16)};
  const auto found = find_in_memory(pid, needles);
  for (std::size_t i = 0; i < needles.size(); ++i) {
    std::ostringstream where;
    for (auto a : found[i]) where << " 0x" << std::hex << a;
    EXPECT_TRUE(found[i].empty()) << "needle " << i << " (" << needles[i].size() << " bytes) found " << found[i].size()
                                  << " times at" << where.str();
  }

  wallet->signal(SIGTERM);
  EXPECT_EQ(wallet->finish().status, 0);
}

// The wallet is locked at the second getwalletinfo reports: a key export at that moment is refused (the
// relock and every use of the keys go by the same deadline), and a timeout past the bound is refused
// with the bound named.
TEST(SecretsInMemory, LockedAtTheReportedDeadline) {
  Node node;
  node.generate(1);
  TempDir dir;
  write_wallet_config(dir, node, kNodeSchedule, {}, {}, kirrow_test::free_rpc_bind());
  const std::string passphrase = "deadline pass";
  prepare_sealed_wallet(dir, passphrase);
  if (HasFailure()) return;
  kirrow_test::Kirrow wallet({"--datadir", dir.path().string(), "start"});
  ASSERT_TRUE(wallet.wait_for_stderr("Reached chain tip", kBound)) << wallet.stderr_so_far();

  ASSERT_EQ(rpc(dir, {"walletpassphrase", "600"}, passphrase + "\n").status, 0);
  const auto imported = rpc(dir, {"z_importkey", "\"" + fresh_spending_key() + "\"", "\"no\""});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::string address = member(imported.out, "address");

  const auto far = rpc(dir, {"walletpassphrase", std::to_string(1000ull * 365 * 24 * 3600)}, passphrase + "\n");
  EXPECT_NE(far.status, 0);
  EXPECT_NE(far.err.find("Error: timeout is too large; please choose a smaller value (at most 100000000 seconds)."),
            std::string::npos)
      << far.err;

  ASSERT_EQ(rpc(dir, {"walletpassphrase", "4"}, passphrase + "\n").status, 0);
  const auto info = rpc(dir, {"getwalletinfo"});
  ASSERT_EQ(info.status, 0) << info.err;
  const std::int64_t until = std::stoll(member(info.out, "unlocked_until"));
  const auto deadline = std::chrono::system_clock::time_point(std::chrono::seconds(until));
  // Before the deadline the key is there (when the machine leaves time to ask).
  if (std::chrono::system_clock::now() + 2s < deadline) {
    const auto early = rpc(dir, {"z_exportkey", "\"" + address + "\""});
    EXPECT_EQ(early.status, 0) << early.err;
  }
  std::this_thread::sleep_until(deadline);
  const auto late = rpc(dir, {"z_exportkey", "\"" + address + "\""});
  EXPECT_NE(late.status, 0) << "exported " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::system_clock::now() - deadline).count()
                            << " ms past the reported deadline";
  EXPECT_NE(late.err.find("Please enter the wallet passphrase with walletpassphrase first."), std::string::npos) << late.err;

  wallet.signal(SIGTERM);
  EXPECT_EQ(wallet.finish().status, 0);
}

}  // namespace secrets_in_memory_test
