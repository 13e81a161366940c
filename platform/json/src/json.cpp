/*
 * Turns JSON text into a value tree, or only checks it, and writes such trees back as compact
 * text. Reading is one recursive descent that moves a single cursor forward; the first failure is
 * handed straight up, with its line and column worked out at that moment. Writing funnels into a
 * few low-level steps that share the output buffer, the size bound and two flags that decide
 * whether a comma is due. Once the bound is hit, all later output is dropped and the text stays
 * incomplete, so the full mark has to be checked before the result is used.
 */
#include "platform/json.hpp"
#include "platform/debug_text.hpp"
#include "platform/secure.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::json {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

// A linear scan in received order, so with duplicate names the first one wins. The pointer refers
// into `object` and is good only until that vector changes.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& [k, v] : object)
    if (k == key) return &v;
  return nullptr;
}

std::string debug_quote(std::string_view s) { return platform::debug_quoted(s); }

namespace {

// Shortest round-trip digits and the decimal exponent of the first one.
void shortest_digits(double d, std::string& digits, int& exp) {
  char buf[64];
  // Without a precision argument to_chars gives the fewest digits that read back to the same
  // double: 1500 becomes "1.5e+03", hence digits "15" and exponent 3. The value must be finite, as
  // "inf" and "nan" have no exponent to split at.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t epos = sci.find('e');
  digits.clear();
  for (std::size_t k = 0; k < epos; ++k)
    if (sci[k] != '.') digits += sci[k];
  exp = 0;
  // Starts after the 'e' and its sign, because from_chars does not accept a '+'; a minus is
  // applied on the next line.
  std::from_chars(sci.data() + epos + 2, sci.data() + sci.size(), exp);
  if (sci[epos + 1] == '-') exp = -exp;
}

// Fixed notation of the shortest digits, ".0" on integral values (how floats show in failure texts).
std::string float_display(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string out = std::signbit(d) ? "-" : "";
  // Zero is handled before the digits are asked for, and keeps its sign: -0.0 shows as "-0.0".
  if (d == 0) return out + "0.0";
  std::string digits;
  int exp;
  shortest_digits(d, digits, exp);
  const int n = static_cast<int>(digits.size());
  // 0.0015 has digits "15" and exponent -3, so two zeros go between the point and the digits.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (n <= exp + 1) {
    // All digits lie left of the point: "15" with exponent 3 gets two zeros and then ".0", giving
    // 1500.0.
    out += digits;
    out.append(static_cast<std::size_t>(exp + 1 - n), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: "125" with exponent 1 splits after two digits, giving
    // 12.5.
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  }
  return out;
}

}  // namespace

std::string describe_unexpected(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case JsonValue::Kind::UInt: return "integer `" + std::to_string(v.uint) + "`";
    case JsonValue::Kind::Int: return "integer `" + std::to_string(v.sint) + "`";
    // Formatted from the double, not from the kept text, so a number read as 1e2 is shown as
    // `100.0`.
    case JsonValue::Kind::Float: return "floating point `" + float_display(v.real) + "`";
    case JsonValue::Kind::String: return "string " + debug_quote(v.string);
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
  }
  return "null";
}

// ---- reader ----

using json_error::DepthExceeded;
using json_error::Eof;
using json_error::Fault;
using json_error::Syntax;
using json_error::TrailingCharacters;
using json_error::Within;

JsonPosition JsonReader::position_at(std::size_t at) const {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return JsonPosition{line, column};
}

void JsonReader::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

platform::Result<JsonValue, JsonError> JsonReader::read_value() {
  JsonValue v;
  // On failure the half-built tree in `v` is dropped; callers see either a whole value or an
  // error.
  if (auto s = read_value_at(0, &v); !s.ok()) return platform::err(std::move(s).error());
  return v;
}

// The null target runs the same grammar, number range and depth checks as read_value, so both
// refuse the same texts.
platform::Status<JsonError> JsonReader::skip_value() { return read_value_at(0, nullptr); }

platform::Result<std::string, JsonError> JsonReader::read_string() {
  std::string out;
  // scan_string steps over the byte at the cursor without looking at it, so the caller must have
  // seen the opening quote there.
  if (auto s = scan_string(&out); !s.ok()) return platform::err(std::move(s).error());
  return out;
}

platform::Status<JsonError> JsonReader::expect_end() {
  skip_ws();
  if (!at_end()) return platform::err(TrailingCharacters{peek_position()});
  return {};
}

// Expects the first letter to be consumed already. A wrong byte is consumed before the failure is
// built, so "nulx" is reported at column 4. What follows the word is not looked at: in "nullx" the
// x is refused later, by the separator check or by expect_end.
platform::Status<JsonError> JsonReader::read_ident(std::string_view rest) {
  for (char want : rest) {
    if (at_end()) return platform::err(Eof{Within::Value, position()});
    char got = text_[pos_++];
    if (got != want) return platform::err(Syntax{Fault::ExpectedIdent, position()});
  }
  return {};
}

// Walks the JSON number grammar and adds up the integer part on the way. Plain integers that fit
// 64 bits end as UInt or Int; a fraction, an exponent or an overflow makes the number a Float that
// also keeps its text.
platform::Status<JsonError> JsonReader::read_number(JsonValue& out) {
  const std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  auto digit = [&] { int c = peek(); return c >= '0' && c <= '9'; };
  if (!digit()) return platform::err(Syntax{Fault::InvalidNumber, peek_position()});
  bool overflow = false;
  std::uint64_t mag = 0;
  if (peek() == '0') {
    ++pos_;
    // A leading zero must stand alone, so "01" is refused while "0", "0.5" and "0e1" go on.
    if (digit()) return platform::err(Syntax{Fault::InvalidNumber, peek_position()});
  } else {
    while (digit()) {
      unsigned d = static_cast<unsigned>(text_[pos_] - '0');
      // Tests before multiplying, so `mag` cannot wrap. With `mag` at 1844674407370955161, a next
      // digit 5 gives exactly UINT64_MAX, while a 6 sets the flag. After that `mag` is
      // meaningless, but the loop still has to step over the remaining digits.
      if (mag > (UINT64_MAX - d) / 10) overflow = true;
      else mag = mag * 10 + d;
      ++pos_;
    }
  }
  bool is_float = overflow;
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    // At least one digit must follow the point, so "1." is refused; the exponent below has the
    // same rule.
    if (!digit()) return platform::err(Syntax{Fault::InvalidNumber, peek_position()});
    while (digit()) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!digit()) return platform::err(Syntax{Fault::InvalidNumber, peek_position()});
    while (digit()) ++pos_;
  }
  if (!is_float && negative) {
    // Magnitudes beyond the signed range are read as floats, like any other integer overflow.
    if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      // -0 is stored as UInt 0, which keeps the rule that an Int is negative.
      out.kind = mag == 0 ? JsonValue::Kind::UInt : JsonValue::Kind::Int;
      out.uint = 0;
      // Negates in unsigned arithmetic, since the magnitude 9223372036854775808 has no positive
      // int64 form; the cast then yields INT64_MIN.
      out.sint = mag == 0 ? 0 : static_cast<std::int64_t>(0 - mag);
      return {};
    }
    is_float = true;
  }
  if (!is_float) {
    out.kind = JsonValue::Kind::UInt;
    out.uint = mag;
    return {};
  }
  // strtod needs a terminated string and the text view has no terminator, so the number is copied
  // out first. The same copy then becomes the kept text.
  std::string slice(text_.substr(start, pos_ - start));
  double d = std::strtod(slice.c_str(), nullptr);
  // A number such as 1e400 turns into infinity and is refused here. One too small for a double,
  // such as 1e-400, stays finite and passes, with its text kept.
  if (!std::isfinite(d)) return platform::err(Syntax{Fault::NumberOutOfRange, position()});
  out.kind = JsonValue::Kind::Float;
  out.real = d;
  out.string = std::move(slice);
  return {};
}

namespace {

// Encodes one code point in one to four bytes: 0x20AC becomes E2 82 AC. It does not check its
// input; scan_string has already refused lone surrogates, and a joined pair cannot exceed
// 0x10FFFF.
void put_utf8(std::string& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence starting at s[0], or 0.
std::size_t utf8_len(std::string_view s) {
  // There is no check for an empty view, so the caller must have a byte at the cursor.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  std::size_t n;
  std::uint32_t cp;
  // Lead bytes C0 and C1 could only start overlong forms and bytes above F4 only values past
  // 0x10FFFF, so they are left out, as are continuation bytes standing alone.
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
  else return 0;
  // A sequence cut off by the end of the text also counts as malformed, so it is reported as an
  // invalid code point and not as an early end.
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // The lead byte alone does not rule out everything: E0 80 80 is an overlong zero, ED A0 80 a
  // surrogate, and F4 90 80 80 is 0x110000.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

}  // namespace

// Starts on the opening quote and, on success, leaves the cursor just after the closing one. With
// a null sink all checks still run, but plain runs are not copied and decoded escapes land in
// `scratch`. On failure the sink may hold the part read so far.
platform::Status<JsonError> JsonReader::scan_string(std::string* sink) {
  ++pos_;  // opening quote
  std::string scratch;
  std::string& out = sink ? *sink : scratch;
  // Reads four hex digits of either case. A bad one is consumed before the failure is built, so
  // the position lies just past it.
  auto hex4 = [&](std::uint32_t& v) -> platform::Status<JsonError> {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return platform::err(Eof{Within::String, position()});
      char c = text_[pos_++];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return platform::err(Syntax{Fault::InvalidEscape, position()});
      v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return {};
  };
  while (true) {
    // Copy the plain run in one go.
    std::size_t run = pos_;
    while (run < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[run]);
      // These are the bytes that need a decision: the closing quote, an escape, a raw control
      // byte, or a UTF-8 sequence to check.
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    if (sink) out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
    if (at_end()) return platform::err(Eof{Within::String, position()});
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) {
      ++pos_;
      return platform::err(Syntax{Fault::ControlCharacter, position()});
    }
    if (c >= 0x80) {
      std::size_t n = utf8_len(text_.substr(pos_));
      if (n == 0) {
        ++pos_;
        return platform::err(Syntax{Fault::InvalidCodePoint, position()});
      }
      if (sink) out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    // Backslash escape.
    ++pos_;
    if (at_end()) return platform::err(Eof{Within::String, position()});
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t v;
        if (auto s = hex4(v); !s.ok()) return platform::err(std::move(s).error());
        if (v >= 0xDC00 && v <= 0xDFFF) return platform::err(Syntax{Fault::LoneSurrogate, position()});
        if (v >= 0xD800 && v <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            if (pos_ >= text_.size()) return platform::err(Eof{Within::String, position()});
            return platform::err(Syntax{Fault::UnexpectedEndOfHexEscape, position()});
          }
          pos_ += 2;
          std::uint32_t lo;
          if (auto s = hex4(lo); !s.ok()) return platform::err(std::move(s).error());
          if (lo < 0xDC00 || lo > 0xDFFF) return platform::err(Syntax{Fault::LoneSurrogate, position()});
          v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
        }
        put_utf8(out, v);
        break;
      }
      default: return platform::err(Syntax{Fault::InvalidEscape, position()});
    }
  }
}

// The recursive core behind read_value and skip_value. `out` must be a fresh JsonValue: null sets
// nothing and false leaves `boolean` alone, both relying on the defaults. Kinds are set before the
// text is checked, so the contents of `out` mean nothing after a failure.
platform::Status<JsonError> JsonReader::read_value_at(int depth, JsonValue* out) {
  skip_ws();
  JsonValue scratch;
  JsonValue& v = out ? *out : scratch;
  switch (peek()) {
    case -1: return platform::err(Eof{Within::Value, peek_position()});
    case 'n':
      ++pos_;
      return read_ident("ull");
    case 't':
      ++pos_;
      v.kind = JsonValue::Kind::Bool;
      v.boolean = true;
      return read_ident("rue");
    case 'f':
      ++pos_;
      v.kind = JsonValue::Kind::Bool;
      return read_ident("alse");
    case '"':
      v.kind = JsonValue::Kind::String;
      return scan_string(out ? &v.string : nullptr);
    case '[': {
      // The outermost container is entered at depth 0, so 128 levels pass and the 129th is
      // refused. Checking before the recursion bounds the stack that hostile nesting can use.
      if (depth + 1 > kMaxDepth) return platform::err(DepthExceeded{position()});
      ++pos_;
      v.kind = JsonValue::Kind::Array;
      skip_ws();
      if (peek() == ']') {
        ++pos_;
        return {};
      }
      if (peek() == -1) return platform::err(Eof{Within::List, peek_position()});
      while (true) {
        JsonValue* e = nullptr;
        // The pointer stays valid during the recursion, because this vector does not grow again
        // until the element is complete.
        if (out) e = &v.array.emplace_back();
        if (auto s = read_value_at(depth + 1, e); !s.ok()) return s;
        skip_ws();
        int c = peek();
        if (c == ']') {
          ++pos_;
          return {};
        }
        if (c == -1) return platform::err(Eof{Within::List, peek_position()});
        if (c != ',') return platform::err(Syntax{Fault::ExpectedListSeparator, peek_position()});
        ++pos_;
        skip_ws();
        // Looked for here so that "[1,]" is reported as a trailing comma; the next round would
        // call the bracket an unexpected value.
        if (peek() == ']') return platform::err(Syntax{Fault::TrailingComma, peek_position()});
      }
    }
    case '{': {
      if (depth + 1 > kMaxDepth) return platform::err(DepthExceeded{position()});
      ++pos_;
      v.kind = JsonValue::Kind::Object;
      skip_ws();
      if (peek() == '}') {
        ++pos_;
        return {};
      }
      if (peek() == -1) return platform::err(Eof{Within::Object, peek_position()});
      while (true) {
        skip_ws();
        // Reached when the text ends after a comma, as in {"a":1, and reported as a missing value;
        // an end right after the opening brace was reported as an unfinished object above.
        if (peek() == -1) return platform::err(Eof{Within::Value, peek_position()});
        if (peek() != '"') return platform::err(Syntax{Fault::KeyMustBeString, peek_position()});
        std::pair<std::string, JsonValue>* m = nullptr;
        // Appends without looking for an earlier member of the same name, so duplicates are all
        // kept.
        if (out) m = &v.object.emplace_back();
        if (auto s = scan_string(m ? &m->first : nullptr); !s.ok()) return s;
        skip_ws();
        if (peek() == -1) return platform::err(Eof{Within::Object, peek_position()});
        if (peek() != ':') return platform::err(Syntax{Fault::ExpectedColon, peek_position()});
        ++pos_;
        if (auto s = read_value_at(depth + 1, m ? &m->second : nullptr); !s.ok()) return s;
        skip_ws();
        int c = peek();
        if (c == '}') {
          ++pos_;
          return {};
        }
        if (c == -1) return platform::err(Eof{Within::Object, peek_position()});
        if (c != ',') return platform::err(Syntax{Fault::ExpectedObjectSeparator, peek_position()});
        ++pos_;
        skip_ws();
        if (peek() == '}') return platform::err(Syntax{Fault::TrailingComma, peek_position()});
      }
    }
    default: {
      int c = peek();
      // `v` is the scratch value when only checking, so numbers are still converted and their
      // range is still enforced.
      if (c == '-' || (c >= '0' && c <= '9')) return read_number(v);
      return platform::err(Syntax{Fault::ExpectedValue, peek_position()});
    }
  }
}

platform::Result<JsonValue, JsonError> parse_json(std::string_view text) {
  JsonReader r(text);
  auto v = r.read_value();
  if (!v.ok()) return v;
  // read_value stops right after the first value, so without this step "1 2" would pass as 1.
  if (auto s = r.expect_end(); !s.ok()) return platform::err(std::move(s).error());
  return v;
}

// ---- doubles ----

std::string format_double(double v) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  std::string digits;
  int exp;
  // The comma expression fills in the digits before testing the exponent, and zero skips it.
  // Exponents from -5 to 15 use fixed notation: 1e-5 is written 0.00001 and 1e15 as
  // 1000000000000000.0, while 1e-6 and 1e+16 keep an exponent.
  if (v == 0 || (exp = 0, shortest_digits(v, digits, exp), exp >= -5 && exp <= 15)) return float_display(v);
  std::string out = std::signbit(v) ? "-" : "";
  out += digits[0];
  // A single digit takes no point: 1e-8, but 1.5e-8.
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(exp < 0 ? -exp : exp);
  return out;
}

// ---- writer ----

void wipe_strings(JsonValue& v) noexcept {
  // Covers the capacity and not just the size, since bytes of earlier, longer contents may lie
  // past the end. Lengths and tree shape stay as they were, but names and texts are gone, so the
  // value is fit only to be dropped.
  platform::secure_wipe(v.string.data(), v.string.capacity());
  for (auto& e : v.array) wipe_strings(e);
  for (auto& [name, e] : v.object) {
    platform::secure_wipe(name.data(), name.capacity());
    wipe_strings(e);
  }
}

// Growth by hand: the buffer left behind is wiped, so an answer that carries a key or a passphrase leaves
// no partial copy in freed memory.
void JsonWriter::room_for(std::size_t n) {
  // Every write to `out_` must make room here first; if append or resize had to grow the string
  // itself, the old buffer would be freed unwiped. The size bound is the caller's task.
  if (n <= out_.capacity() - out_.size()) return;
  std::string grown;
  // At least doubles the capacity, so a long run of small writes does not copy the whole text each
  // time.
  grown.reserve(std::max(out_.size() + n, 2 * out_.capacity()));
  grown.append(out_);
  // Has to come before the swap, while `out_` still refers to the old buffer; `grown` frees that
  // buffer on return.
  platform::secure_wipe(out_.data(), out_.capacity());
  out_.swap(grown);
}

void JsonWriter::append(std::string_view s) {
  if (full_) return;
  // `out_` is never longer than `limit_`, so the subtraction cannot wrap, whereas adding the sizes
  // could. A piece that does not fit is dropped whole, not cut.
  if (s.size() > limit_ - out_.size()) {
    full_ = true;
    return;
  }
  room_for(s.size());
  out_.append(s);
}

// Called before each key and each value. In {"a":1,"b":2} the first key finds `first_` set, the 1
// finds `after_key_` set, and the second key finds neither and writes the comma.
void JsonWriter::comma() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) append(",");
  first_ = false;
}

void JsonWriter::punct(char c) {
  comma();
  append(std::string_view(&c, 1));
}

void JsonWriter::close(char c) {
  append(std::string_view(&c, 1));
  // The closed container is itself an element of its parent. Without this an empty one would leave
  // `first_` set, and [[],1] would lose its comma. It is also why one flag is enough and no stack
  // of levels is needed.
  first_ = false;
  after_key_ = false;
}

void JsonWriter::scalar(std::string_view s) {
  comma();
  append(s);
}

namespace {

// Extra bytes the escaped form of a byte takes (0 for bytes written as they are).
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;  // \u00XX
  // Bytes with a two-character escape. This set must match the cases in append_escaped, which
  // sizes its buffer from the table and then writes through a raw pointer.
  t['\b'] = t['\t'] = t['\n'] = t['\f'] = t['\r'] = 1;
  t['"'] = t['\\'] = 1;
  return t;
}();

}  // namespace

// Measures first and writes second, so the string goes in whole or not at all. Bytes from 0x80 up
// are copied unchecked, so the caller has to supply valid UTF-8.
void JsonWriter::append_escaped(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  if (full_) return;
  std::size_t extra = 0;
  for (unsigned char c : s) extra += kEscapeExtra[c];
  // The 2 is for the quotes: a"b takes 3 + 1 + 2 = 6 bytes.
  const std::size_t need = s.size() + extra + 2;
  if (need > limit_ - out_.size()) {
    full_ = true;
    return;
  }
  const std::size_t at = out_.size();
  room_for(need);
  out_.resize(at + need);
  char* p = out_.data() + at;
  *p++ = '"';
  if (extra == 0) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  } else {
    for (unsigned char c : s) {
      if (kEscapeExtra[c] == 0) {
        *p++ = static_cast<char>(c);
        continue;
      }
      *p++ = '\\';
      switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\b': *p++ = 'b'; break;
        case '\t': *p++ = 't'; break;
        case '\n': *p++ = 'n'; break;
        case '\f': *p++ = 'f'; break;
        case '\r': *p++ = 'r'; break;
        default:
          *p++ = 'u';
          *p++ = '0';
          *p++ = '0';
          *p++ = hex[c >> 4];
          *p++ = hex[c & 15];
      }
    }
  }
  *p = '"';
}

void JsonWriter::key(std::string_view k) {
  comma();
  append_escaped(k);
  append(":");
  // Set last, so that the value which must follow is written without a comma.
  after_key_ = true;
}

void JsonWriter::string(std::string_view s) {
  comma();
  append_escaped(s);
}

void JsonWriter::uint(std::uint64_t v) {
  // Both extremes, UINT64_MAX and INT64_MIN, take 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  scalar(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void JsonWriter::sint(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  scalar(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void JsonWriter::real(double v) { scalar(format_double(v)); }

void JsonWriter::hex(std::span<const std::uint8_t> bytes, bool reversed) {
  static constexpr char digits[] = "0123456789abcdef";
  comma();
  const std::size_t n = bytes.size();
  // Tested after comma(), which may itself have used the last free byte or set the mark.
  if (full_ || 2 * n + 2 > limit_ - out_.size()) {
    full_ = true;
    return;
  }
  const std::size_t at = out_.size();
  room_for(2 * n + 2);
  out_.resize(at + 2 * n + 2);
  char* p = out_.data() + at;
  *p++ = '"';
  for (std::size_t i = 0; i < n; ++i) {
    // Reversal goes by whole bytes, not by digits: 01 ab is written as ab01.
    const std::uint8_t b = reversed ? bytes[n - 1 - i] : bytes[i];
    *p++ = digits[b >> 4];
    *p++ = digits[b & 15];
  }
  *p = '"';
}

void JsonWriter::value(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Null: null(); break;
    case JsonValue::Kind::Bool: boolean(v.boolean); break;
    case JsonValue::Kind::UInt: uint(v.uint); break;
    case JsonValue::Kind::Int: sint(v.sint); break;
    // Writes the double, not the kept text: a number read as 1e2 comes out as 100.0. exact_value
    // is the one that keeps the spelling.
    case JsonValue::Kind::Float: real(v.real); break;
    case JsonValue::Kind::String: string(v.string); break;
    case JsonValue::Kind::Array:
      begin_array();
      for (const auto& e : v.array) value(e);
      end_array();
      break;
    case JsonValue::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.object) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

void JsonWriter::exact_value(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Float:
      if (!v.number_text().empty()) scalar(v.number_text());
      else real(v.real);
      break;
    case JsonValue::Kind::Array:
      begin_array();
      // Must recurse into exact_value and not value, or numbers inside containers would lose their
      // own text.
      for (const auto& e : v.array) exact_value(e);
      end_array();
      break;
    case JsonValue::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.object) {
        key(k);
        exact_value(e);
      }
      end_object();
      break;
    default: value(v); break;
  }
}

void JsonWriter::sorted_value(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Array) {
    begin_array();
    for (const auto& e : v.array) sorted_value(e);
    end_array();
    return;
  }
  if (v.kind != JsonValue::Kind::Object) {
    value(v);
    return;
  }
  std::vector<const std::pair<std::string, JsonValue>*> members;
  members.reserve(v.object.size());
  for (const auto& m : v.object) members.push_back(&m);
  // Sorts pointers, so the value is neither copied nor changed. Bytes compare as unsigned, which
  // puts "B" before "a"; the stable sort keeps duplicate names in received order.
  std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
  begin_object();
  for (const auto* m : members) {
    key(m->first);
    sorted_value(m->second);
  }
  end_object();
}

// ---- shared failure texts ----

std::string expected_names(const std::vector<std::string_view>& names) {
  auto q = [](std::string_view n) {
    std::string s;
    s.reserve(n.size() + 2);
    s += '`';
    s.append(n);
    s += '`';
    return s;
  };
  // An empty list would fall through to a bare "one of ", so both callers below deal with that
  // case first.
  if (names.size() == 1) return q(names[0]);
  if (names.size() == 2) return q(names[0]) + " or " + q(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += q(names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& names) {
  if (names.empty()) return "unknown variant `" + std::string(got) + "`, there are no variants";
  return "unknown variant `" + std::string(got) + "`, expected " + expected_names(names);
}

std::string unknown_field(std::string_view got, const std::vector<std::string_view>& names) {
  if (names.empty()) return "unknown field `" + std::string(got) + "`, there are no fields";
  return "unknown field `" + std::string(got) + "`, expected " + expected_names(names);
}

}  // namespace platform::json
