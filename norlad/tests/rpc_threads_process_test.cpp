// The real program serves RPC calls on threads it already has: a run of submitblock calls, each block
// built from a fresh template, creates no thread per call. The node's thread creations are counted by
// tracing its clone calls from outside, so a thread that starts and ends within one call counts too.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "node_process_support.hpp"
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

// The names of the node's threads that made those calls, for a failure message.
std::string creators(const std::string& trace, pid_t node) {
  std::string names;
  for (std::size_t at = 0; (at = trace.find("[pid ", at)) != std::string::npos; at += 5) {
    const auto tid = trace.substr(at + 5, trace.find(']', at) - at - 5);
    const auto call = trace.find(' ', at + 5);
    if (call == std::string::npos || trace.compare(call + 1, 5, "clone") != 0) continue;
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(node) + "/task/" + tid + "/comm"), name);
    names += tid + " " + name + "\n";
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
  Process trace({"-f", "-e", "trace=clone,clone3", "-e", "signal=none", "-p", std::to_string(node.process.pid())}, {},
                kStrace);
  // strace says it attached once it traces every thread the node has: the count starts there.
  ASSERT_TRUE(trace.wait_for("attached", std::chrono::seconds(60))) << trace.output();
  for (int i = 0; i < kCalls; ++i) {
    const auto answer = submit_next_block(node);
    ASSERT_NE(answer.find("\"result\":null"), std::string::npos) << answer << tail_of(node.process.output());
  }
  EXPECT_EQ(integer_result(node.call("getblockcount")), 2 + 3 + kCalls) << tail_of(node.process.output());
  const std::string who = creators(trace.output(), node.process.pid());
  trace.stop(SIGINT);
  const std::size_t created = clone_calls(trace.output());
  // A worker may still be added when calls overlap background work, but never one per call.
  EXPECT_LT(created, static_cast<std::size_t>(kCalls / 4)) << "created by:\n" << who << trace.output_tail(3000);
  EXPECT_EQ(node.process.stop(SIGINT), 0) << tail_of(node.process.output());
}

}  // namespace
