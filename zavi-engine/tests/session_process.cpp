#include "session_process.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "norla_chain/block/genesis.hpp"
#include "norla_chain/serialization/io.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "platform/hex.hpp"
#include "platform/sha256.hpp"

extern char** environ;

namespace zavi_engine::testing {

namespace {
constexpr const char* kProgram = BRELM_BINARY_DIR "/bin/zavi-engine";
}

EngineSession::EngineSession() {
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::string program = kProgram;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, kProgram, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return;
  }
  pid_ = pid;
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

EngineSession::~EngineSession() {
  if (pid_ >= 0) finish();
}

bool EngineSession::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(in_, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string EngineSession::line() {
  char buf[4096];
  for (;;) {
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string answer = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return answer;
    }
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string EngineSession::open(std::string_view opening_line, std::string_view seed) {
  std::string opened = ask(opening_line);
  send(seed);
  return opened;
}

EngineSession::Ending EngineSession::finish() {
  Ending e;
  if (pid_ < 0) return e;
  close(in_);
  char buf[65536];
  // The engine's output and its one error line are small: read them out in turn once it is done.
  for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) pending_.append(buf, static_cast<std::size_t>(n));
  for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) e.err.append(buf, static_cast<std::size_t>(n));
  close(out_);
  close(err_);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  e.rest = std::move(pending_);
  return e;
}

std::string test_seed(char fill) { return std::string(64, fill); }

TestChain build_test_chain(int count) {
  std::string_view text = norla_chain::block::brelm_genesis_hex();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  const auto genesis = platform::hex_decode(text).value();
  const std::vector<std::uint8_t> header(genesis.begin(), genesis.begin() + 1487);
  const std::vector<std::uint8_t> coinbase(genesis.begin() + 1488, genesis.end());
  norla_chain::SliceReader reader(coinbase);
  auto tx = norla_chain::transaction::read_transaction(reader, norla_chain::parameters::BranchId::Nu7);
  const auto txid = tx.value().hash().bytes;
  TestChain c;
  auto prev = platform::sha256d(header);
  c.tips.push_back(platform::hex_encode_reversed(prev));
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> block = header;
    std::memcpy(block.data() + 4, prev.data(), 32);
    std::memcpy(block.data() + 36, txid.data(), 32);
    block[100] = static_cast<std::uint8_t>(block[100] + i + 1);  // a later time per block
    prev = platform::sha256d(std::span<const std::uint8_t>(block).first(1487));
    block.push_back(1);
    block.insert(block.end(), coinbase.begin(), coinbase.end());
    c.blocks.push_back(std::move(block));
    c.tips.push_back(platform::hex_encode_reversed(prev));
  }
  return c;
}

std::string text_item(const std::vector<std::uint8_t>& block) { return platform::hex_encode(block) + "\n"; }

std::string scan_line(std::uint32_t from, std::string_view from_tip, std::uint64_t to, std::string_view tip,
                      std::string_view extra) {
  return "{\"from_height\":" + std::to_string(from) + ",\"from_tip\":\"" + std::string(from_tip) +
         "\",\"height\":" + std::to_string(to) + ",\"tip\":\"" + std::string(tip) + "\"" + std::string(extra) + "}\n";
}

}  // namespace zavi_engine::testing
