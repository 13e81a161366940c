// The JSON-RPC server's HTTP layer without sockets: authorisation, content types, the dialect rewrite of
// requests and responses, and the framework's HTTP answers through the request pipeline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norla_rpc/json.hpp"
#include "norla_rpc/server/http_compat.hpp"
#include "norla_rpc/server/server.hpp"
#include "rpc_server_support.hpp"

namespace {

using rpc_server_test::b64;

using namespace norla_rpc::server;
using norla_rpc::Call;
using norla_rpc::CallHandler;

// ---- authorisation ----

TEST(RpcServerAuth, StaticCredentialsTable) {
  // The digest is built once and each row is checked against it, so the rows differ in nothing but
  // the header text.
  const auto auth = RpcAuth::static_digest(credentials_digest("alice", "s3cret"));
  struct Case {
    std::string header;
    bool ok;
  };
  // The scheme matches in any letter case and may be followed by several spaces, but not by a tab.
  // What follows must be the exact base64 text of the credentials: they are 12 bytes long, which
  // encodes to 16 characters with no padding, so the row that appends one "=" is refused even
  // though its first 16 characters are right. The last row keeps 8 characters, which stand for the
  // first 6 bytes, and adds a byte outside the base64 alphabet.
  const std::vector<Case> cases = {
      {"Basic " + b64("alice:s3cret"), true},
      {"basic " + b64("alice:s3cret"), true},
      {"BASIC    " + b64("alice:s3cret"), true},   // several spaces
      {"Basic " + b64("alice:wrong"), false},      // wrong password
      {"Basic " + b64("bob:s3cret"), false},       // wrong user
      {"Basic " + b64("alice:s3cret "), false},    // exactly user:password
      {"Basic " + b64("alice:s3cre"), false},
      {"Bearer " + b64("alice:s3cret"), false},    // another scheme
      {"Basicx " + b64("alice:s3cret"), false},
      {"Basic\t" + b64("alice:s3cret"), false},    // split at a space only
      {"Basic", false},
      {"Basic ", false},
      {"", false},
      {"Basic " + b64("alice:s3cret") + "=", false},  // not canonical
      {"Basic YWxpY2U6czNjcmV0", true},              // "alice:s3cret"
      {"Basic YWxpY2U6czNjcmV1", false},             // last character changed
      {"Basic YW=xpY2U6czNjcmV0", false},            // padding inside
      {std::string("Basic ") + b64("alice:s3cret").substr(0, 8) + "\x7f", false},
  };
  for (const auto& c : cases) {
    // The assertion below is the same source line for all rows, so the trace is what tells a
    // reader which header failed.
    SCOPED_TRACE(c.header);
    EXPECT_EQ(check_authorization(auth, c.header), c.ok);
  }
}

// Cookie mode reads the header more loosely than the static digest: it splits at white space,
// decodes the second token and compares what follows the first colon with the secret. Swapping the
// two parsers would flip rows in both tables, for example the tab after the scheme, which is
// refused there and accepted here.
TEST(RpcServerAuth, CookieModeChecksOnlyTheSecretAfterTheFirstColon) {
  const Cookie cookie;
  // Copied into a string because the rows below join it with prefixes and cut it with substr; the
  // expectations then hold for whatever secret the cookie object carries.
  const std::string s(cookie.secret().view());
  const auto auth = RpcAuth::cookie_secret(cookie.secret());
  struct Case {
    std::string header;
    bool ok;
  };
  // The first colon decides where the secret begins: in "a:b:" plus the secret, the compared part
  // is "b:" plus the secret, which is two bytes too long. The row that is not UTF-8 carries the
  // right secret after its colon and is still refused, so the decoded text as a whole has to be
  // valid even though the user part is not compared.
  const std::vector<Case> cases = {
      {"Basic " + b64("__cookie__:" + s), true},
      {"Anything " + b64("someone:" + s), true},        // scheme and user are not examined
      {"  Basic \t " + b64(":" + s) + " trailing", true},  // white space runs, extra tokens ignored
      {"Basic " + b64("__cookie__:" + s + "x"), false},
      {"Basic " + b64("__cookie__:" + s.substr(1)), false},
      {"Basic " + b64("__cookie__:"), false},
      {"Basic " + b64("__cookie__" + s), false},  // no colon
      {"Basic " + b64("a:b:" + s), false},        // the secret starts after the first colon
      {b64("__cookie__:" + s), false},            // one token only
      {"Basic " + b64(std::string("\xff:") + s), false},  // not UTF-8
      {"Basic !!!!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(check_authorization(auth, c.header), c.ok);
  }
  // With authorisation disabled, the empty header that the static table refuses is accepted.
  EXPECT_TRUE(check_authorization(RpcAuth::disabled(), ""));
}

// authorize() returns an optional answer: a value is the finished refusal to send, and an empty
// optional means the request may go on to handle().
TEST(RpcServerAuth, PipelineAnswers401WithTheFixedBodyAndHeaders) {
  // The null call handler is enough here because this test stops at authorize() and dispatches no
  // call.
  RpcHttpService svc(RpcAuth::static_digest(credentials_digest("u", "p")), nullptr, {});
  // The second header decodes to "u:q", the right user with a wrong password. It has to give the
  // same answer as a missing header, so a client cannot tell the two cases apart.
  for (std::optional<std::string_view> header :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"Basic dTpx"}}) {
    auto a = svc.authorize(header);
    // An ASSERT rather than an EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->status, 401u);
    EXPECT_EQ(a->content_type, "application/json");
    // Compared byte for byte, including the member order: here "error" comes first and "jsonrpc"
    // last, unlike the framework's own error answers, which start with "jsonrpc".
    EXPECT_EQ(a->body, R"({"error":{"code":401,"message":"unauthenticated method"},"id":null,"jsonrpc":"2.0"})");
    // Stops the test before the element access below if the list is empty.
    ASSERT_EQ(a->headers.size(), 1u);
    EXPECT_EQ(a->headers[0].first, "www-authenticate");
    EXPECT_EQ(a->headers[0].second, "Basic realm=\"jsonrpc\"");
    // 6 characters for the scheme and its space, 6 for "realm=" and 9 for the quoted name make 21,
    // so a stray byte at either end would show.
    EXPECT_EQ(a->headers[0].second.size(), 21u);
  }
  // The view points into a temporary string, which lives until the end of the full expression and
  // so outlasts the call. Matching credentials give no answer, meaning the request proceeds.
  EXPECT_FALSE(svc.authorize(std::string_view("Basic " + b64("u:p"))).has_value());
  RpcHttpService open(RpcAuth::disabled(), nullptr, {});
  EXPECT_FALSE(open.authorize(std::nullopt).has_value());
}

// Covers the comparison's results: a difference in the last byte, a prefix in either direction,
// and two empty strings, which count as equal.
TEST(RpcServerAuth, ConstantTimeEq) {
  EXPECT_TRUE(constant_time_eq("abc", "abc"));
  EXPECT_TRUE(constant_time_eq("", ""));
  EXPECT_FALSE(constant_time_eq("abc", "abd"));
  EXPECT_FALSE(constant_time_eq("abc", "abcd"));
  EXPECT_FALSE(constant_time_eq("abc", "ab"));
  EXPECT_FALSE(constant_time_eq("", "a"));
}

// ---- content type ----

TEST(RpcServerHttp, ContentTypeFixAndAcceptedTypes) {
  // The function returns the replacement header value, or nothing when the header is to stay as it
  // is. A missing header and anything that starts with lower-case "text/plain" are treated as
  // JSON; a leading space is enough to break the prefix match.
  EXPECT_EQ(fixed_content_type(std::nullopt), "application/json");
  EXPECT_EQ(fixed_content_type("text/plain"), "application/json");
  EXPECT_EQ(fixed_content_type("text/plain; charset=utf-8"), "application/json");
  EXPECT_EQ(fixed_content_type("Text/Plain"), std::nullopt);  // case as written
  EXPECT_EQ(fixed_content_type("application/xml"), std::nullopt);
  EXPECT_EQ(fixed_content_type(" text/plain"), std::nullopt);
  // Here letter case does not matter, and the charset parameter may follow the semicolon directly
  // or after one space.
  for (std::string_view ok : {"application/json", "APPLICATION/JSON", "application/json-rpc",
                              "application/json;charset=utf-8", "application/json; charset=UTF-8",
                              "application/json-rpc;charset=utf-8", "application/json-rpc; charset=utf-8"})
    EXPECT_TRUE(is_json_content_type(ok)) << ok;
  // Two spaces before the charset, another charset, or a single extra byte after the type are
  // enough for a refusal. "text/plain" is refused as well, so the replacement above has to happen
  // before this check.
  for (std::string_view bad : {"text/plain", "application/json; charset=latin1", "application/json;  charset=utf-8",
                               "application/jsonx", "", "application/json\x01"})
    EXPECT_FALSE(is_json_content_type(bad)) << bad;
}

// ---- request dialects ----

TEST(RpcServerHttp, ForwardableTwoPointZeroRequests) {
  // A forwardable body can go to the framework exactly as received. A false result does not mean
  // the request is invalid, just that it has to take the slower path through
  // rewrite_request_body().
  struct Case {
    std::string_view body;
    bool forwardable;
  };
  // The params text must be a flat, compact array of simple values, which is why a space inside it
  // ([1, 2]) fails while a space after "jsonrpc": does not. Integers must fit 64 bits:
  // 9223372036854775808 is 2^63, too big for a signed value but fine as unsigned;
  // -9223372036854775809 is one below the signed minimum; 18446744073709551616 is 2^64. An id may
  // go up to 18446744073709551615, but may not be negative or null.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"getinfo","params":[],"id":1})", true},
      {R"({"jsonrpc":"2.0","method":"getblock","params":["abc",1,-5,true,false,null],"id":"x"})", true},
      {R"({"id":18446744073709551615,"method":"m","jsonrpc":"2.0"})", true},
      {R"({"jsonrpc":"2.0","method":"m"})", true},
      {R"({"jsonrpc":"2.0","method":"m","params":[1],"id":1}  )", true},
      {R"( {"jsonrpc":"2.0","method":"m"})", false},                    // first byte
      {R"({"jsonrpc": "2.0","method":"m"})", true},                     // only the raw texts matter
      {R"({"jsonrpc":"2.0","method":"m","params":[-0],"id":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","params":[1.5],"id":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","params":["a\nb"],"id":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","params":[1, 2],"id":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","params":[[1]],"id":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","params":{"a":1},"id":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","params":[9223372036854775808],"id":1})", true},
      {R"({"jsonrpc":"2.0","method":"m","params":[-9223372036854775809],"id":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","params":[18446744073709551616],"id":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":18446744073709551616})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":null})", false},
      {R"({"jsonrpc":"2.0","method":"m","id":-1})", false},
      {R"({"jsonrpc":"2.0","method":"m\u0041","id":1})", false},
      {R"({"jsonrpc":"1.0","method":"m","params":[],"id":1})", false},
      {R"({"jsonrpc":"2.0","method":"m","method":"n"})", false},
      {R"({"jsonrpc":"2.0","method":"m"} x)", false},
      {R"({"jsonrpc":"2.0","method":"m")", false},
      {R"([{"jsonrpc":"2.0","method":"m"}])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_forwardable_v2_request(c.body), c.forwardable) << c.body;
  // The array check called directly: an empty array passes, while an empty element, a trailing
  // comma, a leading zero and white space between the brackets do not.
  EXPECT_TRUE(is_simple_params_array("[]"));
  EXPECT_FALSE(is_simple_params_array("[,]"));
  EXPECT_FALSE(is_simple_params_array("[1,]"));
  EXPECT_FALSE(is_simple_params_array("[01]"));
  EXPECT_FALSE(is_simple_params_array("[ ]"));
}

// Checks both results of the rewrite: the dialect, which later selects the shape of the response,
// and the new body. An absent body means that the caller forwards the bytes it already has.
TEST(RpcServerHttp, RequestDialectsAndRewrittenBodies) {
  struct Case {
    std::string_view body;
    JsonRpcDialect dialect;
    // An absent value occurs with two dialects: V2, where the request was already in forwardable
    // form, and Untouched, where it was not recognised.
    std::optional<std::string_view> forwarded;  // none: unchanged
  };
  using D = JsonRpcDialect;
  // Version-less and 1.0 objects are recognised only with both params and an id; with either
  // missing they stay untouched, whereas 2.0 may omit params. In the second row the unknown member
  // "extra" is dropped, the white space goes, and {"b":1,"a":2} becomes {"a":2,"b":1}.
  // Floating-point numbers are written anew, so 1e2 comes out as 100.0. A repeated top-level name
  // such as "id" leaves the body untouched, while a repeated name inside a param is reduced to its
  // last member.
  const Case cases[] = {
      // Version-less and 1.0 requests become compact 2.0 requests with sorted object members.
      {R"({"method":"getinfo","params":[],"id":7})", D::NoVersion, R"({"jsonrpc":"2.0","method":"getinfo","params":[],"id":7})"},
      {R"( { "id" : "a" , "params" : [ {"b":1,"a":2} ], "method":"m", "extra": 1 } )", D::NoVersion,
       R"({"jsonrpc":"2.0","method":"m","params":[{"a":2,"b":1}],"id":"a"})"},
      {R"({"jsonrpc":"1.0","id":"curltest","method":"getblockcount","params":[]})", D::V1,
       R"({"jsonrpc":"2.0","method":"getblockcount","params":[],"id":"curltest"})"},
      {R"({"jsonrpc":"1.0","method":"m","params":[1e2,-0.5],"id":1})", D::V1, R"({"jsonrpc":"2.0","method":"m","params":[100.0,-0.5],"id":1})"},
      // 2.0 outside the fast way is re-encoded.
      {R"({"jsonrpc":"2.0","method":"m","params":[1.5,"a\u0041"],"id":1})", D::V2, R"({"jsonrpc":"2.0","method":"m","params":[1.5,"aA"],"id":1})"},
      {R"({"jsonrpc":"2.0","method":"m","id":null})", D::V2, R"({"jsonrpc":"2.0","method":"m","id":null})"},
      {R"({"jsonrpc":"2.0","method":"m","params":[1],"id":1})", D::V2, std::nullopt},
      // Unrecognised shapes go on as received.
      {R"({"jsonrpc":"2.0","method":"m","id":true})", D::Untouched, std::nullopt},
      {R"({"jsonrpc":"2.0","method":"m","id":[1]})", D::Untouched, std::nullopt},
      {R"({"jsonrpc":"1.0","method":"m","id":1})", D::Untouched, std::nullopt},
      {R"({"method":"m","params":[]})", D::Untouched, std::nullopt},
      {R"({"jsonrpc":"3.0","method":"m","params":[],"id":1})", D::Untouched, std::nullopt},
      {R"({"jsonrpc":2,"method":"m","params":[],"id":1})", D::Untouched, std::nullopt},
      {R"({"method":1,"params":[],"id":1})", D::Untouched, std::nullopt},
      {R"({"method":"m","params":[],"id":1,"id":2})", D::Untouched, std::nullopt},
      {R"([{"method":"m","params":[],"id":1}])", D::Untouched, std::nullopt},
      {R"({"method":"m","params":[],"id":1} {})", D::Untouched, std::nullopt},
      {"", D::Untouched, std::nullopt},
      {"\xff\xfe", D::Untouched, std::nullopt},
      // The positional form: jsonrpc, method, params and an optional id.
      {R"(["1.0","getinfo",[],1])", D::V1, R"({"jsonrpc":"2.0","method":"getinfo","params":[],"id":1})"},
      {R"([null,"m",[{"b":1,"a":2}],"x"])", D::NoVersion, R"({"jsonrpc":"2.0","method":"m","params":[{"a":2,"b":1}],"id":"x"})"},
      {R"(["2.0","getinfo",null])", D::V2, R"({"jsonrpc":"2.0","method":"getinfo"})"},
      {R"(["2.0","getinfo"])", D::Untouched, std::nullopt},
      {R"(["2.0","m",[],1,2])", D::Untouched, std::nullopt},
      {R"(["2.0",null,[],1])", D::Untouched, std::nullopt},
      // A null params is an absent one; a repeated name inside a value keeps its last member.
      {R"({"method":"m","params":null,"id":1})", D::Untouched, std::nullopt},
      {R"({"method":"m","params":[{"a":1,"a":2}],"id":1})", D::NoVersion, R"({"jsonrpc":"2.0","method":"m","params":[{"a":2}],"id":1})"},
      {R"({"method":"m","method":"n","params":[],"id":1})", D::Untouched, std::nullopt},
      {R"({"method":"m","params":[],"id":1,"skip":{"x":[{"method":7}]}})", D::NoVersion,
       R"({"jsonrpc":"2.0","method":"m","params":[],"id":1})"},
      // Values the reader refuses, or that could not be written back, leave the body alone.
      {R"({"method":"m","params":[1e400],"id":1})", D::Untouched, std::nullopt},
      {"{\"method\":\"m\xff\",\"params\":[],\"id\":1}", D::Untouched, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = rewrite_request_body(c.body);
    // Comparing names rather than enum values makes a failure print readable text; the STREQ form
    // compares the characters and not the pointers.
    EXPECT_STREQ(dialect_name(r.dialect), dialect_name(c.dialect));
    // The expected view is converted to an optional string so that one comparison covers both the
    // presence of a body and its bytes.
    EXPECT_EQ(r.body, c.forwarded ? std::optional<std::string>(std::string(*c.forwarded)) : std::nullopt);
  }
  // Nesting the writer cannot take back goes on unchanged; inside a skipped member it does not matter.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // 100,000 nested arrays in params, a member that would have to be written out again. The request
  // must come back as untouched rather than exhaust the stack.
  const auto too_deep = rewrite_request_body(R"({"method":"m","id":1,"params":)" + deep + "}");
  EXPECT_EQ(too_deep.dialect, D::Untouched);
  EXPECT_FALSE(too_deep.body.has_value());
  // The same nesting under a name that is not carried over. It is passed by without being rebuilt,
  // so the request is still recognised and rewritten.
  const auto skipped = rewrite_request_body(R"({"method":"m","id":1,"params":[],"other":)" + deep + "}");
  EXPECT_EQ(skipped.dialect, D::NoVersion);
  EXPECT_EQ(skipped.body, std::optional<std::string>(R"({"jsonrpc":"2.0","method":"m","params":[],"id":1})"));
}

// ---- response rewriting ----

TEST(RpcServerHttp, ResponsesComeBackInTheOnePointZeroShape) {
  // One framework response with its expected text for the two dialects that need rewriting; the
  // other two are checked against the input itself.
  struct Case {
    std::string_view framework;
    std::string_view no_version;
    std::string_view v1;
  };
  // The 1.0 shape has both "result" and "error", so the one that is missing is filled in as null.
  // In the first row the result text is carried over as it stands, with "b" before "a", while the
  // error object is written with sorted members: code, data, message. Ids holding a comma or an
  // escaped quote make sure that the end of the id is found by reading the string and not by
  // searching for the next comma or quote.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"result":{"b":[1,2],"a":"x"}})", R"({"id":7,"result":{"b":[1,2],"a":"x"},"error":null})",
       R"({"jsonrpc":"1.0","id":7,"result":{"b":[1,2],"a":"x"},"error":null})"},
      {R"({"jsonrpc":"2.0","id":"a,b","error":{"code":-1,"message":"m","data":"d"}})",
       R"({"id":"a,b","result":null,"error":{"code":-1,"data":"d","message":"m"}})",
       R"({"jsonrpc":"1.0","id":"a,b","result":null,"error":{"code":-1,"data":"d","message":"m"}})"},
      {R"({"jsonrpc":"2.0","id":"q\"x","result":null})", R"({"id":"q\"x","result":null,"error":null})",
       R"({"jsonrpc":"1.0","id":"q\"x","result":null,"error":null})"},
      // The slow way: other member orders and white space.
      {R"({ "result" : 5 , "id" : {"z":1,"a":2}, "jsonrpc":"2.0", "other": 1 })", R"({"id":{"a":2,"z":1},"result":5,"error":null})",
       R"({"jsonrpc":"1.0","id":{"a":2,"z":1},"result":5,"error":null})"},
      {R"({"jsonrpc":"2.0","id":[1,2],"result":"r"})", R"({"id":[1,2],"result":"r","error":null})",
       R"({"jsonrpc":"1.0","id":[1,2],"result":"r","error":null})"},
      // Both members present: the slow way keeps both.
      {R"({"jsonrpc":"2.0","id":1,"result":1,"error":2})", R"({"id":1,"result":1,"error":2})",
       R"({"jsonrpc":"1.0","id":1,"result":1,"error":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.framework);
    EXPECT_EQ(rewrite_response_body(c.framework, JsonRpcDialect::NoVersion), c.no_version);
    EXPECT_EQ(rewrite_response_body(c.framework, JsonRpcDialect::V1), c.v1);
    // A client that spoke 2.0, or whose request went on unchanged, gets the framework's bytes back
    // as they are.
    EXPECT_EQ(rewrite_response_body(c.framework, JsonRpcDialect::V2), c.framework);
    EXPECT_EQ(rewrite_response_body(c.framework, JsonRpcDialect::Untouched), c.framework);
  }
  // Unreadable answers pass unchanged.
  for (std::string_view bad : {R"({"jsonrpc":"2.0","result":1})", R"({"id":1,"id":2,"result":1})", "not json", "",
                               R"([{"jsonrpc":"2.0","id":1,"result":1}])", R"({"jsonrpc":5,"id":1,"result":1})"})
    EXPECT_EQ(rewrite_response_body(bad, JsonRpcDialect::V1), bad);
}

// The quick path works on the compact text and the slow one on parsed values, so a change to one
// of them can drift from the other.
TEST(RpcServerHttp, FastAndSlowResponseRewritesAgree) {
  // The same response in the framework's compact form and with white space (slow way) rewrites equally.
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":[1,{"k":"v"}]})", R"({ "jsonrpc":"2.0", "id":1, "result":[1,{"k":"v"}] })"},
      {R"({"jsonrpc":"2.0","id":"x","error":{"message":"m","code":-8}})",
       R"({"id":"x" ,"error": {"message":"m","code":-8},"jsonrpc":"2.0"})"},
  };
  // The two outputs are compared with each other, not with a literal: what matters here is that a
  // client cannot see which path was taken. The exact texts are pinned by the table above.
  for (const auto& [fast, slow] : pairs)
    EXPECT_EQ(rewrite_response_body(fast, JsonRpcDialect::V1), rewrite_response_body(slow, JsonRpcDialect::V1));
}

// ---- the pipeline's framework answers ----

struct Recorder {
  std::vector<std::string> methods;
  // The returned handler captures this, so the Recorder must outlive the service that holds the
  // handler. Both users declare the Recorder first, which means it is destroyed last.
  CallHandler handler() {
    return [this](const Call& call, std::size_t max) -> std::optional<std::string> {
      methods.push_back(call.method);
      // One method name gives an application error, so that the table can follow an error through
      // the response rewrite.
      if (call.method == "fail") {
        return norla_rpc::write_error_response(call.id, norla_rpc::ErrorObject{-8, "bad thing", std::nullopt});
      }
      // Any other method echoes: the raw params text becomes the result, and absent params become
      // null. The size limit given by the pipeline is handed on to the writer.
      return norla_rpc::write_response(call.id, norla_rpc::ResultWriter([&](norla_rpc::JsonWriter& w) {
                                         w.raw(call.params.value_or("null"));
                                         return norla_rpc::ResultWriteStatus{};
                                       }),
                                       max);
    };
  }
};

// Runs whole requests through handle(): method, content type, body rewrite, dispatch and response
// rewrite. Authorisation is a separate call and is switched off here.
TEST(RpcServerHttp, PipelineFrameworkAnswersTable) {
  Recorder rec;
  RpcHttpService svc(RpcAuth::disabled(), rec.handler(), {});
  struct Case {
    std::string_view method;
    std::optional<std::string_view> content_type;
    std::string_view body;
    unsigned status;
    std::string_view type;
    std::string_view answer;
  };
  constexpr std::string_view kJson = "application/json; charset=utf-8";
  // In the "text/plain" row the content type is replaced, the version-less body is rewritten as
  // 2.0, echo returns [2], and the remembered dialect turns the response into
  // {"id":4,"result":[2],"error":null}. The status follows the kind of failure: a body that does
  // not parse gives 400, while a readable but invalid request, or an error from the method, gives
  // 200 with the error in the body.
  const Case cases[] = {
      {"GET", std::nullopt, "", 405, "text/plain", "Used HTTP Method is not allowed. POST is required\n"},
      {"POST", "application/xml", "{}", 415, "text/plain",
       "Supplied content type is not allowed. Content-Type: application/json is required\n"},
      {"POST", std::nullopt, "", 400, kJson, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"POST", "text/plain;", "  \n x", 400, kJson, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
      {"POST", "application/json", R"({"jsonrpc":"2.0","method":"echo","params":[1,"a"],"id":3})", 200, kJson,
       R"({"jsonrpc":"2.0","id":3,"result":[1,"a"]})"},
      {"POST", "text/plain", R"({"method":"echo","params":[2],"id":4})", 200, kJson, R"({"id":4,"result":[2],"error":null})"},
      {"POST", std::nullopt, R"({"jsonrpc":"1.0","method":"fail","params":[],"id":"c"})", 200, kJson,
       R"({"jsonrpc":"1.0","id":"c","result":null,"error":{"code":-8,"message":"bad thing"}})"},
      {"POST", std::nullopt, R"(["1.0","echo",[5],"p"])", 200, kJson, R"({"jsonrpc":"1.0","id":"p","result":[5],"error":null})"},
      // 1.0 without params goes on unchanged; the framework's refusal is not rewritten.
      {"POST", std::nullopt, R"({"jsonrpc":"1.0","method":"echo","id":5})", 200, kJson,
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid request"}})"},
      // A batch goes on unchanged and is answered as a batch.
      {"POST", std::nullopt, R"([{"method":"echo","params":[1],"id":1},{"jsonrpc":"2.0","method":"echo","params":[2],"id":2}])",
       200, kJson,
       R"([{"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid request"}},{"jsonrpc":"2.0","id":2,"result":[2]}])"},
      // A notification: no body and no content type.
      {"POST", std::nullopt, R"({"jsonrpc":"2.0","method":"echo","params":[1]})", 204, "", ""},
      // A body that does not read is the parse error with its one status.
      {"POST", std::nullopt, R"({"jsonrpc":"2.0","method":"echo","params":[1],"id":1)", 400, kJson,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto a = svc.handle(c.method, c.content_type, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.content_type, c.type);
    EXPECT_EQ(a.body, c.answer);
  }
}

}  // namespace

namespace {

// Mutated copies of real bodies and headers: every entry point answers without crashing, and whatever
// the request rewrite forwards is a request the envelope can read.
TEST(RpcServerHttp, MutatedInputNeverBreaksTheLayer) {
  // The seeds cover a request, two responses, a batch and an authorisation header. Each mutated
  // string goes to every entry point below, so each of them sees input close to its own format as
  // well as input far from it.
  const std::string seeds[] = {
      R"({"jsonrpc":"1.0","id":"curltest","method":"getblock","params":["00ab",1,{"x":[1.5,null]}]})",
      R"({"jsonrpc":"2.0","id":7,"result":{"a":"\u00e9","b":[true,false,-0]}})",
      R"({"jsonrpc":"2.0","id":"a\"b","error":{"code":-32602,"message":"m","data":[1]}})",
      R"([{"method":"m","params":[],"id":1},{"jsonrpc":"2.0","method":"n"}])",
      "Basic " + b64("__cookie__:abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG="),
  };
  // Holds the same secret as the header seed, so lightly edited headers come close to a match
  // instead of failing at the first byte.
  const auto cookie = RpcAuth::cookie_secret(platform::SecretString("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG="));
  const auto digest = RpcAuth::static_digest(credentials_digest("u", "p"));
  Recorder rec;
  RpcHttpService svc(RpcAuth::disabled(), rec.handler(), {});
  // A fixed start value makes every run produce the same inputs, so a failure can be repeated. It
  // must not be zero, because the shift and xor steps below would then yield nothing but zeros.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string s = seeds[next() % std::size(seeds)];
    // One to four edits keep most of the seed's structure, which takes the input deeper into the
    // parsers than random bytes would.
    const int edits = 1 + static_cast<int>(next() % 4);
    // Stops once the string is empty, since the modulo by its size below would divide by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = next() % s.size();
      switch (next() % 4) {
        case 0: s[at] = static_cast<char>(next()); break;
        // Removes one to three bytes; erase stops at the end of the string, so a count that runs
        // past it does no harm.
        case 1: s.erase(at, 1 + next() % 3); break;
        // The literal has 12 characters, and index 12 is its terminating zero byte, so the modulo
        // by 13 also inserts NUL bytes now and then.
        case 2: s.insert(at, 1, "{}[]\",:\\0-e."[next() % 13]); break;
        // Cuts the string off at the chosen position, as a truncated body would be. Position 0
        // leaves it empty, which ends the edit loop.
        default: s.resize(at); break;
      }
    }
    const auto rewritten = rewrite_request_body(s);
    // A missing body means that the input goes on as received, so there is nothing new to check.
    if (rewritten.body) {
      EXPECT_TRUE(norla_rpc::parse_json(*rewritten.body).ok()) << s;
    }
    for (auto d : {JsonRpcDialect::V1, JsonRpcDialect::NoVersion}) {
      const auto out = rewrite_response_body(s, d);
      // Unreadable input is returned unchanged and need not be JSON, so the parse check applies
      // only when the text was really rewritten.
      if (out != s) {
        EXPECT_TRUE(norla_rpc::parse_json(out).ok()) << s;
      }
    }
    (void)is_simple_params_array(s);
    (void)check_authorization(cookie, s);
    (void)check_authorization(digest, s);
    // POST without a content type gets past the method and type checks, so each round reaches the
    // body handling.
    const auto answer = svc.handle("POST", std::nullopt, s);
    EXPECT_TRUE(answer.status == 200 || answer.status == 400) << s;
  }
}

}  // namespace
