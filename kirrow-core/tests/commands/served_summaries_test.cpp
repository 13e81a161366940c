// What a client of the running wallet reads about its methods: `rpc.discover` and `help` of `kirrow start`
// against a regtest node list every method with its promised summary and text, in the promised order, and
// every reference of the document stays inside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../json_rpc/method_summaries.hpp"
#include "platform/jsonrpc/schema.hpp"
#include "start_node.hpp"

namespace served_summaries_test {

using kirrow_test::Node;
using kirrow_test::RunningWallet;
using platform::json::JsonValue;

TEST(ServedSummaries, DiscoverAndHelpOfTheRunningWallet) {
  Node node{Node::Deferred{}};
  RunningWallet w;
  node.start(w.create(node));
  w.start();
  const auto ask = [&](const std::string& method, const std::string& params) {
    auto a = w.ask(method, params);
    EXPECT_TRUE(a.ok()) << method << " " << params << ": " << a.raw.substr(0, 400);
    return a.result;
  };
  method_summaries::expect_served_summaries(ask);

  const JsonValue doc = ask("rpc.discover", "[]");
  std::vector<std::string> refs;
  method_summaries::collect_refs(doc, refs);
  ASSERT_FALSE(refs.empty());
  const JsonValue* schemas = doc.find("components")->find("schemas");
  ASSERT_NE(schemas, nullptr);
  for (const auto& r : refs) {
    const auto name = platform::jsonrpc::definition_name(r);
    ASSERT_TRUE(name) << r;
    EXPECT_NE(schemas->find(*name), nullptr) << r;
  }
}

}  // namespace served_summaries_test
