#pragma once
// The real `norlad` program as the process tests run it: free loopback ports, a temporary directory for
// all it writes (HOME and the XDG directories point there too), its output read as it arrives, and
// JSON-RPC calls authorised with its cookie.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/build_paths/build_paths.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "platform/native_lock.hpp"
#include "platform/test_support/raw_http_client.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad_process {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

inline const std::string kProgramFile = platform::build_paths::program_path("norlad");
inline const char* const kProgram = kProgramFile.c_str();
inline const fs::path kConfigDir = platform::build_paths::source_dir() / "config";
// The last line of start-up, logged once the genesis block is in the state and every task runs.
constexpr const char* kStarted = "spawned initial Norla tasks";
// Start-up builds the action circuit's keys; a loaded CI host needs a generous bound.
constexpr auto kStartTimeout = std::chrono::seconds(240);
constexpr auto kStopTimeout = std::chrono::seconds(60);
// Mining proves each shielded block reward: on a fully loaded machine one `generate` call takes minutes.
constexpr auto kMiningTimeout = std::chrono::minutes(5);

// A regtest node's configuration: `peer` its only initial peer, NU7 from height 1, cookie authentication,
// `network_lines` added to its network section and a miner address when one is given. Every node of a test
// shares 127.0.0.1, hence the higher per-address limit.
inline std::string regtest_node_config(std::optional<std::uint16_t> peer, const std::string& miner_address = {},
                                       const std::string& network_lines = {}) {
  return "[network]\nnetwork = \"Regtest\"\ninitial_testnet_peers = [" +
         (peer ? "\"127.0.0.1:" + std::to_string(*peer) + "\"" : std::string()) + "]\n" +
         "max_connections_per_ip = 8\n" + network_lines +
         "[network.testnet_parameters.activation_heights]\nNU7 = 1\n[rpc]\nenable_cookie_auth = true\n" +
         (miner_address.empty() ? std::string() : "[mining]\nminer_address = \"" + miner_address + "\"\n");
}

// Two distinct loopback ports that are free now, drawn at random below the kernel's ephemeral range: a
// port the kernel hands out for binding to port 0 can be taken by any outgoing connection (of this or a
// parallel test) before the program under test binds it.
//
// Parallel test processes draw from the same range, and a port one of them picked is free again until its
// program binds it, so two could pick the same one. Each picked port is therefore also claimed with an
// advisory lock on a file named after it, held until this process ends: other test processes skip it.
inline bool claim_port_for_this_process(std::uint16_t port) {
  static platform::Mutex claims_lock;
  static std::vector<int> claims GUARDED_BY(claims_lock);  // open for the life of the process
  const platform::MutexLock hold(claims_lock);
  // One folder for the whole machine, whatever temporary folder a run was given: claims must be seen by
  // every test process that could pick the same port.
  const fs::path dir = "/tmp/brelm-test-ports";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const int fd = ::open((dir / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // no claim possible here: the bind test alone decides
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  claims.push_back(fd);
  return true;
}

// The ports a node refuses to dial as a peer's, whatever its network (the legacy ports and other coins';
// `norla_network::check_peer_port`): a test node listening on one would never be reached by its peers.
inline bool refused_as_peer_port(int port) {
  for (const int refused : {8033, 8232, 16125, 18033, 18232, 18344, 26125})
    if (port == refused) return true;
  return false;
}

inline std::pair<std::uint16_t, std::uint16_t> free_loopback_ports() {
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  const int top = std::max(low - 1, 11024);
  static platform::Mutex rng_lock;
  static std::mt19937 rng GUARDED_BY(rng_lock) =
      std::mt19937(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  const platform::MutexLock hold(rng_lock);
  std::uniform_int_distribution<int> pick(10000, top);
  std::uint16_t ports[2] = {0, 0};
  int fds[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    for (int attempt = 0; attempt < 1000 && ports[i] == 0; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int port = pick(rng);
      if (refused_as_peer_port(port)) {
        ::close(fd);
        continue;
      }
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && claim_port_for_this_process(ntohs(a.sin_port))) {
        fds[i] = fd;  // held until both are chosen, so the two differ
        ports[i] = ntohs(a.sin_port);
      } else {
        ::close(fd);
      }
    }
    if (ports[i] == 0) ADD_FAILURE() << "no free loopback port";
  }
  for (const int fd : fds)
    if (fd >= 0) ::close(fd);
  return {ports[0], ports[1]};
}

using platform::test_support::TempDir;

// The environment of a run: the test's own, with HOME and the XDG directories moved into `dir` and
// every NORLA_ variable of the test's environment dropped, then `extra`, which replaces a variable of the
// test's own of the same name (a program reads the first of two, so both would leave the test's in force).
inline std::vector<std::string> child_environment(const fs::path& dir, const Env& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("NORLA_", 0) == 0 || v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0) continue;
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const auto& kv) { return v.rfind(kv.first + "=", 0) == 0; });
    if (replaced) continue;
    out.push_back(v);
  }
  out.push_back("HOME=" + (dir / "home").string());
  out.push_back("XDG_CACHE_HOME=" + (dir / "xdg-cache").string());
  out.push_back("XDG_CONFIG_HOME=" + (dir / "xdg-config").string());
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

class Process;

// Every program a test runs now, in start order: a failed call names them all with their latest output,
// since the program that stopped answering is not always the one that was called.
struct RunningPrograms {
  platform::Mutex m;
  std::vector<Process*> list GUARDED_BY(m);
  static RunningPrograms& instance() {
    static RunningPrograms r;
    return r;
  }
};

// One run of the program (or of another one, `program`) with its standard output and error read into one
// text as it arrives: a background reader keeps the pipe drained, so a chatty program never blocks on it.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env, const char* program = kProgram) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      pid_ = -1;
      throw std::runtime_error(std::string("cannot start ") + program);
    }
    reader_ = std::thread([this, fd = fds[0]] { read_loop(fd); });
    name_ = fs::path(program).filename().string();
    const std::string build = platform::build_paths::binary_dir().string();
    for (const auto& a : args)
      if (a.rfind(build, 0) == 0) name_ = fs::path(a).filename().string();  // run by a launcher
    RunningPrograms& r = RunningPrograms::instance();
    const platform::MutexLock lock(r.m);
    r.list.push_back(this);
  }
  ~Process() {
    {
      RunningPrograms& r = RunningPrograms::instance();
      const platform::MutexLock lock(r.m);
      std::erase(r.list, this);
    }
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until the output holds `text` (true) or the program has ended or the time is up (false).
  bool wait_for(const std::string& text, std::chrono::seconds timeout) {
    platform::NativeUniqueLock lock(m_);
    return cv_.wait_for(lock.native(), timeout,
                        [&]() REQUIRES(m_) { return output_.find(text) != std::string::npos || eof_; }) &&
           output_.find(text) != std::string::npos;
  }
  std::string output() {
    const platform::MutexLock lock(m_);
    return output_;
  }
  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }
  // "running", or how the program ended ("exit status N", "killed by signal N"), read without reaping it:
  // its id stays this test's until `wait`.
  std::string state() const {
    if (reaped_) return "ended";
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "unknown";
    if (info.si_pid == 0) return "running";
    if (info.si_code == CLD_EXITED) return "ended with exit status " + std::to_string(info.si_status);
    return "killed by signal " + std::to_string(info.si_status);
  }
  // The last `bytes` of the output, from a line's start.
  std::string output_tail(std::size_t bytes = 6000) {
    const std::string all = output();
    if (all.size() <= bytes) return all;
    std::string tail = all.substr(all.size() - bytes);
    if (const auto nl = tail.find('\n'); nl != std::string::npos) tail.erase(0, nl + 1);
    return tail;
  }
  std::size_t output_size() {
    const platform::MutexLock lock(m_);
    return output_.size();
  }
  // Waits until the output has grown past `seen` bytes (the program did something), the program has
  // ended, or `bound` has passed: the pace of a poll that asks the program again afterwards.
  void wait_for_output_past(std::size_t seen, std::chrono::milliseconds bound) {
    platform::NativeUniqueLock lock(m_);
    cv_.wait_for(lock.native(), bound, [&]() REQUIRES(m_) { return output_.size() > seen || eof_; });
  }
  // The stacks of the running program `pid`, read with gdb where the machine has it (nothing otherwise):
  // one "stack: " line per distinct stack with how many threads share it, the main thread's first, each
  // frame's function name alone, innermost first, the C library's own frames left out.
  static std::string thread_stacks(pid_t pid) {
    // gdb's report is read from its pipe: no file of a guessable name in the shared temporary folder.
    const std::string cmd =
        "timeout 60 gdb -p " + std::to_string(pid) + " -batch -nx -q -ex 'thread apply all bt 16' 2>/dev/null";
    std::string report;
    {
      const std::unique_ptr<FILE, int (*)(FILE*)> gdb(::popen(cmd.c_str(), "r"), ::pclose);
      if (!gdb) return {};
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, gdb.get())) > 0;) report.append(chunk, n);
    }
    std::vector<std::pair<std::string, int>> stacks;  // first seen first
    std::string current;
    bool in_thread = false;
    const auto flush = [&] {
      if (!in_thread) return;
      in_thread = false;
      for (auto& [frames, count] : stacks)
        if (frames == current) {
          ++count;
          return;
        }
      stacks.emplace_back(current, 1);
    };
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Thread ", 0) == 0) {
        flush();
        current.clear();
        in_thread = true;
      } else if (line.rfind("#", 0) == 0 && in_thread) {
        // "#3  0x... in name (args) at file:line" or "#3  name (args) at file:line": the name alone.
        std::size_t at = line.find(" in ");
        at = at == std::string::npos ? line.find(' ') : at + 3;
        const std::size_t begin = line.find_first_not_of(' ', at);
        if (begin == std::string::npos) continue;
        std::string name = line.substr(begin, line.find(" (", begin) - begin);
        // A thread's launcher frame names the function it runs.
        if (const auto t = name.find("std::tuple<"); name.rfind("std::thread::_State_impl", 0) == 0 && t != std::string::npos)
          name = name.substr(t + 11, name.find_first_of("(,", t) - t - 11);
        if (name.empty() || name[0] == '_' || name == "??" || name == "start_thread" || name == "clone" ||
            name == "clone3")
          continue;
        if (name.size() > 90) name = name.substr(0, 90) + "...";
        current += (current.empty() ? "" : " < ") + name;
      }
    }
    flush();
    // gdb lists the newest thread first: the main thread and the program's first tasks come first here.
    std::reverse(stacks.begin(), stacks.end());
    std::string text;
    for (const auto& [frames, count] : stacks)
      text += "stack: " + std::to_string(count) + (count == 1 ? " thread: " : " threads: ") + frames + "\n";
    return text;
  }

  // Sends the signal and returns the exit status, or -1 when the program had to be killed.
  int stop(int signal) {
    ::kill(pid_, signal);
    return wait();
  }
  // Waits for the end of the program and returns its exit status (-1: killed after the time limit, its
  // threads' stacks added to the output first, so that the failure says where it was held).
  int wait() {
    bool ended;
    {
      platform::NativeUniqueLock lock(m_);
      ended = cv_.wait_for(lock.native(), kStopTimeout, [&]() REQUIRES(m_) { return eof_; });
    }
    if (!ended) {
      const std::string stacks = thread_stacks(pid_);
      const platform::MutexLock lock(m_);
      output_ += stacks;
      ::kill(pid_, SIGKILL);
    }
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
    reaped_ = true;
    if (!ended) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }

 private:
  void read_loop(int fd) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      const platform::MutexLock lock(m_);
      if (n <= 0) {
        eof_ = true;
        cv_.notify_all();
        break;
      }
      output_.append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  std::string name_;
  bool reaped_ = false;
  std::thread reader_;
  platform::Mutex m_;
  std::condition_variable cv_;
  std::string output_ GUARDED_BY(m_);
  bool eof_ GUARDED_BY(m_) = false;
};

// The latest output of every program the test runs now (the node's and each wallet's), each with whether it
// still runs, for the message of a call that failed: whether the called one ended (and how), panicked or
// logged why it stopped answering.
inline std::string running_log_tails(std::size_t bytes_each = 6000) {
  RunningPrograms& r = RunningPrograms::instance();
  const platform::MutexLock lock(r.m);
  std::string text;
  for (Process* p : r.list)
    text += "\n--- latest log of " + p->name() + " (pid " + std::to_string(p->pid()) + ", " + p->state() + ") ---\n" +
            p->output_tail(bytes_each);
  return text;
}

// The integer `result` of a JSON-RPC answer; -1 when it has none.
inline long long integer_result(const std::string& answer) {
  const std::regex result("\"result\":([0-9]+)");
  std::smatch m;
  return std::regex_search(answer, m, result) ? std::stoll(m[1]) : -1;
}

// One JSON-RPC call and how it ended: the whole HTTP answer, or why none came. A refused connection, or one
// the program closed or reset, ends the call at once: only a silence of the whole time-out is "no answer
// within" it, so that a failure tells a program that is gone from one that stopped answering.
struct RpcExchange {
  std::string answer;   // empty when none came
  std::string failure;  // why no answer came; empty when one did
  std::chrono::milliseconds waited{0};
};

inline std::string whole_seconds_or_ms(std::chrono::milliseconds t) {
  return t.count() % 1000 == 0 ? std::to_string(t.count() / 1000) + " s" : std::to_string(t.count()) + " ms";
}

// The call authorised with the cookie file's line; the answer counts as complete once the program closes
// the connection or `timeout` passes with nothing more.
inline RpcExchange rpc_exchange(std::uint16_t port, const fs::path& cookie_file, const std::string& method,
                                const std::string& params = "[]",
                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto asked = std::chrono::steady_clock::now();
  RpcExchange out;
  const auto done = [&]() -> RpcExchange {
    out.waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    return out;
  };
  // The cookie module's reader lives in the JSON-RPC layer, whose own suites use this folder: read the
  // file here (the node writes its credential on one line; none yet sends an empty one, which it refuses).
  std::ifstream in(cookie_file);
  std::string cookie;
  std::getline(in, cookie);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
  norlad_test::RawConn conn(port);
  if (!conn.ok()) {
    out.failure = conn.ended();
    return done();
  }
  conn.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Basic " +
            platform::base64_encode(cookie) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
            body);
  out.answer = conn.read_all(static_cast<int>(timeout.count()));
  if (out.answer.empty())
    out.failure = conn.went_silent() ? "no answer within " + whole_seconds_or_ms(timeout)
                                     : "no answer: " + conn.ended();
  return done();
}

// The whole HTTP answer of one call, or nothing when none came (see `rpc_exchange` for why).
inline std::string rpc_call(std::uint16_t port, const fs::path& cookie_file, const std::string& method,
                            const std::string& params = "[]",
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return rpc_exchange(port, cookie_file, method, params, timeout).answer;
}

// The ports and folders of one run, given to the program as environment overrides (above any file).
struct RunPlace {
  TempDir dir;
  std::pair<std::uint16_t, std::uint16_t> ports = free_loopback_ports();
  std::uint16_t rpc_port = ports.first;
  std::uint16_t p2p_port = ports.second;
  fs::path cookie_dir() const { return dir.path() / "cookie"; }
  Env overrides() const {
    return {{"NORLA_STATE__CACHE_DIR", (dir.path() / "state").string()},
            {"NORLA_NETWORK__CACHE_DIR", (dir.path() / "peers").string()},
            {"NORLA_NETWORK__LISTEN_ADDR", "127.0.0.1:" + std::to_string(p2p_port)},
            {"NORLA_RPC__LISTEN_ADDR", "127.0.0.1:" + std::to_string(rpc_port)},
            {"NORLA_RPC__COOKIE_DIR", cookie_dir().string()}};
  }
};

// The `result` of a JSON-RPC call to the run's node; an HTTP or JSON-RPC error fails the test (and gives null).
inline platform::json::JsonValue rpc_result(const RunPlace& place, const std::string& method,
                                            const std::string& params = "[]") {
  const std::string answer = rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params);
  const auto body_at = answer.find("\r\n\r\n");
  EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << method << ": " << answer;
  if (body_at == std::string::npos) return {};
  auto parsed = platform::json::parse_json(std::string_view(answer).substr(body_at + 4));
  EXPECT_TRUE(parsed.ok()) << answer;
  if (!parsed.ok()) return {};
  if (const auto* e = parsed->find("error"); e != nullptr && !e->is_null()) ADD_FAILURE() << method << ": " << answer;
  const auto* r = parsed->find("result");
  return r != nullptr ? *r : platform::json::JsonValue{};
}

// A regtest node of the example configuration that pays `miner_address`, started and stopped with the test.
struct MiningNode {
  RunPlace place;
  std::unique_ptr<Process> process;
  explicit MiningNode(const std::string& miner_address) {
    Env env = place.overrides();
    env.push_back({"NORLA_MINING__MINER_ADDRESS", miner_address});
    process = std::make_unique<Process>(std::vector<std::string>{"-c", (kConfigDir / "regtest.toml").string(), "start"},
                                        child_environment(place.dir.path(), env));
  }
  ~MiningNode() {
    if (process) {
      EXPECT_EQ(process->stop(SIGINT), 0) << process->output();
    }
  }
};

}  // namespace norlad_process
