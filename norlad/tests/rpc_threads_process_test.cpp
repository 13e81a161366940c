// The real program serves RPC calls on threads it already has: a run of submitblock calls, each block
// built from a fresh template, creates no thread per call (counted by tracing the node's clone calls from
// outside, so a thread that starts and ends within one call counts too), and a run of indexer streams is
// served by the same few stream threads.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>

#include "node_process_support.hpp"
#include "proto/indexer.grpc.pb.h"
#include "platform/hex.hpp"
#include "platform/test_support/norlad_process.hpp"

namespace {

using namespace norlad_process;
using namespace node_process_support;

constexpr const char* kStrace = "/usr/bin/strace";

// Thread (and process) creations the traced program made: each clone call is one line, whether strace
// saw it end at once or as an unfinished call resumed later.
std::size_t clone_calls(const std::string& trace) {
  std::size_t n = 0;
  for (std::size_t begin = 0; begin < trace.size();) {
    auto end = trace.find('\n', begin);
    if (end == std::string::npos) end = trace.size();
    const std::string_view line(trace.data() + begin, end - begin);
    if ((line.find("clone(") != std::string_view::npos || line.find("clone3(") != std::string_view::npos) &&
        line.find("resumed>") == std::string_view::npos)
      ++n;
    begin = end + 1;
  }
  return n;
}

// Clone calls of a running program, traced from when it is made until `created`.
class CloneTrace {
 public:
  explicit CloneTrace(pid_t traced)
      : traced_(traced),
        strace_({"-f", "-e", "trace=clone,clone3", "-e", "signal=none", "-p", std::to_string(traced)}, {}, kStrace) {}
  // strace says it attached once it traces every thread the program has: the count starts there.
  bool attached() { return strace_.wait_for("attached", std::chrono::seconds(60)); }
  std::string output() { return strace_.output(); }
  // Ends the trace; the threads' names are read while the program still runs, for a failure message.
  std::size_t created(std::string& who) {
    who = creators(strace_.output(), traced_);
    strace_.stop(SIGINT);
    return clone_calls(strace_.output());
  }

 private:
  static std::string creators(const std::string& trace, pid_t node);
  pid_t traced_;
  Process strace_;
};

// The names of the node's threads that made those calls, for a failure message.
std::string CloneTrace::creators(const std::string& trace, pid_t node) {
  std::string names;
  for (std::size_t at = 0; (at = trace.find("[pid ", at)) != std::string::npos; at += 5) {
    const auto tid = trace.substr(at + 5, trace.find(']', at) - at - 5);
    const auto call = trace.find(' ', at + 5);
    if (call == std::string::npos || trace.compare(call + 1, 5, "clone") != 0) continue;
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(node) + "/task/" + tid + "/comm"), name);
    names += tid + " " + name;
    // The thread it made, with its own name when it still runs.
    const auto result = trace.find(") = ", call);
    if (result != std::string::npos) {
      const auto child = trace.substr(result + 4, trace.find('\n', result) - result - 4);
      std::string child_name;
      std::getline(std::ifstream("/proc/" + std::to_string(node) + "/task/" + child + "/comm"), child_name);
      names += " made " + child + (child_name.empty() ? std::string(" (ended)") : " " + child_name);
    }
    names += "\n";
  }
  return names;
}

// The submitblock answer for the block of a fresh template.
std::string submit_next_block(Node& node) {
  const auto t = rpc_result(node.place, "getblocktemplate");
  if (t.find("coinbasetxn") == nullptr) return "no template";
  return node.call("submitblock", "[\"" + platform::hex_encode(block_of_template(t)) + "\"]");
}

TEST(NorladRpcThreads, SubmitblockCallsStartNoThreadEach) {
  if (!std::filesystem::exists(kStrace)) GTEST_SKIP() << "no strace on this machine to count thread creations";
  RunPlace place;
  Node node(place);
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  ASSERT_NE(node.call("generate", "[2]").find("\"result\":["), std::string::npos) << tail_of(node.process.output());
  // The first calls may start the workers the later ones reuse.
  for (int i = 0; i < 3; ++i) {
    const auto answer = submit_next_block(node);
    ASSERT_NE(answer.find("\"result\":null"), std::string::npos) << answer << tail_of(node.process.output());
  }

  constexpr int kCalls = 16;
  CloneTrace trace(node.process.pid());
  ASSERT_TRUE(trace.attached()) << trace.output();
  for (int i = 0; i < kCalls; ++i) {
    const auto answer = submit_next_block(node);
    ASSERT_NE(answer.find("\"result\":null"), std::string::npos) << answer << tail_of(node.process.output());
  }
  EXPECT_EQ(integer_result(node.call("getblockcount")), 2 + 3 + kCalls) << tail_of(node.process.output());
  std::string who;
  const std::size_t created = trace.created(who);
  // A worker may still be added when calls overlap background work, but never one per call.
  EXPECT_LT(created, static_cast<std::size_t>(kCalls / 4)) << "created by:\n" << who << trace.output();
  EXPECT_EQ(node.process.stop(SIGINT), 0) << tail_of(node.process.output());
}

// The threads of the program that run a stream task now.
std::set<std::string> stream_threads(pid_t node) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(node) + "/task", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    if (name == "grpc stream") out.insert(it->path().filename().string());
  }
  return out;
}

// Opens a chain tip stream, reads the tip it starts with, notes the threads that run stream tasks while
// this one's task waits for the next tip, and leaves; false when no tip came.
bool read_one_tip(norla::indexer::rpc::Indexer::Stub& stub, pid_t node, std::set<std::string>& seen) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
  auto reader = stub.ChainTipChange(&ctx, norla::indexer::rpc::Empty{});
  norla::indexer::rpc::BlockHashAndHeight tip;
  const bool got = reader->Read(&tip);
  if (got) seen.merge(stream_threads(node));
  ctx.TryCancel();
  (void)reader->Finish();
  return got;
}

// A stream's task runs on a kept thread: a run of streams, each opened, read and left, is served by the same
// few threads. (Counting clone calls would not tell: the transport grows its own pool as it likes.) A
// thread started for each stream would be a new one each time, seen while its stream is open.
TEST(NorladRpcThreads, IndexerStreamsStartNoThreadEach) {
  RunPlace place;
  auto port = free_loopback_ports().first;
  while (port == place.rpc_port || port == place.p2p_port) port = free_loopback_ports().first;
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  Node node(place, {{"NORLA_RPC__INDEXER_LISTEN_ADDR", addr}});
  ASSERT_TRUE(node.process.wait_for(kStarted, kStartTimeout)) << node.process.output();
  ASSERT_TRUE(node.process.wait_for("Opened RPC endpoint at " + addr, kStartTimeout)) << tail_of(node.process.output());
  auto stub = norla::indexer::rpc::Indexer::NewStub(grpc::CreateChannel(addr, grpc::InsecureChannelCredentials()));
  constexpr int kStreams = 16;
  std::set<std::string> seen;
  for (int i = 0; i < kStreams; ++i)
    ASSERT_TRUE(read_one_tip(*stub, node.process.pid(), seen)) << tail_of(node.process.output());
  // A stream left a moment ago may still hold its thread when the next one opens: a few, never one each.
  EXPECT_LT(seen.size(), static_cast<std::size_t>(kStreams / 4)) << ::testing::PrintToString(seen);
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(node.process.stop(SIGINT), 0) << tail_of(node.process.output());
}

}  // namespace
