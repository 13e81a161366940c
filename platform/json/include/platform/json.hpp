#pragma once
// A JSON reader and writer for RPC interfaces. The reader keeps byte positions so that failures can say
// where they stopped ("... at line L column C"), keeps object members in received order (duplicates
// included, so callers can refuse them), keeps the text of every number that is not a 64-bit integer as
// written (amounts such as 0.00000000 and integers past 64 bits survive a read and an exact write), and
// never throws on bad input. The writer is compact, writes doubles in their shortest round-trip form and
// can stop at a size bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json_error.hpp"
#include "platform/result.hpp"

namespace platform::json {

using platform::JsonError;
using platform::JsonPosition;

// A generic JSON value; objects keep their members in received order.
struct JsonValue {
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t uint = 0;  // UInt
  std::int64_t sint = 0;   // Int (always negative)
  double real = 0;         // Float
  std::string string;      // String; for a Float read from text, the number as written
  std::vector<JsonValue> array;
  std::vector<std::pair<std::string, JsonValue>> object;

  // Out of line: clang instantiates the members' constexpr vector special members inside an implicit
  // definition, where the pair of a still incomplete JsonValue cannot be formed.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  bool is_null() const { return kind == Kind::Null; }
  // The text of a number as it was read ("0.00000000", "1e2", an integer past 64 bits); empty when the value
  // was built rather than read, or is a 64-bit integer (whose decimal form is exact anyway).
  std::string_view number_text() const { return kind == Kind::Float ? std::string_view(string) : std::string_view(); }
  // The first member of that name, or null.
  const JsonValue* find(std::string_view key) const;
};

// Builders for results assembled as generic values.
inline JsonValue json_bool(bool b) {
  JsonValue v;
  v.kind = JsonValue::Kind::Bool;
  v.boolean = b;
  return v;
}
inline JsonValue json_uint(std::uint64_t n) {
  JsonValue v;
  v.kind = JsonValue::Kind::UInt;
  v.uint = n;
  return v;
}
inline JsonValue json_string(std::string s) {
  JsonValue v;
  v.kind = JsonValue::Kind::String;
  v.string = std::move(s);
  return v;
}
inline JsonValue json_object(std::vector<std::pair<std::string, JsonValue>> members) {
  JsonValue v;
  v.kind = JsonValue::Kind::Object;
  v.object = std::move(members);
  return v;
}
inline JsonValue json_array(std::vector<JsonValue> items) {
  JsonValue v;
  v.kind = JsonValue::Kind::Array;
  v.array = std::move(items);
  return v;
}

// Wipes the bytes of every string in a value (member names included) before it is dropped: for a value
// that may have carried a key or a passphrase.
void wipe_strings(JsonValue& v) noexcept;

// Rust-style debug quoting of a text: double quotes, escaped quote, backslash and control characters.
std::string debug_quote(std::string_view s);

// What a value looks like in "invalid type" failures: "null", "boolean `true`", "integer `5`",
// "floating point `1.0`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const JsonValue& v);

// A cursor over JSON text. Failures are `JsonError`s carrying the reader's position.
class JsonReader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit JsonReader(std::string_view text) : text_(text) {}

  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_ws();
  // The byte at the cursor (after nothing is skipped), or -1 at the end.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  void bump() { ++pos_; }

  // Reads one value (white space before it is skipped).
  [[nodiscard]] platform::Result<JsonValue, JsonError> read_value();
  // Checks and steps over one value without building it.
  [[nodiscard]] platform::Status<JsonError> skip_value();
  // Reads a string whose opening quote is at the cursor.
  [[nodiscard]] platform::Result<std::string, JsonError> read_string();
  // After a value: only white space may follow.
  [[nodiscard]] platform::Status<JsonError> expect_end();

  // The position at the cursor (bytes consumed so far), one byte beyond it (where a refused byte is
  // reported), or at a byte offset.
  JsonPosition position() const { return position_at(pos_); }
  JsonPosition peek_position() const { return position_at(pos_ < text_.size() ? pos_ + 1 : text_.size()); }
  JsonPosition position_at(std::size_t at) const;

  // "<msg> at line L column C" at those positions, for readers on top that report their own texts.
  std::string error(std::string_view msg) const { return position().located(msg); }
  std::string peek_error(std::string_view msg) const { return peek_position().located(msg); }
  std::string located(std::string_view msg, std::size_t at) const { return position_at(at).located(msg); }

 private:
  // Builds into `out`, or only checks when it is null.
  [[nodiscard]] platform::Status<JsonError> read_value_at(int depth, JsonValue* out);
  [[nodiscard]] platform::Status<JsonError> scan_string(std::string* out);
  [[nodiscard]] platform::Status<JsonError> read_number(JsonValue& out);
  [[nodiscard]] platform::Status<JsonError> read_ident(std::string_view rest);

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Parses a complete document (trailing white space only).
[[nodiscard]] platform::Result<JsonValue, JsonError> parse_json(std::string_view text);

// The shortest decimal text that reads back to the same double, in the node's notation (0.0, 1.5, 1e-8,
// 1e+16); null for a value that is not finite.
std::string format_double(double v);

// Compact JSON writer into a growing buffer, optionally bounded: once a write would pass the bound the
// writer is marked full and stops writing.
class JsonWriter {
 public:
  explicit JsonWriter(std::size_t limit = SIZE_MAX) : limit_(limit) {}

  void begin_object() { punct('{'); first_ = true; }
  void end_object() { close('}'); }
  void begin_array() { punct('['); first_ = true; }
  void end_array() { close(']'); }
  void key(std::string_view k);
  void string(std::string_view s);
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void real(double v);
  void boolean(bool v) { scalar(v ? "true" : "false"); }
  void null() { scalar("null"); }
  // Lower-case hex of bytes as a string value, as held or reversed.
  void hex(std::span<const std::uint8_t> bytes, bool reversed = false);
  // Pre-written JSON text as one value.
  void raw(std::string_view json) { scalar(json); }
  // A generic value; object members keep their order.
  void value(const JsonValue& v);
  // A generic value with object members in ascending byte order of their names (how results built as
  // generic values are written).
  void sorted_value(const JsonValue& v);
  // A generic value as it was read: members in order and numbers in their own text where it was kept, so a
  // read followed by this write gives the same value byte for byte up to white space.
  void exact_value(const JsonValue& v);

  template <class F>
  void member(std::string_view k, F&& write) {
    key(k);
    write(*this);
  }

  // Capacity hint for a large value about to be written.
  void reserve(std::size_t extra) { room_for(std::min(extra, limit_ - out_.size())); }

  bool full() const { return full_; }
  std::size_t size() const { return out_.size(); }
  const std::string& str() const& { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void comma();
  void punct(char c);
  void close(char c);
  void scalar(std::string_view s);
  void append(std::string_view s);
  void append_escaped(std::string_view s);
  void room_for(std::size_t n);

  std::string out_;
  std::size_t limit_;
  bool first_ = true;
  bool after_key_ = false;
  bool full_ = false;
};

// The shared list of accepted names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names);
std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& names);
std::string unknown_field(std::string_view got, const std::vector<std::string_view>& names);

}  // namespace platform::json
