/*
 * Parses a request body in one streaming pass and turns it into a JsonRpcRequest. The parser sends
 * its events to RequestSax, which keeps the values of the four known fields, skips the rest, and
 * stops the parse by returning false on a duplicate or wrongly typed field. Nested containers are
 * rebuilt on a stack and, once complete, take the same path as scalars. What can be judged only at
 * the end, such as the element count or an absent method, is checked by parse_json_rpc_request. A
 * handler serves one parse, since its state is not reset.
 */
#include "raw_request.hpp"

#include <array>
#include <vector>

namespace platform::jsonrpc::detail {

namespace {

using json = nlohmann::json;

// The order is significant: an index here is also the slot in `fields` and the position in the
// array form, and finish_field tests 0 and 1 by number.
constexpr std::array<const char*, 4> kFields = {"jsonrpc", "method", "params", "id"};

// Gives -1 for a key to be skipped. The match is exact, so "Method" is not recognised.
int field_index(const std::string& k) {
  for (int i = 0; i < 4; ++i)
    if (k == kFields[static_cast<std::size_t>(i)]) return i;
  return -1;
}

// How the reader names an unexpected value in its type errors.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    // Reached by binary or discarded values, which JSON text does not produce.
    default: return "value";
  }
}

RequestRecordError type_error(const json& v, const char* expected) {
  return request_record_error::InvalidType{describe(v), expected};
}

// SAX handler: builds the values of the recognised fields and checks duplicates and types as the
// reader meets them, so that the first fault in document order is the one reported.
class RequestSax final : public nlohmann::json_sax<json> {
 public:
  std::optional<RequestRecordError> error;
  bool top_is_object = false;
  bool top_is_array = false;
  // An empty slot means the field was not given; a slot holding a JSON null means it was given as
  // null.
  std::array<std::optional<json>, 4> fields;
  // Counts past four as well, so that the error for an overlong array can state the real length.
  std::size_t elements = 0;
  std::optional<json> top_scalar;

  bool null() override { return value(json(nullptr)); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override { return value(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
  // The source text of the number is dropped, so an error shows the value as dumped again: `1.50`
  // appears as `1.5`.
  bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
  bool string(string_t& v) override { return value(json(v)); }
  bool binary(binary_t& v) override { return value(json::binary(v)); }

  bool start_object(std::size_t) override {
    // The top-level container is only counted in depth_, never put on stack_, which holds just the
    // containers of a field being captured.
    if (depth_ == 0) {
      top_is_object = true;
      ++depth_;
      return true;
    }
    // Has to precede open(), which asks capturing() about the element that starts here.
    if (depth_ == 1 && top_is_array) begin_element();
    return open(json::object());
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      current_ = field_index(k);
      if (current_ >= 0 && seen_[static_cast<std::size_t>(current_)]) return fail(request_record_error::DuplicateField{k});
      if (current_ >= 0) seen_[static_cast<std::size_t>(current_)] = true;
      return true;
    }
    // Inside a skipped value the stack is empty and the key is of no use.
    if (!stack_.empty()) pending_key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      top_is_array = true;
      ++depth_;
      return true;
    }
    if (depth_ == 1 && top_is_array) begin_element();
    return open(json::array());
  }
  bool end_array() override {
    if (depth_ == 1 && top_is_array) {
      --depth_;
      return true;
    }
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // A fault already recorded by the handler takes precedence over the parser's own.
    if (!error) error = request_record_error::Malformed{ex.what()};
    return false;
  }

 private:
  bool fail(RequestRecordError e) {
    error = std::move(e);
    return false;
  }
  void begin_element() {
    // The fifth element gets index 4, which capturing() turns down although it is still counted.
    current_ = static_cast<int>(elements);
    ++elements;
  }
  // Whether the value being read belongs to a recognised field (or is skipped).
  bool capturing() const {
    if (top_is_object) return current_ >= 0;
    if (top_is_array) return current_ >= 0 && current_ < 4;
    return false;
  }
  bool value(json v) {
    if (depth_ == 0) {
      top_scalar = std::move(v);
      return true;
    }
    if (depth_ == 1) {
      if (top_is_array) begin_element();
      return finish_field(std::move(v));
    }
    if (stack_.empty()) return true;  // inside a skipped value
    insert(std::move(v));
    return true;
  }
  bool open(json container) {
    // At depth 1 the current field decides; deeper down, an empty stack means an enclosing value
    // is being skipped. Depth grows in both cases so that close() stays balanced.
    const bool skip = depth_ == 1 ? !capturing() : stack_.empty();
    ++depth_;
    if (skip) return true;
    stack_.push_back(std::move(container));
    // Saves the key under which this container will be attached, because keys inside it overwrite
    // pending_key_. For `{"a":{"b":1}}` in params, "b" replaces "a" until close() restores it, and
    // the inner object lands under "a".
    keys_.push_back(pending_key_);
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 0) return true;  // the top-level object
    if (stack_.empty()) return true;
    json done = std::move(stack_.back());
    stack_.pop_back();
    pending_key_ = keys_.back();
    keys_.pop_back();
    // An empty stack means the field's outermost container has just closed, so the whole value is
    // ready.
    if (stack_.empty()) return finish_field(std::move(done));
    insert(std::move(done));
    return true;
  }
  void insert(json v) {
    json& parent = stack_.back();
    // A key repeated inside a nested object keeps its last value; duplicates are refused only
    // among the top-level fields.
    if (parent.is_object()) parent[pending_key_] = std::move(v);
    else parent.push_back(std::move(v));
  }
  bool finish_field(json v) {
    if (!capturing()) return true;
    const int f = current_;
    // Types are checked on finished values, so an array given as the method is read to its end
    // before it is refused. A null passes for jsonrpc but not for method; params and id take any
    // type.
    if (f == 0 && !v.is_string() && !v.is_null()) return fail(type_error(v, "a string"));
    if (f == 1 && !v.is_string()) return fail(type_error(v, "a string"));
    fields[static_cast<std::size_t>(f)] = std::move(v);
    return true;
  }

  std::size_t depth_ = 0;
  int current_ = -1;
  std::array<bool, 4> seen_{};
  std::vector<json> stack_;
  std::vector<std::string> keys_;
  std::string pending_key_;
};

}  // namespace

platform::Result<JsonRpcRequest, RequestRecordError> parse_json_rpc_request(std::string_view body) {
  namespace e = request_record_error;
  RequestSax sax;
  const bool ok = json::sax_parse(body.begin(), body.end(), &sax);
  if (sax.error) return platform::err(std::move(*sax.error));
  if (!ok) return platform::err(RequestRecordError(e::Malformed{"invalid JSON"}));
  if (sax.top_scalar) return platform::err(type_error(*sax.top_scalar, "struct JsonRpcRequest"));
  // The array form needs three or four elements, since only the id may be left off. Slot 1 is
  // therefore filled by the time the method is looked up, and MissingMethod can arise only from an
  // object.
  if (sax.top_is_array && sax.elements > 4) return platform::err(RequestRecordError(e::TooManyElements{sax.elements}));
  if (sax.top_is_array && sax.elements < 3) return platform::err(RequestRecordError(e::TooFewElements{sax.elements}));
  if (!sax.fields[1]) return platform::err(RequestRecordError(e::MissingMethod{}));
  JsonRpcRequest req;
  if (sax.fields[0] && sax.fields[0]->is_string()) req.jsonrpc = sax.fields[0]->get<std::string>();
  req.method = sax.fields[1]->get<std::string>();
  if (sax.fields[2] && !sax.fields[2]->is_null()) req.params = std::move(*sax.fields[2]);
  // Unlike params, a null id is kept, so that it stays distinct from an absent one.
  if (sax.fields[3]) req.id = std::move(*sax.fields[3]);
  return req;
}

}  // namespace platform::jsonrpc::detail
