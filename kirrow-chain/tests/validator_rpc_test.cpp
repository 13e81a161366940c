// The node client's pieces that need no node: the cookie credential, the pinned-genesis comparison, the
// forms of the authorization and their failures, and the start-up warning for a non-loopback address,
// none of which may show the credential.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "dravo_primitives/transaction.hpp"
#include "kirrow_chain/validator_rpc.hpp"
#include "norla_state_test_support/disk_test_support.hpp"
#include "platform/base64.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/log.hpp"

namespace validator_rpc_test {

using kirrow_chain::ValidatorRpcClient;

std::string basic(std::string_view user_colon_password) { return "Basic " + platform::base64_encode(user_colon_password); }

TEST(CookieCredential, PrefixIsDroppedOnlyFromLongerTextsAndWhitespaceTrimmed) {
  struct Case {
    const char* content;
    const char* joined;  // what is encoded
  };
  const Case cases[] = {
      {"__cookie__:s3cr3t\n", "__cookie__:s3cr3t"},
      {"s3cr3t", "__cookie__:s3cr3t"},
      {"  \t__cookie__:s3cr3t \r\n", "__cookie__:s3cr3t"},
      {"__cookie__:", "__cookie__:"},                      // 11 characters: stripped to an empty secret
      {"__cookie__", "__cookie__:__cookie__"},             // 10: never stripped
      {"__cookie_", "__cookie__:__cookie_"},
      {"__cookie__:__cookie__:x", "__cookie__:__cookie__:x"},  // only one prefix goes
      {"", "__cookie__:"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kirrow_chain::cookie_credential(c.content), platform::base64_encode(std::string_view(c.joined)))
        << '"' << c.content << '"';
}

TEST(PinnedGenesis, OnlyTheExactLowerCaseTextPasses) {
  const std::string pinned(kirrow_chain::pinned_genesis_hash());
  ASSERT_EQ(pinned, "014a8ad469ad3830cd915f7031d14dcfaf5d5e8d29f92dae437a1d77a7e7b2b8");
  std::string upper = pinned;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(kirrow_chain::is_pinned_genesis_text(pinned, pinned));
  EXPECT_FALSE(kirrow_chain::is_pinned_genesis_text(upper, pinned));
  EXPECT_FALSE(kirrow_chain::is_pinned_genesis_text(pinned.substr(1), pinned));
  EXPECT_FALSE(kirrow_chain::is_pinned_genesis_text(pinned + "0", pinned));
  EXPECT_FALSE(kirrow_chain::is_pinned_genesis_text(std::string(64, '0'), pinned));
  EXPECT_FALSE(kirrow_chain::is_pinned_genesis_text("", pinned));
}

// Every log event, for checking what reached the logs.
class Capture : public platform::log::Subscriber {
 public:
  void span_fields(std::string&, const platform::log::Field*, std::size_t) const override {}
  void on_event(const platform::log::EventRecord& e) override {
    std::lock_guard g(m_);
    std::string line = std::string(e.message);
    for (const auto& f : e.fields) {
      line += ' ';
      line += f.key;
      line += '=';
      line += f.value;
    }
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard g(m_);
    return lines_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

struct Captured {
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  Captured() { platform::log::set_subscriber(capture); }
  ~Captured() { platform::log::set_subscriber(nullptr); }
};

TEST(ValidatorRpcAuthorization, FormsOfTheCredential) {
  disk_test::TempDir dir;
  const auto cookie = dir.path() / ".cookie";
  // A running node's cookie: written with the address it listens on, and locked while its writer lives.
  const std::vector<std::string> bound = {"127.0.0.1:8230"};
  auto first = platform::jsonrpc::write_cookie_file(cookie, "c00kie", bound);
  ASSERT_TRUE(first.ok());
  // The cookie file wins over a configured user and password.
  auto with_cookie = ValidatorRpcClient::create("127.0.0.1:8230", "alice", "pw", cookie);
  EXPECT_TRUE(with_cookie.uses_cookie());
  EXPECT_EQ(with_cookie.authorization_header().value(), basic("__cookie__:c00kie"));
  // The file is read at every call.
  auto second = platform::jsonrpc::write_cookie_file(cookie, "fresh", bound);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(with_cookie.authorization_header().value(), basic("__cookie__:fresh"));
  // Only to the address the node published with it: a node elsewhere leaves the configured port to anyone.
  for (const char* elsewhere : {"127.0.0.1:8231", "127.0.0.2:8230"}) {
    const auto refused = ValidatorRpcClient::create(elsewhere, std::nullopt, std::nullopt, cookie).authorization_header();
    ASSERT_FALSE(refused.ok()) << elsewhere;
    EXPECT_EQ(refused.error().message(), "reading RPC cookie: the node that wrote " + cookie.string() +
                                             " listens on 127.0.0.1:8230, not on indexer.validator_address " +
                                             elsewhere + "; nothing was sent");
  }
  // Once its writer has gone, the cookie is no credential any more.
  { const auto gone = std::move(second).value(); }
  {
    std::ofstream(cookie) << "__cookie__:fresh";
  }
  const auto stale = with_cookie.authorization_header();
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(),
            "reading RPC cookie: cookie file " + cookie.string() + " was left by a process that no longer runs");

  EXPECT_EQ(ValidatorRpcClient::create("127.0.0.1:8230", "alice", "pw", std::nullopt).authorization_header().value(),
            basic("alice:pw"));
  // An absent half of the credential counts as empty; with neither, the credential is a lone colon.
  struct Partial {
    std::optional<std::string> user, password;
    const char* plain;
  };
  const Partial partial[] = {
      {std::nullopt, std::nullopt, ":"}, {std::nullopt, "pw", ":pw"}, {"alice", std::nullopt, "alice:"}};
  for (const auto& [user, password, plain] : partial) {
    EXPECT_EQ(ValidatorRpcClient::create("127.0.0.1:8230", user, password, std::nullopt).authorization_header().value(),
              basic(plain))
        << plain;
  }
  EXPECT_EQ(ValidatorRpcClient::create("127.0.0.1:8230", "a", "p", std::nullopt).url(), "http://127.0.0.1:8230");
}

TEST(ValidatorRpcAuthorization, FailuresNameTheStepAndNeverTheCredential) {
  disk_test::TempDir dir;
  auto missing = ValidatorRpcClient::create("127.0.0.1:8230", std::nullopt, std::nullopt, dir.path() / "absent");
  auto r = missing.authorization_header();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, kirrow_chain::ValidatorRpcError::Kind::Generic);
  // The system's text names no file: the message adds the one it looked for.
  EXPECT_EQ(r.error().message(),
            "reading RPC cookie: No such file or directory (file " + (dir.path() / "absent").string() + ")");

  // A call that fails shows the step, not the secret.
  auto failed = missing.get_block_hash(0);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, kirrow_chain::ValidatorRpcError::Kind::Init);
  EXPECT_EQ(failed.error().message().rfind("reading RPC cookie: ", 0), 0u);
}

TEST(ValidatorRpcStartUp, NonLoopbackAddressIsWarnedAboutWithoutTheCredential) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8230", true},   {"127.3.2.1:1", true},       {"localhost:8230", true},
      {"[::1]:8230", true},       {"192.0.2.7:8230", false},   {"node.example:8230", false},
      {"127.0.0.1.example:1", false}, {"[2001:db8::1]:8230", false},
  };
  for (const auto& c : cases) {
    Captured captured;
    auto client = ValidatorRpcClient::create(c.address, "alice", "hunter2-secret", std::nullopt);
    EXPECT_EQ(client.is_loopback(), c.loopback) << c.address;
    const auto lines = captured.capture->lines();
    bool warned = false;
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("hunter2-secret"), std::string::npos) << line;
      EXPECT_EQ(line.find(platform::base64_encode(std::string_view("alice:hunter2-secret"))), std::string::npos) << line;
      if (line.find("not a loopback address") != std::string::npos) warned = true;
    }
    EXPECT_EQ(warned, !c.loopback) << c.address;
  }
}

TEST(ValidatorTipDecoding, EachMemberOnceOrTheResultIsRefused) {
  struct Case {
    const char* result;
    std::optional<std::uint32_t> blocks;  // none: refused with `error`
    const char* error;
  };
  const char* lacks = "invalid result: getblockchaininfo lacks blocks or bestblockhash";
  const Case cases[] = {
      {R"({"chain":"regtest","blocks":7,"bestblockhash":"ab","extra":[1]})", 7, ""},
      {R"({"blocks":7,"bestblockhash":"ab","blocks":9})", std::nullopt, "invalid result: getblockchaininfo repeats blocks"},
      {R"({"blocks":7,"bestblockhash":"ab","bestblockhash":"cd"})", std::nullopt,
       "invalid result: getblockchaininfo repeats bestblockhash"},
      // A repeat is refused even when both copies agree.
      {R"({"blocks":7,"blocks":7,"bestblockhash":"ab"})", std::nullopt, "invalid result: getblockchaininfo repeats blocks"},
      {R"({"bestblockhash":"ab"})", std::nullopt, lacks},
      {R"({"blocks":-1,"bestblockhash":"ab"})", std::nullopt, lacks},
      {R"({"blocks":4294967296,"bestblockhash":"ab"})", std::nullopt, lacks},
      {R"({"blocks":7,"bestblockhash":5})", std::nullopt, lacks},
      {R"([7,"ab"])", std::nullopt, lacks},
  };
  for (const auto& c : cases) {
    auto parsed = platform::json::parse_json(c.result);
    ASSERT_TRUE(parsed.ok()) << c.result;
    auto tip = kirrow_chain::decode_validator_tip(parsed.value());
    if (c.blocks) {
      ASSERT_TRUE(tip.ok()) << c.result << ": " << tip.error().message();
      EXPECT_EQ(tip.value().blocks, *c.blocks);
      EXPECT_EQ(tip.value().bestblockhash, "ab");
    } else {
      ASSERT_FALSE(tip.ok()) << c.result;
      EXPECT_EQ(tip.error().message(), c.error) << c.result;
      EXPECT_EQ(tip.error().kind, kirrow_chain::ValidatorRpcError::Kind::Generic);
    }
  }
}

// The tip of getbestblockheightandhash: the hash comes in internal byte order and is shown reversed; any
// other shape is refused.
TEST(ValidatorRpc, BestBlockHeightAndHashIsReadInDisplayForm) {
  std::string bytes = "[";
  for (int i = 0; i < 32; ++i) bytes += (i ? "," : "") + std::to_string(i == 0 ? 0xab : i == 31 ? 0x01 : 0);
  bytes += "]";
  const std::string shown = "01" + std::string(60, '0') + "ab";
  const std::string lacks = "invalid result: getbestblockheightandhash lacks height or a 32-byte hash";
  const struct {
    std::string result;
    std::optional<std::uint32_t> height;
    std::string error;
  } cases[] = {
      {R"({"height":7,"hash":)" + bytes + "}", 7, ""},
      {R"({"hash":)" + bytes + R"(,"height":0,"extra":1})", 0, ""},
      {R"({"height":7,"height":8,"hash":)" + bytes + "}", std::nullopt,
       "invalid result: getbestblockheightandhash repeats height"},
      {R"({"height":7})", std::nullopt, lacks},
      {R"({"height":-1,"hash":)" + bytes + "}", std::nullopt, lacks},
      {R"({"height":7,"hash":[1,2,3]})", std::nullopt, lacks},
      {R"({"height":7,"hash":")" + shown + R"("})", std::nullopt, lacks},
      {R"({"height":7,"hash":[256)" + std::string(bytes).substr(4) + "}", std::nullopt, lacks},
      {"[7]", std::nullopt, lacks},
  };
  for (const auto& c : cases) {
    auto parsed = platform::json::parse_json(c.result);
    ASSERT_TRUE(parsed.ok()) << c.result;
    auto tip = kirrow_chain::decode_best_block_height_and_hash(parsed.value());
    if (c.height) {
      ASSERT_TRUE(tip.ok()) << c.result << ": " << tip.error().message();
      EXPECT_EQ(tip.value().blocks, *c.height);
      EXPECT_EQ(tip.value().bestblockhash, shown);
    } else {
      ASSERT_FALSE(tip.ok()) << c.result;
      EXPECT_EQ(tip.error().message(), c.error) << c.result;
    }
  }
}

}  // namespace validator_rpc_test

namespace kirrow_chain {
namespace broadcast_once_test {

// A node on loopback that answers every call on a kept connection, except `sendrawtransaction`: it reads
// that request whole and closes the connection without an answer, as a node does that stops right after
// taking the transaction. It counts the requests of each kind.
class ClosingNode {
 public:
  ClosingNode() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ClosingNode() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    {
      std::lock_guard lock(m_);
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
  }
  std::uint16_t port() const { return port_; }
  int sends() {
    std::lock_guard lock(m_);
    return sends_;
  }

 private:
  // One request (head and Content-Length body); empty when the client closed.
  static std::string read_request(int fd) {
    std::string in;
    char buf[4096];
    for (;;) {
      const auto end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        for (const char* name : {"Content-Length: ", "content-length: "})
          if (const auto at = in.find(name); at != std::string::npos) length = std::stoul(in.substr(at + 16));
        if (in.size() >= end + 4 + length) return in;
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return {};
      in.append(buf, static_cast<std::size_t>(n));
    }
  }
  void serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(m_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { answer(fd); });
    }
  }
  // One connection: a kept one idles between its requests while others are served.
  void answer(int fd) {
    {
      for (;;) {
        const std::string request = read_request(fd);
        if (request.empty()) break;
        if (request.find("sendrawtransaction") != std::string::npos) {
          std::lock_guard lock(m_);
          ++sends_;
          break;
        }
        // The answer carries the request's id.
        std::string id = "1";
        if (const auto at = request.find("\"id\":"); at != std::string::npos)
          id = request.substr(at + 5, request.find_first_of(",}", at + 5) - at - 5);
        const std::string body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":[]})";
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
      }
      std::lock_guard lock(m_);
      std::erase(open_, fd);
      ::close(fd);
    }
  }
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  int sends_ = 0;
};

dravo_primitives::TransactionData a_transaction() {
  dravo_primitives::TransactionData data;
  data.version = dravo_primitives::TxVersion::v5();
  data.consensus_branch_id = dravo_protocol::BranchId::Nu5;
  dravo_transparent::TxOut out;
  out.value = 1;
  out.script_pubkey.bytes = {0x6A};
  data.transparent_bundle = dravo_primitives::TransparentBundle{{}, {out}};
  return data;
}

// A transaction is handed over once: a broadcast whose connection breaks before the node answered may have
// reached the node, so it is reported as unanswered and never sent again on a new connection (a second
// copy could be mined after the caller retried). Other calls keep their connection and may be sent again.
TEST(ValidatorRpcBroadcast, ATransactionIsSentOnceEvenWhenTheConnectionBreaks) {
  ClosingNode node;
  const auto client = ValidatorRpcClient::create("127.0.0.1:" + std::to_string(node.port()), "u", "p", std::nullopt);
  // A kept connection exists: the mempool read leaves it open.
  const auto read = client.get_raw_mempool();
  ASSERT_TRUE(read.ok()) << read.error().message();
  const auto sent = client.broadcast_transaction(a_transaction(), false);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().kind, ChainError::Kind::SourceUnavailable) << sent.error().message();
  EXPECT_EQ(node.sends(), 1) << "the transaction was sent more than once";
  // The kept connection still serves the other calls.
  EXPECT_TRUE(client.get_raw_mempool().ok());
}

}  // namespace broadcast_once_test
}  // namespace kirrow_chain
