#pragma once
// What the suites that run the real program on its own state share: its regtest start, the folders it
// keeps its state in, a node with its RPC calls, and readers of its files and output.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/hex.hpp"
#include "platform/sha256.hpp"
#include "platform/test_support/norlad_process.hpp"

namespace node_process_support {

namespace fs = std::filesystem;
using norlad_process::Env;
using norlad_process::Process;
using norlad_process::RunPlace;

inline std::vector<std::string> start_args() { return {"-c", (norlad_process::kConfigDir / "regtest.toml").string(), "start"}; }

inline fs::path database_dir(const fs::path& state) { return state / "state" / "v29" / "regtest"; }
inline fs::path backup_dir(const fs::path& state) { return state / "non_finalized_state" / "regtest"; }

inline std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The end of a long output, for a failure message.
inline std::string tail_of(const std::string& output) {
  constexpr std::size_t kTail = 6000;
  return output.size() <= kTail ? output : output.substr(output.size() - kTail);
}

// The line of the output that holds `text`, or nothing.
inline std::string line_with(const std::string& output, const std::string& text) {
  const auto at = output.find(text);
  if (at == std::string::npos) return {};
  const auto begin = output.rfind('\n', at);
  const auto end = output.find('\n', at);
  const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
  return output.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The hash of a `getblockhash` answer; empty when it has none.
inline std::string hash_result(const std::string& answer) {
  const auto at = answer.find("\"result\":\"");
  return at == std::string::npos ? std::string() : answer.substr(at + 10, 64);
}

// The block hashes of a `generate` answer, in height order from the first block it mined.
inline std::vector<std::string> generated_hashes(const std::string& answer) {
  std::vector<std::string> out;
  const auto begin = answer.find("\"result\":[");
  if (begin == std::string::npos) return out;
  const auto end = answer.find(']', begin);
  for (auto at = answer.find('"', begin + 10); at < end; at = answer.find('"', at + 66))
    out.push_back(answer.substr(at + 1, 64));
  return out;
}

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A template's header from its fields, with a zero nonce and a zero solution of the network's size.
inline Bytes template_header(const platform::json::JsonValue& t) {
  const auto reversed = [](const std::string& hex) {
    Bytes b = platform::hex_decode(hex).value();
    std::reverse(b.begin(), b.end());
    return b;
  };
  Bytes header;
  put32(header, static_cast<std::uint32_t>(t.find("version")->uint));
  for (const auto* field : {t.find("previousblockhash"), t.find("defaultroots")->find("merkleroot"),
                            t.find("blockcommitmentshash")}) {
    const Bytes b = reversed(field->string);
    header.insert(header.end(), b.begin(), b.end());
  }
  put32(header, static_cast<std::uint32_t>(t.find("curtime")->uint));
  put32(header, static_cast<std::uint32_t>(std::stoul(t.find("bits")->string, nullptr, 16)));
  header.resize(140);
  header.insert(header.end(), {0xFD, 0x40, 0x05});
  header.resize(143 + 1344);
  return header;
}

// Whether the header's hash is at or below the template's target.
inline bool meets_template_target(const Bytes& header, const platform::json::JsonValue& t) {
  const Bytes target = platform::hex_decode(t.find("target")->string).value();  // most significant first
  auto hash = platform::sha256d(header);
  std::reverse(hash.begin(), hash.end());
  return !std::lexicographical_compare(target.begin(), target.end(), hash.begin(), hash.end());
}

// The block of a solved header: the header, then the coinbase and the template's transactions (a one-byte
// count: a few transactions).
inline Bytes block_of_header(const Bytes& header, const platform::json::JsonValue& t) {
  std::vector<const platform::json::JsonValue*> transactions{t.find("coinbasetxn")};
  for (const auto& tx : t.find("transactions")->array) transactions.push_back(&tx);
  Bytes block = header;
  block.push_back(static_cast<std::uint8_t>(transactions.size()));
  for (const auto* tx : transactions) {
    const Bytes b = platform::hex_decode(tx->find("data")->string).value();
    block.insert(block.end(), b.begin(), b.end());
  }
  return block;
}

// The block of a regtest template: its header with a nonce that meets its target (regtest checks no
// Equihash solution).
inline Bytes block_of_template(const platform::json::JsonValue& t) {
  Bytes header = template_header(t);
  for (std::uint64_t nonce = 0;; ++nonce) {
    std::memcpy(header.data() + 108, &nonce, sizeof nonce);
    if (meets_template_target(header, t)) break;
  }
  return block_of_header(header, t);
}

inline std::size_t entries_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// Waits, paced by the node's log, until `done` holds or `bound` passes.
template <class Done>
bool wait_until(Process& process, Done done, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const std::size_t seen = process.output_size();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    process.wait_for_output_past(seen, std::chrono::milliseconds(500));
  }
}

// The program started on `place` with the regtest configuration, and `extra` in its environment.
struct Node {
  const RunPlace& place;
  Process process;
  explicit Node(const RunPlace& p, Env extra = {})
      : place(p),
        process(start_args(), norlad_process::child_environment(p.dir.path(), with(p.overrides(), std::move(extra)))) {}
  static Env with(Env env, Env extra) {
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  std::string call(const std::string& method, const std::string& params = "[]") {
    return norlad_process::rpc_call(place.rpc_port, place.cookie_dir() / ".cookie", method, params,
                                    norlad_process::kMiningTimeout);
  }
};

}  // namespace node_process_support
