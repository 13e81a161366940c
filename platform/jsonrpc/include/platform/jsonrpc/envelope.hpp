#pragma once
// The JSON-RPC 2.0 envelope as the node reads and writes it: body classification, request,
// notification and batch reading, the echoed request id, response and error objects with their member
// order, and the size bounds of requests and responses.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.hpp"
#include "platform/jsonrpc/error_object_error.hpp"
#include "platform/jsonrpc/result_write_error.hpp"

namespace platform::jsonrpc {

using json::JsonReader;
using json::JsonValue;
using json::JsonWriter;


// null, an unsigned 64-bit integer or a string, kept as received.
struct RequestId {
  enum class Kind : std::uint8_t { Null, Number, String };
  Kind kind = Kind::Null;
  std::uint64_t number = 0;
  std::string string;

  static RequestId null() { return {}; }
  static RequestId of(std::uint64_t n) { return {Kind::Number, n, {}}; }
  static RequestId of(std::string s) { return {Kind::String, 0, std::move(s)}; }
  void write(JsonWriter& w) const;
  friend bool operator==(const RequestId&, const RequestId&) = default;
};

namespace error_code {
inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kOversizedRequest = -32007;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kServerIsBusy = -32009;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;
inline constexpr std::int32_t kOversizedResponse = -32008;
inline constexpr std::int32_t kOversizedBatchResponse = -32011;
}  // namespace error_code

// The default message of a code ("Server error" for codes the envelope does not name).
std::string_view default_error_message(std::int32_t code);

struct ErrorObject {
  std::int32_t code = 0;
  std::string message;
  std::optional<std::string> data;  // JSON text; absent: no "data" member

  static ErrorObject of(std::int32_t code) { return {code, std::string(default_error_message(code)), std::nullopt}; }
  static ErrorObject with_data(std::int32_t code, std::string data_json) {
    return {code, std::string(default_error_message(code)), std::move(data_json)};
  }
  // -32602 carrying a parameter failure text.
  static ErrorObject invalid_params(std::string_view text);
  void write(JsonWriter& w) const;
  friend bool operator==(const ErrorObject&, const ErrorObject&) = default;
};

// A check or step of a call that only fails: nothing on success, the error the client hears otherwise.
using RpcStatus = platform::Status<ErrorObject>;

// Reads an error object back ("code" and "message" required, "data" optional, no member twice).
[[nodiscard]] platform::Result<ErrorObject, ErrorObjectError> read_error_object(std::string_view json);

inline constexpr std::size_t kMaxRequestSize = 10485760;

// A request to dispatch: the raw text of "params" is handed on unparsed (absent when missing or null).
struct Call {
  RequestId id;
  std::string method;
  std::optional<std::string> params;
};

// A method's answer: a writer of the result value (which may fail for a reason other than size), or an error.
using ResultWriter = std::function<ResultWriteStatus(JsonWriter&)>;
using MethodOutcome = std::variant<ResultWriter, ErrorObject>;

// The method lookup; nullopt when the name has no entry.
using Dispatch = std::function<std::optional<MethodOutcome>(const Call&)>;

// The response text of one call, or the -32008 error in its place when it would not fit.
std::string write_response(const RequestId& id, const MethodOutcome& outcome, std::size_t max_response_size);
std::string write_error_response(const RequestId& id, const ErrorObject& error);

struct EnvelopeLimits {
  std::size_t max_request_size = kMaxRequestSize;
  std::size_t max_response_size = kMaxRequestSize;
  // The node's envelope: a single call from which no request id reads is a parse error rather than an
  // invalid request.
  bool node_envelope = false;
};

// Answers one call with its finished response text; nullopt when the name has no entry.
using CallHandler = std::function<std::optional<std::string>(const Call&, std::size_t max_response_size)>;

// Whether a response text is the parse error (-32700, null id) that handle_body answers to a body that is
// no JSON or not one request or batch: every server answers it with one HTTP status.
bool is_parse_error_response(std::string_view response);

// Handles one body; nullopt when no response object is sent (notifications only).
std::optional<std::string> handle_body(std::string_view body, const CallHandler& handler, const EnvelopeLimits& limits);
std::optional<std::string> handle_body(std::string_view body, const Dispatch& dispatch, const EnvelopeLimits& limits);

}  // namespace platform::jsonrpc
