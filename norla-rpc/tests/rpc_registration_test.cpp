/*
 * Sends whole JSON-RPC request bodies through a table made by register_rpc_methods and compares
 * the whole response bodies as text. A fake server sits behind the table and answers with its own
 * method name and the arguments it got, so a wrong route or a wrongly decoded param changes the
 * response string. Set comparisons check the table's names against registered_method_names(). A
 * counter shared by the test and the fake server shows that the table keeps the server alive and
 * releases it at the end of its scope.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "norla_rpc/methods/openrpc.hpp"
#include "norla_rpc/methods/registration.hpp"

using namespace norla_rpc;

namespace {

// Every method answers a string naming itself and what it received.
MethodOutcome text(std::string s) {
  // The string moves into the closure because the writer runs after text() has returned and its
  // parameter is gone.
  return ResultWriter([s = std::move(s)](JsonWriter& w) -> ResultWriteStatus {
    w.string(s);
    return {};
  });
}
// An absent value prints as "-", so it can't be mistaken for a given 0 or false. Numbers and flags
// go through std::to_string: false prints as "0", and a std::uint8_t of 2 prints as "2" rather
// than as a character.
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "-";
  // This must be if constexpr: std::to_string takes no std::string, so the other branch must not
  // be compiled for that type.
  if constexpr (std::is_same_v<T, std::string>) return *v;
  else return std::to_string(*v);
}

class FakeServer : public RpcServer {
 public:
  // The counter belongs to the caller and must outlive the server, since the destructor still
  // writes to it.
  explicit FakeServer(int* alive) : alive_(alive) { ++*alive_; }
  ~FakeServer() override { --*alive_; }
// #fn turns the C++ method name into the answer, so the RPC name getinfo is expected to give
// "get_info".
#define NO_ARGS(fn) \
  void fn(Reply r) override { r(text(#fn)); }
  NO_ARGS(get_info)
  NO_ARGS(get_deprecation_info)
  NO_ARGS(get_blockchain_info)
  NO_ARGS(get_mempool_info)
  NO_ARGS(get_mining_info)
  NO_ARGS(get_network_info)
  NO_ARGS(get_peer_info)
  NO_ARGS(ping)
  NO_ARGS(get_standard_fee)
  NO_ARGS(get_difficulty)
#undef NO_ARGS
#define ONE_STRING(fn) \
  void fn(std::string a, Reply r) override { r(text(#fn " " + a)); }
  ONE_STRING(z_get_treestate)
  ONE_STRING(get_address_wallet_summary)
  ONE_STRING(validate_address)
  ONE_STRING(z_validate_address)
  ONE_STRING(z_convert_tex)
  ONE_STRING(z_list_unified_receivers)
  ONE_STRING(invalidate_block)
  ONE_STRING(reconsider_block)
#undef ONE_STRING
  void get_address_balance(GetAddressBalanceRequest q, Reply r) override {
    r(text("get_address_balance " + std::to_string(q.addresses.size())));
  }
  void get_zavi_address_balance(GetZaviAddressBalanceRequest q, Reply r) override {
    r(text("get_zavi_address_balance " + std::to_string(q.addresses.size())));
  }
  void get_zavi_state(GetZaviStateRequest q, Reply r) override { r(text("get_zavi_state " + show(q.at_blockhash))); }
  void send_raw_transaction(std::string h, std::optional<bool> f, Reply r) override {
    r(text("send_raw_transaction " + h + " " + show(f)));
  }
  void get_block(std::string h, std::optional<std::uint8_t> v, Reply r) override {
    r(text("get_block " + h + " " + show(v)));
  }
  void get_block_header(std::string h, std::optional<bool> v, Reply r) override {
    r(text("get_block_header " + h + " " + show(v)));
  }
  // The error takes the place of a result. Its third field is nullopt, and the expected response
  // accordingly has no "data" member.
  MethodOutcome get_best_block_hash() override { return ErrorObject{-1, "No blocks in state", std::nullopt}; }
  MethodOutcome get_best_block_height_and_hash() override { return text("get_best_block_height_and_hash"); }
  void get_raw_mempool(std::optional<bool> v, Reply r) override { r(text("get_raw_mempool " + show(v))); }
  void z_get_subtrees_by_index(std::string pool, std::uint16_t s, std::optional<std::uint16_t> l, Reply r) override {
    r(text("z_get_subtrees_by_index " + pool + " " + std::to_string(s) + " " + show(l)));
  }
  void get_raw_transaction(std::string t, std::optional<std::uint8_t> v, std::optional<std::string> b, Reply r) override {
    r(text("get_raw_transaction " + t + " " + show(v) + " " + show(b)));
  }
  void get_address_tx_ids(GetAddressTxIdsRequest q, Reply r) override { r(text("get_address_tx_ids " + show(q.end))); }
  void get_address_utxos(GetAddressUtxosRequest q, Reply r) override {
    r(text("get_address_utxos " + std::to_string(q.max_entries)));
  }
  // A default ResultWriter has nothing to write, and the response is expected to carry a null
  // result.
  MethodOutcome stop() override { return MethodOutcome(ResultWriter{}); }
  // Writes a bare number, so the expected result is 12 without quotes, unlike the text answers.
  MethodOutcome get_block_count() override { return ResultWriter([](JsonWriter& w) -> ResultWriteStatus {
      w.uint(12);
      return {};
    }); }
  void get_block_hash(std::int32_t i, Reply r) override { r(text("get_block_hash " + std::to_string(i))); }
  void get_block_template(std::optional<GetBlockTemplateParameters> p, Reply r) override {
    r(text(std::string("get_block_template ") +
           (p ? (p->mode == GetBlockTemplateRequestMode::Proposal ? "proposal" : "template") : "-")));
  }
  // The size counts decoded bytes, not hex digits: "00ff" gives 2. A missing parameter object and
  // an object without a work id both print "-".
  void submit_block(HexData h, std::optional<SubmitBlockParameters> p, Reply r) override {
    r(text("submit_block " + std::to_string(h.bytes.size()) + " " + (p ? show(p->work_id) : "-")));
  }
  void get_network_sol_ps(std::optional<std::int32_t> n, std::optional<std::int32_t> h, Reply r) override {
    r(text("get_network_sol_ps " + show(n) + " " + show(h)));
  }
  // The reply moves into the thread, and the join means it has run before this method returns.
  // Without the join, destroying the still joinable std::thread would end the process.
  void get_network_hash_ps(std::optional<std::int32_t> n, std::optional<std::int32_t> h, Reply r) override {
    // Answers from another thread, as a real method may.
    std::thread([n, h, r = std::move(r)] { r(text("get_network_hash_ps " + show(n) + " " + show(h))); }).join();
  }
  void get_block_subsidy(std::optional<std::uint32_t> h, Reply r) override { r(text("get_block_subsidy " + show(h))); }
  void generate(std::uint32_t n, Reply r) override { r(text("generate " + std::to_string(n))); }
  void generate_to_address(std::uint32_t n, std::string a, Reply r) override {
    r(text("generate_to_address " + std::to_string(n) + " " + a));
  }
  // The host is printed as it was parsed: the brackets around an IPv6 address in the request do
  // not appear in the answer.
  void add_node(PeerSocketAddr a, AddNodeCommand, Reply r) override { r(text("add_node " + a.host + " " + std::to_string(a.port))); }
  void get_tx_out(std::string t, std::uint32_t n, std::optional<bool> m, Reply r) override {
    r(text("get_tx_out " + t + " " + std::to_string(n) + " " + show(m)));
  }

 private:
  int* alive_;
};

std::string call(const MethodTable& t, std::string_view method, std::optional<std::string_view> params) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(method) + "\"";
  if (params) body += ",\"params\":" + std::string(*params);
  body += "}";
  auto r = handle_body(body, t, {});
  return r ? *r : "<none>";
}

// The result is raw JSON, so a string result has to bring its own quotes.
std::string ok(std::string_view result) { return R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(result) + "}"; }

}  // namespace

TEST(RpcRegistration, TableHoldsTheFortyFourNamesAndDispatchesDecodedParams) {
  int alive = 0;
  {
    MethodTable t = register_rpc_methods(std::make_unique<FakeServer>(&alive));
    EXPECT_EQ(t.size(), 44u);
    std::set<std::string> names;
    for (auto& n : t.names()) names.insert(n);
    // A set drops duplicates, so its size of 44 further down proves that the registered names are
    // distinct. Together with t.size() this rules out extra entries in the table.
    std::set<std::string> expected(registered_method_names().begin(), registered_method_names().end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(expected.size(), 44u);
    // The first four are the methods that return a MethodOutcome directly instead of taking a
    // Reply.
    for (auto n : {"getbestblockhash", "getbestblockheightandhash", "stop", "getblockcount", "rpc.discover"})
      EXPECT_EQ(t.find(n)->kind, MethodCallback::Kind::Synchronous) << n;

    struct Case {
      const char* method;
      std::optional<std::string_view> params;
      std::string response;
    };
    // Methods without arguments accept params of any shape here, as getinfo and getblockcount
    // show. getblock takes its arguments by position or by name: ["7"] leaves the verbosity absent
    // and gives "get_block 7 -", while the named form with verbosity 2 gives "get_block 7 2". For
    // getblocktemplate, [null] and no params both mean an absent argument. Names match exactly, so
    // a change of case or a trailing space gives -32601, while a param of the wrong type gives
    // -32602.
    const Case cases[] = {
        {"getinfo", R"({"bad":)" R"("shape"})", ok(R"("get_info")")},
        {"getblock", R"(["7"])", ok(R"("get_block 7 -")")},
        {"getblock", R"({"hashOrHeight":"7","verbosity":2})", ok(R"("get_block 7 2")")},
        {"getblockheader", R"(["h",false])", ok(R"("get_block_header h 0")")},
        {"getblockcount", R"(["ignored"])", ok("12")},
        {"stop", std::nullopt, ok("null")},
        {"getbestblockhash", std::nullopt,
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"No blocks in state"}})"},
        {"gettxout", R"(["ab",3])", ok(R"("get_tx_out ab 3 -")")},
        {"z_getsubtreesbyindex", R"(["velmont",1,2])", ok(R"("z_get_subtrees_by_index velmont 1 2")")},
        {"getrawtransaction", R"(["t",1,"b"])", ok(R"("get_raw_transaction t 1 b")")},
        {"getblockhash", R"([-1])", ok(R"("get_block_hash -1")")},
        {"getnetworkhashps", R"([5])", ok(R"("get_network_hash_ps 5 -")")},
        {"getblocktemplate", R"([{"mode":"proposal","data":"00"}])", ok(R"("get_block_template proposal")")},
        {"getblocktemplate", R"([null])", ok(R"("get_block_template -")")},
        {"getblocktemplate", std::nullopt, ok(R"("get_block_template -")")},
        {"submitblock", R"(["00ff"])", ok(R"("submit_block 2 -")")},
        {"submitblock", R"(["00ff",{"workid":"w"}])", ok(R"("submit_block 2 w")")},
        {"addnode", R"(["[::1]:8233","add"])", ok(R"("add_node ::1 8233")")},
        {"getaddresstxids", R"(["t1"])", ok(R"("get_address_tx_ids -")")},
        {"getpbtcstate", R"([{"at_blockhash":"x"}])", ok(R"("get_zavi_state x")")},
        {"generatetoaddress", R"({"numBlocks":2,"address":"t"})", ok(R"("generate_to_address 2 t")")},
        {"getblock", R"([1])",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params","data":"invalid type: integer `1`, expected a string at line 1 column 1"}})"},
        {"GetInfo", std::nullopt, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
        {"getinfo ", std::nullopt, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(t, c.method, c.params), c.response) << c.method;

    // rpc.discover answers the document whatever params it gets.
    const std::string doc = ok(openrpc_document());
    EXPECT_EQ(call(t, "rpc.discover", std::nullopt), doc);
    EXPECT_EQ(call(t, "rpc.discover", "[1,2]"), doc);

    // The first callback under a name stays.
    EXPECT_FALSE(t.insert("getinfo", MethodCallback{}));
    // A repeated call shows that the refused insert left the original callback in place.
    EXPECT_EQ(call(t, "getinfo", std::nullopt), ok(R"("get_info")"));
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);  // released with the table
}
