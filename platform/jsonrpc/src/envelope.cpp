/*
 * Turns a JSON-RPC 2.0 body into a reply text, or into nothing when no reply is due, and also
 * writes and reads error objects. handle_body checks the size and first character, reads the whole
 * body into elements, and only then lets classify sort them into requests, notifications and
 * invalid ones. Requests go through dispatch_call to the handler; notifications are dropped
 * without reaching it. Parameters travel as byte spans of the body, so the body must outlive the
 * reading. With a Dispatch, outcomes become text in write_response, which swaps an oversized reply
 * for a short error.
 */
#include "platform/jsonrpc/envelope.hpp"

#include "platform/wipe.hpp"
#include "platform/log.hpp"

#include <set>

namespace platform::jsonrpc {

using namespace platform::json;

using Kind = JsonValue::Kind;

void RequestId::write(JsonWriter& w) const {
  switch (kind) {
    case Kind::Null: w.null(); break;
    case Kind::Number: w.uint(number); break;
    case Kind::String: w.string(string); break;
  }
}

// A code without a text of its own falls through to "Server error".
std::string_view default_error_message(std::int32_t code) {
  switch (code) {
    case error_code::kParseError: return "Parse error";
    case error_code::kOversizedRequest: return "Request is too big";
    case error_code::kInvalidRequest: return "Invalid request";
    case error_code::kMethodNotFound: return "Method not found";
    case error_code::kServerIsBusy: return "Server is busy, try again later";
    case error_code::kInvalidParams: return "Invalid params";
    case error_code::kInternalError: return "Internal error";
    case error_code::kOversizedResponse: return "Response is too big";
    case error_code::kOversizedBatchResponse: return "The batch response was too large";
    default: return "Server error";
  }
}

// The data member holds JSON text that write() emits raw, so plain text must be quoted and escaped
// here first.
ErrorObject ErrorObject::invalid_params(std::string_view text) {
  JsonWriter w;
  w.string(text);
  return with_data(error_code::kInvalidParams, std::move(w).take());
}

void ErrorObject::write(JsonWriter& w) const {
  w.begin_object();
  w.key("code");
  w.sint(code);
  w.key("message");
  w.string(message);
  // Absent data leaves the member out altogether; present data is already JSON and goes in
  // unescaped.
  if (data) {
    w.key("data");
    w.raw(*data);
  }
  w.end_object();
}

// Members may come in any order and unknown ones are ignored, but a repeated known member fails
// even when both values agree. The two required members are checked after the loop, once all have
// been seen.
platform::Result<ErrorObject, ErrorObjectError> read_error_object(std::string_view json) {
  namespace e = error_object_error;
  auto v = parse_json(json);
  if (!v.ok()) return platform::err(ErrorObjectError(e::NotJson{std::move(v).error()}));
  const JsonValue& o = v.value();
  if (o.kind != Kind::Object) return platform::err(ErrorObjectError(e::NotAnObject{describe_unexpected(o)}));
  ErrorObject out;
  bool have_code = false, have_message = false, have_data = false;
  for (const auto& [k, m] : o.object) {
    if (k == "code") {
      if (have_code) return platform::err(ErrorObjectError(e::DuplicateField{"code"}));
      have_code = true;
      // The code must fit 32 bits: 2147483648 arrives as UInt, fails the first test and is no Int,
      // so it is refused. The Int branch tests just the lower bound and so relies on nonnegative
      // numbers arriving as UInt.
      if (m.kind == Kind::UInt && m.uint <= INT32_MAX) out.code = static_cast<std::int32_t>(m.uint);
      else if (m.kind == Kind::Int && m.sint >= INT32_MIN) out.code = static_cast<std::int32_t>(m.sint);
      else return platform::err(ErrorObjectError(e::InvalidCode{describe_unexpected(m)}));
    } else if (k == "message") {
      if (have_message) return platform::err(ErrorObjectError(e::DuplicateField{"message"}));
      have_message = true;
      if (m.kind != Kind::String) return platform::err(ErrorObjectError(e::InvalidMessage{describe_unexpected(m)}));
      out.message = m.string;
    } else if (k == "data") {
      if (have_data) return platform::err(ErrorObjectError(e::DuplicateField{"data"}));
      have_data = true;
      // Written anew from the parsed value, so the spacing of the input is not kept. An explicit
      // null still sets data, unlike a missing member.
      JsonWriter w;
      w.value(m);
      out.data = std::move(w).take();
    }
  }
  if (!have_code) return platform::err(ErrorObjectError(e::MissingField{"code"}));
  if (!have_message) return platform::err(ErrorObjectError(e::MissingField{"message"}));
  return out;
}

// The writer gets no size limit here, which lets this serve as the fallback when a capped response
// did not fit.
std::string write_error_response(const RequestId& id, const ErrorObject& error) {
  JsonWriter w;
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("id");
  id.write(w);
  w.key("error");
  error.write(w);
  w.end_object();
  return std::move(w).take();
}

namespace {

// Gives JSON text, quotes included, because with_data takes JSON rather than plain text.
std::string exceeded(std::size_t max) {
  JsonWriter w;
  w.string("Exceeded max limit of " + std::to_string(max));
  return std::move(w).take();
}

}  // namespace

// The cap covers the whole envelope, not just the result. Whatever was written before a failure is
// discarded with the writer, and the error reply is built afresh under the same id.
std::string write_response(const RequestId& id, const MethodOutcome& outcome, std::size_t max_response_size) {
  JsonWriter w(max_response_size);
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("id");
  id.write(w);
  if (const auto* e = std::get_if<ErrorObject>(&outcome)) {
    w.key("error");
    e->write(w);
  } else {
    w.key("result");
    const auto& writer = std::get<ResultWriter>(outcome);
    // An empty writer stands for a method without a result: the reply still needs the member, so
    // it is null.
    if (!writer) {
      w.null();
    } else {
      auto s = writer(w);
      // A writer that fails once the cap is hit is no internal error: that case is left to the
      // full() test below, which reports the size.
      if (!s.ok() && !w.full()) {
        // The caller sees only "Internal error"; the reason stays in the log.
        platform::log::error("platform::jsonrpc", "Error serializing response: " + s.error().message());
        return write_error_response(id, ErrorObject::of(error_code::kInternalError));
      }
    }
  }
  w.end_object();
  if (w.full())
    return write_error_response(id, ErrorObject::with_data(error_code::kOversizedResponse, exceeded(max_response_size)));
  return std::move(w).take();
}

namespace {

// One member of a read object, with the span of its value in the body.
struct Member {
  std::string name;
  JsonValue value;
  // Byte offsets, end exclusive, good just for the body they were read from.
  std::size_t begin = 0, end = 0;
};

// For an array or scalar is_object stays false and members stays empty, which classify takes as an
// invalid request. Repeated names are kept so that classify can refuse them.
struct Element {
  bool is_object = false;
  std::vector<Member> members;
};

using platform::json_error::Fault;
using platform::json_error::Syntax;

// Reads an object at the cursor keeping member spans; syntax failures give an error.
platform::Status<JsonError> read_object(JsonReader& r, Element& out) {
  out.is_object = true;
  r.bump();
  r.skip_ws();
  // The empty object is settled before the loop. Inside it a key must follow, so a trailing comma
  // as in {"id":1,} is a syntax error.
  if (r.peek() == '}') {
    r.bump();
    return {};
  }
  while (true) {
    r.skip_ws();
    if (r.peek() != '"') return platform::err(Syntax{Fault::KeyMustBeString, r.peek_position()});
    auto k = r.read_string();
    if (!k.ok()) return platform::err(std::move(k).error());
    r.skip_ws();
    if (r.peek() != ':') return platform::err(Syntax{Fault::ExpectedColon, r.peek_position()});
    r.bump();
    r.skip_ws();
    Member m;
    m.name = std::move(k).value();
    // Taken after the whitespace is skipped, so the span starts on the value's first character,
    // which the kind test below reads.
    m.begin = r.offset();
    // Only the members the envelope looks at are built; "params" and the rest are checked and skipped.
    if (m.name == "jsonrpc" || m.name == "id" || m.name == "method") {
      auto v = r.read_value();
      if (!v.ok()) return platform::err(std::move(v).error());
      m.value = std::move(v).value();
    } else {
      if (auto s = r.skip_value(); !s.ok()) return s;
      // Only the kind of "params" matters here (null, array, object or a scalar); its text is taken from the span.
      const char first = r.text()[m.begin];
      // Bool stands here for any scalar, strings and numbers included.
      m.value.kind = first == 'n' ? Kind::Null : first == '[' ? Kind::Array : first == '{' ? Kind::Object : Kind::Bool;
    }
    // Taken before trailing whitespace is skipped: in {"params": [1] } the span is 11 to 14,
    // exactly [1].
    m.end = r.offset();
    if (m.name == "jsonrpc" || m.name == "id" || m.name == "method" || m.name == "params") out.members.push_back(std::move(m));
    r.skip_ws();
    if (r.peek() == ',') {
      r.bump();
      continue;
    }
    if (r.peek() == '}') {
      r.bump();
      return {};
    }
    return platform::err(Syntax{Fault::ExpectedObjectSeparator, r.peek_position()});
  }
}

// A value that is no object is still read in full, so bad syntax fails while a sound one such as
// the 1 in [1] becomes an invalid request, not a parse error.
platform::Status<JsonError> read_element(JsonReader& r, Element& out) {
  r.skip_ws();
  if (r.peek() == '{') return read_object(r, out);
  auto v = r.read_value();
  if (!v.ok()) return platform::err(std::move(v).error());
  return {};
}

// Null counts as an id that reads, so "id": null makes a request and not a notification. Negative
// numbers and other kinds give nothing.
std::optional<RequestId> id_of(const JsonValue& v) {
  switch (v.kind) {
    case Kind::Null: return RequestId::null();
    case Kind::UInt: return RequestId::of(v.uint);
    case Kind::String: return RequestId::of(v.string);
    default: return std::nullopt;
  }
}

// Starts out as Invalid, so classify may return at any failed check; call is filled for a Request
// alone.
struct Reading {
  enum class What : std::uint8_t { Request, Notification, Invalid } what = What::Invalid;
  Call call;
  std::optional<RequestId> id;  // for Invalid: the id when it could be read, else null
  bool id_read = false;
  // A request in every respect but the form of its id: answered -32600 with a null id.
  bool only_id_form_wrong = false;
  // A request or notification in every respect but the form of its "params": answered -32600.
  bool only_params_form_wrong = false;
};

bool structured_or_null(const Member& params) {
  const auto k = params.value.kind;
  return k == Kind::Null || k == Kind::Array || k == Kind::Object;
}

// A request needs "jsonrpc" "2.0", a string "method", "params" absent, null, an array or an object, no member
// twice and, when "id" is there, an id of the three forms; without "id" it is a notification. Anything else
// is an invalid request, answered with its id when that reads and null otherwise: a scalar "params" never
// reaches a method, which could not tell it from none.
Reading classify(const Element& e, std::string_view body) {
  Reading out;
  out.id = RequestId::null();
  if (!e.is_object) return out;
  const Member *jsonrpc = nullptr, *id = nullptr, *method = nullptr, *params = nullptr;
  bool duplicate = false, id_twice = false;
  for (const auto& m : e.members) {
    // Points at the local that remembers this member, so one test finds duplicates for all four
    // names. A later duplicate replaces the pointer, which does no harm since duplicate already
    // rules the element out.
    const Member** slot = m.name == "jsonrpc" ? &jsonrpc : m.name == "id" ? &id : m.name == "method" ? &method
                                                       : m.name == "params" ? &params : nullptr;
    if (!slot) continue;
    if (*slot) {
      duplicate = true;
      if (slot == &id) id_twice = true;
    }
    *slot = &m;
  }
  const bool version_ok = jsonrpc && jsonrpc->value.kind == Kind::String && jsonrpc->value.string == "2.0";
  const bool method_ok = method && method->value.kind == Kind::String;
  const bool params_ok = !params || structured_or_null(*params);
  // An id given twice counts as unreadable even if both agree, as neither can be preferred; the
  // answer then carries null.
  const std::optional<RequestId> rid = id && !id_twice ? id_of(id->value) : std::nullopt;
  if (rid) {
    out.id = *rid;
    out.id_read = true;
  }
  if (duplicate || !version_ok || !method_ok || !params_ok) {
    // With the other three conditions true, params_ok must be the one that failed. A missing id
    // passes too, so a notification with "params": 5 is flagged and gets an error reply instead of
    // silence.
    out.only_params_form_wrong = !duplicate && version_ok && method_ok && (!id || rid);
    return out;
  }
  if (!id) {
    out.what = Reading::What::Notification;
    return out;
  }
  // Everything else has passed by now, so an id such as -1 or true is the sole fault.
  if (!rid) {
    out.only_id_form_wrong = true;
    return out;
  }
  out.what = Reading::What::Request;
  out.call.id = *rid;
  out.call.method = method->value.string;
  // A null "params" is left unset, so the handler sees it the same as an absent one.
  if (params && !params->value.is_null())
    out.call.params = std::string(body.substr(params->begin, params->end - params->begin));
  return out;
}

// The text of "params" is a copy of what may be secret: wiped once the call is answered.
std::string dispatch_call(Call& call, const CallHandler& handler, std::size_t max_response) {
  // Gives the wiper something to refer to when there are no params. The wipe runs on return, after
  // the handler is done, so call.params must not be used afterwards.
  std::string none;
  const platform::WipeOnExit wipe_params(call.params ? *call.params : none);
  auto response = handler ? handler(call, max_response) : std::nullopt;
  if (!response) return write_error_response(call.id, ErrorObject::of(error_code::kMethodNotFound));
  return std::move(*response);
}

}  // namespace

// Compares whole texts, which works because handle_body's parse errors are all alike: null id,
// default message, no data. The expected text is built once.
bool is_parse_error_response(std::string_view response) {
  static const std::string text = write_error_response(RequestId::null(), ErrorObject::of(error_code::kParseError));
  return response == text;
}

// Wraps the outcome-based dispatch as a text-based handler. An empty outcome passes through as
// nullopt, which dispatch_call turns into "Method not found".
std::optional<std::string> handle_body(std::string_view body, const Dispatch& dispatch, const EnvelopeLimits& limits) {
  CallHandler handler = [&dispatch](const Call& call, std::size_t max) -> std::optional<std::string> {
    auto outcome = dispatch ? dispatch(call) : std::nullopt;
    if (!outcome) return std::nullopt;
    return write_response(call.id, *outcome, max);
  };
  return handle_body(body, handler, limits);
}

std::optional<std::string> handle_body(std::string_view body, const CallHandler& dispatch, const EnvelopeLimits& limits) {
  // Checked before any parsing; a body of exactly the limit is still accepted.
  if (body.size() > limits.max_request_size)
    return write_error_response(RequestId::null(), ErrorObject::with_data(error_code::kOversizedRequest,
                                                                          exceeded(limits.max_request_size)));
  const auto parse_error = [] { return write_error_response(RequestId::null(), ErrorObject::of(error_code::kParseError)); };
  char first = 0;
  // Looks at the first 128 bytes only: after 127 blanks a brace is still found, after 128 first
  // stays 0 and the body is a parse error.
  for (std::size_t i = 0; i < body.size() && i < 128; ++i) {
    char c = body[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    first = c;
    break;
  }
  // A bare scalar such as 42 is answered as a parse error too, although it is valid JSON.
  if (first != '{' && first != '[') return parse_error();

  JsonReader r(body);
  if (first == '{') {
    Element e;
    // Text after the object fails the body here, before any method has run.
    if (!read_element(r, e).ok() || !r.expect_end().ok()) return parse_error();
    Reading rd = classify(e, body);
    switch (rd.what) {
      case Reading::What::Request: return dispatch_call(rd.call, dispatch, limits.max_response_size);
      case Reading::What::Notification: return std::nullopt;
      case Reading::What::Invalid:
        // Under node_envelope an invalid object whose id did not read is a parse error, unless the
        // form of its id or params is all that is wrong. So {"foo":1} gives a parse error, while
        // {"id":7} gives an invalid request with id 7.
        if (limits.node_envelope && !rd.id_read && !rd.only_id_form_wrong && !rd.only_params_form_wrong)
          return parse_error();
        return write_error_response(rd.id.value_or(RequestId::null()), ErrorObject::of(error_code::kInvalidRequest));
    }
    return parse_error();
  }

  // Batch: the whole array must read before anything runs.
  std::vector<Element> elements;
  r.skip_ws();
  // Steps over the '[' that the scan above found.
  r.bump();
  r.skip_ws();
  if (r.peek() == ']') {
    r.bump();
  } else {
    while (true) {
      Element e;
      if (!read_element(r, e).ok()) return parse_error();
      elements.push_back(std::move(e));
      r.skip_ws();
      if (r.peek() == ',') {
        r.bump();
        continue;
      }
      if (r.peek() == ']') {
        r.bump();
        break;
      }
      return parse_error();
    }
  }
  if (!r.expect_end().ok()) return parse_error();
  // An empty batch gets a single error object, not an array.
  if (elements.empty()) return write_error_response(RequestId::null(), ErrorObject::of(error_code::kInvalidRequest));

  std::string batch = "[";
  bool any_added = false, any_notification = false;
  for (const Element& e : elements) {
    Reading rd = classify(e, body);
    std::string resp;
    if (rd.what == Reading::What::Notification) {
      any_notification = true;
      continue;
    }
    // Calls run one after another in batch order, each with the full response limit rather than
    // what is left of it.
    if (rd.what == Reading::What::Request) resp = dispatch_call(rd.call, dispatch, limits.max_response_size);
    else resp = write_error_response(rd.id.value_or(RequestId::null()), ErrorObject::of(error_code::kInvalidRequest));
    // Counts the opening bracket, a comma if needed and the new reply; >= keeps a byte for the
    // closing bracket. With a limit of 100 and 60 bytes so far, a 38-byte reply gives 99 and fits,
    // a 39-byte one does not. On overflow one error replaces the whole batch, though the calls
    // before it have already run.
    const std::size_t grown = batch.size() + (any_added ? 1 : 0) + resp.size();
    if (grown >= limits.max_response_size)
      return write_error_response(RequestId::null(), ErrorObject::with_data(error_code::kOversizedBatchResponse,
                                                                            exceeded(limits.max_response_size)));
    if (any_added) batch += ',';
    batch += resp;
    // The reply now lives in batch, so this copy is wiped before its memory is released.
    platform::secure_wipe(resp.data(), resp.capacity());
    any_added = true;
  }
  // There is at least one element here, so nothing added means all were notifications, and the
  // batch gets no reply, not even [].
  if (!any_added && any_notification) return std::nullopt;
  batch += ']';
  return batch;
}

}  // namespace platform::jsonrpc
