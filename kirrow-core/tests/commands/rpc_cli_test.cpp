// `kirrow rpc` against an HTTP endpoint on loopback that records the call and answers it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>

#include "../application/kirrow_process.hpp"
#include "kirrow_core/application/datadir_lock.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/jsonrpc/http_server.hpp"

namespace rpc_cli_test {

using kirrow_test::Outcome;
using kirrow_test::TempDir;
namespace jr = platform::jsonrpc;

// Answers every call with a fixed result (or error) and keeps the last request.
class Answering final : public jr::HttpHandler {
 public:
  explicit Answering(std::string reply) : reply_(std::move(reply)) {}
  jr::HttpAnswer handle(const jr::HttpRequest& request) const override {
    if (during_call) during_call();
    std::lock_guard lock(mu_);
    last_ = request;
    // Kept whole: `find` points into it.
    const auto body = platform::json::parse_json(request.body).value();
    const auto* id = body.find("id");
    platform::json::JsonWriter w;
    w.value(*id);
    jr::HttpAnswer a;
    a.content_type = "application/json";
    a.body = "{\"jsonrpc\":\"2.0\",\"id\":" + w.str() + "," + reply_ + "}";
    return a;
  }
  // Run while the client waits for the answer; set before any call.
  std::function<void()> during_call;
  jr::HttpRequest last() const {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  std::string reply_;
  mutable std::mutex mu_;
  mutable jr::HttpRequest last_;
};

struct Endpoint {
  std::shared_ptr<Answering> handler;
  std::unique_ptr<jr::HttpServer> server;
  explicit Endpoint(std::string reply) : handler(std::make_shared<Answering>(std::move(reply))) {
    jr::HttpServerSettings s;
    s.listen_addr = jr::Endpoint::loopback_v4(0);
    s.worker_threads = 2;
    auto bound = jr::HttpServer::bind(s, handler);
    EXPECT_TRUE(bound.ok());
    server = std::move(bound).value();
  }
  std::uint16_t port() const { return server->local_addr().port; }
};

void write_config(const TempDir& d, std::string rpc_section) {
  std::ofstream(d.path() / "kirrow.toml") << "[builder]\n[builder.limits]\n[consensus]\nnetwork = \"main\"\n[database]\n"
                                           "[external]\n[features]\nas_of_version = \"0.1.0-beta.4\"\n"
                                           "[features.deprecated]\n[features.experimental]\n[indexer]\n[keystore]\n"
                                           "[note_management]\n[rpc]\n"
                                        << rpc_section << "[sync]\n";
}

// What a running wallet holds on its data directory: the client talks to a wallet only behind that lock.
struct WalletStandIn {
  kirrow_core::application::DatadirLock lock;
  const TempDir& dir;
  mutable std::optional<jr::PublishedCookie> cookie;
  explicit WalletStandIn(const TempDir& d) : lock(kirrow_core::application::lock_datadir(d.path()).value()), dir(d) {}
  // What a serving wallet publishes: its cookie ("__cookie__:abc") with the address it listens on.
  void serve(std::uint16_t port) const {
    cookie.reset();
    const std::vector<std::string> bound = {"127.0.0.1:" + std::to_string(port)};
    auto written = jr::write_cookie_file(dir.path() / ".cookie", "abc", bound);
    EXPECT_TRUE(written.ok()) << written.error().message();
    if (written.ok()) cookie = std::move(written).value();
  }
};

Outcome rpc(const TempDir& d, std::vector<std::string> args, std::string_view input = {}) {
  args.insert(args.begin(), {"--datadir", d.path().string(), "rpc"});
  return kirrow_test::run(std::move(args), input);
}

TEST(RpcCli, RefusalsComeInStepOrder) {
  TempDir d;
  const WalletStandIn wallet(d);
  write_config(d, "");
  const Outcome none = rpc(d, {"getinfo", "not json"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("has no live cookie with the addresses it listens on"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("Failed to read cookie file: "), std::string::npos) << none.err;

  wallet.serve(1);
  write_config(d, "bind = [\"127.0.0.1:1\"]\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"m", "letters"}, "Invalid parameter 'letters'"},
      {{"m", "1 2"}, "Invalid parameter '1 2'"},
      {{"m", "@" + (d.path() / "absent").string()}, "Failed to read parameter from " + (d.path() / "absent").string() + ": No such file"},
      {{"m", "\"ok\""}, "JSON-RPC request failed: "},
  };
  for (const auto& c : cases) {
    const Outcome o = rpc(d, c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.empty());
    // The client's text is the whole error line, with no kind text in front of it.
    const auto at = o.err.find(c.message);
    ASSERT_NE(at, std::string::npos) << o.err;
    EXPECT_TRUE(at == 0 || o.err[at - 1] == '\n') << o.err;
  }
}

TEST(RpcCli, HelpIsAnsweredWithoutAServer) {
  TempDir d;
  write_config(d, "");  // no rpc.bind: nothing could be contacted
  const Outcome list = rpc(d, {"help"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("walletlock\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("\nstop\n"), std::string::npos) << "stop is listed on regtest only";
  const Outcome quoted = rpc(d, {"help", "\"walletlock\""});
  const Outcome bare = rpc(d, {"help", "walletlock"});
  EXPECT_EQ(quoted.status, 0);
  EXPECT_TRUE(quoted.out.starts_with("walletlock\n\n")) << quoted.out;
  EXPECT_EQ(quoted.out, bare.out);
  // A method this network does not serve has no help: that is a failure, with the help's own text.
  const Outcome unknown = rpc(d, {"help", "stop"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(unknown.out.empty()) << unknown.out;
  EXPECT_NE(unknown.err.find("\nhelp: unknown command: stop\n"), std::string::npos) << unknown.err;
  const Outcome two = rpc(d, {"help", "a", "b"});
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.err.find("Invalid parameter 'b'"), std::string::npos) << two.err;
}

TEST(RpcCli, SendsOneCallWithCredentialsAndPrintsTheResult) {
  Endpoint server("\"result\":{\"b\":[1,{\"d\":null,\"c\":true}],\"a\":\"x\"}");
  TempDir d;
  const WalletStandIn wallet(d);
  wallet.serve(server.port());
  write_config(d, "bind = [\"127.0.0.1:" + std::to_string(server.port()) +
                      "\"]\n[[rpc.auth]]\nuser = \"hashonly\"\npwhash = \"00$00\"\n[[rpc.auth]]\nuser = \"bob\"\n"
                      "password = \"pw\"\n");
  const auto secret = d.path() / "secret";
  { std::ofstream(secret) << "key-material\r\nnext line\n"; }
  // An array stays one parameter (the command-line parser would split "[a,b]" at its commas).
  const Outcome o = rpc(d, {"z_method", " 7 ", "\"text\"", "{\"z\":1,\"a\":2}", "[{\"x\":1},2]", "@" + secret.string(), "@-"},
                        "piped\nrest\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {\n      \"c\": true,\n      \"d\": null\n    }\n  ]\n}");
  const auto req = server.handler->last();
  EXPECT_EQ(req.authorization, "Basic " + platform::base64_encode(std::string_view("bob:pw")));
  auto body = platform::json::parse_json(req.body).value();
  EXPECT_EQ(body.find("method")->string, "z_method");
  platform::json::JsonWriter w;
  w.value(*body.find("params"));
  EXPECT_EQ(w.str(), "[7,\"text\",{\"a\":2,\"z\":1},[{\"x\":1},2],\"key-material\",\"piped\"]");
}

std::string params_of(const jr::HttpRequest& req) {
  auto body = platform::json::parse_json(req.body).value();
  platform::json::JsonWriter w;
  w.value(*body.find("params"));
  return w.str();
}

// `walletpassphrase <timeout>` takes the passphrase from standard input (a terminal: without echo), so
// it is never in the client's argument list, which any user can read while the call runs.
TEST(RpcCli, WalletPassphraseLeftOffTheCommandLine) {
  Endpoint server("\"result\":null");
  TempDir d;
  const WalletStandIn wallet(d);
  wallet.serve(server.port());
  write_config(d, "bind = [\"127.0.0.1:" + std::to_string(server.port()) + "\"]\n[[rpc.auth]]\nuser = \"bob\"\n"
                  "password = \"pw\"\n");
  std::atomic<pid_t> client{0};
  std::string cmdline;
  server.handler->during_call = [&] {
    std::ifstream f("/proc/" + std::to_string(client.load()) + "/cmdline", std::ios::binary);
    cmdline.assign(std::istreambuf_iterator<char>(f), {});
  };
  {
    kirrow_test::Kirrow k({"--datadir", d.path().string(), "rpc", "walletpassphrase", "60"});
    client = k.pid();
    k.write_stdin("s3cret pass\nnext line\n");
    const Outcome o = k.finish();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "null");
  }
  EXPECT_EQ(params_of(server.handler->last()), "[\"s3cret pass\",60]");
  ASSERT_NE(cmdline.find(std::string("walletpassphrase\0" "60", 19)), std::string::npos) << "read while the call ran";
  EXPECT_EQ(cmdline.find("s3cret"), std::string::npos);

  // On a terminal it is asked for and not echoed.
  {
    kirrow_test::KirrowOnTty k({"--datadir", d.path().string(), "rpc", "walletpassphrase", "600"});
    ASSERT_TRUE(k.wait_for_tty("Enter the wallet passphrase:"));
    k.type("typed pass\n");
    const Outcome o = k.finish();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("typed pass"), std::string::npos) << o.err;
  }
  EXPECT_EQ(params_of(server.handler->last()), "[\"typed pass\",600]");
  server.handler->during_call = nullptr;

  // The argument forms still work as before; a lone string is a passphrase without its timeout.
  struct Case {
    std::vector<std::string> args;
    std::string input, sent;
  };
  for (const Case& c : std::vector<Case>{{{"\"given\"", "60"}, "", "[\"given\",60]"},
                                         {{"@-", "5"}, "piped\n", "[\"piped\",5]"},
                                         {{"\"alone\""}, "", "[\"alone\"]"}}) {
    std::vector<std::string> args = {"walletpassphrase"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = rpc(d, args, c.input);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(params_of(server.handler->last()), c.sent);
  }
}

// Every secret parameter (the passphrase of walletpassphrase, the key of z_importkey): one left out is asked
// for on the terminal without echo, one given in the argument list is sent as given but warned about on
// standard error, since any user of the machine can read the list while the client runs.
TEST(RpcCli, SecretParametersAreAskedForOrWarnedAbout) {
  Endpoint server("\"result\":null");
  TempDir d;
  const WalletStandIn wallet(d);
  wallet.serve(server.port());
  write_config(d, "bind = [\"127.0.0.1:" + std::to_string(server.port()) + "\"]\n[[rpc.auth]]\nuser = \"bob\"\n"
                  "password = \"pw\"\n");
  const std::string warned = "the passphrase given on the command line can be read by other users";
  {
    kirrow_test::KirrowOnTty k({"--datadir", d.path().string(), "rpc", "z_importkey"});
    ASSERT_TRUE(k.wait_for_tty("Enter parameter value:"));
    k.type("secret-extended-key-typed\n");
    const Outcome o = k.finish();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("secret-extended-key-typed"), std::string::npos) << "echoed: " << o.err;
    EXPECT_EQ(o.err.find("can be read by other users"), std::string::npos) << o.err;
  }
  EXPECT_EQ(params_of(server.handler->last()), "[\"secret-extended-key-typed\"]");
  // Given in the argument list, the key is sent as given, with the warning naming it.
  {
    const Outcome o = rpc(d, {"z_importkey", "\"secret-key\"", "\"no\""});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("Warning: the key given on the command line can be read by other users"), std::string::npos)
        << o.err;
    EXPECT_EQ(params_of(server.handler->last()), "[\"secret-key\",\"no\"]");
  }

  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    bool warning;
    std::string sent_or_error;
  };
  const std::vector<Case> cases = {
      {{"\"correct horse battery\"", "60"}, "", 0, true, "[\"correct horse battery\",60]"},
      // Not JSON: refused, but it was on the command line all the same.
      {{"correct horse battery", "60"}, "", 1, true, "Invalid parameter 'correct horse battery'"},
      {{"\"alone\""}, "", 0, true, "[\"alone\"]"},
      {{"@-", "60"}, "piped\n", 0, false, "[\"piped\",60]"},
      {{"60"}, "piped\n", 0, false, "[\"piped\",60]"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"walletpassphrase"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = rpc(d, args, c.input);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.err.find(warned) != std::string::npos, c.warning) << c.args[0] << ": " << o.err;
    if (c.status == 0) {
      EXPECT_EQ(params_of(server.handler->last()), c.sent_or_error);
    } else {
      EXPECT_NE(o.err.find(c.sent_or_error), std::string::npos) << o.err;
    }
  }

  // With nothing given the timeout is missing too: no passphrase is asked for in vain and nothing is sent.
  Endpoint untouched("\"result\":null");
  wallet.serve(untouched.port());
  write_config(d, "bind = [\"127.0.0.1:" + std::to_string(untouched.port()) + "\"]\n");
  {
    kirrow_test::KirrowOnTty k({"--datadir", d.path().string(), "rpc", "walletpassphrase"});
    const Outcome o = k.finish();
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Missing parameter 'timeout'"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("Enter the wallet passphrase:"), std::string::npos) << o.err;
  }
  EXPECT_TRUE(untouched.handler->last().body.empty());
}

TEST(RpcCli, StringResultsArePrintedBareAndCookiesAuthenticate) {
  Endpoint server("\"result\":\"plain text\"");
  TempDir d;
  const WalletStandIn wallet(d);
  wallet.serve(server.port());
  write_config(d, "bind = [\"127.0.0.1:" + std::to_string(server.port()) + "\"]\n");
  const Outcome o = rpc(d, {"--timeout", "0", "getinfo"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "plain text");
  EXPECT_EQ(server.handler->last().authorization, "Basic " + platform::base64_encode(std::string_view("__cookie__:abc")));

  Endpoint failing("\"error\":{\"code\":-8,\"message\":\"bad thing\"}");
  wallet.serve(failing.port());
  write_config(d, "bind = [\"127.0.0.1:" + std::to_string(failing.port()) + "\"]\n");
  const Outcome e = rpc(d, {"getinfo"});
  EXPECT_EQ(e.status, 1);
  EXPECT_TRUE(e.out.empty());
  EXPECT_NE(e.err.find("JSON-RPC request failed: "), std::string::npos) << e.err;
  EXPECT_NE(e.err.find("bad thing"), std::string::npos) << e.err;

  // The reason in the error's data is shown after the message: a text as itself, other JSON as written.
  struct Case {
    std::string error;
    std::string shown;
  };
  const Case with_data[] = {
      {R"({"code":-32602,"message":"Invalid params","data":"Invalid params. Expected one of '[', ']' or ',' but found \"5\""})",
       "JSON-RPC request failed: JSON-RPC error -32602: Invalid params: Invalid params. Expected one of '[', ']' or ',' but "
       "found \"5\""},
      {R"({"code":-32008,"message":"Response is too big","data":{"limit":10}})",
       "JSON-RPC request failed: JSON-RPC error -32008: Response is too big: {\"limit\":10}"},
      {R"({"code":-8,"message":"bad thing"})", "JSON-RPC request failed: JSON-RPC error -8: bad thing"},
  };
  for (const auto& c : with_data) {
    Endpoint answering("\"error\":" + c.error);
    wallet.serve(answering.port());
    write_config(d, "bind = [\"127.0.0.1:" + std::to_string(answering.port()) + "\"]\n");
    const Outcome o = rpc(d, {"getinfo"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.shown + "\n"), std::string::npos) << o.err;
  }
}

// With no wallet running on the data directory (never started, stopped, or killed with its cookie and
// lock file left behind), whoever holds the wallet's port is not the wallet: nothing goes to it, neither
// the cookie nor the passphrase, and the client says why.
TEST(RpcCli, NothingIsSentWithoutARunningWallet) {
  Endpoint listener("\"result\":\"a receiving address of someone else\"");
  struct Case {
    const char* name;
    bool lock_file, cookie;  // left behind by a wallet that is gone
    const char* said;
  };
  const Case cases[] = {
      {"never started", false, false, "No Kirrow wallet is running on {d}: nothing was sent."},
      {"killed", true, true,
       "No Kirrow wallet is running on {d}: the cookie file {d}/.cookie was left by a wallet that no longer runs, and "
       "nothing was sent."},
      {"stopped", true, false, "No Kirrow wallet is running on {d}: nothing was sent."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    write_config(d, "bind = [\"127.0.0.1:" + std::to_string(listener.port()) + "\"]\n");
    if (c.lock_file) std::ofstream(d.path() / ".lock") << "";
    if (c.cookie) std::ofstream(d.path() / ".cookie") << "__cookie__:left-by-the-killed-wallet";
    std::string said = c.said;
    for (std::size_t at; (at = said.find("{d}")) != std::string::npos;) said.replace(at, 3, d.path().string());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"walletpassphrase", "60"}, {"z_getnewaccount", "\"mine\""}, {"getinfo"}}) {
      const Outcome o = rpc(d, args, "s3cret pass\n");
      EXPECT_EQ(o.status, 1) << o.err;
      EXPECT_TRUE(o.out.empty()) << o.out;
      EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
    }
  }
  EXPECT_TRUE(listener.handler->last().body.empty()) << listener.handler->last().body;
  EXPECT_FALSE(listener.handler->last().authorization.has_value());
}

}  // namespace rpc_cli_test
