// The endpoint over a real loopback server: authorisation, the cookie file, the legacy dialects and
// statuses, the body cap, batches, discovery and the start refusals.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "kirrow_core/application/application.hpp"
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/base64.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/jsonrpc/http_client.hpp"
#include "support.hpp"

namespace kirrow_core::json_rpc {
namespace server_test {

using namespace platform::json;
namespace jr = platform::jsonrpc;

// A text that does not parse marks the test as failed but does not stop it: the caller goes on
// with a default address.
config::SocketAddr addr(std::string_view text) {
  auto a = config::parse_socket_addr(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(config::SocketAddr{});
}

// Sets the password and leaves the hash empty. An entry must carry exactly one of the two secrets,
// which RefusedEntriesNameTheBrokenRule checks, so this helper and pwhash_user each fill one.
config::RpcAuthSection password_user(std::string user, std::string_view password) {
  return config::RpcAuthSection{std::move(user), platform::SecretString(password), std::nullopt};
}
config::RpcAuthSection pwhash_user(std::string user, std::string pwhash) {
  return config::RpcAuthSection{std::move(user), std::nullopt, std::move(pwhash)};
}

// Reads the raw bytes, so a stray newline in the cookie file would show up in the tests. A file
// that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Without auth entries the cookie is the one credential the server knows, and an empty bind list
// gives a server that opens no endpoint. The method groups start empty; callers add to them before
// the start.
RpcServerInputs inputs_for(const std::filesystem::path& datadir, std::vector<config::SocketAddr> bind,
                           std::vector<config::RpcAuthSection> auth = {}) {
  RpcServerInputs in;
  in.rpc.bind = std::move(bind);
  in.rpc.auth = std::move(auth);
  in.datadir = datadir;
  return in;
}

// A running endpoint with a few stand-in methods and the real operation and discovery methods.
struct Endpoint {
  // Members are destroyed in reverse order: the server goes first, then this fixture's share of
  // the queue, then the directory. Moving this member below the server would take the data
  // directory away while the server is still up.
  testing::TempDir dir;
  std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>(3, 2);
  // Stays null when the start failed, so a test asserts it before sending anything.
  std::unique_ptr<RpcServerHandle> server;
  std::uint16_t port = 0;

  // Port 0 lets the system pick a free port, and the number actually bound is read back after the
  // start. The methods must be registered before that, because the inputs are moved into the
  // server.
  Endpoint() {
    // The password "pa:ss" contains a colon on purpose: the decoded "alice:pa:ss" must be split at
    // its first colon, giving the user "alice" and the password "pa:ss".
    auto in = inputs_for(dir.path(), {addr("127.0.0.1:0")},
                         {password_user("alice", "pa:ss"),
                          pwhash_user("bob", hash_password("bobpw").to_text())});
    // Upper-case digits read the same.
    auto carol = hash_password("carolpw");
    // The text form is the salt, a '$' and the hash digits. With a salt of 32 characters the loop
    // starts at index 33, so the salt keeps its case and the test is about the hash digits alone.
    std::string upper = carol.to_text();
    for (std::size_t i = carol.salt.size() + 1; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    in.rpc.auth.push_back(pwhash_user("carol", upper));
    EXPECT_TRUE(in.base_rpc.add(*find_declaration("getwalletstatus"), [](BoundParams&) {
                  return OperationResult(json_object({{"ok", json_bool(true)}}));
                }).ok());
    // Answers with the legacy code -8 whatever it is given and never reads its parameters. An
    // "Invalid params" answer for this method therefore comes from the binding step, not from
    // here.
    EXPECT_TRUE(in.base_rpc
                    .add(*find_declaration("z_viewtransaction"),
                         [](BoundParams&) {
                           return OperationResult(
                               platform::err(legacy_rpc_error(LegacyCode::BadParameter, "invalid txid")));
                         })
                    .ok());
    // The handler holds its own share of the queue, and the queued job holds its own copy of the
    // address, because the job may run after the call and its parameters are gone. The call
    // answers with the operation id at once; for "from" the job later yields the txid "t-from".
    EXPECT_TRUE(in.wallet_rpc.add(*find_declaration("z_sendmany"), [q = queue](BoundParams& p) {
                  auto from = p.take<std::string>(0).value_or("");
                  auto id = q->add(OperationContext{"z_sendmany", json_object({{"fromaddress", json_string(from)}})},
                                   [from] { return OperationResult(json_object({{"txid", json_string("t-" + from)}})); });
                  // A queue that takes no more work becomes the error of the call itself, and no
                  // id is handed out.
                  if (!id.ok()) return OperationResult(platform::err(id.error()));
                  return OperationResult(json_string(id.value().text()));
                }).ok());
    // Discovery is registered before the operation methods and must still list them:
    // OperationsAndDiscovery counts seven methods.
    EXPECT_TRUE(add_discovery_method(in.wallet_rpc).ok());
    EXPECT_TRUE(add_operation_methods(in.wallet_rpc, queue).ok());
    auto started = start_rpc_server(std::move(in));
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message());
    // ASSERT macros cannot be used in a constructor, so a failed start is recorded above and
    // leaves the server null and the port 0.
    if (!started.ok()) return;
    server = std::move(started).value();
    port = server->local_addr()->port;
  }

  // Read from disk on each call. The file's content already has the form "user:password", so it
  // can go straight into basic().
  std::string cookie_credential() const { return read_file(dir.path() / ".cookie"); }

  // The credential is the complete header value, scheme included, so tests can send malformed
  // ones; nullopt sends no Authorization header. Only a failed exchange counts as an error here: a
  // 401 or 500 is an ordinary answer for the caller to check.
  jr::HttpClientResponse post(std::string body, std::optional<std::string> credential,
                              std::string content_type = "application/json") const {
    jr::HttpClientRequest r;
    r.url = jr::HttpUrl{"127.0.0.1", std::to_string(port), "/"};
    if (credential) r.headers.emplace_back("Authorization", *credential);
    r.content_type = std::move(content_type);
    r.body = std::move(body);
    auto answer = jr::http_post(r);
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().message);
    return answer.ok() ? std::move(answer).value() : jr::HttpClientResponse{};
  }
  jr::HttpClientResponse call(std::string body) const { return post(std::move(body), basic(cookie_credential())); }

  static std::string basic(std::string_view user_password) { return "Basic " + platform::base64_encode(user_password); }
};

// One exchange on a raw socket, read to the server's close: the full answer with its head.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  // Reading goes on until the server closes, so the request has to ask for that. The "Connection:
  // close" line in head_request does it; without it the read could block on a kept-alive
  // connection.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // send may take only part of the request, so the loop continues from the bytes already accepted.
  // MSG_NOSIGNAL turns a connection the server has closed into an error return instead of a
  // SIGPIPE that would end the test program.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A send that fails ends the sending only. The answer is still read, since the server may
    // refuse a request before it has taken the whole body.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The length is what the head declares, not what is sent: the caller appends the body or, as in
// BodyCapAndBatchCap, leaves it out. An empty credential omits the header, and extra must be whole
// header lines, each with its own line end.
std::string head_request(std::size_t length, const std::string& credential, const std::string& extra = "") {
  return "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n" + extra +
         (credential.empty() ? "" : "Authorization: " + credential + "\r\n") + "Content-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

TEST(RpcEndpoint, AuthorisationMatrix) {
  Endpoint e;
  ASSERT_TRUE(e.server);
  const std::string call = R"({"jsonrpc":"2.0","method":"getwalletstatus","id":1})";
  // No header: 401 with the challenge and nothing else.
  const std::string refused = raw_exchange(e.port, head_request(call.size(), "") + call);
  // rfind with position 0 looks at the start of the string only, so a result of 0 means "begins
  // with". The same idiom is used for the other status lines and log prefixes.
  EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
  EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"jsonrpc\"\r\n"), std::string::npos);
  EXPECT_EQ(refused.find("Content-Type"), std::string::npos);
  // From the blank line on there is nothing but the blank line, so the body is empty.
  EXPECT_EQ(refused.substr(refused.find("\r\n\r\n")), "\r\n\r\n");

  // Written again in the canonical member order.
  const std::string ok_body = R"({"jsonrpc":"2.0","result":{"ok":true},"id":1})";
  // The scheme's name in any case: HTTP scheme names are case-insensitive.
  for (std::string credential : {Endpoint::basic(e.cookie_credential()), Endpoint::basic("alice:pa:ss"),
                                 Endpoint::basic("bob:bobpw"), Endpoint::basic("carol:carolpw"),
                                 "basic " + platform::base64_encode("alice:pa:ss"),
                                 "BASIC " + platform::base64_encode(e.cookie_credential()),
                                 "bAsIc " + platform::base64_encode("bob:bobpw")}) {
    // The cookie, a plain password and a stored hash must give the same answer byte for byte: how
    // a caller was authorised leaves no trace in the body.
    auto r = e.post(call, credential);
    EXPECT_EQ(r.status, 200u) << credential;
    EXPECT_EQ(r.body, ok_body);
  }

  // Presented but wrong credentials: 401 no sooner than 250 ms after the request.
  const std::string cookie_b64 = platform::base64_encode(e.cookie_credential());
  // The less obvious entries: a user name in the wrong case, two spaces after the scheme, base64
  // without its padding, a user name that is not UTF-8, a decoded text without a colon, and a
  // header with no scheme and value to separate. The 55-byte cookie encodes to 76 characters
  // ending in "==", so the cut one has 74.
  for (std::string credential :
       {Endpoint::basic("alice:wrong"), Endpoint::basic("alice:"), Endpoint::basic("Alice:pa:ss"),
        Endpoint::basic("nobody:pa:ss"), "basic " + platform::base64_encode("alice:wrong"),
        "Basic  " + platform::base64_encode("alice:pa:ss"), "Basic " + cookie_b64.substr(0, cookie_b64.find('=')),
        "Basic " + platform::base64_encode("\xff\xfe:x"), "Basic " + platform::base64_encode("alice"), std::string("Bas")}) {
    // A steady clock cannot jump back during the measurement. The time includes the round trip, so
    // only a lower bound can be asserted.
    const auto before = std::chrono::steady_clock::now();
    auto r = e.post(call, credential);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(r.status, 401u) << credential;
    EXPECT_EQ(r.body, "");
    EXPECT_GE(waited, kRefusalDelay) << credential;
  }
}

TEST(RpcEndpoint, CookieFileLivesAsLongAsTheEndpoint) {
  testing::TempDir dir;
  // A cookie and a half-written temporary left by an abnormal end do not stop the next start; both go.
  std::ofstream(dir.path() / ".cookie") << "stale";
  std::ofstream(dir.path() / ".cookie.tmp") << "__cookie__:half";
  auto started = start_rpc_server(inputs_for(dir.path(), {addr("127.0.0.1:0")}));
  ASSERT_TRUE(started.ok()) << started.error().message();
  const auto path = dir.path() / ".cookie";
  const std::string contents = read_file(path);
  // The prefix "__cookie__:" takes 11 characters and the secret 44, which is the padded base64
  // length of 32 bytes: 43 characters and one '='.
  ASSERT_EQ(contents.size(), 55u);
  EXPECT_EQ(contents.substr(0, 11), "__cookie__:");
  EXPECT_EQ(contents.back(), '=');
  EXPECT_EQ(contents.find('\n'), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. The secret must be readable and
  // writable by its owner and by nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Anything but the cookie and its address file fails here, including the ".cookie.tmp" planted
  // above.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().filename() == ".cookie" || e.path().filename() == ".cookie.addresses")
        << e.path() << ": no twin is left behind";
  // Beside it, the address the endpoint is bound to: the only one a client sends the cookie to.
  auto endpoint = platform::jsonrpc::read_cookie_endpoint(path);
  ASSERT_TRUE(endpoint.ok()) << endpoint.error().message();
  // The configured port was 0, so the file must carry the port the system assigned, not the
  // configured text.
  EXPECT_EQ(endpoint.value().addresses,
            std::vector<std::string>{"127.0.0.1:" + std::to_string(started.value()->local_addr()->port)});
  auto read = platform::jsonrpc::read_cookie_file(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().view(), contents);
  // A supervisor waiting on the endpoint wakes when it is stopped, and the cookie is gone by then.
  std::thread supervisor([&] { started.value()->wait(std::stop_token()); });
  // The supervisor's empty stop token can never ask for a stop, so stop() is what ends its wait.
  // The wait may begin before or after this call and has to return in both cases; otherwise the
  // join hangs.
  started.value()->stop();
  supervisor.join();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".cookie.addresses"));

  // A new start writes a new secret, and the old one is refused; a cookie removed by hand before the stop
  // is no warning.
  testing::ScopedCapture log;
  auto again = start_rpc_server(inputs_for(dir.path(), {addr("127.0.0.1:0")}));
  ASSERT_TRUE(again.ok());
  // Same directory and same path, so a secret kept over from the first run would show here.
  EXPECT_NE(read_file(path), contents);
  jr::HttpClientRequest r;
  r.url = jr::HttpUrl{"127.0.0.1", std::to_string(again.value()->local_addr()->port), "/"};
  r.body = R"({"jsonrpc":"2.0","method":"nosuch","id":1})";
  r.headers.emplace_back("Authorization", Endpoint::basic(contents));
  EXPECT_EQ(jr::http_post(r).value().status, 401u);
  r.headers.back().second = Endpoint::basic(read_file(path));
  // The method does not exist, yet the status is 200, because a 2.0 error travels with that
  // status. Here 200 against 401 tells only whether the credential was accepted.
  EXPECT_EQ(jr::http_post(r).value().status, 200u);
  std::filesystem::remove(path);
  // Destroys the handle without a call to stop(). The log is read afterwards, so a warning about
  // the missing cookie would raise the count below.
  again.value().reset();
  EXPECT_TRUE(log->events(kCookieTarget + std::string()).size() == 1u);  // only "Generated RPC authentication cookie"

  // The path is free again after the removal above, so the file can be written by hand. Its text
  // does not have the cookie's form.
  std::ofstream(path) << "garbage\n";
  EXPECT_EQ(platform::jsonrpc::read_cookie_file(path).error().message(), "Invalid cookie file format");
}

TEST(RpcEndpoint, LegacyDialectsAndStatuses) {
  Endpoint e;
  ASSERT_TRUE(e.server);
  // The answer is compared byte for byte, so member order and spacing are part of what the table
  // fixes.
  struct Case {
    std::string body;
    unsigned status;
    std::string answer;
  };
  // A request without a version gets an answer without one, and "1.0" is repeated; both carry
  // result and error together, one of them null. For these legacy calls the error code picks the
  // status: -32601 gives 404, -32600 gives 400, and -8 and -32602 give 500. A "2.0" call keeps 200
  // even for an error.
  const std::vector<Case> cases = {
      {R"({"method":"getwalletstatus","params":[],"id":1})", 200, R"({"result":{"ok":true},"error":null,"id":1})"},
      {R"({"jsonrpc":"1.0","method":"getwalletstatus","params":[],"id":1,"extra":5})", 200,
       R"({"jsonrpc":"1.0","result":{"ok":true},"error":null,"id":1})"},
      {R"({"jsonrpc":"1.0","method":"nosuch","params":[],"id":"a"})", 404,
       R"({"jsonrpc":"1.0","result":null,"error":{"code":-32601,"message":"Method not found"},"id":"a"})"},
      {R"({"method":"z_viewtransaction","params":["x"],"id":2})", 500,
       R"({"result":null,"error":{"code":-8,"message":"invalid txid"},"id":2})"},
      {R"({"method":"z_viewtransaction","params":[5],"id":3})", 500,
       R"({"result":null,"error":{"code":-32602,"message":"Invalid params","data":"invalid type: integer `5`, expected a borrowed string at line 1 column 1"},"id":3})"},
      // 2.0 keeps the framework's status, and an error carries no result.
      {R"({"jsonrpc":"2.0","method":"nosuch","id":7})", 200,
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":7})"},
      {"{ \"jsonrpc\" : \"2.0\", \"method\" : \"getwalletstatus\", \"id\" : 7 }", 200,
       R"({"jsonrpc":"2.0","result":{"ok":true},"id":7})"},
      // Scalar params are an invalid request: no method runs, also one without parameters.
      {R"({"jsonrpc":"2.0","method":"getwalletstatus","params":"abc","id":8})", 200,
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"},"id":8})"},
      {R"({"jsonrpc":"2.0","method":"z_viewtransaction","params":5,"id":9})", 200,
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"},"id":9})"},
      {R"({"method":"getwalletstatus","params":"abc","id":10})", 400,
       R"({"result":null,"error":{"code":-32600,"message":"Invalid request"},"id":10})"},
  };
  for (const auto& c : cases) {
    auto r = e.call(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // The rewritten answer carries the length of its own body.
  const std::string legacy = R"({ "method" : "getwalletstatus", "params" : [ ], "id" : 1 })";
  // Sent raw because the check needs the response head. The legacy answer is 42 bytes long while
  // the 2.0 form of the same answer has 45, so a length taken before the rewrite would not match.
  const std::string raw = raw_exchange(e.port, head_request(legacy.size(), Endpoint::basic(e.cookie_credential())) + legacy);
  const std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, cases[0].answer);
  EXPECT_NE(raw.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << raw;
  // text/plain counts as JSON; another media type does not.
  EXPECT_EQ(e.post(cases[0].body, Endpoint::basic(e.cookie_credential()), "text/plain; charset=utf-8").status, 200u);
  EXPECT_EQ(e.post(cases[0].body, Endpoint::basic(e.cookie_credential()), "text/html").status, 415u);
}

// Where generic clients meet the wallet's server: a body that does not read is the parse error with one
// status whatever its first byte; a body of notifications only (a 2.0 call with "id": null is one: the id
// is dropped) is answered 204, with no body and no content type; a body sent with a content coding hears
// that it is not supported.
TEST(RpcEndpoint, ParseErrorsNotificationsAndContentCodingsHaveOneHttpAnswerEach) {
  Endpoint e;
  ASSERT_TRUE(e.server);
  const std::string credential = Endpoint::basic(e.cookie_credential());
  // The declared length is taken from the body itself, so the empty body is sent with a correct
  // length of 0 and is judged as content, not as a broken message.
  const auto exchange = [&](const std::string& body, const std::string& extra = "") {
    return raw_exchange(e.port, head_request(body.size(), credential, extra) + body);
  };
  const auto body_of = [](const std::string& raw) { return raw.substr(raw.find("\r\n\r\n") + 4); };
  // An object that is no request ("{}") is an invalid request here, not a parse error.
  EXPECT_EQ(body_of(exchange("{}")), R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"},"id":null})");
  // "null" and "42" are valid JSON but neither an object nor an array, and they count as parse
  // errors like the truncated texts. The id is null in each answer, even for the last body, where
  // an id could be seen before the text breaks off.
  for (const char* body : {"", "}", "null", "42", "{", "[", "[1,", R"({"jsonrpc":"2.0","id":1,"method":"x")"}) {
    const auto r = exchange(body);
    EXPECT_EQ(r.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << body << "\n" << r;
    EXPECT_NE(r.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos) << r;
    EXPECT_EQ(body_of(r), R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})") << body;
  }
  // The batch holds a call to an unknown method, and still no error comes back: a notification
  // gets no answer, whether it succeeds or not.
  for (const char* body : {R"({"jsonrpc":"2.0","method":"getwalletstatus"})",
                           R"({"jsonrpc":"2.0","method":"getwalletstatus","id":null})",
                           R"([{"jsonrpc":"2.0","method":"getwalletstatus"},{"jsonrpc":"2.0","method":"nosuch"}])"}) {
    const auto r = exchange(body);
    EXPECT_EQ(r.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << body << "\n" << r;
    EXPECT_EQ(r.find("Content-Type"), std::string::npos) << r;
    // A 204 has no body by definition, so not even a length of 0 is announced.
    EXPECT_EQ(r.find("Content-Length"), std::string::npos) << r;
    EXPECT_EQ(body_of(r), "") << r;
  }
  const std::string call = R"({"jsonrpc":"2.0","method":"getwalletstatus","id":1})";
  // The body is sent uncompressed, so the refusal rests on the header alone. The message repeats
  // the header's value as sent, including a list such as "deflate, gzip".
  for (const char* coding : {"gzip", "x-gzip", "deflate, gzip"}) {
    const auto r = exchange(call, "Content-Encoding: " + std::string(coding) + "\r\n");
    EXPECT_EQ(r.rfind("HTTP/1.1 415 Unsupported Media Type\r\n", 0), 0u) << coding << "\n" << r;
    EXPECT_EQ(body_of(r), "Content-Encoding " + std::string(coding) +
                              " is not supported: send the request body without a content coding\n");
  }
  // "identity" means that no coding was applied, so the call runs as usual.
  EXPECT_EQ(body_of(exchange(call, "Content-Encoding: identity\r\n")), R"({"jsonrpc":"2.0","result":{"ok":true},"id":1})");
}

TEST(RpcEndpoint, BodyCapAndBatchCap) {
  Endpoint e;
  ASSERT_TRUE(e.server);
  const std::string credential = Endpoint::basic(e.cookie_credential());
  const std::string call = R"({"jsonrpc":"2.0","method":"getwalletstatus","id":1})";
  // Trailing spaces are allowed after a JSON text, so the padded body is still a valid call and is
  // exactly as long as the cap.
  std::string exact = call + std::string(kMaxBodyBytes - call.size(), ' ');
  const std::string accepted = raw_exchange(e.port, head_request(exact.size(), credential) + exact);
  EXPECT_EQ(accepted.rfind("HTTP/1.1 200", 0), 0u) << accepted.substr(0, 200);
  // One byte over the cap, and only the head is sent. The refusal must come from the declared
  // length: a server that waited for the body would leave this read hanging.
  const std::string over = raw_exchange(e.port, head_request(kMaxBodyBytes + 1, credential));
  EXPECT_EQ(over.rfind("HTTP/1.1 413", 0), 0u) << over;
  EXPECT_EQ(over.substr(over.find("\r\n\r\n")), "\r\n\r\n");

  std::string batch = "[";
  // The closing bracket is left off so that the same text serves twice, first with exactly the
  // permitted number of calls and then with one more.
  for (std::size_t i = 0; i < kMaxBatchCalls; ++i) batch += (i ? "," : "") + call;
  auto full = e.call(batch + "]");
  EXPECT_EQ(full.status, 200u);
  EXPECT_EQ(full.body.front(), '[');
  // A batch over the limit is refused as a whole, with an invalid request error and status 400,
  // not cut down to the calls that fit.
  auto too_many = e.call(batch + "," + call + "]");
  EXPECT_EQ(too_many.status, 400u);
  EXPECT_EQ(too_many.body.find("-32600") != std::string::npos, true) << too_many.body;
}

// Gives an empty string when the body does not parse or has no result, so the caller's length
// check catches both.
std::string read_error_free_result(const std::string& body) {
  auto parsed = parse_json(body);
  if (!parsed.ok() || !parsed.value().find("result")) return {};
  return parsed.value().find("result")->string;
}

TEST(RpcEndpoint, OperationsAndDiscovery) {
  Endpoint e;
  ASSERT_TRUE(e.server);
  auto sent = e.call(R"({"jsonrpc":"2.0","method":"z_sendmany","params":["from", []],"id":1})");
  ASSERT_EQ(sent.status, 200u);
  auto id = read_error_free_result(sent.body);
  ASSERT_EQ(id.size(), 41u);
  // z_sendmany answers before its job has run. Without this wait the collection below could find
  // the operation unfinished, and the test would depend on timing.
  e.queue->wait_finished(id);
  // The outer array holds the parameters and the inner one is the first parameter, the list of
  // ids.
  const std::string collect = R"({"jsonrpc":"2.0","method":"z_getoperationresult","params":[[")" + id + R"("]],"id":2})";
  auto first = e.call(collect);
  EXPECT_NE(first.body.find(R"("status":"success")"), std::string::npos) << first.body;
  EXPECT_NE(first.body.find(R"("result":{"txid":"t-from"})"), std::string::npos) << first.body;
  // Collecting a result removes the operation, so the same request finds nothing the second time.
  // An id that is well formed but no longer known gives an empty list, not an error; the malformed
  // one below is an error.
  EXPECT_EQ(e.call(collect).body, R"({"jsonrpc":"2.0","result":[],"id":2})");
  // The column counts within the text of the parameter, not of the whole request: ["opid-x"] is
  // ten characters long.
  EXPECT_EQ(e.call(R"({"jsonrpc":"2.0","method":"z_getoperationstatus","params":[["opid-x"]],"id":3})").body,
            R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params","data":"code -8: Invalid operation ID at line 1 column 10"},"id":3})");

  // The method takes no parameters, and the one sent must not make it fail.
  auto doc = e.call(R"({"jsonrpc":"2.0","method":"rpc.discover","params":{"ignored":1},"id":4})");
  ASSERT_EQ(doc.status, 200u);
  auto parsed = parse_json(doc.body);
  ASSERT_TRUE(parsed.ok());
  ASSERT_NE(parsed.value().find("result"), nullptr) << doc.body;
  const JsonValue* schemas = parsed.value().find("result")->find("components")->find("schemas");
  ASSERT_NE(schemas, nullptr);
  for (const char* name : {"OperationId", "OperationState", "OperationStatus", "OperationError"})
    EXPECT_NE(schemas->find(name), nullptr) << name;
  // The schema is written back to text so that a fragment can be searched for. The search for
  // "required" fixes the order of its names as well.
  const std::string status = [&] {
    JsonWriter w;
    w.value(*schemas->find("OperationStatus"));
    return std::move(w).take();
  }();
  EXPECT_NE(status.find(R"("required":["id","status","creation_time"])"), std::string::npos) << status;
  EXPECT_NE(status.find("Execution time for successful operations."), std::string::npos);
  // The served methods only: the three stand-ins, discovery and the three operation methods.
  EXPECT_EQ(parsed.value().find("result")->find("methods")->array.size(), 7u);
}

TEST(RpcStart, RefusalsAndTheirMessages) {
  testing::TempDir dir;
  // The inputs are moved into the server when the case runs, so each case can be used once.
  struct Case {
    RpcServerInputs in;
    std::string message;
  };
  std::vector<Case> cases;
  // The expected text is about the number of addresses, so this refusal must come before an
  // attempt to open either of them.
  cases.push_back({inputs_for(dir.path(), {addr("127.0.0.1:1"), addr("127.0.0.2:1")}),
                   "Only one RPC bind address is supported (for now)"});
  for (const char* remote : {"0.0.0.0:0", "[::ffff:127.0.0.1]:0", "192.168.1.1:0"})
    cases.push_back({inputs_for(dir.path(), {addr(remote)}),
                     "Refusing to open the JSON-RPC endpoint on non-loopback address " + addr(remote).to_string() +
                         ": the RPC interface is served over plaintext HTTP, so RPC credentials and wallet passphrases "
                         "would be readable by anyone on the network path. Bind to a loopback address and use an "
                         "authenticated, encrypted tunnel (such as SSH port forwarding or a VPN) for remote access, or "
                         "set 'rpc.allow_insecure_remote_bind = true' to accept the risk."});
  cases.push_back({inputs_for(dir.path(), {addr("127.0.0.1:0")}, {password_user("__cookie__", "x")}),
                   "The 'rpc.auth' username '__cookie__' is reserved for the cookie credential that kirrow generates at "
                   "startup. Remove that 'rpc.auth' entry, or choose a different username for it."});
  // Correct in form, but it is the hash of an empty password. The parser has to test for that, or
  // an empty password could be set up by way of its hash.
  const std::string empty_hash = hash_password("").to_text();
  // One rule broken per row: an empty password, both secrets, no secret, 62 and 66 hash digits
  // where 64 are needed, no '$', a digit outside hexadecimal, and the hash of an empty password.
  std::vector<std::vector<config::RpcAuthSection>> invalid = {
      {password_user("a", "")},
      {config::RpcAuthSection{"a", platform::SecretString("x"), std::string("s$") + std::string(64, '0')}},
      {config::RpcAuthSection{"a", std::nullopt, std::nullopt}},
      {pwhash_user("a", "s$" + std::string(62, '0'))},
      {pwhash_user("a", "s$" + std::string(66, '0'))},
      {pwhash_user("a", std::string(64, '0'))},
      {pwhash_user("a", "s$" + std::string(63, '0') + "g")},
      {pwhash_user("a", empty_hash)},
  };
  for (auto& auth : invalid)
    cases.push_back({inputs_for(dir.path(), {addr("127.0.0.1:0")}, std::move(auth)), "Invalid 'rpc.auth' configuration"});
  // Both groups carry the same method.
  RpcServerInputs twice = inputs_for(dir.path(), {addr("127.0.0.1:0")});
  // Each group accepts the method by itself, since neither knows the other; the clash is found
  // when the start joins them. The handlers can stay empty because no call is ever made.
  ASSERT_TRUE(twice.base_rpc.add(*find_declaration("getwalletstatus"), {}).ok());
  ASSERT_TRUE(twice.wallet_rpc.add(*find_declaration("getwalletstatus"), {}).ok());
  cases.push_back({std::move(twice), "Method 'getwalletstatus' is already registered"});
  // The cases share one directory, so a cookie left behind by one refused start would also fail
  // the cases after it.
  for (auto& c : cases) {
    auto r = start_rpc_server(std::move(c.in));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".cookie")) << c.message;
  }

  // A port in use: the system's error, and no cookie left behind.
  auto first = start_rpc_server(inputs_for(dir.path(), {addr("127.0.0.1:0")}));
  ASSERT_TRUE(first.ok());
  testing::TempDir other;
  // Binds the port the first server still holds. The second directory is needed because the first
  // one rightly contains a cookie.
  auto taken = start_rpc_server(inputs_for(other.path(), {*first.value()->local_addr()}));
  ASSERT_FALSE(taken.ok());
  // The text comes from the operating system and differs between platforms, so only its presence
  // is checked.
  EXPECT_FALSE(taken.error().message().empty());
  EXPECT_FALSE(std::filesystem::exists(other.path() / ".cookie"));
}

TEST(RpcStart, LogsAndTheOptIns) {
  testing::TempDir dir;
  testing::ScopedCapture log;
  // No bind address is not an error: the start succeeds with a handle that has no local address
  // and writes no cookie. Its wait must still follow the stop token.
  auto idle = start_rpc_server(inputs_for(dir.path(), {}));
  ASSERT_TRUE(idle.ok());
  EXPECT_FALSE(idle.value()->local_addr());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".cookie"));
  std::stop_source stop;
  stop.request_stop();
  idle.value()->wait(stop.get_token());  // returns at once: the token asked

  auto remote_in = inputs_for(dir.path(), {addr("0.0.0.0:0")});
  remote_in.rpc.allow_insecure_remote_bind = true;
  auto remote = start_rpc_server(std::move(remote_in));
  ASSERT_TRUE(remote.ok()) << remote.error().message();
  // Taken before the stop, because the expected "Opened" message further down needs it.
  const std::uint16_t port = remote.value()->local_addr()->port;
  remote.value()->stop();
  auto loop = start_rpc_server(inputs_for(dir.path(), {addr("127.0.0.2:0")}));
  ASSERT_TRUE(loop.ok()) << loop.error().message();
  loop.value().reset();

  std::vector<std::string> messages;
  for (const auto& ev : log->events(kRpcModuleTarget))
    if (ev.target == kRpcModuleTarget) messages.push_back(ev.message);
  // Checked before the fixed indices are used. Message 0 comes from the idle start, 1 to 4 from
  // the remote one, and those from 5 on from the start on 127.0.0.2.
  ASSERT_GE(messages.size(), 8u);
  EXPECT_EQ(messages[0], "Configure `rpc.bind` to start the RPC server");
  // The warning comes before the endpoint is opened and so shows the configured port 0; the
  // assigned port first appears in the "Opened" message.
  EXPECT_EQ(messages[1].rfind("SECURITY WARNING: serving plaintext JSON-RPC on non-loopback address 0.0.0.0:0 because", 0), 0u);
  EXPECT_EQ(messages[2], "Spawning RPC server");
  EXPECT_EQ(messages[3], "Trying to open RPC endpoint at 0.0.0.0:0...");
  EXPECT_EQ(messages[4], "Opened RPC endpoint at 0.0.0.0:" + std::to_string(port));
  EXPECT_EQ(messages[5], "Spawning RPC server");  // 127.0.0.2 is loopback: no warning
  // These starts had no auth entries, so nothing is said about password or hash authorisation.
  EXPECT_EQ(log->events(kAuthorizationTarget).size(), 0u);

  warn_unused_option("external.notify");
  const auto last = log->events(kRpcModuleTarget).back();
  EXPECT_EQ(last.level, platform::log::Level::Warn);
  EXPECT_EQ(last.message, "Config option 'external.notify' is not yet implemented in kirrow; ignoring its value.");
}

TEST(RpcCredentials, TableRulesAndAuthLogs) {
  testing::ScopedCapture log;
  // Cutting the first 33 characters removes the salt and its '$'; putting a '$' in front again
  // leaves an entry with an empty salt, which the table must accept.
  auto table = build_credentials({password_user("u", "first"), password_user("u", "second"),
                                       pwhash_user("h", "$" + hash_password("x").to_text().substr(33))},
                                      std::nullopt);
  ASSERT_TRUE(table.ok());
  // With two entries for the same user the later one wins, and the earlier password stops working.
  // Names are compared with their case, so "U" is not found.
  EXPECT_FALSE(table.value().find("u")->verify("first"));
  EXPECT_TRUE(table.value().find("u")->verify("second"));
  EXPECT_EQ(table.value().find("U"), nullptr);
  // An empty salt is a key of no bytes.
  auto empty_salt = parse_pwhash("$" + hash_password("pw").to_text().substr(33));
  ASSERT_TRUE(empty_salt);
  EXPECT_EQ(empty_salt->salt, "");
  std::vector<std::string> messages;
  for (const auto& ev : log->events(kAuthorizationTarget)) messages.push_back(ev.message);
  // Two password entries but one notice and one warning: these are logged once per kind of secret,
  // not once per entry.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Using 'rpc.auth.password' authorization");
  EXPECT_EQ(messages[1].substr(0, 71), "The use of 'rpc.auth.password' is less secure, because credentials are\n");
  EXPECT_EQ(messages[2], "Using 'rpc.auth.pwhash' authorization");
  EXPECT_FALSE(log->mentions("second"));

  const auto c = hash_password("pw");
  EXPECT_EQ(c.salt.size(), 32u);
  // The text form must parse back to the same hash, since it is what a user stores in the
  // configuration.
  EXPECT_EQ(parse_pwhash(c.to_text())->hash, c.hash);
}

// Each refused entry names the rule it broke, yet shows only the one catalogue text: no user, password
// or hash reaches the log.
TEST(RpcCredentials, RefusedEntriesNameTheBrokenRule) {
  const std::string hashed = hash_password("kept-secret").to_text();
  const std::string empty_hashed = hash_password("").to_text();
  // Each half would be accepted alone, so the refusal can only be about having two secrets.
  config::RpcAuthSection both = password_user("b", "kept-secret");
  both.pwhash = hashed;
  // The reserved user appears with each kind of secret, so the name check cannot sit in one branch
  // only. "kept-secret" as a hash has no '$' and fails as malformed.
  const struct {
    config::RpcAuthSection entry;
    std::string_view kind;
  } cases[] = {
      {password_user(std::string(kCookieUser), "kept-secret"), "CookieUserReserved"},
      {pwhash_user(std::string(kCookieUser), hashed), "CookieUserReserved"},
      {both, "SecretNotSingle"},
      {config::RpcAuthSection{"n", std::nullopt, std::nullopt}, "SecretNotSingle"},
      {password_user("e", ""), "EmptyPassword"},
      {pwhash_user("m", "kept-secret"), "PwhashInvalid"},
      {pwhash_user("z", empty_hashed), "PwhashInvalid"},
  };
  for (const auto& c : cases) {
    // A good entry first: the refusal must not depend on where the bad one stands.
    auto table = build_credentials({password_user("ok", "fine"), c.entry}, std::nullopt);
    ASSERT_FALSE(table.ok()) << c.kind;
    // The name tells the rules apart while the message stays the same. start_rpc_server has a
    // longer text of its own for the reserved user, which RefusalsAndTheirMessages checks.
    EXPECT_EQ(table.error().name(), c.kind);
    EXPECT_EQ(table.error().message(), i18n::localize("err-init-rpc-auth-invalid"));
    EXPECT_EQ(table.error().message().find("kept-secret"), std::string::npos);
  }
}

TEST(RpcStart, WorkerThreadNamesCountUpAcrossThreads) {
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  // Growing the vector meanwhile would move the elements under the writers.
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < names.size(); ++i) threads.emplace_back([&names, i] { names[i] = worker_thread_name(); });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  const std::string prefix(application::kWorkerThreadPrefix);
  for (const auto& n : names) EXPECT_EQ(n.rfind(prefix, 0), 0u) << n;
  const std::string next = worker_thread_name();
  const auto number = std::stoull(next.substr(prefix.size()));
  // The eight threads took eight different numbers, so the ninth call cannot get less than 8. It
  // may get more, because servers started earlier in the same process draw names too; hence no
  // check for equality.
  EXPECT_GE(number, 8u);
  // Building the name again from its number shows that it is the prefix and a plain decimal,
  // without padding or a suffix.
  EXPECT_EQ(next, prefix + std::to_string(number));
}

TEST(RpcHttpCompatibility, ResponseShapesByDialect) {
  using D = RequestDialect;
  // An empty status means that the framework's own status stands.
  struct Case {
    std::string body;
    D dialect;
    std::optional<unsigned> status;
    std::string answer;
  };
  // The error code chooses the status, so the error "bare", which has no code, leaves it alone. A
  // missing result is filled in as null. An untouched object is still put into the canonical
  // member order, but the text inside keeps its spacing, as in [1, 2]. An empty body and an array
  // pass through unchanged.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"},"id":null})", D::NoVersion, 400,
       R"({"result":null,"error":{"code":-32600,"message":"Invalid request"},"id":null})"},
      {R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"x"},"id":1})", D::Version1, 500,
       R"({"jsonrpc":"1.0","result":null,"error":{"code":-32603,"message":"x"},"id":1})"},
      {R"({"jsonrpc":"2.0","error":"bare","id":1})", D::Version1, std::nullopt,
       R"({"jsonrpc":"1.0","result":null,"error":"bare","id":1})"},
      {R"({"id":1, "jsonrpc":"2.0"})", D::Version2, std::nullopt, R"({"jsonrpc":"2.0","result":null,"id":1})"},
      {R"({"id":1,"result":[1, 2],"jsonrpc":"2.0"})", D::Untouched, std::nullopt, R"({"jsonrpc":"2.0","result":[1, 2],"id":1})"},
      {"", D::NoVersion, std::nullopt, ""},
      {"[{\"id\":1}]", D::Untouched, std::nullopt, "[{\"id\":1}]"},
  };
  for (const auto& c : cases) {
    auto a = adapt_response(c.body, c.dialect);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body, c.answer) << c.body;
  }
  // An empty upgraded text means that the body goes on exactly as it was received.
  struct Req {
    std::string body;
    D dialect;
    std::optional<std::string> upgraded;
  };
  // A legacy call is upgraded when its params are present and not null and its id is not null.
  // Anything doubtful is left untouched for the framework to judge: an id of true, the versions
  // "2.0 " and "1.1", a repeated member, text after the object, or a batch. A 2.0 call with a null
  // id loses the id and so becomes a notification.
  const std::vector<Req> requests = {
      {R"({"id":1,"params":[],"method":"getwalletinfo"})", D::NoVersion,
       R"({"jsonrpc":"2.0","method":"getwalletinfo","params":[],"id":1})"},
      {R"({"method":"m","id":1})", D::Untouched, std::nullopt},
      {R"({"method":"m","params":null,"id":1})", D::Untouched, std::nullopt},
      {R"({"jsonrpc":"1.0","method":"m","params":[],"id":null})", D::Untouched, std::nullopt},
      {R"({"jsonrpc":"2.0","method":"m","id":null})", D::Version2, R"({"jsonrpc":"2.0","method":"m"})"},
      {R"({"jsonrpc":"2.0","method":"m","id":true})", D::Untouched, std::nullopt},
      {R"({"jsonrpc":"2.0 ","method":"m","params":[],"id":1})", D::Untouched, std::nullopt},
      {R"({"jsonrpc":"1.1","method":"m","params":[],"id":1})", D::Untouched, std::nullopt},
      {R"({"method":"m","method":"n","params":[],"id":1})", D::Untouched, std::nullopt},
      {R"({"method":"m","params":[],"id":1} x)", D::Untouched, std::nullopt},
      {R"([{"method":"m","params":[],"id":1}])", D::Untouched, std::nullopt},
  };
  for (const auto& r : requests) {
    auto u = upgrade_request(r.body);
    EXPECT_EQ(u.dialect, r.dialect) << r.body;
    EXPECT_EQ(u.body, r.upgraded) << r.body;
  }
  // A missing type counts as JSON, but an empty one stays empty. The match on text/plain respects
  // case, so "Text/Plain" is passed on unchanged.
  EXPECT_EQ(normalised_content_type(std::nullopt), "application/json");
  EXPECT_EQ(normalised_content_type("text/plain;charset=utf-8"), "application/json");
  EXPECT_EQ(normalised_content_type("Text/Plain"), "Text/Plain");
  EXPECT_EQ(normalised_content_type(""), "");
}

}  // namespace server_test
}  // namespace kirrow_core::json_rpc
