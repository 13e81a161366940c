// What a generic OpenRPC client checks: both `rpc.discover` answers, of a running node and of `kirrow start`
// beside it, pass the OpenRPC meta-schema, and the wallet's answers, with an account that holds nothing
// and again with funds and a unified address, are what their declared result schemas allow. The node
// describes every result by the published OpenRPC meta-schema, which only its `rpc.discover` answer can
// meet: that answer is checked against it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/build_paths/build_paths.hpp"
#include "two_wallets.hpp"

namespace served_schemas_test {

using kirrow_test::as_param;
using kirrow_test::json_text;
using platform::json::JsonValue;

// Runs the checker on `args`; its exit status and what it printed.
std::pair<int, std::string> validate(const std::filesystem::path& dir, const std::string& args) {
  const auto out = dir / "validate.out";
  const std::string cmd = std::string("\"") + KIRROW_PYTHON + "\" \"" + platform::build_paths::source_dir().string() + "/norla-rpc/tests/openrpc_validate.py\" " +
                          args + " > \"" + out.string() + "\" 2>&1";
  const int status = std::system(cmd.c_str());
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(ServedSchemas, DocumentsPassTheMetaSchemaAndResultsTheirSchemas) {
  kirrow_test::TwoWallets t;
  auto& w = t.a;
  t.node.start(w.create(t.node));
  t.node.generate(1);
  w.start();
  ASSERT_TRUE(t.wait_synced(w));

  const std::filesystem::path dir = w.dir.path() / "schemas";
  std::filesystem::create_directories(dir);
  write(dir / "wallet.json", json_text(t.call(w, "rpc.discover")));
  write(dir / "node.json", json_text(t.node.result("rpc.discover")));

  std::vector<std::string> results;
  const auto record = [&](const std::string& method, const std::string& params) {
    const JsonValue r = t.call(w, method, params);
    results.push_back(R"({"method":")" + method + R"(","params":)" + params + R"(,"result":)" + json_text(r) + "}");
    return r;
  };
  // A second account with nothing: no funds, no addresses, so its balance and address records leave their
  // empty lists out, beside the first account's mined coins and miner address.
  const JsonValue created = record("z_getnewaccount", R"(["empty"])");
  ASSERT_TRUE(created.find("account_uuid")) << json_text(created);
  const std::string uuid = as_param(created.find("account_uuid")->string);
  const auto read_methods = [&] {
    for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
             {"listaddresses", "[]"},
             {"z_getbalances", "[]"},
             {"z_getbalances", "[0]"},
             {"z_gettotalbalance", "[1,true]"},
             {"z_getbalanceforaccount", "[" + uuid + ",1]"},
             {"z_getnotescount", "[]"},
             {"z_listunspent", "[]"},
             {"z_listtransactions", "[]"},
             {"z_listaccounts", "[]"},
             {"z_getaccount", "[" + uuid + "]"},
             {"getwalletinfo", "[]"},
             {"getwalletstatus", "[]"},
             {"z_listoperationids", "[]"},
             {"help", "[]"},
             {"help", R"(["getwalletstatus"])"},
             {"rpc.discover", "[]"},
         })
      record(method, params);
  };
  read_methods();
  const JsonValue bare = t.call(w, "z_getbalances", "[0]");
  ASSERT_EQ(bare.find("accounts")->array.size(), 2u) << json_text(bare);

  // A unified address for the empty account and more blocks: its lists fill.
  const JsonValue ua = record("z_getaddressforaccount", "[" + uuid + R"(,["velmont"]])");
  ASSERT_TRUE(ua.find("address")) << json_text(ua);
  record("z_listunifiedreceivers", "[" + as_param(ua.find("address")->string) + "]");
  record("validateaddress", "[" + as_param(w.miner_address) + "]");
  t.node.generate(2);
  ASSERT_TRUE(t.wait_synced(w));
  read_methods();
  const JsonValue listed = t.call(w, "listaddresses");
  std::size_t unified = 0;
  for (const auto& source : listed.array)
    if (const auto* u = source.find("unified")) unified += u->array.size();
  EXPECT_GE(unified, 1u) << json_text(listed);

  std::string list = "[";
  for (std::size_t i = 0; i < results.size(); ++i) list += (i ? ",\n" : "") + results[i];
  write(dir / "results.json", list + "]");

  const auto docs = validate(dir, "document \"" + (dir / "wallet.json").string() + "\" \"" + (dir / "node.json").string() + "\"");
  EXPECT_EQ(docs.first, 0) << docs.second;
  const auto answers = validate(dir, "results \"" + (dir / "wallet.json").string() + "\" \"" + (dir / "results.json").string() + "\"");
  EXPECT_EQ(answers.first, 0) << answers.second;
  write(dir / "node-results.json", R"([{"method":"rpc.discover","params":[],"result":)" +
                                       json_text(t.node.result("rpc.discover")) + "}]");
  const auto node_answers =
      validate(dir, "results \"" + (dir / "node.json").string() + "\" \"" + (dir / "node-results.json").string() + "\"");
  EXPECT_EQ(node_answers.first, 0) << node_answers.second;
}

}  // namespace served_schemas_test
