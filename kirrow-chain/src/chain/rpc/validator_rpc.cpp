/*
 * Talks to the validator node in JSON-RPC over HTTP and decodes its answers. The client's methods
 * write their parameters as JSON text and pass through one call function; separate decoders then
 * check the shape of the result. Reads may reuse a small pool of kept connections, while
 * transactions travel on a connection of their own and are not sent again here. The credential is
 * either fixed at creation or read from a cookie file whenever a new connection needs it. Errors
 * carry a flag for a node that did not answer, which broadcasting turns into a different kind of
 * chain error.
 */
#include "kirrow_chain/validator_rpc.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "kirrow_chain/conversions.hpp"
#include "norla_chain/block/genesis.hpp"
#include "platform/base64.hpp"
#include "platform/error_text.hpp"
#include "platform/hex.hpp"
#include "platform/jsonrpc/cookie.hpp"
#include "platform/jsonrpc/http_client.hpp"
#include "platform/log.hpp"
#include "platform/secret.hpp"
#include "platform/secure.hpp"
#include "platform/thread_annotations.hpp"

namespace kirrow_chain {

namespace json = platform::json;
namespace jsonrpc = platform::jsonrpc;

namespace {

ValidatorRpcError generic(std::string source) { return ValidatorRpcError{ValidatorRpcError::Kind::Generic, std::move(source), {}}; }

bool host_is_loopback(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  if (host.substr(0, 4) != "127.") return false;
  // Only a dotted IPv4 literal; a name that starts with "127." is not one.
  int dots = 0;
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// Lets tab (0x09) through and refuses the other control bytes and DEL, so a CR or LF in the value
// cannot begin another header line. Without the cast, bytes from 0x80 up could be negative where
// char is signed and would be refused as well.
bool valid_header_value(std::string_view v) {
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x08 || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return false;
  }
  return true;
}

// Returns the text quoted and escaped, so it can be placed in a parameter list without ending its
// string early.
std::string json_string_text(std::string_view s) {
  json::JsonWriter w;
  w.string(s);
  return std::move(w).take();
}

// Appended piece by piece: GCC 12 misreports chained operator+ on short literals (-Wrestrict).
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out.append(p);
  return out;
}

// An error passes through unchanged, with its kind and flags; only a success of the wrong JSON
// kind becomes a new Generic error.
RpcResult<std::string> as_string(RpcResult<json::JsonValue> r) {
  if (!r.ok()) return platform::err(std::move(r).error());
  if (r.value().kind != json::JsonValue::Kind::String)
    return platform::err(generic("invalid result: expected a string, got " + json::describe_unexpected(r.value())));
  return std::move(r.value().string);
}

// Takes a null pointer so that the result of find can be passed straight in. An absent member,
// another JSON kind and a value above 4294967295 all give nullopt.
std::optional<std::uint32_t> as_u32(const json::JsonValue* v) {
  if (v == nullptr || v->kind != json::JsonValue::Kind::UInt || v->uint > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(v->uint);
}

}  // namespace

// The kind decides which of the other fields counts. For a cookie only the path is held, not the
// content, so a cookie rewritten by a restarted node is picked up at the next read.
struct ValidatorRpcAuth {
  enum class Kind : std::uint8_t { Basic, Cookie };
  Kind kind = Kind::Basic;
  platform::SecretString basic;  // Base64 of "user:password"
  std::filesystem::path cookie_path;
};

// A kept connection holds the credential it was opened with: the node that took it then still holds the
// connection, so the credential goes to no one else over it.
struct ValidatorRpcConnections {
  struct Kept {
    std::unique_ptr<jsonrpc::HttpConnection> connection;
    platform::SecretString credential;  // the whole "Basic ..." header value
    // Stamped by give_back, so it measures time without use rather than the age of the connection.
    std::chrono::steady_clock::time_point idle_since;
  };

  // The most recently used idle connection that is still fit; the unfit ones are closed.
  std::optional<Kept> take() {
    std::vector<Kept> dropped;  // closed outside the lock
    std::optional<Kept> out;
    {
      const platform::MutexLock lock(mu_);
      const auto oldest_fit = std::chrono::steady_clock::now() - kValidatorRpcKeptIdle;
      // Works from the back, where give_back puts the latest connection. Unfit ones met on the way
      // leave the pool, and the search ends at the first fit one, leaving those in front of it
      // untouched. An emptied pool gives nullopt.
      while (!idle_.empty()) {
        Kept k = std::move(idle_.back());
        idle_.pop_back();
        if (k.idle_since >= oldest_fit && k.connection->reusable()) {
          out = std::move(k);
          break;
        }
        dropped.push_back(std::move(k));
      }
    }
    return out;
  }

  void give_back(Kept k) {
    // A connection that cannot carry another request is closed here as k goes out of scope, before
    // it takes a place in the pool.
    if (!k.connection->reusable()) return;
    k.idle_since = std::chrono::steady_clock::now();
    // Must be declared before the lock: locals are destroyed in reverse order, so the evicted
    // connection is closed after the mutex is released and other callers do not wait for it.
    std::optional<Kept> surplus;
    const platform::MutexLock lock(mu_);
    // A full pool gives up its longest idle entry, the front one, which keeps the size within the
    // limit.
    if (idle_.size() >= kValidatorRpcKeptConnections) {
      surplus = std::move(idle_.front());
      idle_.erase(idle_.begin());
    }
    idle_.push_back(std::move(k));
  }

 private:
  platform::Mutex mu_;
  std::vector<Kept> idle_ GUARDED_BY(mu_);  // oldest first
};

std::string_view pinned_genesis_hash() { return norla_chain::block::BRELM_GENESIS_HASH; }

// An exact, case-sensitive comparison. The length test also means that a pinned text of any other
// length than 64 matches nothing.
bool is_pinned_genesis_text(std::string_view text, std::string_view pinned) {
  return text.size() == 64 && text == pinned;
}

// Accepts the cookie with or without its prefix: a text longer than ten characters loses a leading
// prefix and then gets it back, so both forms encode to the same credential. The result is a plain
// string, which the caller must wrap as a secret.
std::string cookie_credential(std::string_view file_content) {
  std::string_view trimmed = jsonrpc::trim_cookie_text(file_content);
  if (trimmed.size() > 10 && trimmed.substr(0, jsonrpc::kCookiePrefix.size()) == jsonrpc::kCookiePrefix)
    trimmed.remove_prefix(jsonrpc::kCookiePrefix.size());
  const platform::SecretString joined(std::string(jsonrpc::kCookiePrefix) + std::string(trimmed));
  return platform::base64_encode(joined.view());
}

// Cannot fail and contacts no one: a bad address or an unreadable cookie shows up at the first
// call. A cookie path takes precedence over user and password. An address that does not parse
// counts as not loopback and so is warned about too.
ValidatorRpcClient ValidatorRpcClient::create(std::string validator_address, std::optional<std::string> user,
                                              std::optional<std::string> password,
                                              std::optional<std::filesystem::path> cookie_path) {
  ValidatorRpcClient c;
  c.url_ = "http://" + validator_address;
  auto auth = std::make_shared<ValidatorRpcAuth>();
  if (cookie_path) {
    auth->kind = ValidatorRpcAuth::Kind::Cookie;
    auth->cookie_path = std::move(*cookie_path);
  } else {
    // An absent user name or password counts as empty.
    const platform::SecretString plain(user.value_or("") + ":" + password.value_or(""));
    auth->basic = platform::SecretString(platform::base64_encode(plain.view()));
  }
  // The arguments were taken by value, so these are this function's own buffers. They are wiped in
  // cookie mode as well, where they went unused.
  if (user) platform::secure_wipe(user->data(), user->size());
  if (password) platform::secure_wipe(password->data(), password->size());
  c.auth_ = std::move(auth);
  c.connections_ = std::make_shared<ValidatorRpcConnections>();
  auto parsed = jsonrpc::parse_http_url(c.url_);
  c.loopback_ = parsed.ok() && host_is_loopback(parsed.value().host);
  if (!c.loopback_) {
    platform::log::warn(kValidatorRpcLogTarget,
                        "indexer.validator_address is not a loopback address: the node's RPC credential is sent "
                        "as HTTP Basic over plain HTTP and can be read on the network",
                        {{"validator_address", validator_address}});
  }
  return c;
}

bool ValidatorRpcClient::uses_cookie() const { return auth_->kind == ValidatorRpcAuth::Kind::Cookie; }

// Builds the whole header value anew each time. In cookie mode that means reading the file again,
// and any refusal comes back as an error before a connection is opened.
RpcResult<std::string> ValidatorRpcClient::authorization_header() const {
  std::string header;
  if (auth_->kind == ValidatorRpcAuth::Kind::Basic) {
    // Six characters for "Basic " plus the credential is the full length. Reserving it first keeps
    // append from reallocating and leaving a partial copy of the credential in freed memory.
    header.reserve(6 + auth_->basic.size());
    header.append("Basic ").append(auth_->basic.view());
  } else {
    // Only a cookie of a node that still runs is sent: a link, a file others may write, a file that is no
    // cookie line or one a stopped node left (its port may now be anyone's) is refused.
    // And only to an address the node published with it: a node that runs on another port (or none)
    // than indexer.validator_address leaves that port to whoever takes it.
    auto content = jsonrpc::read_cookie_endpoint(auth_->cookie_path);
    if (!content.ok()) {
      const jsonrpc::CookieError& e = content.error();
      // The system's text alone names no file; the path says which cookie the configuration points at.
      ValidatorRpcError out = generic(
          "reading RPC cookie: " +
          (e.kind == jsonrpc::CookieError::Kind::Read ? e.source.message() + " (file " + e.path.string() + ")"
                                                      : e.message()));
      // No cookie, or one a node that has gone left: the node is down, as when nothing answers its port.
      // So is one without its list of addresses: a node is starting, stopping or restarting.
      out.unanswered = e.kind == jsonrpc::CookieError::Kind::Stale || e.kind == jsonrpc::CookieError::Kind::Unpublished ||
                       (e.kind == jsonrpc::CookieError::Kind::Read && e.source == std::errc::no_such_file_or_directory);
      return platform::err(std::move(out));
    }
    // Cutting off the scheme gives back the address exactly as create received it, which is the
    // form compared with the node's list.
    const std::string target = url_.substr(std::string_view("http://").size());
    if (!jsonrpc::is_published_address(target, content.value().addresses)) {
      std::string listed;
      for (const auto& a : content.value().addresses) listed += (listed.empty() ? "" : ", ") + a;
      ValidatorRpcError out = generic("reading RPC cookie: the node that wrote " + auth_->cookie_path.string() +
                                      " listens on " + listed + ", not on indexer.validator_address " + target +
                                      "; nothing was sent");
      return platform::err(std::move(out));
    }
    const platform::SecretString credential(cookie_credential(content.value().credential.view()));
    header.reserve(6 + credential.size());
    header.append("Basic ").append(credential.view());
  }
  // Applies to both kinds of credential. The rejected value is wiped and the error text does not
  // quote it.
  if (!valid_header_value(header)) {
    platform::secure_wipe(header.data(), header.size());
    return platform::err(generic("invalid RPC auth header: failed to parse header value"));
  }
  return header;
}

namespace {

// The code is copied only when the failure holds a JSON-RPC error. Transport failures set
// unanswered, time-outs included, so the flag does not prove that the node never received the
// request.
ValidatorRpcError call_failure(ValidatorRpcError::Kind kind, const jsonrpc::JsonRpcCallError& error) {
  ValidatorRpcError e{kind, error.message, {}};
  if (error.rpc) e.rpc_code = error.rpc->code;
  e.unanswered = error.kind == jsonrpc::JsonRpcCallError::Kind::Transport;
  return e;
}

// A kept connection that failed this way carried no answer of the node's to this call: closed or reset
// under the caller (the node stopped or restarted), or a refusal that a credential read afresh may mend.
// A time-out is not sent again: the node is slow, not gone, and the wait would double.
bool worth_a_new_connection(const jsonrpc::JsonRpcCallError& error) {
  using Kind = jsonrpc::JsonRpcCallError::Kind;
  if (error.kind == Kind::HttpStatus) return true;
  // Failures of any other kind end up false here and go back to the caller without a second
  // attempt.
  return error.kind == Kind::Transport && error.transport != jsonrpc::HttpClientError::Kind::Timeout &&
         error.transport != jsonrpc::HttpClientError::Kind::BodyTooLarge;
}

// Lends the credential to the settings for one request. The header list is empty again on return,
// so the same settings can serve a second attempt without carrying the credential of the first.
platform::Result<json::JsonValue, jsonrpc::JsonRpcCallError> exchange(jsonrpc::HttpConnection& connection,
                                                                      const platform::SecretString& credential,
                                                                      jsonrpc::JsonRpcClientSettings& settings,
                                                                      std::string_view method,
                                                                      std::string_view params_json) {
  settings.headers.clear();
  settings.headers.emplace_back("authorization", std::string(credential.view()));
  auto r = jsonrpc::json_rpc_call(connection, settings, method, params_json);
  // Has to come before clear, which ends the strings' lifetime without overwriting their bytes.
  for (auto& [name, sent] : settings.headers) platform::secure_wipe(sent.data(), sent.size());
  settings.headers.clear();
  return r;
}

}  // namespace

// Makes at most two attempts: one on a kept connection and, if that failed in a way a new
// connection may mend, one on a fresh one. The request may thus be sent twice, so kept must be
// false for a method that must not be repeated, as the transaction senders do.
RpcResult<json::JsonValue> ValidatorRpcClient::call(ValidatorRpcError::Kind kind, std::string_view method,
                                                    std::string_view params_json, bool kept) const {
  auto url = platform::as_text_error(jsonrpc::parse_http_url(url_));
  if (!url.ok()) return platform::err(generic("building RPC client: " + url.error()));
  jsonrpc::JsonRpcClientSettings settings;
  settings.url = std::move(url).value();
  settings.timeout = timeout;
  settings.max_request_body = kValidatorRpcMaxBody;
  settings.max_response_body = kValidatorRpcMaxBody;

  if (kept) {
    // Taking the connection removes it from the pool, so no other caller can use it during the
    // exchange. It goes back only after a success; a JSON-RPC error also costs the connection.
    if (auto k = connections_->take()) {
      auto r = exchange(*k->connection, k->credential, settings, method, params_json);
      if (r.ok()) {
        connections_->give_back(std::move(*k));
        return std::move(r).value();
      }
      // The failed connection is dropped either way: the next one is opened with the cookie read again.
      if (!worth_a_new_connection(r.error())) return platform::err(call_failure(kind, r.error()));
    }
  }

  // Reached without a fit kept connection, after one has failed, or when kept is false. A kept
  // connection skips this step and reuses the credential stored with it.
  auto header = authorization_header();
  if (!header.ok()) return platform::err(std::move(header).error());
  platform::SecretString credential(std::move(header).value());
  // The one-off path has no connection object to hand to exchange, so it adds and wipes the header
  // itself. Nothing from it enters the pool.
  if (!kept) {
    settings.headers.emplace_back("authorization", std::string(credential.view()));
    auto result = jsonrpc::json_rpc_call(settings, method, params_json);
    for (auto& [name, sent] : settings.headers) platform::secure_wipe(sent.data(), sent.size());
    if (!result.ok()) return platform::err(call_failure(kind, result.error()));
    return std::move(result).value();
  }
  auto opened = jsonrpc::HttpConnection::open(settings.url, timeout);
  if (!opened.ok()) {
    ValidatorRpcError e{kind, opened.error().message, {}};
    // No request was made, so there is no call error for call_failure to read and the flag is set
    // by hand.
    e.unanswered = true;
    return platform::err(std::move(e));
  }
  // The credential moves in with the connection, since later calls over it must send the same one.
  // The empty idle time is filled in by give_back.
  ValidatorRpcConnections::Kept k{std::move(opened).value(), std::move(credential), {}};
  auto r = exchange(*k.connection, k.credential, settings, method, params_json);
  // A failure on a fresh connection is final; k is closed on return.
  if (!r.ok()) return platform::err(call_failure(kind, r.error()));
  connections_->give_back(std::move(k));
  return std::move(r).value();
}

// The hash is passed on as the node wrote it: only its being a string is checked here, not its
// length or digits.
RpcResult<ValidatorTip> decode_validator_tip(const json::JsonValue& result) {
  // The reader keeps repeated members: a tip named twice is no tip, whichever copy would be taken.
  for (const char* name : {"blocks", "bestblockhash"}) {
    const auto named = std::count_if(result.object.begin(), result.object.end(),
                                     [&](const auto& m) { return m.first == name; });
    if (named > 1)
      return platform::err(generic(std::string("invalid result: getblockchaininfo repeats ") + name));
  }
  // A missing member makes find return null, which as_u32 turns into nullopt, so absent and
  // ill-typed heights end in the same error below.
  const auto blocks = as_u32(result.find("blocks"));
  const auto* best = result.find("bestblockhash");
  if (!blocks || best == nullptr || best->kind != json::JsonValue::Kind::String)
    return platform::err(generic("invalid result: getblockchaininfo lacks blocks or bestblockhash"));
  return ValidatorTip{*blocks, best->string};
}

RpcResult<ValidatorTip> ValidatorRpcClient::get_blockchain_info() const {
  auto r = call(ValidatorRpcError::Kind::Generic, "getblockchaininfo", "[]");
  if (!r.ok()) return platform::err(std::move(r).error());
  return decode_validator_tip(r.value());
}

// Yields the same type as decode_validator_tip, but here the hash arrives as an array of numbers
// and has to be checked and turned into text.
RpcResult<ValidatorTip> decode_best_block_height_and_hash(const json::JsonValue& result) {
  const auto malformed = [] {
    return platform::err(generic("invalid result: getbestblockheightandhash lacks height or a 32-byte hash"));
  };
  if (result.kind != json::JsonValue::Kind::Object) return malformed();
  for (const char* name : {"height", "hash"}) {
    const auto named = std::count_if(result.object.begin(), result.object.end(),
                                     [&](const auto& m) { return m.first == name; });
    if (named > 1)
      return platform::err(generic(std::string("invalid result: getbestblockheightandhash repeats ") + name));
  }
  const auto height = as_u32(result.find("height"));
  const auto* hash = result.find("hash");
  // Exactly 32 elements are required, which keeps the loop index below within both arrays.
  if (!height || hash == nullptr || hash->kind != json::JsonValue::Kind::Array || hash->array.size() != 32)
    return malformed();
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto& b = hash->array[i];
    // Without the range test the cast would cut 256 down to 0 and yield a plausible but wrong
    // hash.
    if (b.kind != json::JsonValue::Kind::UInt || b.uint > 0xff) return malformed();
    bytes[i] = static_cast<std::uint8_t>(b.uint);
  }
  // The text runs from the last byte to the first: an array ending in 10 gives a text starting
  // with "0a".
  return ValidatorTip{*height, platform::hex_encode_reversed(bytes)};
}

RpcResult<ValidatorTip> ValidatorRpcClient::get_best_block_height_and_hash() const {
  auto r = call(ValidatorRpcError::Kind::Generic, "getbestblockheightandhash", "[]");
  if (!r.ok()) return platform::err(std::move(r).error());
  return decode_best_block_height_and_hash(r.value());
}

// Sends the same method as get_blockchain_info but reads another part of the answer. The two are
// separate requests, so their answers may describe different tips.
RpcResult<BlockchainInfo> ValidatorRpcClient::get_network_upgrades() const {
  auto r = call(ValidatorRpcError::Kind::Generic, "getblockchaininfo", "[]");
  if (!r.ok()) return platform::err(std::move(r).error());
  return decode_blockchain_info(r.value());
}

// An empty upgrades object gives an empty list, not an error, while a single malformed entry
// rejects the whole answer.
RpcResult<BlockchainInfo> decode_blockchain_info(const json::JsonValue& result) {
  const auto* upgrades = result.find("upgrades");
  if (upgrades == nullptr || upgrades->kind != json::JsonValue::Kind::Object)
    return platform::err(generic("invalid result: getblockchaininfo lacks upgrades"));
  BlockchainInfo info;
  for (const auto& [key, value] : upgrades->object) {
    const auto* name = value.find("name");
    const auto height = as_u32(value.find("activationheight"));
    const auto* status = value.find("status");
    if (name == nullptr || name->kind != json::JsonValue::Kind::String || !height || status == nullptr ||
        status->kind != json::JsonValue::Kind::String)
      return platform::err(generic("invalid result: malformed upgrade " + json_string_text(key)));
    // emplace keeps the first entry and reports false for a repeated key, which is refused here
    // rather than silently dropped. The key comes from the node, so it is escaped before it goes
    // into the message.
    if (!info.upgrades.emplace(key, NetworkUpgradeInfo{name->string, *height, status->string}).second)
      return platform::err(generic("invalid result: upgrade " + json_string_text(key) + " listed twice"));
  }
  return info;
}

// call gives its own failures the Init kind already. The mapping is for the errors built as
// Generic, such as a refused cookie or a result that is not a string; it copies the rest of the
// error, so the code and the unanswered flag survive.
RpcResult<std::string> ValidatorRpcClient::get_block_hash(std::uint32_t height) const {
  return as_string(call(ValidatorRpcError::Kind::Init, "getblockhash", concat({"[", std::to_string(height), "]"})))
      .map_error([](const ValidatorRpcError& e) {
        ValidatorRpcError out = e;
        out.kind = ValidatorRpcError::Kind::Init;
        return out;
      });
}

// Asks for the hash of block 0, which identifies the chain. The outcome is not remembered, so each
// use costs a request. An unreachable node and a wrong chain are both errors of kind Init, but the
// first keeps its unanswered flag.
RpcResult<platform::Unit> ValidatorRpcClient::ensure_pinned_chain() const {
  auto hash = get_block_hash(0);
  if (!hash.ok()) return platform::err(std::move(hash).error());
  if (!is_pinned_genesis_text(hash.value(), pinned_genesis_hash()))
    return platform::err(
        ValidatorRpcError{ValidatorRpcError::Kind::Init, "Validator is not on the pinned Brelm PoW chain", {}});
  return platform::Unit{};
}

// The text comes from the caller and is escaped, not checked to be hex. The false at the end keeps
// the call off kept connections, and so off the path that may send it twice.
RpcResult<std::string> ValidatorRpcClient::send_raw_transaction(std::string_view hex) const {
  return as_string(
      call(ValidatorRpcError::Kind::Generic, "sendrawtransaction", concat({"[", json_string_text(hex), "]"}), false));
}

namespace {
// `answer_code`: the node's error code is the answer to the transaction itself, not to the pinned-chain check.
ChainError broadcast_failure(const ValidatorRpcError& e, bool answer_code) {
  // Separates a node that did not answer from one that answered with a refusal, so the caller can
  // tell an outage from a rejected transaction.
  auto out = e.unanswered ? ChainError::source_unavailable(e.message()) : ChainError::backend(e.message());
  // Without this condition, an error code from the genesis request would read as a verdict on the
  // transaction.
  if (answer_code) out.node_code = e.rpc_code;
  return out;
}
}  // namespace

// The order matters: the chain check comes before the send, so a node on another chain is not
// given the transaction, and an encoding failure also returns before anything is sent.
platform::Result<std::string, ChainError> ValidatorRpcClient::broadcast_transaction(
    const dravo_primitives::TransactionData& tx, bool pinned_brelm_chain) const {
  if (pinned_brelm_chain) {
    auto pinned = ensure_pinned_chain();
    if (!pinned.ok()) return platform::err(broadcast_failure(pinned.error(), false));
  }
  auto bytes = encode_transaction(tx);
  if (!bytes.ok()) return platform::err(ChainError::backend(bytes.error().source));
  // Hex digits need no escaping, which is why the quotes below are written by hand instead of
  // through json_string_text.
  const std::string hex = platform::hex_encode(bytes.value());
  auto sent = call(ValidatorRpcError::Kind::Generic, "sendrawtransaction", concat({"[\"", hex, "\"]"}), false);
  if (!sent.ok()) return platform::err(broadcast_failure(sent.error(), true));
  // The node's answer as it came: the caller decodes it as the id of the transaction the node took.
  if (sent.value().kind == json::JsonValue::Kind::String) return std::move(sent.value().string);
  // An answer that is not a string is written back as JSON text, so null becomes "null". The node
  // did accept the call, so this is returned as a success and left to the caller's decoding.
  json::JsonWriter w;
  w.value(sent.value());
  return std::move(w).take();
}

// An empty array is an empty mempool. One item that is not a string rejects the whole list, so a
// caller does not mistake a partial list for a full one. The ids themselves are not parsed here.
RpcResult<std::vector<std::string>> decode_raw_mempool(const json::JsonValue& result) {
  if (result.kind != json::JsonValue::Kind::Array)
    return platform::err(generic("invalid result: expected an array, got " + json::describe_unexpected(result)));
  std::vector<std::string> ids;
  ids.reserve(result.array.size());
  for (const auto& item : result.array) {
    if (item.kind != json::JsonValue::Kind::String)
      return platform::err(generic("invalid result: expected a transaction id, got " + json::describe_unexpected(item)));
    ids.push_back(item.string);
  }
  return ids;
}

RpcResult<std::vector<std::string>> ValidatorRpcClient::get_raw_mempool() const {
  auto r = call(ValidatorRpcError::Kind::Generic, "getrawmempool", "[]");
  if (!r.ok()) return platform::err(std::move(r).error());
  return decode_raw_mempool(r.value());
}

// The 0 asks for the serialized transaction as a hex string; the decoded object that a verbose
// request returns would be refused by as_string. The id is escaped because it is the caller's
// text.
RpcResult<std::string> ValidatorRpcClient::get_raw_transaction(std::string_view txid) const {
  return as_string(
      call(ValidatorRpcError::Kind::Generic, "getrawtransaction", concat({"[", json_string_text(txid), ",0]"})));
}

}  // namespace kirrow_chain
